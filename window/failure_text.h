#pragma once

#include <wx/string.h>

class MultiLang;

// The texts of the failures that end a download or an extraction: each says
// what happened and what the person can do. A failure is a language key and
// a detail (DownloadFailed, ExtractionFailed); the key's text comes from the language
// document when it has one, else from the built-in English below, and the
// detail fills the key's placeholder:
//
//   E_SERVER_UNREACHABLE  #{server}   host[:port] of the download server
//   E_HTTP_STATUS         #{status}   the HTTP status number; #{file} the file's name
//   E_FILE_MISSING        #{status}   (E_HTTP_STATUS 404 or 410); #{file} the file's name
//   E_DISK_FULL           #{folder}   the download folder
//   E_DISK_WRITE          #{folder}   the download folder (any other write failure)
//   E_FILE_CHANGED        #{file}     the file's name
//   E_VERIFY              #{file}     the file's name
//   E_BLOCK_MAP           #{file}     the file's name
//   E_UNEXPECTED          #{detail}   (the built-in text names none)
//
// "#{detail}" stands for the detail in every text. A key the program does
// not know reads as E_UNEXPECTED. A key the document lacks takes the
// document's own E_DISKFULL text (the disk's failures) or E_UNEXPECTED
// text (the others), the publisher's words in the player's language,
// before the built-in English.
class FailureText {
public:
    // file: the name of the file the failure is about, when known.
    static wxString For(const MultiLang* texts, const wxString& key, const wxString& detail,
                        const wxString& file = wxString());
    // The text of a failed extraction in folder: the shortage of room with
    // its figures, else the key's text, else a built-in English one.
    static wxString ForExtraction(const MultiLang* texts, const wxString& key, const wxString& detail,
                                  const wxString& folder = wxString());
    // The document's text of a failure key, else its general failure text
    // (see above), else builtIn.
    static wxString Authored(const MultiLang* texts, const wxString& key, const wxString& builtIn);
    // The built-in English text of a key; empty for a key it has none for.
    static wxString BuiltIn(const wxString& key);
    // What happened: the text's first line, for the window's status line.
    static wxString Headline(const wxString& text);
    // The text on one line, for the log.
    static wxString OneLine(const wxString& text);
};
