/*
 * Turns a release record into three labelled lines of text and back. Load splits the file into
 * tokens and fills the record once every check has passed; Save writes the form that Load expects,
 * so the two must change together.
 */
#include "config/release_record.h"

#include "platform/file_replacer.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include <sstream>

namespace {
// Upper-case digits fail too, so a digest must be saved in lower case to be loadable.
bool Hex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

bool ReleaseRecord::Load(const wxString& path, ReleaseRecord& record, bool& found, std::string& problem) {
    // Cleared first, so a failed Load leaves release 0 and empty digests behind, not old values.
    record = ReleaseRecord();
    found = wxFileName::FileExists(path);
    if (!found) return true;
    wxFFile file(path, "rb");
    wxString content;
    // A record is three short lines; anything much longer is not one.
    if (!file.IsOpened() || file.Length() > 4096 || !file.ReadAll(&content, wxConvUTF8)) {
        problem = "cannot read " + std::string(path.utf8_str());
        return false;
    }
    std::istringstream lines(std::string(content.utf8_str()));
    std::string release, configuration, texts, extra;
    // Each string receives its label first and its value with the next read. The read into extra
    // has to fail, which rules out trailing text. At most 18 digits stay below 10^18, so stoull
    // cannot overflow.
    if (!(lines >> release) || release != "release:" || !(lines >> release) || !(lines >> configuration) ||
        configuration != "configuration:" || !(lines >> configuration) || !(lines >> texts) || texts != "texts:" ||
        !(lines >> texts) || (lines >> extra) || release.size() > 18 ||
        release.find_first_not_of("0123456789") != std::string::npos || !Hex64(configuration) || !Hex64(texts)) {
        problem = std::string(path.utf8_str()) + " is not a release record";
        return false;
    }
    record.release = std::stoull(release);
    record.configurationDigest = configuration;
    record.textsDigest = texts;
    return true;
}

wxString ReleaseRecord::Save(const wxString& path) const {
    const std::string text = "release: " + std::to_string(release) + "\nconfiguration: " + configurationDigest +
                             "\ntexts: " + textsDigest + "\n";
    return FileReplacer::Replace(path, text.data(), text.size(), 0644);
}
