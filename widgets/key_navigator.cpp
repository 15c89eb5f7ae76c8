/*
 * Handles Tab, Enter, Space and Escape for a window by looking at them in the frame's key hook
 * before the focused control does. Registered controls are kept in the order added; each Tab press
 * filters and sorts them afresh, so a control hidden or disabled since the last press drops out.
 * Keys that lead to no action are skipped, which hands them on to the toolkit.
 */
#include "widgets/key_navigator.h"

#include <wx/event.h>
#include <wx/window.h>

#include <algorithm>

void KeyNavigator::Attach(wxWindow* frame_) {
    frame = frame_;
    // The hook reaches the top-level window first, whichever control has
    // the focus, and a handled key goes no further.
    frame->Bind(wxEVT_CHAR_HOOK, &KeyNavigator::OnCharHook, this);
}

void KeyNavigator::Add(wxWindow* control, std::function<void()> activate) {
    if (control) entries.push_back({control, std::move(activate)});
}

std::vector<wxWindow*> KeyNavigator::Order() const {
    std::vector<wxWindow*> order;
    for (const Entry& entry : entries) {
        if (entry.control->IsShown() && entry.control->IsEnabled() && entry.control->AcceptsFocusFromKeyboard())
            order.push_back(entry.control);
    }
    // Visual order: by row, then from the left. Controls of one row share
    // their top edge within a few pixels.
    constexpr int kRowTolerance = 8;
    std::stable_sort(order.begin(), order.end(), [](wxWindow* a, wxWindow* b) {
        const wxPoint pa = a->GetPosition();
        const wxPoint pb = b->GetPosition();
        if (std::abs(pa.y - pb.y) > kRowTolerance) return pa.y < pb.y;
        return pa.x < pb.x;
    });
    return order;
}

bool KeyNavigator::MoveFocus(bool forward) {
    const std::vector<wxWindow*> order = Order();
    if (order.empty()) return false;
    const wxWindow* focused = wxWindow::FindFocus();
    auto at = std::find(order.begin(), order.end(), focused);
    size_t next;
    // Focus on a control outside the list enters it at the near end: the first for forward, the
    // last for backward.
    if (at == order.end()) {
        next = forward ? 0 : order.size() - 1;
    } else {
        const size_t index = static_cast<size_t>(at - order.begin());
        // The modulo wraps at both ends: of three controls, forward from 2 gives 0, and backward
        // from 0 gives (0 + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned index from
        // going below zero.
        next = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
    }
    order[next]->SetFocusFromKbd();
    return true;
}

const KeyNavigator::Entry* KeyNavigator::Focused() const {
    const wxWindow* focused = wxWindow::FindFocus();
    for (const Entry& entry : entries) {
        if (entry.control == focused) return &entry;
    }
    return nullptr;
}

void KeyNavigator::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if (key == WXK_TAB && (modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT)) {
        if (MoveFocus(modifiers == wxMOD_NONE)) return;
    } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE) && modifiers == wxMOD_NONE) {
        // Focus on an unregistered control, or on one without an action, lets the key through, so
        // an unregistered text box still receives its spaces.
        const Entry* entry = Focused();
        if (entry && entry->activate) {
            entry->activate();
            return;
        }
    } else if (key == WXK_ESCAPE && modifiers == wxMOD_NONE && escape) {
        escape();
        return;
    }
    event.Skip();
}
