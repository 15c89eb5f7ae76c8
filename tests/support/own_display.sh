#!/bin/sh
# Runs one test program on an X display, a session bus and a runtime folder
# of its own, so that test programs with windows (pointer, focus, a window
# manager) run side by side. The X server picks a free display number itself.
# Usage: tests/support/own_display.sh PROGRAM [ARGUMENTS...]
HERE="$(cd "$(dirname "$0")" && pwd)"
RUNTIME="$(mktemp -d "${TMPDIR:-/tmp}/brambleton-display.XXXXXX")" || exit 1
XVFB_PID=""
BUS_PID=""
A11Y_PID=""
cleanup() {
    [ -n "$A11Y_PID" ] && kill "$A11Y_PID" 2>/dev/null
    [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    rm -rf "$RUNTIME"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

# Xvfb writes the number it took, and a newline, to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$RUNTIME/display" >"$RUNTIME/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 200); do
    grep -q . "$RUNTIME/display" 2>/dev/null && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
done
if ! grep -q . "$RUNTIME/display" 2>/dev/null; then
    echo "own_display: Xvfb did not start:" >&2
    cat "$RUNTIME/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$(head -n 1 "$RUNTIME/display")"
export DISPLAY

# --fork returns once the bus listens; it prints its address, then its pid.
dbus-daemon --config-file="$HERE/private_bus.conf" --fork --nopidfile \
    --print-address=1 --print-pid=1 >"$RUNTIME/bus" || exit 1
DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$RUNTIME/bus")"
BUS_PID="$(sed -n 2p "$RUNTIME/bus")"
export DBUS_SESSION_BUS_ADDRESS
# The bus starts no services: the accessibility bus, for the tests that read
# the window as a screen reader does, is started here.
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    /usr/libexec/at-spi-bus-launcher >"$RUNTIME/a11y.log" 2>&1 &
    A11Y_PID=$!
fi
mkdir -m 700 "$RUNTIME/xdg"
export XDG_RUNTIME_DIR="$RUNTIME/xdg"
export NO_AT_BRIDGE=1

"$@"
