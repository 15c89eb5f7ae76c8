#pragma once

#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

// Size of a label as the skinned widgets lay it out, with dc's font already
// selected: the height is one line's height times the number of lines, the
// width that of the line with the most characters (the first on a tie).
wxSize MeasureLabelExtent(wxDC& dc, const wxString& label);

// Integer half as the layouts use it: truncated toward zero.
inline int HalfOf(int value) { return value / 2; }
