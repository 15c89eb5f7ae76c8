/*
 * Turns bytes in memory into an image, and an image into an icon by way of a bitmap; a failed step
 * gives an invalid result rather than an error.
 */
#include "widgets/memory_image.h"

#include <wx/bitmap.h>
#include <wx/log.h>
#include <wx/mstream.h>

wxImage LoadImageFromMemory(const void* bytes, size_t length) {
    wxImage image;
    if (bytes == nullptr || length == 0) return image;
    wxMemoryInputStream stream(bytes, length);
    // Silence the decoders' own complaints: an invalid image is the answer.
    wxLogNull quiet;
    image.LoadFile(stream, wxBITMAP_TYPE_ANY, -1);
    return image;
}

wxIcon LoadIconFromMemory(const void* bytes, size_t length) {
    wxIcon icon;
    const wxImage image = LoadImageFromMemory(bytes, length);
    // Stops here because a bitmap cannot be made from an invalid image.
    if (!image.IsOk()) return icon;
    const wxBitmap bitmap(image);
    if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    return icon;
}
