#pragma once

#include <wx/string.h>

class MultiLang;

// The texts of the failures that end a download or an extraction: each says
// what happened and what the person can do. A failure is a language key and
// a detail (download/status.h); the key's text comes from the language
// document when it has one, else from the built-in English below, and the
// detail fills the key's placeholder:
//
//   E_SERVER_UNREACHABLE  #{server}   host[:port] of the download server
//   E_HTTP_STATUS         #{status}   the HTTP status number
//   E_DISK_FULL           #{folder}   the download folder
//   E_DISK_WRITE          #{folder}   the download folder (any other write failure)
//   E_FILE_CHANGED        #{file}     the file's name
//   E_VERIFY              #{file}     the file's name
//   E_UNEXPECTED          #{detail}   (the built-in text names none)
//
// "#{detail}" stands for the detail in every text. A key without a text of
// its own reads as E_UNEXPECTED.
class FailureText {
public:
    static wxString For(const MultiLang* texts, const wxString& key, const wxString& detail);
    // The text of a failed extraction: the shortage of room with its
    // figures, else the key's text, else a built-in English one.
    static wxString ForExtraction(const MultiLang* texts, const wxString& key, const wxString& detail);
    // The built-in English text of a key; empty for a key it has none for.
    static wxString BuiltIn(const wxString& key);
    // What happened: the text's first line, for the window's status line.
    static wxString Headline(const wxString& text);
    // The text on one line, for the log.
    static wxString OneLine(const wxString& text);
};
