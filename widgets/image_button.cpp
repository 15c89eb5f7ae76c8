#include "widgets/image_button.h"

#include "widgets/skin_accessible.h"
#include "widgets/skin_drawing.h"

#include <wx/bitmap.h>
#include <wx/dcclient.h>

ImageButton::ImageButton(wxWindow* parent, wxWindowID id, const wxPoint& positionArg,
                         const wxSize& sizeArg, const wxString& labelArg, const wxFont& fontArg,
                         const wxColour& labelColourArg, const wxImage& normal,
                         const wxImage& disabledPicture, const wxImage& hover, const wxImage& pressed,
                         wxEvtHandler* target, int styleArg, const wxColour& background,
                         const wxSize& offset)
    : position(positionArg),
      size(sizeArg),
      normalImage(normal),
      disabledImage(disabledPicture),
      hoverImage(hover),
      pressedImage(pressed),
      label(labelArg),
      font(fontArg),
      labelColour(labelColourArg),
      eventTarget(target),
      style(styleArg),
      backgroundColour(background),
      labelOffset(offset) {
    // A labelled button given a zero width or height starts at 1 pixel, and DrawLabel grows it to
    // the text. Picture-only buttons keep the size they were given.
    if (!label.empty()) {
        if (size.x == 0) size.x = 1;
        if (size.y == 0) size.y = 1;
    }
    Create(parent, id, position, size, kSkinPanelStyle, "panel");
    SetCursor(wxCursor(wxCURSOR_HAND));

    Bind(wxEVT_PAINT, &ImageButton::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ImageButton::OnEraseBackground, this);
    Bind(wxEVT_ENTER_WINDOW, &ImageButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ImageButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ImageButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ImageButton::OnLeftUp, this);
    Bind(wxEVT_SET_FOCUS, &ImageButton::OnFocusChange, this);
    Bind(wxEVT_KILL_FOCUS, &ImageButton::OnFocusChange, this);

    // Picture-only buttons get their name from the window that makes them.
    SkinAccessible::Attach(this, SkinAccessible::Role::PushButton, label, [this]() { Click(); });
}

void ImageButton::SetDisabled(bool value) {
    disabled = value;
    SkinAccessible::SetAvailable(this, !disabled);
    Redraw();
}

// The event carries this button's id, which is how the target tells buttons apart. wxQueueEvent
// takes ownership of the event, so it is not deleted here.
void ImageButton::Click() {
    if (!disabled && eventTarget != nullptr) {
        // Queued, so the target handles it after this handler has returned.
        wxQueueEvent(eventTarget, new wxCommandEvent(wxEVT_BUTTON, GetId()));
    }
}

// The frame depends on HasFocus, so both gaining and losing the focus need a redraw. Skip lets the
// normal focus handling continue.
void ImageButton::OnFocusChange(wxFocusEvent& event) {
    Redraw();
    event.Skip();
}

// Only stores the colour; it shows at the next drawing.
void ImageButton::SetLabelColour(const wxColour& colour) { labelColour = colour; }

void ImageButton::Redraw() {
    DrawNow(this, [this](wxDC& dc) { Draw(dc); });
}

void ImageButton::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc);
}

void ImageButton::OnEraseBackground(wxEraseEvent&) {}

void ImageButton::OnEnter(wxMouseEvent&) {
    state = ButtonState::Hover;
    Redraw();
}

void ImageButton::OnLeave(wxMouseEvent&) {
    state = ButtonState::Normal;
    Redraw();
}

void ImageButton::OnLeftDown(wxMouseEvent&) {
    state = ButtonState::Pressed;
    Redraw();
}

void ImageButton::OnLeftUp(wxMouseEvent& event) {
    // X hands the release to the window that got the press even when the
    // pointer has left it; a release away from the button is not ours.
    if (!wxRect(GetSize()).Contains(event.GetPosition())) return;
    // The pointer is still over the button after a release, so a pressed button goes back to
    // Hover, not to Normal.
    state = (state == ButtonState::Hover || state == ButtonState::Pressed) ? ButtonState::Hover
                                                                          : ButtonState::Normal;
    Redraw();
    Click();
}

// Disabled wins over hover and pressed. A picture that was not supplied falls back to the normal
// one, which may itself be invalid; Draw then uses the background colour.
const wxImage& ImageButton::CurrentImage() const {
    const wxImage* chosen = &normalImage;
    if (disabled) {
        chosen = &disabledImage;
    } else if (state == ButtonState::Hover) {
        chosen = &hoverImage;
    } else if (state == ButtonState::Pressed) {
        chosen = &pressedImage;
    }
    return chosen->IsOk() ? *chosen : normalImage;
}

void ImageButton::Draw(wxDC& dc) {
    const wxImage& image = CurrentImage();
    if (image.IsOk()) {
        dc.DrawBitmap(wxBitmap(image), 0, 0, true);
    } else if (backgroundColour.IsOk()) {
        const wxSize area = GetSize();
        dc.SetBrush(wxBrush(backgroundColour, wxBRUSHSTYLE_SOLID));
        const wxPen previous = dc.GetPen();
        // DrawRectangle outlines with the current pen, so the pen takes the background colour to
        // leave no visible border.
        dc.SetPen(wxPen(backgroundColour, 1, wxPENSTYLE_SOLID));
        dc.DrawRectangle(0, 0, area.x, area.y);
        dc.SetPen(previous);
    }
    if (!label.empty()) DrawLabel(dc);
    if (HasFocus()) DrawFocusMark(dc, image.IsOk());
}

void ImageButton::DrawFocusMark(wxDC& dc, bool framedByPicture) {
    // A thin frame in the skin's manner (the gauge's outline), inside the
    // picture's edge; a text-only button is framed at its own edge.
    wxColour colour = focusMarkColour;
    if (!colour.IsOk()) colour = labelColour.IsOk() ? labelColour : *wxWHITE;
    const int inset = framedByPicture ? 2 : 0;
    const wxSize area = GetSize();
    // Skips the frame where nothing would fit inside it. With an inset of 2 the limit is 6 pixels:
    // a side of 6 draws nothing, a side of 7 gives a frame 3 wide.
    if (area.x <= 2 * inset + 2 || area.y <= 2 * inset + 2) return;
    const wxPen previousPen = dc.GetPen();
    const wxBrush previousBrush = dc.GetBrush();
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(inset, inset, area.x - 2 * inset, area.y - 2 * inset);
    dc.SetPen(previousPen);
    dc.SetBrush(previousBrush);
}

void ImageButton::DrawLabel(wxDC& dc) {
    if (font.IsOk()) dc.SetFont(font);
    if (labelColour.IsOk()) dc.SetTextForeground(labelColour);
    const wxSize text = MeasureLabelExtent(dc, label);

    const wxSize before = GetSize();
    wxSize fitted = before;
    // A label wider than the button widens it to the text: the button is a
    // window of its own, and what overhangs it is cut off (a larger desktop
    // font made "Change folder" lose a letter at each side).
    if (text.x > fitted.x) {
        fitted.x = text.x;
        SetSize(fitted);
    }
    if (text.y > fitted.y) {
        fitted.y = text.y;
        SetSize(fitted);
    }

    const wxSize area(fitted.x + labelOffset.x, fitted.y + labelOffset.y);
    int x = 0;
    if (style & wxALIGN_RIGHT) {
        // Right-aligned buttons grow to the left, keeping their right edge.
        const int growth = area.x - before.x;
        if (growth >= 0) Move(GetPosition().x - growth, GetPosition().y);
    } else {
        x = HalfOf(area.x) - HalfOf(text.x);
    }
    const int y = HalfOf(area.y) - HalfOf(text.y);
    dc.DrawText(label, x, y);
}
