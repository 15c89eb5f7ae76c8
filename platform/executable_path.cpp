/*
 * Resolves the /proc/self/exe link; readlink adds no terminator, so its length bounds the text,
 * and failure gives an empty one.
 */
#include "platform/executable_path.h"

#include <unistd.h>

#include <climits>

wxString ExecutablePath::Get() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return wxString();
    return wxString(buffer, wxConvFile, static_cast<size_t>(length));
}
