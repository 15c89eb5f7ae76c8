#include "widgets/desktop_window.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#endif

namespace {

#ifdef __WXGTK__
GtkWindow* NativeWindow(wxWindow* window) {
    window = window ? wxGetTopLevelParent(window) : nullptr;
    if (!window) return nullptr;
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    return widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}
#endif

bool OnWayland() {
#if defined(__WXGTK__) && defined(GDK_WINDOWING_WAYLAND)
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

#if defined(__WXGTK__) && defined(GDK_WINDOWING_WAYLAND)
// GTK asks for server-side decorations for every undecorated window that
// does not draw a title bar of its own (its frame is then "the server's"),
// and a compositor that honours the request draws its title bar over the
// skin. Declaring the decorations the client's own before the window is
// mapped stops that request.
void AnnounceOwnDecorations(GtkWidget* widget, gpointer) {
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native && GDK_IS_WAYLAND_WINDOW(native)) gdk_wayland_window_announce_csd(native);
}
#endif

}  // namespace

bool DesktopWindow::KnowsPositions() { return !OnWayland(); }

void DesktopWindow::Centre(wxWindow* window) {
    if (window && KnowsPositions()) window->Centre(wxBOTH);
}

bool DesktopWindow::BeginMove(wxWindow* window, const wxPoint& pressOnScreen, long timestamp) {
#ifdef __WXGTK__
    GtkWindow* native = NativeWindow(window);
    if (!native || !gtk_widget_get_realized(GTK_WIDGET(native))) return false;
    // An X11 window manager moves the window by the pointer's way from this
    // point; a compositor takes the press point of its own.
    gtk_window_begin_move_drag(native, 1, pressOnScreen.x, pressOnScreen.y, static_cast<guint32>(timestamp));
    return true;
#else
    (void)window;
    (void)pressOnScreen;
    (void)timestamp;
    return false;
#endif
}

void DesktopWindow::DeclineServerDecorations(wxWindow* window) {
#if defined(__WXGTK__) && defined(GDK_WINDOWING_WAYLAND)
    if (!OnWayland()) return;
    GtkWindow* native = NativeWindow(window);
    if (!native) return;
    GtkWidget* widget = GTK_WIDGET(native);
    // Announced at every realize: GTK decides the decoration mode again
    // when the window is realized anew.
    g_signal_connect_after(widget, "realize", G_CALLBACK(AnnounceOwnDecorations), nullptr);
    if (gtk_widget_get_realized(widget)) AnnounceOwnDecorations(widget, nullptr);
#else
    (void)window;
#endif
}

bool DesktopWindow::InFront(wxTopLevelWindow* window) {
    // A window manager may leave the focus on a window it minimised.
    if (!window || !window->IsShown() || window->IsIconized()) return false;
    if (window->IsActive()) return true;
#if defined(__WXGTK__) && defined(GDK_WINDOWING_WAYLAND)
    // Only a Wayland compositor's "focused" is its activation; the X11 one
    // is set for every window when the window manager does not say.
    if (OnWayland()) {
        GtkWindow* native = NativeWindow(window);
        GdkWindow* surface = native ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
        return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FOCUSED) != 0;
    }
#endif
    return false;
}
