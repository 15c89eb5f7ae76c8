#pragma once

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/utils.h>
#include <wx/window.h>

// Window style of the skinned panels: wxTRANSPARENT_WINDOW plus bit 0x4.
constexpr long kSkinPanelStyle = wxTRANSPARENT_WINDOW | 0x4;

// Size of a label as the skinned widgets lay it out, with dc's font already
// selected: the height is one line's height times the number of lines, the
// width that of the line with the most characters (the first on a tie).
wxSize MeasureLabelExtent(wxDC& dc, const wxString& label);
// The same with the font that window really draws with: font, or the
// window's own when font is not valid. Needs no device context, so a label
// can be sized before it is first painted.
wxSize MeasureLabelExtent(const wxWindow& window, const wxFont& font, const wxString& label);

// Integer half as the layouts use it: truncated toward zero.
inline int HalfOf(int value) { return value / 2; }

// Draws on window at once with draw(dc), through a client context and
// without invalidating anything. A window not on screen yet is left to its
// first paint: with GTK a client context of an unmapped window draws on the
// desktop instead. Where client contexts cannot reach the screen (GTK 3 on
// Wayland) the window is repainted before returning instead.
template <typename DrawFunction>
void DrawNow(wxWindow* window, DrawFunction draw) {
    if (!window->IsShownOnScreen()) return;
    if (wxGetDisplayInfo().type == wxDisplayWayland) {
        window->Refresh(false);
        window->Update();
        return;
    }
    wxClientDC dc(window);
    draw(dc);
}
