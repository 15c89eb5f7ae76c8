/*
 * Paints the link as plain text, plus a frame while it has the focus, so each focus change asks
 * for a repaint.
 */
#include "widgets/skin_link.h"

#include "widgets/skin_accessible.h"

#include <wx/dcclient.h>

SkinLink::SkinLink(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& url,
                   const wxPoint& position, const wxSize& size, long style, const wxString& name)
    : wxGenericHyperlinkCtrl(parent, id, label, url, position, size, style, name) {
    // Bound handlers run before the base class's table entries.
    Bind(wxEVT_PAINT, &SkinLink::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, &SkinLink::OnFocusChange, this);
    Bind(wxEVT_KILL_FOCUS, &SkinLink::OnFocusChange, this);
    // The accessible action only queues Activate, so the link event is sent from the event loop
    // after the action call has returned.
    SkinAccessible::Attach(this, SkinAccessible::Role::Link, label, [this]() { CallAfter(&SkinLink::Activate); });
}

void SkinLink::Activate() { SendEvent(); }

void SkinLink::OnFocusChange(wxFocusEvent& event) {
    Refresh();
    event.Skip();
}

// Without Skip the base class's paint handler does not run, so its focus mark is not drawn.
void SkinLink::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.SetTextBackground(GetBackgroundColour());
    const wxRect text = GetLabelRect();
    dc.DrawText(GetLabel(), text.GetTopLeft());
    if (!HasFocus()) return;
    const wxColour colour = focusMarkColour.IsOk() ? focusMarkColour : GetForegroundColour();
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Around the text itself (the control may be wider), within the control.
    const wxRect mark =
        wxRect(text.GetTopLeft(), dc.GetTextExtent(GetLabel())).Inflate(2, 1).Intersect(wxRect(GetClientSize()));
    // Text of 80x15 at (0,0) in a 100x15 control inflates to 84x17 at (-2,-1) and is cut to 82x15
    // at (0,0).
    dc.DrawRectangle(mark);
}
