#!/bin/sh
# The engine against curl, aria2c and axel where players are: across a link
# with real delay and loss between two network namespaces of this script's
# own, side by side in one run.
#
#   bench/distance_bench.sh [ENGINE] [WORKDIR]      (as root; bench/deps first)
#
# The link: a server namespace and a client namespace, each with a veth into
# a third namespace where the two ends sit on bridges joined through a
# vde_switch and vde-wirefilter, which delays both directions by half the
# round trip (the kernel here has no netem). Loss is nftables dropping a
# share of the server's packets as the client receives them. nginx serves
# in the server namespace, open and capping every answer at 4 MB/s
# (limit_rate); all clients run in the client namespace. Addresses are
# 198.18.0.1 (server) and 198.18.0.2 (client), the range set aside for
# benchmarks, and exist only inside these namespaces.
#
# Sections (SECTIONS, default "far small loopcap"; run in the order far,
# loopcap, small):
# far      One 64 MiB file at each round trip of RTTS (default "50 150" ms),
#          loss of LOSSES (default "0 1" %) and cap of CAPS (default "open
#          capped"): the engine, `curl`, `aria2c -x8 -s8 -k1M` and
#          `axel -n 8`, in turn within each of RUNS (3) rounds. Prints the
#          medians, the engine's ratios to the best of aria2c and axel and
#          to curl (goals: at most 1.0 each), and the most connections the
#          engine held at once in each run.
# small    200 files of 64 KiB at a 50 ms round trip, the engine with its
#          size queries against `aria2c -j8` (goal: at most 1.0) and curl.
# loopcap  128 MiB on loopback (inside the client namespace) behind the
#          4 MB/s cap: the engine LOOP_RUNS (20) times, each with the most
#          connections it held at once, and the peers RUNS times. Goals: at most
#          1.05 × the best of aria2c and axel; no run below the connection
#          limit (LIMIT, default 8).
#
# A run still going after MEASURE_TIMEOUT (default 180) seconds is killed and
# counted as failed; failed runs are counted, not timed. The sender's
# congestion control (the server namespace's
# net.ipv4.tcp_congestion_control) is printed: it decides much of what
# loss costs a single connection. WORKDIR (default
# /tmp/brambleton-distance-bench) needs about 300 MiB.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=$(mkdir -p "${2:-/tmp/brambleton-distance-bench}" && realpath "${2:-/tmp/brambleton-distance-bench}")
RUNS=${RUNS:-3}
LOOP_RUNS=${LOOP_RUNS:-20}
LIMIT=${LIMIT:-8}
RTTS=${RTTS:-50 150}
LOSSES=${LOSSES:-0 1}
CAPS=${CAPS:-open capped}
SECTIONS=${SECTIONS:-far small loopcap}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
export MEASURE_TIMEOUT=${MEASURE_TIMEOUT:-180}
export ONE_KEEP_GOING=1
WWW=$WORK/www
OUT=$WORK/out
RES=$WORK/results
HERE=$(dirname "$0")
# shellcheck source=bench/bench_lib.sh
. "$HERE/bench_lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "distance_bench.sh makes network namespaces: run it as root" >&2; exit 2; }
for tool in vde_switch wirefilter nft curl aria2c axel "$NGINX" ss; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run bench/deps" >&2; exit 2; }
done
wants() { case " $SECTIONS " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

rm -rf "$RES" "$OUT"
mkdir -p "$WWW/small" "$WWW/config" "$RES" "$OUT"
[ "$(stat -c %s "$WWW/m64.bin" 2>/dev/null || echo 0)" -eq $((64 << 20)) ] || head -c $((64 << 20)) /dev/urandom > "$WWW/m64.bin"
[ "$(stat -c %s "$WWW/m128.bin" 2>/dev/null || echo 0)" -eq $((128 << 20)) ] || head -c $((128 << 20)) /dev/urandom > "$WWW/m128.bin"
if [ "$(ls "$WWW/small" | wc -l)" -ne 200 ]; then
    rm -f "$WWW"/small/*
    i=0
    while [ $i -lt 200 ]; do
        head -c 65536 /dev/urandom > "$WWW/small/s$(printf %04d $i).bin"
        i=$((i + 1))
    done
fi
echo "<game/>" > "$WWW/config/tolvo_ex_ket.xml"

NS=bdist$$
SRV=$NS-srv
CLI=$NS-cli
WIRE=$NS-wire
SERVER=198.18.0.1
IN_SRV="ip netns exec $SRV"
IN_CLI="ip netns exec $CLI"
IN_WIRE="ip netns exec $WIRE"
NGINX_PID=""
LOOP_NGINX_PID=""

# The processes in the wire namespace are the switch, the filter and the
# filter's idle input: ended by their ids.
stop_wire() {
    for pid in $(ip netns pids "$WIRE" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    sleep 0.2
}
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    [ -n "$LOOP_NGINX_PID" ] && kill "$LOOP_NGINX_PID" 2>/dev/null || true
    stop_wire
    for ns in "$SRV" "$CLI" "$WIRE"; do ip netns del "$ns" 2>/dev/null || true; done
    rm -rf "$OUT"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$SRV"
ip netns add "$CLI"
ip netns add "$WIRE"
for ns in "$SRV" "$CLI" "$WIRE"; do ip -n "$ns" link set lo up; done
ip link add s0 netns "$SRV" type veth peer name s1 netns "$WIRE"
ip link add c0 netns "$CLI" type veth peer name c1 netns "$WIRE"
ip -n "$SRV" addr add $SERVER/24 dev s0
ip -n "$CLI" addr add 198.18.0.2/24 dev c0
ip -n "$SRV" link set s0 up
ip -n "$CLI" link set c0 up
$IN_WIRE ip tuntap add tapa mode tap
$IN_WIRE ip tuntap add tapb mode tap
$IN_WIRE ip link add bra type bridge
$IN_WIRE ip link add brb type bridge
$IN_WIRE ip link set s1 master bra
$IN_WIRE ip link set tapa master bra
$IN_WIRE ip link set c1 master brb
$IN_WIRE ip link set tapb master brb
for dev in s1 c1 tapa tapb bra brb; do $IN_WIRE ip link set "$dev" up; done

# set_link RTT_MS LOSS_PERCENT: the filter anew with half the round trip
# each way, and the client's drop rule for the loss.
set_link() {
    stop_wire
    rm -rf "$WORK/switch"
    $IN_WIRE vde_switch --daemon --hub --tap tapa --sock "$WORK/switch" </dev/null >"$WORK/switch.log" 2>&1
    # The filter reads commands from stdin; an idle pipe keeps it running.
    $IN_WIRE setsid -f sh -c "sleep infinity | wirefilter -v $WORK/switch:tap://tapb -d $(($1 / 2))" \
        </dev/null >"$WORK/wirefilter.log" 2>&1
    $IN_CLI nft delete table inet bench_loss 2>/dev/null || true
    if [ "$2" -gt 0 ]; then
        $IN_CLI nft add table inet bench_loss
        $IN_CLI nft add chain inet bench_loss input '{ type filter hook input priority 0; }'
        $IN_CLI nft add rule inet bench_loss input ip saddr $SERVER numgen random mod 100 '<' "$2" drop
    fi
    for _ in $(seq 1 50); do
        $IN_CLI curl -s -o /dev/null -m 2 "http://$SERVER:$PORT/config/tolvo_ex_ket.xml" && break
        sleep 0.1
    done
    connect=$($IN_CLI curl -s -o /dev/null -w '%{time_connect}' "http://$SERVER:$PORT/config/tolvo_ex_ket.xml")
    echo "  link: ${1} ms round trip asked, TCP connect took $(awk "BEGIN { printf \"%.1f\", $connect * 1000 }") ms; loss $2 %"
}

PORT=80
CAPPED_PORT=81
nginx_config $SERVER $PORT $CAPPED_PORT
$IN_SRV "$NGINX" -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
export BRAMBLETON_PROBE_URL="http://$SERVER:$PORT/config/tolvo_ex_ket.xml"

echo "distance bench $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sender's congestion control: $($IN_SRV sysctl -n net.ipv4.tcp_congestion_control)" \
    "(client's: $($IN_CLI sysctl -n net.ipv4.tcp_congestion_control))"
echo "medians of $RUNS rounds, tools in turn within each round; failed runs counted apart"

# fetch NAME TOOL URL FILE: one run of TOOL in the client namespace. For
# the engine, the most connections it held at once to the URL's port
# (sampled with ss every 50 ms; the driver does not print them) go to
# $RES/NAME.connections.
fetch() {
    case $2 in
    engine)
        sport=$(echo "$3" | sed 's|^http://[^:/]*:\([0-9]*\)/.*|\1|')
        $IN_CLI sh -c "while :; do ss -Htn state established '( dport = :$sport )' | wc -l; sleep 0.05; done" \
            > "$WORK/connections" 2>/dev/null &
        sampler=$!
        one "$1" $IN_CLI "$ENGINE" download "$OUT" "$3" || true
        kill $sampler 2>/dev/null || true
        wait $sampler 2>/dev/null || true
        peak=$(sort -n "$WORK/connections" | tail -1)
        echo "${peak:-0}" >> "$RES/$1.connections"
        ;;
    curl) one "$1" $IN_CLI curl -s -f -o "$OUT/$4" "$3" || true ;;
    aria2c) one "$1" $IN_CLI aria2c -q -x8 -s8 -k1M --file-allocation=none -d "$OUT" "$3" || true ;;
    axel) one "$1" $IN_CLI axel -q -n 8 -o "$OUT/$4" "$3" || true ;;
    esac
}
# cell NAME: the median wall time, with the failed runs' count.
cell() {
    text="-"
    [ -f "$RES/$1.wall" ] && text=$(median "$1" wall)
    [ -f "$RES/$1.failed" ] && text="$text ($(wc -l < "$RES/$1.failed") failed)"
    echo "$text"
}
# ratios NAME: the engine's median against the best peer's and curl's.
ratios() {
    e=$(median "${1}_engine" wall 2>/dev/null || true)
    best=""
    for peer in aria2c axel; do
        [ -f "$RES/${1}_$peer.wall" ] || continue
        w=$(median "${1}_$peer" wall)
        if [ -z "$best" ] || awk "BEGIN { exit !($w < $best) }"; then best=$w; fi
    done
    c=$(median "${1}_curl" wall 2>/dev/null || true)
    if [ -n "$e" ] && [ -n "$best" ]; then r1=$(awk "BEGIN { printf \"%.2f\", $e / $best }"); else r1="-"; fi
    if [ -n "$e" ] && [ -n "$c" ]; then r2=$(awk "BEGIN { printf \"%.2f\", $e / $c }"); else r2="-"; fi
    echo "$r1 | $r2"
}

TOOLS="engine curl aria2c axel"
if wants far; then
    echo
    echo "1) one file of 64 MiB across the link (seconds)"
    CASES=""
    for rtt in $RTTS; do
        for loss in $LOSSES; do
            set_link "$rtt" "$loss"
            for cap in $CAPS; do
                case $cap in open) port=$PORT ;; *) port=$CAPPED_PORT ;; esac
                key=far_${rtt}_${loss}_$cap
                CASES="$CASES $key"
                r=0
                while [ $r -lt "$RUNS" ]; do
                    for tool in $TOOLS; do fetch "${key}_$tool" $tool "http://$SERVER:$port/m64.bin" m64.bin; done
                    r=$((r + 1))
                done
            done
        done
    done
    echo
    echo "| round trip | loss | cap | engine | curl | aria2c -x8 | axel -n 8 | engine / best peer | engine / curl | engine's connections |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    for key in $CASES; do
        set -- $(echo "$key" | tr '_' ' ')
        echo "| $2 ms | $3 % | $4 | $(cell "${key}_engine") | $(cell "${key}_curl") | $(cell "${key}_aria2c") | $(cell "${key}_axel") | $(ratios "$key") | $(tr '\n' ' ' < "$RES/${key}_engine.connections") |"
    done
fi

if wants loopcap; then
    echo
    echo "3) 128 MiB on loopback behind a 4 MB/s cap per answer"
    LOOP_PORT=8080
    LOOP_CAPPED=8081
    (WORK=$WORK/loop nginx_config 127.0.0.1 $LOOP_PORT $LOOP_CAPPED)
    $IN_CLI "$NGINX" -e "$WORK/loop/nginx/error.log" -p "$WORK/loop/nginx" -c "$WORK/loop/nginx/nginx.conf" &
    LOOP_NGINX_PID=$!
    for _ in $(seq 1 50); do $IN_CLI curl -s -o /dev/null "http://127.0.0.1:$LOOP_PORT/config/tolvo_ex_ket.xml" && break; sleep 0.1; done
    URL=http://127.0.0.1:$LOOP_CAPPED/m128.bin
    below=0
    r=0
    while [ $r -lt "$LOOP_RUNS" ]; do
        BRAMBLETON_PROBE_URL=http://127.0.0.1:$LOOP_PORT/config/tolvo_ex_ket.xml fetch loop_engine engine "$URL" m128.bin
        [ "$(tail -1 "$RES/loop_engine.connections")" -lt "$LIMIT" ] && below=$((below + 1))
        r=$((r + 1))
    done
    r=0
    while [ $r -lt "$RUNS" ]; do
        for tool in curl aria2c axel; do fetch "loop_$tool" $tool "$URL" m128.bin; done
        r=$((r + 1))
    done
    echo
    echo "| case | engine | curl | aria2c -x8 | axel -n 8 | engine / best peer | engine / curl |"
    echo "|---|---|---|---|---|---|---|"
    echo "| 128 MiB, 4 MB/s cap, loopback | $(cell loop_engine) (slowest $(most loop_engine wall)) | $(cell loop_curl) | $(cell loop_aria2c) | $(cell loop_axel) | $(ratios loop) |"
    echo "  engine's most connections per run: $(tr '\n' ' ' < "$RES/loop_engine.connections")"
    echo "  runs below the limit of $LIMIT connections: $below of $LOOP_RUNS (goal 0)"
fi

if wants small; then
    echo
    echo "2) 200 files of 64 KiB at a 50 ms round trip"
    set_link 50 0
    RUN_IN=$IN_CLI
    ONE_KEEP_GOING="" small_files far_small "http://$SERVER:$PORT" 200 "" " (goal <= 1.0)"
    RUN_IN=""
fi
