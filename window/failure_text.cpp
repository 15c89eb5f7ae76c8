#include "window/failure_text.h"

#include "config/multi_lang.h"
#include "download/uncompress_thread.h"
#include "window/folder_check.h"

namespace {

// Shown when extraction failed and the language document has no text for
// the failure's key.
const char kExtractionFailedText[] =
    "The game files could not be extracted, so the installation was not started.\n"
    "A downloaded archive may be damaged, or the disk may be full or not writable; the log file has the "
    "details.\n"
    "Please make room on the disk if needed and run the downloader again: it continues with the files already "
    "downloaded and fetches damaged ones again.";

struct Known {
    const char* key;
    const char* placeholder;
    const char* text;
    // The first line when the failure came without its detail.
    const char* plain;
};

const Known kKnown[] = {
    {"E_SERVER_UNREACHABLE", "#{server}",
     "The download server #{server} cannot be reached.\n"
     "Check your internet connection, firewall or proxy, then start the downloader again: it continues where it "
     "stopped.",
     "The download server cannot be reached."},
    {"E_HTTP_STATUS", "#{status}",
     "The download server refused a file (HTTP status #{status}).\n"
     "The server may be busy or being updated. Try again later: the downloader continues where it stopped.",
     "The download server refused a file."},
    {"E_REDIRECT", "#{server}",
     "The download server #{server} sends the file round in a loop of redirects or on to an address that is "
     "neither http nor https.\n"
     "Waiting cannot mend this: tell the game's publisher, or try again later.",
     "The download server sends the file to an address that cannot be fetched."},
    {"E_DISK_FULL", "#{folder}",
     "Not enough space in #{folder}.\n"
     "Free some space, then start the downloader again: it continues where it stopped.",
     "Not enough space in the download folder."},
    {"E_DISK_WRITE", "#{folder}",
     "The downloaded files could not be written to #{folder}.\n"
     "Check that the disk is connected and the folder is writable, then start the downloader again.",
     "The downloaded files could not be written to the download folder."},
    {"E_FILE_CHANGED", "#{file}",
     "The file #{file} changed on the server during the download.\n"
     "Start the downloader again to fetch the new version.",
     "A file changed on the server during the download."},
    {"E_VERIFY", "#{file}",
     "The file #{file} arrived damaged twice and was not kept.\n"
     "Check your internet connection, then start the downloader again: it fetches the file once more.",
     "A downloaded file arrived damaged twice and was not kept."},
    {"E_UNEXPECTED", "#{detail}",
     "The download stopped because of an unexpected problem.\n"
     "Start the downloader again: it continues where it stopped. The log file has the details.",
     "The download stopped because of an unexpected problem."},
};

const Known* Find(const wxString& key) {
    for (const Known& known : kKnown)
        if (key == known.key) return &known;
    return nullptr;
}

}  // namespace

wxString FailureText::BuiltIn(const wxString& key) {
    const Known* known = Find(key);
    return known ? wxString(known->text) : wxString();
}

wxString FailureText::For(const MultiLang* texts, const wxString& key, const wxString& detail) {
    const Known* known = Find(key);
    wxString text;
    if (known || texts->HasText(key)) {
        wxString builtIn = known ? wxString(known->text) : wxString();
        // Without its detail the built-in text says what happened in
        // general words; the rest (what to do) stands.
        if (known && detail.empty()) builtIn = wxString(known->plain) + "\n" + builtIn.AfterFirst('\n');
        text = texts->GetTextOr(key, builtIn);
    } else {
        known = Find("E_UNEXPECTED");
        text = texts->GetTextOr(known->key, known->text);
    }
    if (known) text.Replace(known->placeholder, detail);
    text.Replace("#{detail}", detail);
    return text;
}

wxString FailureText::Headline(const wxString& text) { return text.BeforeFirst('\n'); }

wxString FailureText::OneLine(const wxString& text) {
    wxString line = text;
    line.Replace("\n", " ");
    return line;
}

wxString FailureText::ForExtraction(const MultiLang* texts, const wxString& key, const wxString& detail) {
    if (key == UncompressThread::kNoRoomKey) return FolderCheck::NoRoomText(texts, key, detail);
    return texts->GetTextOr(key, kExtractionFailedText);
}
