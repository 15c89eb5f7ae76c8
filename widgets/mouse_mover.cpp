/*
 * Drags one window by another: a press captures the mouse and records the grab point, motion moves
 * the target while the capture lasts, and release ends it.
 */
#include "widgets/mouse_mover.h"

#include <wx/window.h>

void MouseMover::Attach(wxWindow* sourceWindow, wxWindow* targetWindow) {
    source = sourceWindow;
    target = targetWindow;
    source->Bind(wxEVT_LEFT_DOWN, &MouseMover::OnDragStart, this);
    source->Bind(wxEVT_LEFT_UP, &MouseMover::OnDragEnd, this);
    source->Bind(wxEVT_MOTION, &MouseMover::OnDragMove, this);
    source->Bind(wxEVT_MOUSE_CAPTURE_LOST, &MouseMover::OnCaptureLost, this);
}

void MouseMover::OnDragStart(wxMouseEvent& event) {
    if (!source->HasCapture()) source->CaptureMouse();
    const wxPoint screen = source->ClientToScreen(event.GetPosition());
    // A press at screen (500, 300) on a target at (400, 250) gives (100, 50); a pointer then at
    // (520, 310) moves the target to (420, 260).
    grabOffset = screen - target->GetPosition();
}

void MouseMover::OnDragMove(wxMouseEvent& event) {
    if (!source->HasCapture() || !event.Dragging() || !event.LeftIsDown()) return;
    const wxPoint screen = source->ClientToScreen(event.GetPosition());
    target->Move(screen - grabOffset);
}

void MouseMover::OnDragEnd(wxMouseEvent&) {
    // The capture may already be lost, and ReleaseMouse needs a held one.
    if (source->HasCapture()) source->ReleaseMouse();
}

// Whoever took the capture ends the drag: without it OnDragMove does nothing
// until the next press.
void MouseMover::OnCaptureLost(wxMouseCaptureLostEvent&) {}
