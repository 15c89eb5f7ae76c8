/*
 * Makes a frame out of a skin picture and paints that picture over it at each paint event. The
 * constructor creates the native window first, then gives it an icon, binds the handlers and
 * finally makes the frame its own drag handle. From then on the class only reacts to events.
 */
#include "widgets/regular_window.h"

#include "widgets/builtin_pictures.h"
#include "widgets/desktop_window.h"
#include "widgets/memory_image.h"

#include <wx/bitmap.h>
#include <wx/dcclient.h>

RegularWindow::RegularWindow(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxImage& skinPicture, const wxIcon& icon)
    : skin(skinPicture) {
    const wxSize size = skin.IsOk() ? wxSize(skin.GetWidth(), skin.GetHeight()) : wxSize(0, 0);
    // No shape region is ever set: wxFRAME_SHAPED only allows one, and the
    // frame stays a full rectangle.
    Create(parent, id, title, wxDefaultPosition, size,
           wxBORDER_NONE | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxFRAME_SHAPED, "frame");
    DesktopWindow::DeclineServerDecorations(this);

    if (icon.IsOk()) {
        SetIcon(icon);
    } else {
        const wxIcon builtin =
            LoadIconFromMemory(BuiltinPictures::DefaultIconData(), BuiltinPictures::DefaultIconSize());
        if (builtin.IsOk()) SetIcon(builtin);
    }

    Bind(wxEVT_PAINT, &RegularWindow::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &RegularWindow::OnEraseBackground, this);
    Bind(wxEVT_CLOSE_WINDOW, &RegularWindow::OnClose, this);
    Attach(this, this);
}

void RegularWindow::OnPaint(wxPaintEvent&) {
    // Created before the skin is tested, because wxWidgets requires a paint handler to make a
    // wxPaintDC even when it draws nothing.
    wxPaintDC dc(this);
    if (!skin.IsOk()) return;
    dc.DrawBitmap(wxBitmap(skin), 0, 0, false);
}

// The skin covers everything; erasing first would only flicker.
void RegularWindow::OnEraseBackground(wxEraseEvent&) {}

// Skipping hands the close to the toolkit's default handling, which destroys the frame.
void RegularWindow::OnClose(wxCloseEvent& event) { event.Skip(); }
