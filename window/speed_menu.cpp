/*
 * Builds a popup menu of speed limits on demand and turns a picked entry back into a number by its
 * position. Attach must run first, since it reserves the id range and binds both events. Show
 * numbers the entries from firstId in the order of Choices, and OnChoice undoes that by
 * subtracting firstId.
 */
#include "window/speed_menu.h"

#include "config/multi_lang.h"
#include "config/speed_text.h"

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/window.h>

const std::vector<uint64_t>& SpeedMenu::Choices() {
    static const std::vector<uint64_t> choices = {0, 10u << 20, 5u << 20, 2u << 20, 1u << 20, 500u << 10};
    return choices;
}

SpeedMenu::SpeedMenu(const MultiLang* texts_, std::function<uint64_t()> current_,
                     std::function<void(uint64_t)> choose_)
    : texts(texts_), current(std::move(current_)), choose(std::move(choose_)) {}

void SpeedMenu::Attach(wxWindow* frame_) {
    frame = frame_;
    const int count = static_cast<int>(Choices().size());
    // One id more than there are choices: with six choices the range is firstId to firstId + 6,
    // and Bind below includes both ends.
    firstId = wxWindow::NewControlId(count + 1);
    // The controls pass the toolkit's context-menu event up to the frame.
    frame->Bind(wxEVT_CONTEXT_MENU, &SpeedMenu::OnContextMenu, this);
    frame->Bind(wxEVT_MENU, &SpeedMenu::OnChoice, this, firstId, firstId + count);
}

void SpeedMenu::OnContextMenu(wxContextMenuEvent&) { Show(); }

void SpeedMenu::Show() {
    if (!frame || firstId == -1) return;
    // Asked anew at each opening, so the mark follows a limit changed elsewhere.
    const uint64_t limit = current();
    wxMenu menu;
    const std::vector<uint64_t>& choices = Choices();
    bool listed = false;
    for (size_t i = 0; i < choices.size(); ++i) {
        wxString label;
        if (choices[i] == 0) {
            label = texts->GetTextOr("S_UNLIMITED", "Unlimited");
        } else {
            label = SpeedText::Format(choices[i]);
        }
        wxMenuItem* item = menu.AppendRadioItem(firstId + static_cast<int>(i), label);
        if (choices[i] == limit) {
            item->Check();
            listed = true;
        }
    }
    // A limit given on the command line that the menu does not offer.
    if (!listed) menu.AppendRadioItem(firstId + static_cast<int>(choices.size()), SpeedText::Format(limit))->Check();
    frame->PopupMenu(&menu);
}

void SpeedMenu::OnChoice(wxCommandEvent& event) {
    const int index = event.GetId() - firstId;
    const std::vector<uint64_t>& choices = Choices();
    // The extra entry has index 6, which fails this test, so picking the unlisted limit again
    // leaves it in force.
    if (index >= 0 && static_cast<size_t>(index) < choices.size()) choose(choices[static_cast<size_t>(index)]);
}
