#!/bin/sh
# What one flipped byte costs: a 4 GiB file (sparse on the server's side)
# with a block map, served by the project's test file server with the byte
# at 3 GiB + 5 flipped in the first answer that holds it. The engine checks
# every block as it is whole; what the bad byte cost is the GETs asked
# beyond the first (goal: at most one block). The bytes the server wrote
# beyond the file's size are printed too: they include what a connection
# cut short had in flight (socket buffers), which is sent, not asked. With
# WITHOUT_MAP=1 also the run without the map, where the file's SHA-256 is
# the only check and the whole file is fetched again.
#
#   bench/flip_bench.sh [ENGINE] [WORKDIR]     (WORKDIR needs 4 GiB free)
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=$(mkdir -p "${2:-/tmp/brambleton-flip-bench}" && realpath "${2:-/tmp/brambleton-flip-bench}")
HERE=$(cd "$(dirname "$0")" && pwd)
SIGN=${SIGN:-$(dirname "$ENGINE")/brambleton-sign}
SIZE=$((4 << 30))
OFFSET=$(((3 << 30) + 5))
mkdir -p "$WORK/www" "$WORK/out"
rm -f "$WORK/out/"*
if [ "$(stat -c %s "$WORK/www/big.bin" 2>/dev/null || echo 0)" -ne "$SIZE" ]; then
    rm -f "$WORK/www/big.bin" "$WORK/www/big.bin.blocks"
    truncate -s "$SIZE" "$WORK/www/big.bin"
fi
[ -f "$WORK/www/big.bin.blocks" ] || "$SIGN" blocks "$WORK/www/big.bin" > "$WORK/blocks.txt"
BLOCKS=$(grep -o '[0-9a-f]\{64\}' "$WORK/blocks.txt" | head -1)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$HERE/../tests/servers/file_server.py" --root "$WORK/www" --port "$PORT" > "$WORK/server.log" 2>&1 &
SERVER_PID=$!
trap 'kill $SERVER_PID 2>/dev/null || true; rm -f "$WORK/out/"*' EXIT
trap 'exit 1' INT TERM
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/_stats" && break; sleep 0.1; done
URL=http://127.0.0.1:$PORT/_f/flip=$OFFSET/big.bin
export BRAMBLETON_PROBE_URL=http://127.0.0.1:$PORT/_stats

run() { # LABEL URL-ARGUMENT
    curl -s -o /dev/null "http://127.0.0.1:$PORT/_reset"
    rm -f "$WORK/out/"*
    began=$(date +%s.%N)
    "$ENGINE" download "$WORK/out" "$2" > "$WORK/$1.log" 2>&1 || { echo "$1: the engine failed, see $WORK/$1.log" >&2; exit 1; }
    ended=$(date +%s.%N)
    sent=$(curl -s "http://127.0.0.1:$PORT/_stats" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("/big.bin", {}).get("bytes", 0))')
    cmp -s "$WORK/out/big.bin" "$WORK/www/big.bin" || { echo "$1: the file is not the served one" >&2; exit 1; }
    ranges=$(curl -s "http://127.0.0.1:$PORT/_ranges" | python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin).get("/big.bin", [])))')
    awk "BEGIN { printf \"  %-12s %7.1f s  served %.0f bytes: %.0f beyond the file (%.2f MiB)\\n\", \"$1\", $ended - $began, $sent, $sent - $SIZE, ($sent - $SIZE) / 1048576 }"
    echo "               GETs asked: $ranges"
    grep -o 'Bad block of http accessor, fetching it again : block [0-9]* of [^ ]* ([^)]*)' "$WORK/$1.log" | sed 's/^/               /' || true
}

echo "flip bench $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "4 GiB, the byte at $OFFSET flipped once; the file ends identical in each run"
run with_map "$URL@blocks:$BLOCKS"
if [ "${WITHOUT_MAP:-0}" = 1 ]; then
    # Without a map only the file's digest tells the bad byte.
    DIGEST=$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)
    run without_map "$URL@sha256:$DIGEST"
fi
echo "  goal: at most one block beyond the file with the map"
