#pragma once

#include <functional>

class wxWebView;

// Puts a handler of our own in place of the web engine's context menu: a
// right click on the banner then does what a right click on the rest of the
// window does. The web engine handles its mouse events itself, so the
// toolkit's context-menu event never comes from it.
class WebViewMenu {
public:
    // The handler runs on the GUI thread inside the engine's callback: it
    // must only post the work (CallAfter), since a menu of its own runs a
    // nested loop. False when the view's engine offers no such hook (the
    // engine's menu then stays).
    static bool Replace(wxWebView* view, std::function<void()> handler);
};
