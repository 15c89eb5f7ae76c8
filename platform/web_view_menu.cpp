#include "platform/web_view_menu.h"

#include <wx/webview.h>

#include <glib-object.h>

#include <memory>

namespace {

struct Hook {
    std::function<void()> handler;
};

// WebKitGTK's "context-menu" signal: (view, menu, event, hit test, data).
// Returning TRUE keeps the engine's own menu from showing.
gboolean OnContextMenu(void*, void*, void*, void*, gpointer data) {
    static_cast<Hook*>(data)->handler();
    return TRUE;
}

void FreeHook(gpointer data, GClosure*) { delete static_cast<Hook*>(data); }

}  // namespace

bool WebViewMenu::Replace(wxWebView* view, std::function<void()> handler) {
    if (!view || !handler) return false;
    auto* native = static_cast<GObject*>(view->GetNativeBackend());
    if (!native || !G_IS_OBJECT(native) || !g_signal_lookup("context-menu", G_OBJECT_TYPE(native))) return false;
    auto hook = std::make_unique<Hook>(Hook{std::move(handler)});
    g_signal_connect_data(native, "context-menu", G_CALLBACK(OnContextMenu), hook.release(), FreeHook,
                          static_cast<GConnectFlags>(0));
    return true;
}
