#!/bin/sh
# Download figures of the engine (the real download thread, driven headless
# by brambleton-engine) against curl and wget, all on 127.0.0.1 from one
# nginx that this script starts with its own configuration on a free port.
#
#   bench/download_bench.sh [ENGINE] [WORKDIR]
#
# Sections (SECTIONS, default "big small limit memory capped"):
# big    One 1 GiB file: engine, engine checking a SHA-256 digest
#        (URL@sha256:HEX), engine checking the digest and every block of a
#        block map (@blocks:HEX, the map made by brambleton-sign beside
#        ENGINE), `curl -o` and `wget -O`: wall time, MiB/s and CPU time
#        (user + system). Goals: at least 0.95 of curl's throughput and at
#        most 1.2 times its CPU time; with the digest within 1.15 times
#        curl's time; with the blocks too within 1.05 times the digest's.
# small  1000 files of 64 KiB: engine against one curl invocation fetching
#        them all, one after another over one reused connection, and
#        `aria2c -j8`. Goals: the run (size queries, one HEAD per file as the
#        window asks them, and the downloads) within 0.8 times curl's time
#        and 1.0 times aria2c's. The engine's process
#        time is shown too: it adds the driver's start, which loads the GUI
#        toolkit the window has long loaded when the player presses download.
# limit  The engine with --max-speed at 500 KB/s, 2 MB/s and 10 MB/s on a
#        file of ten seconds at that rate: the average speed against the
#        limit. Goal: within 10 %.
# distant 200 of the small files from a server that answers each request
#        20 ms late (the project's test file server, delay=20), as a
#        distant mirror does: engine (small files several at once) against
#        curl one after another and `aria2c -j8`. Not in the default
#        sections. Goal: well under curl's time, near aria2c's.
# memory Peak resident memory of the engine downloading 100 MiB and 2 GiB:
#        must not grow with the file size.
# capped A server that caps every answer at 4 MB/s (nginx limit_rate 4m),
#        one file of 128 MiB: the engine (several connections of its own
#        choosing, up to 8) against curl, `aria2c -x8 -s8 -k1M` and
#        `axel -n 8` (each skipped when missing). Goals: at most 0.2 times
#        curl's time and 1.1 times the best of aria2c and axel; peak
#        resident memory under 64 MiB.
#
# Every figure is the median of RUNS (default 5) rounds; within a round the
# tools run in turn, so a change in the machine's load touches all alike.
# ENGINE defaults to build/brambleton-engine; WORKDIR (default
# /tmp/brambleton-download-bench) needs about 6.5 GiB free; the served files
# are kept between runs. Works as root or not; needs nginx (package
# nginx-light), curl, wget, python3.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=${2:-/tmp/brambleton-download-bench}
RUNS=${RUNS:-5}
SECTIONS=${SECTIONS:-big small limit memory capped}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
WWW=$WORK/www
OUT=$WORK/out
RES=$WORK/results
mkdir -p "$WWW/small" "$WWW/config" "$WORK/nginx/tmp" "$OUT"
rm -rf "$RES"
mkdir -p "$RES"
# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"

wants() { case " $SECTIONS " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

make_file() { # NAME KIB
    [ -f "$WWW/$1" ] && [ "$(stat -c %s "$WWW/$1")" -eq $(($2 << 10)) ] && return 0
    echo "making $1 ($2 KiB)..."
    head -c $(($2 << 10)) /dev/urandom > "$WWW/$1"
}
if wants big; then make_file big.bin $((1024 << 10)); fi
if wants memory; then
    make_file m100.bin $((100 << 10))
    make_file g2.bin $((2048 << 10))
fi
if wants capped; then make_file m128.bin $((128 << 10)); fi
if wants limit; then
    make_file k5000.bin 5000
    make_file m20.bin $((20 << 10))
    make_file m100.bin $((100 << 10))
fi
if { wants small || wants distant; } && [ "$(ls "$WWW/small" | wc -l)" -ne 1000 ]; then
    echo "making 1000 files of 64 KiB..."
    python3 - "$WWW/small" <<'PY'
import os, sys
for i in range(1000):
    with open(os.path.join(sys.argv[1], "s%04d.bin" % i), "wb") as f:
        f.write(os.urandom(65536))
PY
fi
echo "<game/>" > "$WWW/config/tolvo_ex_ket.xml"

PORT=$(free_port)
CAPPED_PORT=$(free_port)
nginx_config 127.0.0.1 "$PORT" "$CAPPED_PORT"
start_nginx
trap 'kill $NGINX_PID 2>/dev/null || true; wait $NGINX_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT INT TERM
BASE=http://127.0.0.1:$PORT
wait_for_url "$BASE/config/tolvo_ex_ket.xml"
export BRAMBLETON_PROBE_URL="$BASE/config/tolvo_ex_ket.xml"

echo "nginx on $BASE; medians of $RUNS rounds, tools in turn within each round"

if wants big; then
    echo
    echo "1) one file of 1 GiB"
    BIG=$((1024 << 20))
    DIGEST=$(sha256sum "$WWW/big.bin" | cut -c1-64)
    MAP=$("$(dirname "$ENGINE")/brambleton-sign" blocks "$WWW/big.bin" | cut -c1-64)
    r=0
    while [ $r -lt "$RUNS" ]; do
        one engine "$ENGINE" download "$OUT" "$BASE/big.bin"
        one engine_sha256 "$ENGINE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST"
        one engine_blocks "$ENGINE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST@blocks:$MAP"
        one curl curl -s -o "$OUT/big.bin" "$BASE/big.bin"
        one wget wget -q -O "$OUT/big.bin" "$BASE/big.bin"
        r=$((r + 1))
    done
    row engine $BIG
    row engine_sha256 $BIG
    row engine_blocks $BIG
    row curl $BIG
    row wget $BIG
    awk "BEGIN { printf \"  engine/curl throughput %.3f (goal >= 0.95), cpu %.3f (goal <= 1.2)\\n\", $(median curl wall) / $(median engine wall), $(median engine cpu) / $(median curl cpu) }"
    awk "BEGIN { printf \"  engine with sha256/curl time %.3f (goal <= 1.15), cpu %.3f\\n\", $(median engine_sha256 wall) / $(median curl wall), $(median engine_sha256 cpu) / $(median curl cpu) }"
    awk "BEGIN { printf \"  engine with blocks/engine with sha256 time %.3f (goal <= 1.05), cpu %.3f\\n\", $(median engine_blocks wall) / $(median engine_sha256 wall), $(median engine_blocks cpu) / $(median engine_sha256 cpu) }"
fi

if wants small; then
    echo
    echo "2) 1000 files of 64 KiB"
    small_files small "$BASE" 1000 " (goal <= 0.8)" " (goal <= 1.0)"
fi

if wants distant; then
    echo
    echo "2b) 200 files of 64 KiB, each answer 20 ms late"
    FILE_SERVER=$(dirname "$0")/../tests/servers/file_server.py
    python3 "$FILE_SERVER" --root "$WWW" --port 0 > "$WORK/distant.port" &
    DISTANT_PID=$!
    for _ in $(seq 1 50); do grep -q PORT "$WORK/distant.port" && break; sleep 0.1; done
    small_files distant "http://127.0.0.1:$(awk '/PORT/ { print $2 }' "$WORK/distant.port")/_f/delay=20" 200 "" ""
    kill $DISTANT_PID 2>/dev/null || true
    wait $DISTANT_PID 2>/dev/null || true
fi

if wants limit; then
    echo
    echo "3) speed limit over ten seconds (one run each)"
    for pair in "500KB 512000 k5000.bin" "2MB 2097152 m20.bin" "10MB 10485760 m100.bin"; do
        set -- $pair
        one "limit_$1" "$ENGINE" download --max-speed "$1" "$OUT" "$BASE/$3"
        bytes=$(median "limit_$1" bytes)
        secs=$(median "limit_$1" run_seconds)
        awk "BEGIN { printf \"  limit %-6s %6.2f s  average %9.0f B/s  %+6.2f %% of the limit (goal within 10 %%)\\n\",
                     \"$1\", $secs, $bytes / $secs, ($bytes / $secs / $2 - 1) * 100 }"
    done
fi

if wants memory; then
    echo
    echo "4) peak resident memory of the engine"
    one engine_100m "$ENGINE" download "$OUT" "$BASE/m100.bin"
    one engine_2g "$ENGINE" download "$OUT" "$BASE/g2.bin"
    row engine_100m $((100 << 20))
    row engine_2g $((2048 << 20))
    awk "BEGIN { printf \"  2 GiB / 100 MiB peak rss: %.2f (goal: no growth, about 1)\\n\", $(most engine_2g rss) / $(most engine_100m rss) }"
fi

if wants capped; then
    echo
    echo "5) one file of 128 MiB from a server capping each answer at 4 MB/s"
    CAPPED=http://127.0.0.1:$CAPPED_PORT
    M128=$((128 << 20))
    peers="curl"
    command -v aria2c >/dev/null && peers="$peers aria2c"
    command -v axel >/dev/null && peers="$peers axel"
    r=0
    while [ $r -lt "$RUNS" ]; do
        one capped_engine "$ENGINE" download "$OUT" "$CAPPED/m128.bin"
        for peer in $peers; do
            case $peer in
            curl) one capped_curl curl -s -o "$OUT/m128.bin" "$CAPPED/m128.bin" ;;
            aria2c) one capped_aria2c aria2c -q -x8 -s8 -k1M --file-allocation=none -d "$OUT" "$CAPPED/m128.bin" ;;
            axel) one capped_axel axel -q -n 8 -o "$OUT/m128.bin" "$CAPPED/m128.bin" ;;
            esac
        done
        r=$((r + 1))
    done
    row capped_engine $M128
    best=""
    for peer in $peers; do
        row "capped_$peer" $M128
        [ "$peer" = curl ] && continue
        w=$(median "capped_$peer" wall)
        if [ -z "$best" ] || awk "BEGIN { exit !($w < $best) }"; then best=$w; fi
    done
    awk "BEGIN { printf \"  engine/curl time %.3f (goal <= 0.2); peak rss %.1f MiB (goal < 64)\\n\", $(median capped_engine wall) / $(median capped_curl wall), $(most capped_engine rss) / 1024 }"
    if [ -n "$best" ]; then
        awk "BEGIN { printf \"  engine/best of aria2c and axel %.3f (goal <= 1.1)\\n\", $(median capped_engine wall) / $best }"
    fi
fi
