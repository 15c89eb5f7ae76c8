#include "platform/data_folder.h"

#include "log/c_handle.h"

#include <glib.h>

#include <memory>

namespace {
using Text = CHandle<gchar, g_free>;
}  // namespace

wxString DataFolder::Get() {
    // GLib reads XDG_DATA_HOME (and HOME) once per process.
    const gchar* data = g_get_user_data_dir();
    // The XDG rules count only an absolute path; this GLib takes any.
    Text folder(g_path_is_absolute(data) ? g_strdup(data)
                                         : g_build_filename(g_get_home_dir(), ".local", "share", nullptr));
    Text canonical(g_canonicalize_filename(folder.get(), nullptr));
    return wxString(canonical.get(), wxConvFile);
}
