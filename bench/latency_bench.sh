#!/bin/sh
# Worst GUI-thread latency of the real downloader window during a whole
# download (three files at 150 kB/s, a pause and a resume halfway), measured
# from outside by brambleton-wm-ping (_NET_WM_PING every 20 ms, answered by
# GTK only from its event loop), with the seed reports going to:
#
#   working   the loopback collector (tests/servers/collector.py), HTTPS;
#   accept    a server that accepts the connection and never speaks;
#   tls       the collector completing TLS and never answering.
#
# The key exchange always works; in the hanging cases the start, progress
# and end reports hang. Goal: worst latency under 100 ms in every case.
#
#   bench/latency_bench.sh [BUILD_DIR]
#
# APP=path/to/brambleton measures another build of the downloader (each run
# is cut off after LIMIT seconds, default 180, for builds that hang).
# Uses the built-in configuration port of the build (127.0.0.1:47810 by
# default), so no test that uses it may run at the same time. Starts its own
# Xvfb, window manager and session bus when DISPLAY is unset. Needs python3,
# xdotool, openssl; the build's brambleton and brambleton-wm-ping.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
APP=${APP:-$BUILD/brambleton}
PING=$BUILD/brambleton-wm-ping
RATE=${RATE:-150000}
LIMIT=${LIMIT:-180}
SIZE=${SIZE:-300000}
for f in "$APP" "$PING"; do
    [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }
done
CONFIG_SERVER=$(sed -n 's/.*kConfigServer\[\] = "\(.*\)";/\1/p' "$BUILD/generated/build_settings.h")
CONFIG_PORT=${CONFIG_SERVER##*:}

WORK=$(mktemp -d /tmp/brambleton-latency.XXXXXX)
PIDS=""
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    for p in $PIDS; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
    n=120
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    PIDS="$PIDS $!"
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    eval "$(dbus-launch --sh-syntax)"
    PIDS="$PIDS $DBUS_SESSION_BUS_PID"
    mkdir -p "$WORK/runtime"
    chmod 700 "$WORK/runtime"
    export XDG_RUNTIME_DIR="$WORK/runtime" NO_AT_BRIDGE=1
    openbox --sm-disable >/dev/null 2>&1 &
    PIDS="$PIDS $!"
    sleep 0.5
fi

# start_server LOG ARGS...: runs a server script that prints "PORT n"; sets PORT.
start_server() {
    log=$1
    shift
    python3 -u "$@" >"$log" 2>&1 &
    PIDS="$PIDS $!"
    PORT=""
    for _ in $(seq 1 150); do
        PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$log")
        [ -n "$PORT" ] && return 0
        sleep 0.1
    done
    echo "server did not start: $*" >&2
    cat "$log" >&2
    exit 1
}

WWW=$WORK/www
mkdir -p "$WWW/config" "$WORK/bin"
cp "$ROOT/demo/www/config/tolvo_ex_multi_lang.xml" "$WWW/config/"
for name in one.bin two.bin three.bin; do head -c "$SIZE" /dev/urandom >"$WWW/$name"; done
echo '{"Result": true, "ResultCode": 1, "Milisecond": 1}' >"$WWW/interval.json"
# Nothing to run after the download: the folder would be opened; not here.
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod 755 "$WORK/bin/xdg-open"

start_server "$WORK/files.log" "$ROOT/tests/servers/file_server.py" --root "$WWW" --port "$CONFIG_PORT"
start_server "$WORK/collector.log" "$ROOT/tests/servers/collector.py" \
    --private-key "$ROOT/demo/collector_private_key.pem" --cert-dir "$WORK/certs"
COLLECTOR=https://127.0.0.1:$PORT
start_server "$WORK/silent.log" "$ROOT/tests/servers/collector.py" --silent
SILENT=https://127.0.0.1:$PORT

# write_config REPORT_BASE: the package, the seeds (reports at REPORT_BASE),
# and the window description of the demo.
write_config() {
    files=""
    id=1
    for name in one.bin two.bin three.bin; do
        files="$files<file group=\"game\" url=\"http://$CONFIG_SERVER/_f/rate=$RATE/$name\" hash=\"$SIZE\" id=\"$id\"/>
"
        id=$((id + 1))
    done
    cat >"$WWW/config/tolvo_ex_ket.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<game>
<patch version="1.0"/>
<seeds>
<seed type="getthrowinterval" url="http://$CONFIG_SERVER/interval.json"/>
<seed type="getseedkey" url="$COLLECTOR/getseedkey"/>
<seed type="poststart" url="$1/poststart"/>
<seed type="postseed" url="$1/postseed"/>
<seed type="postend" url="$1/postend"/>
</seeds>
<files>
$files</files>
<window id="main" title="Latency" font="9 sans" color="#2B2B2B">
<ctrl id="webview">&lt;html&gt;&lt;body&gt;banner&lt;/body&gt;&lt;/html&gt;</ctrl>
<ctrl id="download_file" color="#E0E0E0"></ctrl>
<ctrl id="download_rate" color="#E0E0E0">#{speed}/s</ctrl>
<ctrl id="remaining_time" color="#E0E0E0">%H:%M:%S</ctrl>
<ctrl id="progress_text" color="#FFFFFF">#{downloaded} / #{total}</ctrl>
<ctrl id="download" color="#FFFFFF">Download</ctrl>
<ctrl id="resume" color="#FFFFFF">Resume</ctrl>
<ctrl id="pause" color="#FFFFFF">Pause</ctrl>
<ctrl id="download_text" color="#C8C8C8"></ctrl>
<ctrl id="download_select" color="#E0E0E0">Select</ctrl>
</window>
</game>
EOF
}

click() { # WINDOW: the action button (download, pause and resume share it)
    xdotool mousemove 1 1 >/dev/null 2>&1
    sleep 0.1
    xdotool mousemove --window "$1" 534 398 >/dev/null 2>&1
    sleep 0.15
    xdotool click 1 >/dev/null 2>&1
}

# run NAME REPORT_BASE: one whole download; prints its row.
run() {
    write_config "$2"
    home=$WORK/home-$1
    rm -rf "$home"
    mkdir -p "$home"
    HOME=$home XDG_DATA_HOME="" XDG_CONFIG_HOME="" LANG=C.UTF-8 LC_ALL="" \
        CURL_CA_BUNDLE="$WORK/certs/ca.pem" PATH="$WORK/bin:$PATH" timeout "$LIMIT" "$APP" &
    app=$!
    win=$(xdotool search --sync --onlyvisible --name '^Latency$' 2>/dev/null | head -n 1)
    sleep 0.5
    began=$(date +%s.%N)
    "$PING" "$win" 20 >"$WORK/ping-$1.txt" &
    ping=$!
    click "$win"  # download
    sleep $((SIZE * 3 / RATE / 2))
    click "$win"  # pause
    sleep 1
    click "$win"  # resume
    wait "$app" || true
    ended=$(date +%s.%N)
    wait "$ping" || true
    unsent=$(sed -n 's/.*Seed reports left unsent : \([0-9]*\).*/\1/p' "$home"/.local/share/TALVEN/brambleton/*/*.log | tail -n 1)
    done_bytes=0
    for name in one.bin two.bin three.bin; do
        cmp -s "$WWW/$name" "$home/download/$name" && done_bytes=$((done_bytes + SIZE))
    done
    awk -v name="$1" -v ping="$(cat "$WORK/ping-$1.txt")" -v began="$began" -v ended="$ended" \
        -v unsent="${unsent:-0}" -v bytes="$done_bytes" 'BEGIN {
        split(ping, f, " ");
        printf "  %-8s %-38s run %5.1f s  files ok %d bytes  reports left unsent %s\n", name, ping, ended - began, bytes, unsent
    }'
}

echo "GUI-thread latency during a download of 3 x $SIZE bytes at $RATE B/s (goal: worst under 100 ms)"
run working "$COLLECTOR"
run accept "$SILENT"
run tls "$COLLECTOR/_f/stall"
