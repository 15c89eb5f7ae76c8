#pragma once

#include "config/box_caption.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <vector>

class MultiLang;
class ResumerInfo;

// The checks of the download folder before a download starts: that it can
// be made and written, what of the package it holds already (and whether
// to keep it), and whether the disk has room. Messages go through `ask`,
// which shows a message box and answers the button pressed.
class FolderCheck {
public:
    using Ask = std::function<int(const wxString& text, const wxString& caption, int style)>;

    FolderCheck(const MultiLang* texts, ResumerInfo* record, Ask ask);

    // Not empty; when full, also made if missing, writable, and the
    // package's files already in it kept (each entry continues from the
    // file's length) or deleted, as the person answers. False when the
    // download cannot start; wantFocus is set when the folder text should
    // take the keyboard focus.
    bool Check(const wxString& folder, bool full, bool* wantFocus = nullptr);
    // The package's files that exist in the folder.
    std::vector<wxString> ExistingFiles(const wxString& folder) const;
    // False, after telling how much is needed and how much is free, when
    // the folder's disk has no room for the download's missing bytes plus
    // what extracting the archives will write (equal counts as full): the
    // archives are deleted only after the extraction, so both are on disk
    // together. Free space that cannot be read is logged and not held against
    // the download: a disk that really fills up is reported when it does.
    // freedBytes: what deleting archives while the download runs gives back
    // before the end (StreamedInstall::FreedOnTheWay).
    bool HasRoom(const wxString& folder, uint64_t downloadBytes, uint64_t extractBytes = 0, uint64_t freedBytes = 0);

    // The shortage texts: "E_NO_ROOM" before a download, "E_NO_ROOM_EXTRACT"
    // before an extraction (the document's text, else the built-in English),
    // with #{folder}, #{needed} and #{free} filled in, and before a
    // download #{download} and #{extract}, the two parts of what is needed.
    static wxString NoRoomText(const MultiLang* texts, const wxString& key, const wxString& folder, uint64_t needed,
                               uint64_t free, uint64_t download = 0, uint64_t extract = 0);
    // The same from the detail of an extraction's shortage
    // ("<needed> <free> <folder>").
    static wxString NoRoomText(const MultiLang* texts, const wxString& key, const wxString& detail);

    // The end of the "..." form of a long folder: head up to the count-th
    // separator, "...", tail from the count-th separator from the end. A
    // path too short for both parts is answered as it is.
    static wxString ShortenPath(const wxString& path, wxUniChar separator, int count);
    // The folder offered when there is no resume record: "download" in the
    // user's home folder.
    static wxString DefaultFolder();

private:
    wxString Text(const wxString& key) const;
    wxString Caption(BoxCaption::Kind kind) const;
    // The key's text with #{folder} filled in.
    wxString FolderText(const wxString& key, const wxString& folder) const;

    const MultiLang* texts;
    ResumerInfo* record;
    Ask ask;
};
