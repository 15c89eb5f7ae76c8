/*
 * Paints a progress bar from a stored percentage, colours and label. The setters and the paint
 * event end in the same Draw, the setters by way of Redraw, after passing the new value or name to
 * the accessible object. The erase handler is empty so that the background is not cleared before
 * each drawing, which would flicker.
 */
#include "widgets/color_gage.h"

#include "widgets/skin_accessible.h"
#include "widgets/skin_drawing.h"

#include <wx/dcclient.h>

ColorGage::ColorGage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                     const wxString& labelArg, const wxFont& fontArg, const wxColour& textColourArg,
                     const wxColour& track, const wxColour& bar, const wxColour& border)
    : trackColour(track),
      barColour(bar),
      borderColour(border),
      label(labelArg),
      font(fontArg),
      textColour(textColourArg) {
    // The panel base is default-constructed, so the window exists only from here on; the two
    // Attach calls come after it.
    Create(parent, id, position, size, kSkinPanelStyle, "panel");
    Bind(wxEVT_PAINT, &ColorGage::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ColorGage::OnEraseBackground, this);
    Attach(this, parent);
    SkinAccessible::Attach(this, SkinAccessible::Role::ProgressBar, label);
}

void ColorGage::SetValue(int percent) {
    // An exact comparison is enough, since value is only ever assigned whole numbers.
    if (static_cast<double>(percent) == value) return;
    value = percent;
    SkinAccessible::SetValue(this, value);
    Redraw();
}

void ColorGage::SetValueAndText(int percent, const wxString& text) {
    value = percent;
    label = text;
    SkinAccessible::SetValue(this, value);
    SkinAccessible::SetName(this, label);
    Redraw();
}

void ColorGage::Redraw() {
    DrawNow(this, [this](wxDC& dc) { Draw(dc); });
}

void ColorGage::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void ColorGage::OnEraseBackground(wxEraseEvent&) {}

void ColorGage::Draw(wxDC& dc) {
    if (borderColour.IsOk()) dc.SetPen(wxPen(borderColour, 1, wxPENSTYLE_SOLID));
    const wxSize area = GetSize();
    dc.SetBrush(trackColour.IsOk() ? wxBrush(trackColour, wxBRUSHSTYLE_SOLID) : *wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, area.x, area.y);

    if (value > 0.0) {
        // The fraction is cut off: 33 percent of 350 pixels is 115.5 and gives a bar of 115.
        const int barWidth = static_cast<int>(area.x * (value / 100.0));
        if (borderColour.IsOk()) dc.SetPen(wxPen(borderColour, 1, wxPENSTYLE_SOLID));
        dc.SetBrush(barColour.IsOk() ? wxBrush(barColour, wxBRUSHSTYLE_SOLID) : *wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, barWidth, area.y);
    }
    if (label.empty()) return;

    if (font.IsOk()) dc.SetFont(font);
    if (textColour.IsOk()) dc.SetTextForeground(textColour);
    dc.DrawText(label, 10, 3);
}
