#include "widgets/mouse_mover.h"

#include "widgets/desktop_window.h"

#include <wx/window.h>

void MouseMover::Attach(wxWindow* sourceWindow, wxWindow* targetWindow) {
    source = sourceWindow;
    target = targetWindow;
    source->Bind(wxEVT_LEFT_DOWN, &MouseMover::OnDragStart, this);
    source->Bind(wxEVT_LEFT_UP, &MouseMover::OnDragEnd, this);
    source->Bind(wxEVT_MOTION, &MouseMover::OnDragMove, this);
    source->Bind(wxEVT_MOUSE_CAPTURE_LOST, &MouseMover::OnCaptureLost, this);
}

// The capture marks a press that may still become a move: losing it before
// the first motion cancels the move.
void MouseMover::OnDragStart(wxMouseEvent& event) {
    if (!source->HasCapture()) source->CaptureMouse();
    pressPoint = source->ClientToScreen(event.GetPosition());
}

// A compositor ignores a window that moves itself; only a move it was asked
// for, during the press, moves the window. The window manager of an X11
// desktop takes the same request (GDK moves the window itself where none
// runs), so both desktops move the window the same way.
void MouseMover::OnDragMove(wxMouseEvent& event) {
    if (!source->HasCapture() || !event.Dragging() || !event.LeftIsDown()) return;
    source->ReleaseMouse();
    DesktopWindow::BeginMove(target, pressPoint, event.GetTimestamp());
}

void MouseMover::OnDragEnd(wxMouseEvent&) {
    if (source->HasCapture()) source->ReleaseMouse();
}

// Whoever took the capture ends the press: without it OnDragMove does nothing
// until the next press.
void MouseMover::OnCaptureLost(wxMouseCaptureLostEvent&) {}
