#include "config/resume_file.h"

#include "config/xml_names.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {
// Leading decimal digits; whatever follows is ignored, no digits give 0.
int64_t ReadSize(const wxString& text) {
    uint64_t value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c.GetValue() - '0');
    }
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

    // Write beside the old record and rename over it: a crash or a full disk
    // while writing never leaves a truncated record in place of a good one.
    const wxString temporary = path + ".tmp";
    bool written = false;
    {
        wxLogNull quiet;
        wxFFileOutputStream output(temporary, "wb");
        written = output.IsOk() && document.Save(output, 1) && output.Close();
    }
    if (written) {
        // The data must be on disk before the rename makes it the record.
        wxFFile sync(temporary, "rb");
        written = sync.IsOpened() && ::fsync(fileno(sync.fp())) == 0;
    }
    if (!written || std::rename(temporary.fn_str(), path.fn_str()) != 0) {
        std::remove(temporary.fn_str());
        return false;
    }
    return true;
}
