// Measures how quickly a toolkit window's event loop answers: sends the
// window manager's _NET_WM_PING to the window every INTERVAL milliseconds
// (GTK answers it only from its event loop) and times each answer.
//
//   brambleton-wm-ping WINDOW [INTERVAL_MS]
//
// Runs until the window is unmapped (hidden: a ping still waiting then is
// not counted, nobody sees that window any more), destroyed (a ping still
// waiting counts with its wait so far: the window was frozen to its end), or
// until SIGINT/SIGTERM (the same). Prints one line:
//   pings=N worst_ms=W mean_ms=M
// with N the answered pings, W the longest wait, M the mean round trip.

#include "log/c_handle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gInterrupted{false};
bool gWindowGone = false;

void OnSignal(int) { gInterrupted = true; }

int OnXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) gWindowGone = true;
    return 0;
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WINDOW [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const int interval = argc > 2 ? std::atoi(argv[2]) : 20;
    CHandle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    Display* dpy = display.get();
    XSetErrorHandler(OnXError);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // The answer goes to the root window; the window's own end shows as an
    // unmap or destroy notification.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSelectInput(dpy, window, StructureNotifyMask);
    XSync(dpy, False);
    if (gWindowGone) {
        std::fprintf(stderr, "no such window\n");
        return 2;
    }

    long id = 0;
    int answered = 0;
    double worst = 0;
    double sum = 0;
    bool ended = false;
    while (!ended && !gInterrupted) {
        XClientMessageEvent message{};
        message.type = ClientMessage;
        message.window = window;
        message.message_type = protocols;
        message.format = 32;
        message.data.l[0] = static_cast<long>(ping);
        message.data.l[1] = ++id;  // the "timestamp": answered back unchanged
        message.data.l[2] = static_cast<long>(window);
        XSendEvent(dpy, window, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
        XFlush(dpy);
        const Clock::time_point sent = Clock::now();

        bool got = false;
        while (!got && !ended) {
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == id) {
                    got = true;
                } else if (event.type == UnmapNotify && event.xunmap.window == window) {
                    // A window whose client went away is unmapped as it is
                    // destroyed: only one that still exists was hidden.
                    XWindowAttributes attributes;
                    XGetWindowAttributes(dpy, window, &attributes);
                    XSync(dpy, False);
                    if (!gWindowGone) ended = true;
                } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                    gWindowGone = true;
                }
            }
            if (got || ended) break;
            if (gWindowGone || gInterrupted) {
                const double waited = Millis(Clock::now() - sent);
                worst = std::max(worst, waited);
                ended = true;
                break;
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        if (got) {
            const double took = Millis(Clock::now() - sent);
            worst = std::max(worst, took);
            sum += took;
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
    }
    std::printf("pings=%d worst_ms=%.1f mean_ms=%.1f\n", answered, worst, answered ? sum / answered : 0.0);
    return answered > 0 ? 0 : 1;
}
