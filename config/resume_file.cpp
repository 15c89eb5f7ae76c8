#include "config/resume_file.h"

#include "platform/file_replacer.h"

#include "config/xml_names.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// Leading decimal digits; whatever follows is ignored, no digits give 0. A
// number beyond the signed 64-bit range is not a size this record can hold:
// the file is rejected rather than read as some other number.
int64_t ReadSize(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* first = utf8.data();
    const char* last = first + utf8.length();
    uint64_t value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec == std::errc::invalid_argument) return 0;
    if (read.ec == std::errc::result_out_of_range ||
        value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw std::runtime_error("size out of range");
    return static_cast<int64_t>(value);
}

wxString SizeText(int64_t value) { return wxString::Format("%lld", static_cast<long long>(value)); }
}  // namespace

std::shared_ptr<ResumerInfo> ResumeFile::ReadResumeFile(const wxString& path) {
    auto record = std::make_shared<ResumerInfo>();
    try {
        wxFFileInputStream input(path, "rb");
        if (!input.IsOk()) throw std::runtime_error("can't open resumer file");
        wxXmlDocument document;
        if (!document.Load(input, "UTF-8") || !document.GetRoot())
            throw std::runtime_error("fail to load resumer xml");

        for (const wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
            if (XmlNames::Is(child, "download_dir")) {
                record->SetDownloadDir(XmlNames::Text(child));
            } else if (XmlNames::Is(child, "resume_file")) {
                ResumeEntry entry;
                entry.group = XmlNames::Attribute(child, "group");
                entry.url = XmlNames::Attribute(child, "url");
                entry.hash = XmlNames::Attribute(child, "hash");
                entry.id = XmlNames::Attribute(child, "id");
                entry.fileSize = ReadSize(XmlNames::Attribute(child, "file_size"));
                entry.downloadedSize = ReadSize(XmlNames::Attribute(child, "downloaded_size"));
                record->GetEntries().push_back(entry);
            }
        }
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Erro on load resumer ") + error.what());
    }
    return record;
}

bool ResumeFile::SaveResumeFile(const ResumerInfo& record, const wxString& path) {
    wxXmlDocument document;
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "resume");
    document.SetRoot(root);
    document.SetVersion("1.0");
    document.SetFileEncoding("UTF-8");

    // Children are appended in order: the folder first, then one entry per file.
    auto* folder = new wxXmlNode(root, wxXML_ELEMENT_NODE, "download_dir");
    new wxXmlNode(folder, wxXML_TEXT_NODE, wxString(), record.GetDownloadDir());
    wxXmlNode* last = folder;
    for (const ResumeEntry& entry : record.GetEntries()) {
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, "resume_file");
        node->AddAttribute("group", entry.group);
        node->AddAttribute("url", entry.url);
        node->AddAttribute("hash", entry.hash);
        node->AddAttribute("id", entry.id);
        node->AddAttribute("file_size", SizeText(entry.fileSize));
        node->AddAttribute("downloaded_size", SizeText(entry.downloadedSize));
        root->InsertChildAfter(node, last);
        last = node;
    }

    wxMemoryOutputStream text;
    {
        wxLogNull quiet;
        if (!document.Save(text, 1)) return false;
    }

    // Written beside the old record and renamed over it: a crash or a full
    // disk while writing never leaves a truncated record in place of a good
    // one.
    std::vector<char> bytes(static_cast<size_t>(text.GetLength()));
    text.CopyTo(bytes.data(), bytes.size());
    return FileReplacer::Replace(path, bytes.data(), bytes.size(), 0666).empty();
}
