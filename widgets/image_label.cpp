/*
 * Paints a panel with an optional fill, picture and text, and keeps the panel large enough for its
 * text when asked to. The constructor creates the window, hooks up painting and dragging, and fits
 * the size once. Later text changes and paint events both end in the same drawing routine, which
 * measures the text again and may enlarge the window before placing it. Size therefore only ever
 * grows through this code, and a shorter text keeps the larger area.
 */
#include "widgets/image_label.h"

#include "widgets/skin_accessible.h"
#include "widgets/skin_drawing.h"

#include <wx/bitmap.h>
#include <wx/dcclient.h>

#include <algorithm>

namespace {

// Inserts a line feed before each character that would make the running
// width exceed limit. Existing line feeds are measured like any character
// and do not restart the running width.
wxString WrapToWidth(wxDC& dc, const wxString& text, int limit) {
    wxString wrapped;
    int running = 0;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxString character(*it);
        int width = 0;
        dc.GetTextExtent(character, &width, nullptr);
        running += width;
        // With limit 25 and characters 10 wide, the third brings the sum to 30, so a line feed
        // goes before it and the sum restarts at 10. A first character wider than limit also gets
        // a line feed before it.
        if (running > limit) {
            wrapped += '\n';
            running = width;
        }
        wrapped += character;
    }
    return wrapped;
}

}  // namespace

ImageLabel::ImageLabel(wxWindow* parent, wxWindowID id, const wxPoint& positionArg,
                       const wxSize& sizeArg, const wxString& labelArg, const wxFont& fontArg,
                       const wxColour& textColourArg, int alignmentArg, const wxImage& picture,
                       const wxColour& background, int flags)
    : position(positionArg),
      size(sizeArg),
      label(labelArg),
      font(fontArg),
      textColour(textColourArg),
      backgroundColour(background),
      backgroundImage(picture),
      alignment(alignmentArg),
      layoutFlags(flags) {
    if (!label.empty()) {
        if (size.x == 0) size.x = 1;
        if (size.y == 0) size.y = 1;
    }
    // The base panel was default-constructed, so the window exists only from here on; colouring
    // and measuring must come later.
    Create(parent, id, position, size, kSkinPanelStyle, "panel");
    if (backgroundColour.IsOk()) {
        SetBackgroundColour(backgroundColour);
    } else {
        // The empty handler does not skip the event, so default erasing never runs for a label
        // without a fill.
        Bind(wxEVT_ERASE_BACKGROUND, &ImageLabel::OnEraseBackground, this);
    }
    Bind(wxEVT_PAINT, &ImageLabel::OnPaint, this);
    Attach(this, parent);
    SkinAccessible::Attach(this, SkinAccessible::Role::Label, label);
    // Sized before the first paint, so the layout around it sees its size.
    if ((layoutFlags & kFitText) && !label.empty()) GrowTo(MeasureLabelExtent(*this, font, label));
}

void ImageLabel::SetLabel(const wxString& text) {
    if (text == label) return;
    label = text;
    SkinAccessible::SetName(this, label);
    if ((layoutFlags & kFitText) && !label.empty()) GrowTo(MeasureLabelExtent(*this, font, label));
    DrawNow(this, [this](wxDC& dc) { Draw(dc); });
}

wxString ImageLabel::GetLabel() const { return label; }

void ImageLabel::GrowTo(const wxSize& text) {
    const wxRect before = GetRect();
    const wxSize fitted(std::max(before.width, text.x), std::max(before.height, text.y));
    if (fitted == before.GetSize()) return;
    // GetRight() is the last column inside, hence the + 1: x 100, width 40 and text 60 give 139 +
    // 1 - 60 = 80, so the right edge stays at 140.
    const int x = alignment == wxALIGN_RIGHT ? before.GetRight() + 1 - fitted.x : before.x;
    SetSize(x, before.y, fitted.x, fitted.y);
}

void ImageLabel::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void ImageLabel::OnEraseBackground(wxEraseEvent&) {}

void ImageLabel::Draw(wxDC& dc) {
    if (backgroundColour.IsOk()) {
        dc.SetBackground(wxBrush(backgroundColour, wxBRUSHSTYLE_SOLID));
        dc.Clear();
    }
    if (backgroundImage.IsOk()) dc.DrawBitmap(wxBitmap(backgroundImage), 0, 0, false);
    if (label.empty()) return;

    if (font.IsOk()) dc.SetFont(font);
    if (textColour.IsOk()) dc.SetTextForeground(textColour);

    int x = 0;
    int y = 0;
    // Without kFitText the alignment is ignored and the text starts at the top-left corner.
    if (layoutFlags & kFitText) {
        const wxSize text = MeasureLabelExtent(dc, label);
        GrowTo(text);
        const wxSize fitted = GetSize();
        if (alignment == wxALIGN_CENTER_HORIZONTAL) {
            x = HalfOf(fitted.x) - HalfOf(text.x);
        } else if (alignment == wxALIGN_RIGHT) {
            x = fitted.x - text.x;
        }
        y = HalfOf(fitted.y) - HalfOf(text.y);
    }

    if (layoutFlags & kWrapBits) {
        dc.DrawText(WrapToWidth(dc, label, GetSize().x), x, y);
    } else {
        dc.DrawText(label, x, y);
    }
}
