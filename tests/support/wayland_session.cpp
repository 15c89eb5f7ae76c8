/*
 * Starts a private headless sway, waits until it answers, and drives it from the test over two
 * channels. Shell commands (swaymsg, grim) run through Run with the prefix from Environment, while
 * pointer input goes over a direct Wayland connection using hand-written protocol tables. The
 * constructor runs Start and then ConnectPointer, because the connection needs the display name
 * that Start finds. The first step to fail normally records its reason in failure, and the
 * compositor is dropped. Later calls share the runtime folder, the display name and the IPC socket
 * path.
 */
#include "support/wayland_session.h"

#include <dirent.h>
#include <json/reader.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The wlroots virtual-pointer protocol (version 1), written out as
// wayland-scanner would: no package ships its description.
extern const wl_interface kVirtualPointerInterface;
// One entry per argument of "?on": the seat, which may be null, then the new pointer object. The
// pointer's interface is declared ahead because this table needs its address before its
// definition.
const wl_interface* const kCreateTypes[] = {&wl_seat_interface, &kVirtualPointerInterface};
// libwayland looks up a type for each argument, so this must be as long as the longest signature
// that uses it: the five of motion_absolute.
const wl_interface* const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", const_cast<const wl_interface**>(kCreateTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
// Order matters: a request's index here is its opcode on the wire. Counting from 0, button is 2,
// frame is 4 and destroy is 8, which the enum below must match.
const wl_message kPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface**>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface**>(kNoTypes)},
    {"frame", "", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_source", "u", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
// The numbers are the version, then the count of requests, which must equal the table's length,
// then the count of events, here none.
const wl_interface kManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
const wl_interface kVirtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};
enum : uint32_t { kCreatePointer = 0, kDestroyManager = 1 };
enum : uint32_t { kMotionAbsolute = 1, kButton = 2, kFrame = 4, kDestroyPointer = 8 };

struct Globals {
    wl_proxy* manager = nullptr;
    wl_proxy* seat = nullptr;
};

// Runs inside ConnectPointer's first roundtrip, once per announced global. The first manager and
// the first seat win; later ones are ignored. Both are bound at version 1, the version the tables
// above describe.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, kManagerInterface.name) == 0 && !globals->manager) {
        globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
        globals->seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}
// Removals don't matter here, but libwayland calls through the listener table, so the slot needs a
// function.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMillis() {
    using namespace std::chrono;
    // Event times are 32-bit milliseconds with no fixed starting point; the cast wraps about every
    // 49.7 days.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The entries of folder whose names start with prefix.
std::vector<std::string> Entries(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. Names come in readdir's order, unsorted.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Makes text one shell word. A single quote closes the string, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Answers what the command wrote to standard output, or an empty string when no pipe could be
// opened. The exit status is not passed on, so callers judge by the text or by a file.
std::string Run(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool OnPath(const char* program) { return !Run(std::string("command -v ") + program).empty(); }

// Depth first, tiled children before floating ones; the first node with this pid is returned as a
// copy. A missing key reads as null, so nodes without a pid or children simply don't match.
Json::Value FindView(const Json::Value& node, pid_t pid) {
    if (node["pid"].isInt() && node["pid"].asInt() == static_cast<int>(pid)) return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const Json::Value& child : node[children]) {
            Json::Value found = FindView(child, pid);
            if (!found.isNull()) return found;
        }
    }
    return Json::Value();
}

}  // namespace

WaylandSession::WaylandSession() {
    if (!Start()) {
        compositor.reset();
        return;
    }
    if (!ConnectPointer()) compositor.reset();
}

// Objects go before the connection they belong to. For the pointer and its manager, the marshal
// call queues the destroy request and wl_proxy_destroy frees the client's side. A version 1 seat
// has no release request, so only its proxy is freed.
WaylandSession::~WaylandSession() {
    if (pointer) {
        wl_proxy_marshal(pointer, kDestroyPointer);
        wl_proxy_destroy(pointer);
    }
    if (pointerManager) {
        wl_proxy_marshal(pointerManager, kDestroyManager);
        wl_proxy_destroy(pointerManager);
    }
    if (seat) wl_proxy_destroy(seat);
    if (connection) wl_display_disconnect(connection);
    compositor.reset();
}

bool WaylandSession::Start() {
    for (const char* program : {"sway", "swaymsg", "grim"}) {
        if (!OnPath(program)) {
            failure = std::string(program) + " is not installed (scripts/deps installs it)";
            return false;
        }
    }
    // The mode equals kWidth by kHeight, so the extents PointerTo sends map one unit to one output
    // pixel.
    const std::string config = runtime.Write("sway.conf",
                                             "output HEADLESS-1 resolution " + std::to_string(kWidth) + "x" +
                                                 std::to_string(kHeight) + " position 0 0\n"
                                                 "xwayland disable\n"
                                                 "default_border normal\n"
                                                 "default_floating_border normal\n");
    // The compositor refuses to run as root; it runs as nobody then, in a
    // runtime folder of nobody's that root's clients may still reach.
    std::vector<std::string> arguments;
    std::string program = "/usr/bin/env";
    // The config file was written by root, so nobody needs the read permission as well as
    // ownership of the folder.
    if (geteuid() == 0) {
        if (chown(runtime.Path().c_str(), 65534, 65534) != 0 || chmod(config.c_str(), 0644) != 0) {
            failure = "cannot hand the compositor's runtime folder to nobody";
            return false;
        }
        program = "/usr/bin/setpriv";
        arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"};
    }
    // These become NAME=value words for env, so they must come before the sway command. They
    // select a backend without a screen, allow a start without input devices and render in
    // software.
    for (const std::string& setting :
         {"XDG_RUNTIME_DIR=" + runtime.Path(), std::string("WLR_BACKENDS=headless"),
          std::string("WLR_LIBINPUT_NO_DEVICES=1"), std::string("WLR_RENDERER=pixman"), "HOME=" + runtime.Path()}) {
        arguments.push_back(setting);
    }
    arguments.insert(arguments.end(), {"sway", "--config", config});
    // A display and a bus of the surrounding session are not the compositor's.
    compositor = std::make_unique<AppProcess>(
        program, arguments,
        std::map<std::string, std::string>{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SWAYSOCK", ""}});

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        // A compositor that has already exited ends the wait at once instead of using up the 20
        // seconds.
        if (!compositor->Running()) break;
        std::vector<std::string> sockets = Entries(runtime.Path(), "wayland-");
        std::vector<std::string> ipc = Entries(runtime.Path(), "sway-ipc.");
        // The socket wayland-1 comes with a lock file wayland-1.lock, which is no display.
        for (const std::string& name : sockets) {
            if (name.find(".lock") == std::string::npos) display = name;
        }
        // Socket files can appear before sway serves them, so only a version reply counts as
        // started. Ask reads display and ipcSocket, so both are set first.
        if (!display.empty() && !ipc.empty()) {
            ipcSocket = runtime.File(ipc.front());
            if (Ask("-t get_version").find("\"major\"") != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure = "the headless compositor (sway) did not start";
    return false;
}

bool WaylandSession::ConnectPointer() {
    // Passes the path in the runtime folder, since a bare name would be looked up in the test
    // process's own XDG_RUNTIME_DIR.
    connection = wl_display_connect(runtime.File(display).c_str());
    if (!connection) {
        failure = "cannot connect to the compositor's display " + display;
        return false;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    // Blocks until the compositor has answered; by then OnGlobal has seen the announced globals.
    // Without it both pointers would still be null.
    wl_display_roundtrip(connection);
    wl_registry_destroy(registry);
    pointerManager = globals.manager;
    seat = globals.seat;
    if (!pointerManager) {
        failure = "the compositor offers no virtual pointer";
        return false;
    }
    // The seat may be null, as the signature allows. The last nullptr holds the place of the new
    // object's id, which libwayland fills in.
    pointer = wl_proxy_marshal_constructor(pointerManager, kCreatePointer, &kVirtualPointerInterface, seat, nullptr);
    wl_display_roundtrip(connection);
    return pointer != nullptr;
}

// A prefix for a shell command, hence the trailing space. It points clients at this compositor
// without changing the test's own environment.
std::string WaylandSession::Environment() const {
    return "env -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + Quoted(runtime.Path()) + " SWAYSOCK=" + Quoted(ipcSocket) +
           " WAYLAND_DISPLAY=" + Quoted(display) + " ";
}

// The arguments are not quoted, so the shell splits them and callers quote where needed. Error
// output is mixed into the answer.
std::string WaylandSession::Ask(const std::string& arguments) const {
    return Run(Environment() + "swaymsg " + arguments + " 2>&1");
}

Json::Value WaylandSession::View(pid_t pid) const {
    Json::Value tree;
    std::istringstream answer(Ask("-t get_tree"));
    Json::CharReaderBuilder reader;
    std::string errors;
    // An answer that isn't JSON, such as an error message, gives null, just like a pid without a
    // window.
    if (!Json::parseFromStream(reader, answer, &tree, &errors)) return Json::Value();
    return FindView(tree, pid);
}

bool WaylandSession::Screenshot(const std::string& path) const { return Screenshot(path, 0, 0, 0, 0); }

bool WaylandSession::Screenshot(const std::string& path, int x, int y, int width, int height) const {
    std::string region;
    // A zero or negative size means the whole output. Otherwise 10, 20, 300, 200 becomes -g '10,20
    // 300x200', quoted because grim takes the region as one word.
    if (width > 0 && height > 0) {
        region = "-g " + Quoted(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                                std::to_string(height)) +
                 " ";
    }
    Run(Environment() + "grim " + region + Quoted(path) + " 2>&1");
    struct stat info {};
    // Success is read from the file: it must exist and not be empty.
    return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// The position is sent as a fraction of the extents: x 640 of 1280 is the middle. Coordinates must
// not be negative, as the cast turns -1 into 4294967295. The frame closes the group of events, and
// the flush sends it without waiting for the compositor to act.
void WaylandSession::PointerTo(int x, int y) {
    if (!pointer) return;
    wl_proxy_marshal(pointer, kMotionAbsolute, NowMillis(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                     static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight));
    wl_proxy_marshal(pointer, kFrame);
    wl_display_flush(connection);
}

// Presses or releases the left button wherever the pointer is, so a click takes PointerTo, then
// true, then false.
void WaylandSession::PointerButton(bool pressed) {
    if (!pointer) return;
    wl_proxy_marshal(pointer, kButton, NowMillis(), static_cast<uint32_t>(BTN_LEFT),
                     static_cast<uint32_t>(pressed ? 1 : 0));
    wl_proxy_marshal(pointer, kFrame);
    wl_display_flush(connection);
}
