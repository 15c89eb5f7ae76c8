#pragma once

#include "widgets/mouse_mover.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/panel.h>

// Progress bar of the skinned window: a track in one colour, a bar as wide
// as the percentage in another, both outlined, and a text at (10, 3).
// Dragging on it moves its parent window.
class ColorGage : public wxPanel, public MouseMover {
public:
    // An invalid border colour leaves the context's default pen for the outlines.
    ColorGage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
              const wxString& label, const wxFont& font, const wxColour& textColour,
              const wxColour& trackColour, const wxColour& barColour, const wxColour& borderColour);

    // Draws at once, unless the percentage is the one shown already.
    void SetValue(int percent);
    // Shown, not used: never takes the focus.
    bool AcceptsFocus() const override { return false; }
    // Stores both and draws at once, changed or not.
    void SetValueAndText(int percent, const wxString& text);
    // Draws at once through a client context, without invalidating.
    void Redraw();

    double GetValue() const { return value; }
    wxString GetText() const { return label; }

protected:
    virtual void OnPaint(wxPaintEvent& event);

private:
    void OnEraseBackground(wxEraseEvent& event);
    void Draw(wxDC& dc);

    double value = 0.0;  // percent; the bar shows only above 0
    wxColour trackColour;
    wxColour barColour;
    wxColour borderColour;
    wxString label;
    wxFont font;
    wxColour textColour;
};
