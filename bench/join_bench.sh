#!/bin/sh
# Extraction of a split archive: a real zip of about 450 MiB (incompressible
# blobs, compressible text, 2048 small files) cut with `split` into volumes
# of 100 MiB named the way the system expects (pkg.zip.001, pkg.zip.002,
# ...). The engine reads the volumes in place as one archive, with one
# worker and with its default pool; the others are given the same volumes:
#
#   cat+bsdtar  joins them into one file with cat, then bsdtar extracts it
#               (what a tool without volume support must do);
#   cat|bsdtar  pipes the joined stream into bsdtar, which reads it as a
#               stream without ever holding the whole archive.
#
# The tools take turns in each of RUNS rounds; prints per tool the best and
# the median wall time, with deleting the volumes (and the joined file)
# counted for every tool, as the engine deletes them as part of its job,
# and the engine's ratios to both.
#
#   bench/join_bench.sh [ENGINE] [WORKDIR]
#
# WORKDIR (default /tmp/brambleton-join-bench) needs about 1.5 GiB free and
# is kept between runs so the volumes are made once. RUNS defaults to 5.
set -eu
ENGINE=${1:-build/brambleton-engine}
WORK=${2:-/tmp/brambleton-join-bench}
RUNS=${RUNS:-5}
TOOLS="engine-1 engine cat+bsdtar cat|bsdtar"
SOURCE=$WORK/volumes

if [ ! -f "$SOURCE/pkg.zip.001" ]; then
    echo "building the volumes in $SOURCE ..."
    rm -rf "$WORK/src" "$SOURCE"
    mkdir -p "$WORK/src/blobs" "$WORK/src/text" "$WORK/src/small" "$SOURCE"
    for i in 1 2 3; do
        head -c $((64 << 20)) /dev/urandom > "$WORK/src/blobs/blob$i.bin"
    done
    for i in 1 2 3; do
        head -c $((48 << 20)) /dev/urandom | od -An -tx1 -v | head -c $((64 << 20)) > "$WORK/src/text/log$i.txt"
    done
    python3 - "$WORK/src/small" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(16):
    folder = os.path.join(root, "dir%02d" % d)
    os.makedirs(folder)
    for f in range(128):
        raw = os.urandom(32768 if f % 2 else 12288)
        data = raw if f % 2 else raw.hex().encode()[:32768]
        with open(os.path.join(folder, "f%03d.dat" % f), "wb") as out:
            out.write(data)
PY
    (cd "$WORK/src" && zip -q -r "$WORK/pkg.zip" blobs text small)
    rm -rf "$WORK/src"
    split -b 100M -d -a 3 --numeric-suffixes=1 "$WORK/pkg.zip" "$SOURCE/pkg.zip."
    rm "$WORK/pkg.zip"
fi

COUNT=$(ls "$SOURCE" | wc -l)
SIZE=$(cat "$SOURCE"/pkg.zip.* | bsdtar -tvf - | awk '{ s += $5 } END { print s }')
echo "volumes: $COUNT ($(du -sb "$SOURCE" | cut -f1) bytes), $SIZE bytes uncompressed"
echo "cores: $(nproc); load before: $(cut -d' ' -f1-3 /proc/loadavg)"

OUT=$WORK/out
RESULTS=$WORK/results
rm -f "$RESULTS"
# once TOOL: one timed extraction of fresh volumes into an empty $OUT;
# appends "tool seconds" to $RESULTS
once() {
    tool=$1
    rm -rf "$OUT"
    cp -r "$SOURCE" "$OUT"
    sync
    start=$(date +%s.%N)
    case $tool in
        engine-1) BRAMBLETON_EXTRACT_WORKERS=1 "$ENGINE" extract "$OUT/pkg.zip.001" > "$WORK/engine.out" 2>&1 ;;
        engine) "$ENGINE" extract "$OUT/pkg.zip.001" > "$WORK/engine.out" 2>&1 ;;
        cat+bsdtar)
            cat "$OUT"/pkg.zip.* > "$OUT/joined.zip"
            bsdtar -xf "$OUT/joined.zip" -C "$OUT"
            rm "$OUT"/pkg.zip.* "$OUT/joined.zip"
            ;;
        "cat|bsdtar")
            cat "$OUT"/pkg.zip.* | bsdtar -xf - -C "$OUT"
            rm "$OUT"/pkg.zip.*
            ;;
    esac
    end=$(date +%s.%N)
    case $tool in engine*)
        if ! grep -q "result=complete" "$WORK/engine.out"; then
            echo "$tool did not complete:" >&2
            tail -3 "$WORK/engine.out" >&2
            exit 1
        fi ;;
    esac
    if ls "$OUT" | grep -q '^pkg\.zip\.'; then
        echo "$tool left volumes behind" >&2
        exit 1
    fi
    awk -v t="$tool" -v a="$end" -v b="$start" 'BEGIN { print t, a - b }' >> "$RESULTS"
}

once "cat|bsdtar"
rm -f "$RESULTS"
r=0
while [ $r -lt "$RUNS" ]; do
    for tool in $TOOLS; do once "$tool"; done
    r=$((r + 1))
done
rm -rf "$OUT"

column() { awk -v t="$1" '$1 == t { print $2 }' "$RESULTS" | sort -g; }
best() { column "$1" | head -1; }
median() { column "$1" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); $RUNS rounds; volumes deleted by every tool"
echo "tool         best s   median s    MiB/s"
for tool in $TOOLS; do
    awk -v t="$tool" -v b="$(best "$tool")" -v m="$(median "$tool")" -v s="$SIZE" \
        'BEGIN { printf "%-11s %7.2f  %9.2f  %7.1f\n", t, b, m, s / 1048576 / b }'
done
for tool in engine-1 engine; do
    echo "$tool / cat+bsdtar: best $(ratio "$(best "$tool")" "$(best cat+bsdtar)"), median $(ratio "$(median "$tool")" "$(median cat+bsdtar)"); $tool / cat|bsdtar: best $(ratio "$(best "$tool")" "$(best "cat|bsdtar")"), median $(ratio "$(median "$tool")" "$(median "cat|bsdtar")")"
done
