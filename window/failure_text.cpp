/*
 * Turns a failure key and its detail into the message shown to the person. A table holds the
 * English templates; Authored chooses between the language document's texts and such a template,
 * and For and ForExtraction then fill the placeholders, so the wording is settled before any value
 * goes in. A shortage of room takes another path: ForExtraction hands it to
 * FolderCheck::NoRoomText, which comes back to Authored for its wording. The first newline of a
 * text divides what happened from what to do, and Headline cuts there.
 */
#include "window/failure_text.h"

#include "config/multi_lang.h"
#include "download/uncompress_thread.h"
#include "window/folder_check.h"

namespace {

// Shown when extraction failed and the language document has no text for
// the failure's key.
const char kExtractionFailedText[] =
    "The game files could not be extracted in #{folder}, so the installation was not started.\n"
    "The downloaded archives are still there. Press the button to extract them again; the log file has the "
    "details.";

// One row of the table. The text needs a newline after its first line: For may swap that line for
// plain and keeps only what follows the newline.
struct Known {
    const char* key;
    // The token the detail replaces. For fills #{file} and #{detail} as well, whichever token
    // stands here.
    const char* placeholder;
    const char* text;
    // The first line when the failure came without its detail.
    const char* plain;
};

// Searched from the top, so the first row of a key wins. The E_UNEXPECTED row must stay: For falls
// back to it and uses the result without a null test.
const Known kKnown[] = {
    {"E_SERVER_UNREACHABLE", "#{server}",
     "The download server #{server} cannot be reached.\n"
     "Check your internet connection, firewall or proxy, then press the button to try again: the download "
     "continues where it stopped.",
     "The download server cannot be reached."},
    {"E_HTTP_STATUS", "#{status}",
     "The download server did not send the file #{file}: it answered with HTTP status #{status}.\n"
     "Press the button to try again later: the download continues where it stopped. If this goes on, contact "
     "the game's publisher.",
     "The download server did not send a file."},
    {"E_FILE_MISSING", "#{status}",
     "The download server does not have the file #{file} (HTTP status #{status}).\n"
     "Press the button to try again later: the download continues where it stopped. If this goes on, contact "
     "the game's publisher.",
     "The download server does not have a file of the game."},
    {"E_REDIRECT", "#{server}",
     "The download server #{server} sends the file round in a loop of redirects or on to an address that is "
     "neither http nor https.\n"
     "Waiting cannot mend this: tell the game's publisher, or press the button to try again later.",
     "The download server sends the file to an address that cannot be fetched."},
    {"E_DISK_FULL", "#{folder}",
     "Not enough space in #{folder}.\n"
     "Free some space, then press the button to try again: the download continues where it stopped.",
     "Not enough space in the download folder."},
    {"E_DISK_WRITE", "#{folder}",
     "The downloaded files could not be written to #{folder}.\n"
     "Check that the disk is connected and the folder is writable, then press the button to try again.",
     "The downloaded files could not be written to the download folder."},
    {"E_FILE_CHANGED", "#{file}",
     "The file #{file} changed on the server during the download.\n"
     "Press the button to try again: the new version is fetched.",
     "A file changed on the server during the download."},
    {"E_VERIFY", "#{file}",
     "The file #{file} arrived damaged twice and was not kept.\n"
     "Check your internet connection, then press the button to try again: the file is fetched once more.",
     "A downloaded file arrived damaged twice and was not kept."},
    {"E_BLOCK_MAP", "#{file}",
     "The list of checks of the file #{file} could not be fetched from the download server, or it is not the one "
     "the game's configuration names, so no byte of the file was kept.\n"
     "Press the button to try again later. If this goes on, contact the game's publisher.",
     "The list of checks of a file could not be fetched, or it is not the one the game's configuration names."},
    {"E_UNEXPECTED", "#{detail}",
     "The download stopped because of an unexpected problem.\n"
     "Press the button to try again: the download continues where it stopped. The log file has the details.",
     "The download stopped because of an unexpected problem."},
};

// The failures about the disk: a document without their own text says
// them with its E_DISKFULL text, the others with its E_UNEXPECTED one.
bool AboutTheDisk(const wxString& key) {
    // The two E_NO_ROOM keys have no row in kKnown; they reach Authored from
    // FolderCheck::NoRoomText, which brings its own English.
    return key == "E_DISK_FULL" || key == "E_DISK_WRITE" || key == "E_NO_ROOM" || key == "E_NO_ROOM_EXTRACT";
}

const Known* Find(const wxString& key) {
    for (const Known& known : kKnown)
        if (key == known.key) return &known;
    return nullptr;
}

}  // namespace

// Gives the raw template with its placeholders unfilled. Unlike For, it does not fall back to
// E_UNEXPECTED for an unknown key.
wxString FailureText::BuiltIn(const wxString& key) {
    const Known* known = Find(key);
    return known ? wxString(known->text) : wxString();
}

// Only chooses the wording; the caller fills the placeholders afterwards. texts must not be null.
wxString FailureText::Authored(const MultiLang* texts, const wxString& key, const wxString& builtIn) {
    if (texts->HasText(key)) return texts->GetText(key);
    // The publisher's own words in the player's language before English.
    const wxString general = AboutTheDisk(key) ? "E_DISKFULL" : "E_UNEXPECTED";
    if (texts->HasText(general)) return texts->GetText(general);
    return builtIn;
}

// With no document text, "E_HTTP_STATUS" with detail "404" and file "a.zip" is looked up as
// E_FILE_MISSING and begins "The download server does not have the file a.zip (HTTP status 404)."
wxString FailureText::For(const MultiLang* texts, const wxString& key, const wxString& detail,
                          const wxString& file) {
    // A file the server does not have is said as such.
    const wxString used = key == "E_HTTP_STATUS" && (detail == "404" || detail == "410") ? "E_FILE_MISSING" : key;
    const Known* known = Find(used);
    // Only the table row falls back here. The variable used keeps the unknown key, so a document
    // text under that very key is still found by Authored.
    if (!known) known = Find("E_UNEXPECTED");
    // With detail "503" and no file name, E_HTTP_STATUS would have a hole in its first line, so it
    // opens with "The download server did not send a file." and the advice follows unchanged.
    wxString builtIn = known->text;
    // Without its detail the built-in text says what happened in general
    // words; the rest (what to do) stands.
    if (detail.empty() || (file.empty() && builtIn.BeforeFirst('\n').Contains("#{file}")))
        builtIn = wxString(known->plain) + "\n" + builtIn.AfterFirst('\n');
    wxString text = Authored(texts, used, builtIn);
    // The row's own token goes first: where it is #{file}, as for E_VERIFY, the detail takes the
    // place and the next replacement finds nothing left.
    text.Replace(known->placeholder, detail);
    text.Replace("#{file}", file);
    text.Replace("#{detail}", detail);
    return text;
}

wxString FailureText::Headline(const wxString& text) { return text.BeforeFirst('\n'); }

wxString FailureText::OneLine(const wxString& text) {
    wxString line = text;
    line.Replace("\n", " ");
    return line;
}

wxString FailureText::ForExtraction(const MultiLang* texts, const wxString& key, const wxString& detail,
                                    const wxString& folder) {
    // This detail packs two numbers and the folder into one string, so it has to be taken apart
    // there before any text can be filled.
    if (key == UncompressThread::kNoRoomKey) return FolderCheck::NoRoomText(texts, key, detail);
    wxString text = Authored(texts, key, kExtractionFailedText);
    // The whole phrase must go before the bare token is replaced, or the English text would read
    // "extracted in , so".
    if (folder.empty()) text.Replace(" in #{folder}", "");
    text.Replace("#{folder}", folder);
    return text;
}
