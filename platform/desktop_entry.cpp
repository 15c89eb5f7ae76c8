#include "platform/desktop_entry.h"

#include <wx/filename.h>
#include <wx/textfile.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all bytes; answers 0 or errno.
int WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

wxString DesktopEntry::DesktopFolder() {
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty()) home = wxGetHomeDir();
    if (home.EndsWith("/") && home.length() > 1) home.RemoveLast();

    // user-dirs.dirs holds shell-style lines such as
    // XDG_DESKTOP_DIR="$HOME/Desktop" (or an absolute path).
    wxString config;
    if (!wxGetEnv("XDG_CONFIG_HOME", &config) || config.empty()) config = home + "/.config";
    wxTextFile dirs(config + "/user-dirs.dirs");
    if (wxFileName::FileExists(dirs.GetName()) && dirs.Open(wxConvUTF8)) {
        for (wxString line = dirs.GetFirstLine(); !dirs.Eof(); line = dirs.GetNextLine()) {
            line.Trim(false);
            wxString value;
            if (!line.StartsWith("XDG_DESKTOP_DIR=", &value)) continue;
            value.Trim();
            if (value.length() >= 2 && value.StartsWith("\"") && value.EndsWith("\""))
                value = value.Mid(1, value.length() - 2);
            wxString rest;
            if (value == "$HOME") return home;
            if (value.StartsWith("$HOME/", &rest)) return home + "/" + rest;
            if (value.StartsWith("/")) return value;
        }
    }
    return home + "/Desktop";
}

int DesktopEntry::MakeFolder(const wxString& folder) {
    if (wxFileName::DirExists(folder)) return 0;
    if (wxFileName::Mkdir(folder, 0755, wxPATH_MKDIR_FULL)) return 0;
    return errno != 0 ? errno : EACCES;
}

wxString DesktopEntry::FileName(const wxString& title) {
    wxString name = title;
    name.Replace("/", "_");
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
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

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
    return EscapeValue(line);
}

int DesktopEntry::Write(const wxString& path, const wxString& title, const wxString& program,
                        const std::vector<wxString>& arguments) {
    const wxString text = "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=" + EscapeValue(title) + "\n"
                          "Exec=" + ExecValue(program, arguments) + "\n"
                          "Terminal=false\n";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::string bytes(utf8.data(), utf8.length());

    // Written beside the target and renamed over it, so an existing launcher
    // is replaced whole or not at all.
    const std::string target = path.fn_str().data();
    std::string temporary = target + ".XXXXXX";
    FdCloser out{::mkstemp(temporary.data())};
    if (out.fd < 0) return errno;
    int error = WriteAll(out.fd, bytes);
    if (error == 0 && ::fchmod(out.fd, 0755) != 0) error = errno;
    if (error == 0 && ::fsync(out.fd) != 0) error = errno;
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}
