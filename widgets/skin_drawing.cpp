#include "widgets/skin_drawing.h"

#include <wx/tokenzr.h>

namespace {

template <typename Extent>
wxSize MeasureWith(Extent extent, const wxString& label) {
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
    extent(flat.empty() ? wxString(" ") : flat, nullptr, &lineHeight);
    int width = 0;
    extent(longest, &width, nullptr);
    return wxSize(width, lineHeight * lines);
}

}  // namespace

wxSize MeasureLabelExtent(wxDC& dc, const wxString& label) {
    return MeasureWith([&dc](const wxString& text, int* width, int* height) { dc.GetTextExtent(text, width, height); },
                       label);
}

wxSize MeasureLabelExtent(const wxWindow& window, const wxFont& font, const wxString& label) {
    const wxFont used = font.IsOk() ? font : window.GetFont();
    return MeasureWith(
        [&](const wxString& text, int* width, int* height) {
            window.GetTextExtent(text, width, height, nullptr, nullptr, &used);
        },
        label);
}
