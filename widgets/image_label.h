#pragma once

#include "widgets/mouse_mover.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/panel.h>

// Static text and picture of the skinned window: paints an optional
// background colour, an optional picture at its top-left corner and an
// optional text. Dragging on it moves its parent window.
class ImageLabel : public wxPanel, public MouseMover {
public:
    // Layout flag bits: kFitText grows the label to its text (measured with
    // the font it draws with, from creation and each new text on) and aligns
    // the text in it; a right-aligned label grows to the left, keeping its
    // right edge. Any of kWrapBits wraps the text to the label's width.
    static constexpr int kFitText = 0x1;
    static constexpr int kWrapBits = 0x04 | 0x20 | 0x40;

    // alignment: 0 left, wxALIGN_CENTER_HORIZONTAL or wxALIGN_RIGHT.
    // backgroundColour wxNullColour means no fill.
    ImageLabel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
               const wxString& label, const wxFont& font, const wxColour& textColour, int alignment,
               const wxImage& backgroundImage, const wxColour& backgroundColour, int layoutFlags);

    // Replaces the text and draws at once through a client context, without
    // invalidating; an identical text draws nothing.
    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override;
    // Shown, not used: never takes the focus.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void Draw(wxDC& dc);
    // Grows to text (never shrinks), on the side that alignment leaves free.
    void GrowTo(const wxSize& text);

    wxPoint position;
    wxSize size;
    wxString label;
    wxFont font;
    wxColour textColour;
    wxColour backgroundColour;
    wxImage backgroundImage;
    int alignment = 0;
    int layoutFlags = 0;
};
