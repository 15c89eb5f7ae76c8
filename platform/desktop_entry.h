#pragma once

#include <wx/string.h>

#include <vector>

// A desktop launcher that starts a program with fixed arguments: the resume
// shortcut. On Linux a Desktop Entry file ("<name>.desktop", mode 0755) in the
// user's desktop folder.
class DesktopEntry {
public:
    // The user's desktop folder (XDG_DESKTOP_DIR of
    // $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop). Follows HOME and
    // XDG_CONFIG_HOME as they are when it is first asked: GLib reads them
    // once per process.
    static wxString DesktopFolder();
    // Creates the folder (and its parents) when it is missing. Answers 0, or
    // the system's error number.
    static int MakeFolder(const wxString& folder);

    // The launcher's file name for a title: title + ".desktop", with path
    // separators replaced so the file stays inside the folder.
    static wxString FileName(const wxString& title);

    // Writes (or replaces) the launcher file at path: Type=Application,
    // Name=title, Exec=program and arguments, Icon= the installed icon. The
    // program and every argument are quoted and escaped, so no argument can
    // add another one or reach a field code. Answers an empty text, or what
    // went wrong.
    static wxString Write(const wxString& path, const wxString& title, const wxString& program,
                     const std::vector<wxString>& arguments);

    // One Exec argument: double-quoted, with ", `, $ and \ escaped and %
    // doubled (before the string-value escaping of the whole value).
    static wxString QuoteArgument(const wxString& argument);
    // A value escaped as a Desktop Entry string (\\, \n, \t, \r).
    static wxString EscapeValue(const wxString& value);
    // The escaped Exec value for a program and its arguments.
    static wxString ExecValue(const wxString& program, const std::vector<wxString>& arguments);
};
