#include "net/document_source.h"

#include "net/curler.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <memory>
#include <stdexcept>

namespace {
constexpr int kAttempts = 3;

std::vector<char> ReadLocalFile(const wxString& path) {
    std::vector<char> bytes;
    wxFFile file(path, "rb");
    if (!file.IsOpened()) return bytes;
    wxFileOffset length = file.Length();
    if (length <= 0) return bytes;
    bytes.resize(static_cast<size_t>(length));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}
}  // namespace

std::vector<char> DocumentSource::Read(const wxString& url, bool allowLocal, LastFailure lastFailure) {
    if (allowLocal && wxFileName::FileExists(url)) return ReadLocalFile(url);

    std::vector<char> bytes;
    auto curler = std::make_shared<CURLer>();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            curler->Fetch(url, bytes);
            return bytes;
        } catch (const CURLer::TimeLimitError&) {
            // A server that held the fetch for its whole limit is not asked again.
            bytes.clear();
            if (lastFailure == LastFailure::Rethrow) throw;
            return bytes;
        } catch (const std::runtime_error&) {
            if (attempt == kAttempts) {
                bytes.clear();
                if (lastFailure == LastFailure::Rethrow) throw;
            }
        }
    }
    return bytes;
}
