#include "widgets/skin_drawing.h"

#include <wx/tokenzr.h>

wxSize MeasureLabelExtent(wxDC& dc, const wxString& label) {
    const int lines = 1 + static_cast<int>(label.Freq('\n'));

    wxString longest;
    bool first = true;
    wxStringTokenizer tokens(label, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens()) {
        const wxString line = tokens.GetNextToken();
        if (first || line.length() > longest.length()) longest = line;
        first = false;
    }

    // The height of the label's extent is taken as one line's: the text
    // extent of the label without its line feeds (measuring the line feeds
    // would already count every line here and then again below).
    wxString flat = label;
    flat.Replace("\n", wxEmptyString);
    int lineHeight = 0;
    dc.GetTextExtent(flat.empty() ? wxString(" ") : flat, nullptr, &lineHeight);
    int width = 0;
    dc.GetTextExtent(longest, &width, nullptr);
    return wxSize(width, lineHeight * lines);
}
