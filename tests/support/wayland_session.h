#pragma once

// A headless Wayland compositor of the test's own (sway, on a runtime folder
// of its own, so it runs beside other tests and displays), with a virtual
// pointer that moves and presses as a hand would, and the compositor's own
// view of its windows.
//
//   WaylandSession session;
//   if (!session.Ok()) GTEST_SKIP() << session.Failure();
//   setenv("WAYLAND_DISPLAY", session.Display().c_str(), 1); ...
//   session.Ask("-t get_tree");   // swaymsg's answer, JSON
//   session.View(pid);            // that process's window in the tree

#include "support/app_process.h"
#include "support/temp_dir.h"

#include <json/value.h>
#include <sys/types.h>

#include <memory>
#include <string>

struct wl_display;
struct wl_proxy;

class WaylandSession {
public:
    WaylandSession();
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // False when the compositor could not start; Failure says why.
    bool Ok() const { return failure.empty(); }
    const std::string& Failure() const { return failure; }

    // For the clients: XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::string& RuntimeDir() const { return runtime.Path(); }
    const std::string& Display() const { return display; }

    // swaymsg with arguments (a shell word list) against this compositor;
    // its standard output.
    std::string Ask(const std::string& arguments) const;
    // The compositor's node of the window of process pid, searched through
    // the tiled and floating nodes of every workspace (the scratchpad's
    // too); null when it lists none. Its "rect" is where the window's own
    // surface shows, below any title bar the compositor draws.
    Json::Value View(pid_t pid) const;
    // A PNG of the whole output, or of the part x, y, width, height of it,
    // written to path; false when grim failed.
    bool Screenshot(const std::string& path) const;
    bool Screenshot(const std::string& path, int x, int y, int width, int height) const;

    // The virtual pointer, in output pixels (one output at 0, 0).
    void PointerTo(int x, int y);
    void PointerButton(bool pressed);

    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 1024;

private:
    bool Start();
    bool ConnectPointer();
    std::string Environment() const;

    TempDir runtime;
    std::string display;
    std::string ipcSocket;
    std::string failure;
    std::unique_ptr<AppProcess> compositor;
    wl_display* connection = nullptr;
    wl_proxy* pointerManager = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* pointer = nullptr;
};
