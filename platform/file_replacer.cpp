/*
 * Hands the bytes to GLib with an explicit length, so they may contain zeros, and turns its GError
 * into the answer text; the handle frees the error after the text is copied.
 */
#include "platform/file_replacer.h"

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
