#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxWindow;

// Moves a top-level window while the left button is dragged over a source
// window. The frame drags itself; labels and gauges drag their frame, so the
// whole background of the download window is a handle. Buttons do not mix it
// in, so a press on a button never starts a drag. The move itself is the
// desktop's (window manager or compositor), handed over at the left press
// as a title bar would: it follows the pointer until the release.
class MouseMover {
public:
    MouseMover() = default;
    virtual ~MouseMover() = default;
    MouseMover(const MouseMover&) = delete;
    MouseMover& operator=(const MouseMover&) = delete;

    // Binds the mouse handlers on source; target is the window that moves.
    // Both must outlive this object's bindings (source is normally the
    // object itself, target its top-level parent).
    void Attach(wxWindow* source, wxWindow* target);

private:
    void OnDragStart(wxMouseEvent& event);

    wxWindow* source = nullptr;
    wxWindow* target = nullptr;
};
