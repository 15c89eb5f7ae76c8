#!/bin/sh
# Extraction speed of the engine against unzip, bsdtar and 7z on a 1 GiB zip
# of mixed content (incompressible blobs, compressible text, many small
# files). Prints seconds and MiB/s per tool (best of RUNS) and the engine's
# time relative to bsdtar.
#
#   bench/extract_bench.sh [ENGINE] [WORKDIR]
#
# ENGINE defaults to build/brambleton-engine (its "extract PATH..." command);
# WORKDIR (default /tmp/brambleton-extract-bench) needs about 4 GiB free and
# is kept between runs so the archive is built once.
set -eu
ENGINE=${1:-build/brambleton-engine}
WORK=${2:-/tmp/brambleton-extract-bench}
RUNS=${RUNS:-3}
ZIP=$WORK/mixed.zip

if [ ! -f "$ZIP" ]; then
    echo "building $ZIP ..."
    rm -rf "$WORK/src"
    mkdir -p "$WORK/src/blobs" "$WORK/src/text" "$WORK/src/small"
    # 384 MiB that does not compress (stored by zip).
    for i in 1 2 3 4 5 6; do
        head -c $((64 << 20)) /dev/urandom > "$WORK/src/blobs/blob$i.bin"
    done
    # 448 MiB of text that deflates about 4:1.
    for i in 1 2 3 4 5 6 7; do
        head -c $((48 << 20)) /dev/urandom | od -An -tx1 -v | head -c $((64 << 20)) > "$WORK/src/text/log$i.txt"
    done
    # 192 MiB in 6144 files of 32 KiB, half text, half binary.
    python3 - "$WORK/src/small" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(48):
    folder = os.path.join(root, "dir%02d" % d)
    os.makedirs(folder)
    for f in range(128):
        raw = os.urandom(32768 if f % 2 else 12288)
        data = raw if f % 2 else raw.hex().encode()[:32768]
        with open(os.path.join(folder, "f%03d.dat" % f), "wb") as out:
            out.write(data)
PY
    (cd "$WORK/src" && zip -q -r "$ZIP" blobs text small)
    rm -rf "$WORK/src"
fi

SIZE=$(unzip -l "$ZIP" | tail -1 | awk '{print $1}')
echo "archive: $(stat -c %s "$ZIP") bytes, $SIZE bytes uncompressed, $(unzip -l "$ZIP" | tail -1 | awk '{print $2}') entries"

now() { date +%s.%N; }

OUT=$WORK/out
# once NAME: one timed extraction into a fresh $OUT; keeps the best time per tool
once() {
    name=$1
    rm -rf "$OUT"
    mkdir -p "$OUT"
    # The engine deletes what it extracted, so every tool works on a copy.
    cp "$ZIP" "$OUT/mixed.zip"
    sync
    start=$(now)
    case $name in
        engine) "$ENGINE" extract "$OUT/mixed.zip" ;;
        unzip) unzip -q -o "$OUT/mixed.zip" -d "$OUT" ;;
        bsdtar) bsdtar -xf "$OUT/mixed.zip" -C "$OUT" ;;
        7z) 7z x -y "-o$OUT" "$OUT/mixed.zip" ;;
    esac > /dev/null 2>&1
    end=$(now)
    # The engine deletes the archive as part of its job (a 750 MB unlink
    # costs a quarter of a second here); the others are charged for it too,
    # in a separate column.
    rm -f "$OUT/mixed.zip"
    deleted=$(now)
    t=$(awk "BEGIN { print $end - $start }")
    td=$(awk "BEGIN { print $deleted - $start }")
    eval "best=\${best_$name:-}"
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then eval "best_$name=$t"; fi
    eval "best=\${bestd_$name:-}"
    if [ -z "$best" ] || awk "BEGIN { exit !($td < $best) }"; then eval "bestd_$name=$td"; fi
}

TOOLS="engine unzip bsdtar 7z"
# A first pass warms the page cache (a virtual machine also hands out fresh
# memory slowly the first time); the tools then take turns so background
# load hits them alike.
once bsdtar
unset best_bsdtar bestd_bsdtar
r=0
while [ $r -lt "$RUNS" ]; do
    for tool in $TOOLS; do once "$tool"; done
    r=$((r + 1))
done
rm -rf "$OUT"

echo "tool     extract      MiB/s   extract+delete archive"
for tool in $TOOLS; do
    eval "best=\$best_$tool; bestd=\$bestd_$tool"
    awk "BEGIN { printf \"%-8s %7.2f s  %7.1f   %7.2f s\\n\", \"$tool\", $best, $SIZE / 1048576 / $best, $bestd }"
done
awk "BEGIN { printf \"engine / bsdtar: %.2f; with bsdtar also deleting the archive: %.2f (goal: at most 1.25)\\n\", $best_engine / $best_bsdtar, $best_engine / $bestd_bsdtar }"
