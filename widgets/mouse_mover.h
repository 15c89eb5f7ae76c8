#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxWindow;

// Moves a top-level window while the left button is dragged over a source
// window. The frame drags itself; labels and gauges drag their frame, so the
// whole background of the download window is a handle. Buttons do not mix it
// in, so a press on a button never starts a drag. The move itself is the
// desktop's (window manager or compositor), begun at the first motion with
// the left button held, so a plain click never moves the window.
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
    void OnDragMove(wxMouseEvent& event);
    void OnDragEnd(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    wxWindow* source = nullptr;
    wxWindow* target = nullptr;
    // Screen position of the left press that may start a move.
    wxPoint pressPoint;
};
