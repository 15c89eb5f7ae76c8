#pragma once

#include <wx/icon.h>
#include <wx/image.h>

#include <cstddef>

// Decodes picture bytes held in memory, whatever their format (every
// registered image handler is tried). The image is invalid when the bytes are
// not a picture.
wxImage LoadImageFromMemory(const void* bytes, size_t length);

// The same picture as an icon, through a bitmap of the screen's depth;
// invalid when the bytes are not a picture.
wxIcon LoadIconFromMemory(const void* bytes, size_t length);
