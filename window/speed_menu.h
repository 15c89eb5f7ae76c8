#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class MultiLang;
class wxCommandEvent;
class wxContextMenuEvent;
class wxWindow;

// The menu of download speed limits that a right click anywhere on the
// window opens (and the keyboard's menu key). A choice goes to `choose`;
// the menu shows the limit in force, also one it does not offer.
class SpeedMenu {
public:
    // The choices in bytes per second, in menu order; 0 is "Unlimited".
    static const std::vector<uint64_t>& Choices();

    SpeedMenu(const MultiLang* texts, std::function<uint64_t()> current, std::function<void(uint64_t)> choose);

    // Binds the context-menu event and the menu ids on the frame.
    void Attach(wxWindow* frame);
    // Pops the menu up at the pointer.
    void Show();

private:
    void OnContextMenu(wxContextMenuEvent& event);
    void OnChoice(wxCommandEvent& event);

    const MultiLang* texts;
    std::function<uint64_t()> current;
    std::function<void(uint64_t)> choose;
    wxWindow* frame = nullptr;
    // Menu ids of Choices, in order, then one for a limit that is none of them.
    int firstId = -1;
};
