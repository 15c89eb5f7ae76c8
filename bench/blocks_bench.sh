#!/bin/sh
# What checking every block of a block map costs on the open loopback link:
# the engine fetching one 1 GiB file checked against its SHA-256 alone
# (URL@sha256:HEX), against the same run with the file's block map too
# (@blocks:HEX, the map made by brambleton-sign beside the engine), both
# from one nginx on 127.0.0.1.
#
#   bench/blocks_bench.sh [ENGINE] [WORKDIR]
#
# Prints the medians of RUNS (9) rounds; the cases take turns within each
# round, in reverse order every other round, so a change in the machine's
# load touches both alike. BEFORE=PATH adds another engine binary's two
# cases (an earlier build) to the same rounds. OUT_DIR (default
# WORKDIR/out) is where the files are written: a tmpfs there takes the disk
# out of the figures. Goal: with the blocks at most 1.05 times the time of
# the SHA-256 alone. WORKDIR (default /tmp/brambleton-blocks-bench) holds
# the 1 GiB file and its map, kept between runs.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=$(mkdir -p "${2:-/tmp/brambleton-blocks-bench}" && realpath "${2:-/tmp/brambleton-blocks-bench}")
RUNS=${RUNS:-9}
BEFORE=${BEFORE:-}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
export MEASURE_TIMEOUT="${MEASURE_TIMEOUT:-180}"
WWW=$WORK/www
OUT=${OUT_DIR:-$WORK/out}
RES=$WORK/results
# shellcheck source=bench/bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"

command -v "$NGINX" >/dev/null || { echo "missing nginx: run bench/deps" >&2; exit 2; }
rm -rf "$RES" "$OUT"
mkdir -p "$WWW/config" "$RES" "$OUT" "$WORK/nginx/tmp"
BIG=$((1024 << 20))
if [ "$(stat -c %s "$WWW/big.bin" 2>/dev/null || echo 0)" -ne $BIG ]; then
    echo "making big.bin (1 GiB)..."
    head -c $BIG /dev/urandom > "$WWW/big.bin"
fi
DIGEST=$(sha256sum "$WWW/big.bin" | cut -c1-64)
# Writes big.bin.blocks beside the file, where the engine asks for it.
MAP=$("$(dirname "$ENGINE")/brambleton-sign" blocks "$WWW/big.bin" | cut -c1-64)
echo "<game/>" > "$WWW/config/tolvo_ex_ket.xml"

PORT=$(free_port)
nginx_config 127.0.0.1 "$PORT" "$(free_port)"
start_nginx
trap 'kill $NGINX_PID 2>/dev/null || true; wait $NGINX_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT INT TERM
BASE=http://127.0.0.1:$PORT
wait_for_url "$BASE/config/tolvo_ex_ket.xml"
export BRAMBLETON_PROBE_URL="$BASE/config/tolvo_ex_ket.xml"

CASES="sha256 blocks"
[ -n "$BEFORE" ] && CASES="$CASES before_sha256 before_blocks"
run_case() { # NAME
    case $1 in
    sha256) one "$1" "$ENGINE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST" ;;
    blocks) one "$1" "$ENGINE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST@blocks:$MAP" ;;
    before_sha256) one "$1" "$BEFORE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST" ;;
    before_blocks) one "$1" "$BEFORE" download "$OUT" "$BASE/big.bin@sha256:$DIGEST@blocks:$MAP" ;;
    esac
}

echo "nginx on $BASE; files written to $OUT; $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of $RUNS rounds, the cases in turn within each round"
r=0
while [ $r -lt "$RUNS" ]; do
    order=$CASES
    [ $((r % 2)) -eq 1 ] && order=$(echo "$CASES" | tr ' ' '\n' | tac | tr '\n' ' ')
    for name in $order; do run_case "$name"; done
    r=$((r + 1))
done
for name in $CASES; do row "$name" $BIG; done
ratio() { # LABEL BLOCKS SHA256
    awk "BEGIN { printf \"  %s: blocks/sha256 time %.3f (goal <= 1.05), cpu %.3f\\n\", \"$1\", $(median "$2" wall) / $(median "$3" wall), $(median "$2" cpu) / $(median "$3" cpu) }"
}
ratio engine blocks sha256
[ -n "$BEFORE" ] && ratio before before_blocks before_sha256
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
