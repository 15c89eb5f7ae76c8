#pragma once

#include <functional>
#include <vector>

class wxKeyEvent;
class wxWindow;

// Keyboard use of a skinned window. Tab and Shift+Tab move the focus through
// the controls it was given, in the order they are seen (row by row from
// the top, left to right), skipping those that are hidden or cannot take
// the focus now; Enter, the keypad's Enter and Space activate the focused
// one (as a click does); Escape does the window's escape action. Every
// other key goes on to the toolkit (Shift+F10 and the menu key still open
// the context menu).
class KeyNavigator {
public:
    // Reads the keys of frame (a top-level window) before its controls do.
    void Attach(wxWindow* frame);
    // A control that takes part; activate is what a click on it does.
    void Add(wxWindow* control, std::function<void()> activate);
    void SetEscapeAction(std::function<void()> action) { escape = std::move(action); }

    // The controls in the order Tab visits them, those that can take the focus now.
    std::vector<wxWindow*> Order() const;
    // Moves the focus to the next (or previous) control; false when none can take it.
    bool MoveFocus(bool forward);

private:
    struct Entry {
        wxWindow* control;  // not owned: the frame's child
        std::function<void()> activate;
    };

    void OnCharHook(wxKeyEvent& event);
    const Entry* Focused() const;

    wxWindow* frame = nullptr;
    std::vector<Entry> entries;
    std::function<void()> escape;
};
