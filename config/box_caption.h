#pragma once

#include <wx/string.h>

class MultiLang;

// The captions of the message boxes, in the language of the texts: each
// has a key of its own and an English caption built in for a document
// that lacks it.
class BoxCaption {
public:
    enum class Kind { Error, Notice, Stop, Resume, ShortcutCreated };

    static wxString Of(const MultiLang& texts, Kind kind);
    static const char* Key(Kind kind);
    static const char* English(Kind kind);
};
