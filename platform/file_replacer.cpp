#include "platform/file_replacer.h"

#include <glib.h>

#include <memory>

namespace {
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
}  // namespace

wxString FileReplacer::Replace(const wxString& path, const char* bytes, size_t length, int mode) {
    GError* rawError = nullptr;
    const gboolean written = g_file_set_contents_full(path.fn_str(), bytes, static_cast<gssize>(length),
                                                      G_FILE_SET_CONTENTS_CONSISTENT, mode, &rawError);
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (written) return wxString();
    return wxString::FromUTF8(error ? error->message : "unknown error");
}
