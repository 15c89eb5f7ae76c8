#pragma once

#include <wx/string.h>

#include <vector>

// Obtains a document's bytes: a local file when the address names one
// (allowLocal), otherwise up to three GET attempts one right after the other.
// An attempt that ran into a time limit of the fetch is the last one.
class DocumentSource {
public:
    enum class LastFailure {
        Clear,    // after the third failure the bytes are empty
        Rethrow,  // the third failure's runtime error reaches the caller
    };

    static std::vector<char> Read(const wxString& url, bool allowLocal, LastFailure lastFailure);
};
