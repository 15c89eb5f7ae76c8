#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// What the desktop lets a top-level window do about its own place and
// frame. On an X11 desktop a window may read and set its position; under a
// Wayland compositor it can do neither (the compositor places it, and moves
// it only when asked from a button press).
class DesktopWindow {
public:
    // True where a window's position can be read and set (X11); false under
    // a Wayland compositor, where positions are neither known nor stored.
    static bool KnowsPositions();

    // Centres window on its screen where positions are known; elsewhere the
    // compositor places it.
    static void Centre(wxWindow* window);

    // Hands a move of window to the compositor or window manager, as a title
    // bar would, from a left press at pressOnScreen (screen coordinates) at
    // timestamp (the press event's), while the button is still down. False
    // when the desktop has no such move.
    static bool BeginMove(wxWindow* window, const wxPoint& pressOnScreen, long timestamp);

    // The window draws its own frame (the skin): asks the compositor for no
    // decorations of its own. Call before the window is first shown.
    static void DeclineServerDecorations(wxWindow* window);

    // The person has window in front of them: shown, not minimised, and
    // the active window. Under a Wayland compositor its own word counts as
    // well: it activates the window in front whether or not a keyboard is
    // there to take the focus.
    static bool InFront(wxTopLevelWindow* window);
};
