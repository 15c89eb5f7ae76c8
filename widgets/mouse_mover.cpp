#include "widgets/mouse_mover.h"

#include "widgets/desktop_window.h"

#include <wx/window.h>

void MouseMover::Attach(wxWindow* sourceWindow, wxWindow* targetWindow) {
    source = sourceWindow;
    target = targetWindow;
    source->Bind(wxEVT_LEFT_DOWN, &MouseMover::OnDragStart, this);
}

// A compositor ignores a window that moves itself; only a move it is asked
// for during the press moves the window, and it keeps the grabbed point
// under the pointer only when asked at the press (asked later, the motion
// before is lost). The window manager of an X11 desktop takes the same
// request (GDK moves the window itself where none runs), so both desktops
// move the window the same way.
void MouseMover::OnDragStart(wxMouseEvent& event) {
    DesktopWindow::BeginMove(target, source->ClientToScreen(event.GetPosition()), event.GetTimestamp());
}
