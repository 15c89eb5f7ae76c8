#pragma once

#include <wx/colour.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>

// A text link of the skinned window: the toolkit's generic link, drawn in
// the link colours on the skin, with the skin's focus mark (a thin frame in
// the mark colour) instead of the theme's dotted one, which does not show on
// the dark skin. Assistive technology sees a link named by its text with a
// "click" action.
class SkinLink : public wxGenericHyperlinkCtrl {
public:
    SkinLink(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& url, const wxPoint& position,
             const wxSize& size, long style, const wxString& name);

    void SetFocusMarkColour(const wxColour& colour) { focusMarkColour = colour; }
    // What a click does: the link event, else the address in the browser.
    void Activate();

private:
    void OnPaint(wxPaintEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    wxColour focusMarkColour;
};
