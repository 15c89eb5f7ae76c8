#pragma once

#include <wx/image.h>

#include <cstddef>

// Pictures compiled into the program (see widgets/art/make_pictures.py, which
// draws them and generates builtin_pictures.cpp). Each accessor decodes its
// bytes anew, so callers decode once and keep the image.
class BuiltinPictures {
public:
    static wxImage FrameSkin();        // 620 x 500 PNG
    static wxImage Logo();             // 101 x 30 JPEG
    static wxImage MinimizeNormal();   // 35 x 35 PNG each
    static wxImage MinimizeHover();
    static wxImage MinimizePressed();
    static wxImage CloseNormal();
    static wxImage CloseHover();
    static wxImage ClosePressed();
    static wxImage PauseNormal();      // 135 x 47 PNG each
    static wxImage PauseHover();
    static wxImage PausePressed();
    static wxImage ActionNormal();     // download and resume buttons
    static wxImage ActionHover();
    static wxImage ActionPressed();

    // The frame's default icon: a .ico file of two 32 x 32 images.
    static const unsigned char* DefaultIconData();
    static size_t DefaultIconSize();
};
