#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/panel.h>

// Push button of the skinned window: a borderless panel showing one picture
// per look (normal, hover, pressed, disabled), an optional label over it and
// the hand cursor. Each left-button release while enabled queues a
// wxEVT_BUTTON with the button's id to the event target. The mouse is not
// captured, so a press that leaves the button clicks nothing.
class ImageButton : public wxPanel {
public:
    enum class ButtonState { Normal, Hover, Pressed };

    // Missing pictures fall back to the normal one. With no valid picture the
    // background colour (unless wxNullColour) fills the button. Only
    // wxALIGN_RIGHT of style is examined; labelOffset enlarges the area in
    // which the label is centred.
    ImageButton(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                const wxString& label, const wxFont& font, const wxColour& labelColour,
                const wxImage& normalImage, const wxImage& disabledImage, const wxImage& hoverImage,
                const wxImage& pressedImage, wxEvtHandler* eventTarget, int style = 0,
                const wxColour& backgroundColour = wxNullColour, const wxSize& labelOffset = wxSize(0, 0));

    // Shows the disabled picture and stops the clicks while true.
    void SetDisabled(bool value);
    bool IsDisabled() const { return disabled; }
    // Takes effect at the next drawing; does not redraw.
    void SetLabelColour(const wxColour& colour);
    // Draws at once through a client context, without invalidating, so
    // hover and press show without waiting for a paint cycle.
    void Redraw();
    // What a click does, for the keyboard and assistive technology: queues
    // the click event unless disabled.
    void Click();
    // Colour of the mark around the button while it has the keyboard focus
    // (the label colour, else white, while none is set).
    void SetFocusMarkColour(const wxColour& colour) { focusMarkColour = colour; }

    // Takes the focus from the keyboard unless disabled.
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return !disabled; }

    ButtonState GetState() const { return state; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    void Draw(wxDC& dc);
    void DrawLabel(wxDC& dc);
    void DrawFocusMark(wxDC& dc, bool framedByPicture);
    const wxImage& CurrentImage() const;

    ButtonState state = ButtonState::Normal;
    bool disabled = false;
    wxPoint position;
    wxSize size;
    wxImage normalImage;
    wxImage disabledImage;
    wxImage hoverImage;
    wxImage pressedImage;
    wxString label;
    wxFont font;
    wxColour labelColour;
    wxEvtHandler* eventTarget = nullptr;  // not owned
    int style = 0;
    wxColour backgroundColour;
    wxSize labelOffset;
    wxColour focusMarkColour;
};
