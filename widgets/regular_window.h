#pragma once

#include "widgets/mouse_mover.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>

// The borderless download window: no caption, no system border, painted
// entirely with its skin picture, which also fixes its size. Dragging its
// background moves it.
class RegularWindow : public wxFrame, public MouseMover {
public:
    // An invalid icon gives the built-in default icon; an invalid skin gives
    // an empty frame that paints nothing.
    RegularWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxImage& skin,
                  const wxIcon& icon);

protected:
    // Reached through the paint binding, so a derived frame may paint itself.
    virtual void OnPaint(wxPaintEvent& event);

private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnClose(wxCloseEvent& event);

    // Copy of the picture given at construction.
    wxImage skin;
};
