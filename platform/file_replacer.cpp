#include "platform/file_replacer.h"

#include <cstdio>
#include <string>

#include "log/c_handle.h"

#include <glib.h>

#include <memory>

wxString FileReplacer::Replace(const wxString& path, const char* bytes, size_t length, int mode) {
    GError* rawError = nullptr;
    const gboolean written = g_file_set_contents_full(path.fn_str(), bytes, static_cast<gssize>(length),
                                                      G_FILE_SET_CONTENTS_CONSISTENT, mode, &rawError);
    CHandle<GError, g_error_free> error(rawError);
    if (written) return wxString();
    return wxString::FromUTF8(error ? error->message : "unknown error");
}

int FileReplacer::RemoveLeftovers(const wxString& path) {
    const std::string full(path.fn_str());
    const size_t slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : full.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + ".";
    CHandle<GDir, g_dir_close> dir(g_dir_open(folder.c_str(), 0, nullptr));
    if (!dir) return 0;
    int removed = 0;
    while (const char* name = g_dir_read_name(dir.get())) {
        const std::string entry(name);
        if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
        bool temporary = true;
        for (size_t i = prefix.size(); i < entry.size(); ++i) temporary = temporary && g_ascii_isalnum(entry[i]);
        if (temporary && std::remove((folder + "/" + entry).c_str()) == 0) ++removed;
    }
    return removed;
}
