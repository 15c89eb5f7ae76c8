/*
 * Builds the text of a desktop launcher and puts it in place. Write assembles the entry, with
 * ExecValue quoting each argument and then escaping the whole line, and hands the bytes to the
 * file replacer. DesktopFolder, MakeFolder and FileName serve to prepare the path, which Write
 * takes as given.
 */
#include "platform/desktop_entry.h"

#include "platform/file_replacer.h"

#include "platform/desktop_identity.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <wx/filename.h>

#include <cerrno>
#include <memory>

wxString DesktopEntry::DesktopFolder() {
    // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop. GLib reads the file
    // once per process.
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (folder && *folder) return wxString(folder, wxConvFile);
    return wxString(g_get_home_dir(), wxConvFile) + "/Desktop";
}

int DesktopEntry::MakeFolder(const wxString& folder) {
    if (wxFileName::DirExists(folder)) return 0;
    if (wxFileName::Mkdir(folder, 0755, wxPATH_MKDIR_FULL)) return 0;
    // 0 would mean success to the caller, so a failure that left no error number is reported as
    // EACCES.
    return errno != 0 ? errno : EACCES;
}

wxString DesktopEntry::FileName(const wxString& title) {
    wxString name = title;
    name.Replace("/", "_");
    // These names would be empty or mean a folder. A title of ".." gives "_...desktop", and "a/b"
    // gives "a_b.desktop".
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name + ".desktop";
}

wxString DesktopEntry::QuoteArgument(const wxString& argument) {
    wxString quoted = "\"";
    for (wxUniChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            // A single % would start a field code in Exec; doubled, it stands for itself.
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// Works in one pass over the input, so the backslashes it adds are not escaped again.
wxString DesktopEntry::EscapeValue(const wxString& value) {
    wxString escaped;
    for (wxUniChar c : value) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else if (c == '\t') escaped += "\\t";
        else if (c == '\r') escaped += "\\r";
        else escaped += c;
    }
    return escaped;
}

wxString DesktopEntry::ExecValue(const wxString& program, const std::vector<wxString>& arguments) {
    wxString line = QuoteArgument(program);
    for (const wxString& argument : arguments) line += " " + QuoteArgument(argument);
    // Quoting must come first, since a reader undoes the string escapes before it splits the
    // arguments. The argument a$b becomes "a\$b" when quoted and "a\\$b" in the file.
    return EscapeValue(line);
}

wxString DesktopEntry::Write(const wxString& path, const wxString& title, const wxString& program,
                             const std::vector<wxString>& arguments) {
    const wxString text = wxString("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=") + EscapeValue(title) + "\n"
                          "Exec=" + ExecValue(program, arguments) + "\n"
                          "Icon=" + DesktopIdentity::kName + "\n"
                          "Terminal=false\n";
    const wxScopedCharBuffer utf8 = text.utf8_str();

    // Written beside the target and renamed over it, so an existing launcher
    // is replaced whole or not at all.
    const wxString failure = FileReplacer::Replace(path, utf8.data(), utf8.length(), 0755);
    if (!failure.empty()) return failure;
    // The mode given above passes through the umask; a launcher is 0755
    // whatever the umask says.
    if (g_chmod(path.fn_str(), 0755) != 0) return wxString::FromUTF8(g_strerror(errno));
    return wxString();
}
