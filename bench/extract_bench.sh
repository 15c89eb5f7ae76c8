#!/bin/sh
# Extraction speed of the engine, with one worker and with its default pool
# (one per core), against bsdtar and unzip on a 1 GiB zip of
# mixed content (incompressible blobs, compressible text, many small
# files). Every tool extracts a fresh copy of the archive into an empty
# folder; the tools take turns in each of RUNS rounds, so that load from
# elsewhere on the machine hits them alike. Prints per tool the best and
# the median wall time, the CPU time of the best run and the peak RSS, then
# the engine's ratios to bsdtar.
#
#   bench/extract_bench.sh [ENGINE] [WORKDIR]
#
# ENGINE defaults to build/brambleton-engine (its "extract PATH..." command);
# WORKDIR (default /tmp/brambleton-extract-bench) needs about 4 GiB free and
# is kept between runs so the archive is built once. RUNS (default 5) sets
# the rounds; TOOLS (default "engine-1 engine bsdtar unzip") the tools, of
# engine-1, engine, bsdtar, unzip and 7z.
set -eu
ENGINE=${1:-build/brambleton-engine}
WORK=${2:-/tmp/brambleton-extract-bench}
RUNS=${RUNS:-5}
TOOLS=${TOOLS:-engine-1 engine bsdtar unzip}
ZIP=$WORK/mixed.zip

if [ ! -f "$ZIP" ]; then
    echo "building $ZIP ..."
    rm -rf "$WORK/src"
    mkdir -p "$WORK/src/blobs" "$WORK/src/text" "$WORK/src/small"
    # 384 MiB that does not compress (stored by zip).
    for i in 1 2 3 4 5 6; do
        head -c $((64 << 20)) /dev/urandom > "$WORK/src/blobs/blob$i.bin"
    done
    # 448 MiB of text that deflates about 2:1.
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
N=$(nproc)
echo "N = $N cores (engine workers by default: $N); $(date -u '+%Y-%m-%d %H:%M UTC'); load before: $(cut -d' ' -f1-3 /proc/loadavg)"

OUT=$WORK/out
RESULTS=$WORK/results
rm -f "$RESULTS"
# once TOOL: one timed extraction into a fresh $OUT; appends
# "tool wall wall_with_delete cpu rss_kib" to $RESULTS
once() {
    tool=$1
    rm -rf "$OUT"
    mkdir -p "$OUT"
    # The engine deletes what it extracted, so every tool works on a copy.
    cp "$ZIP" "$OUT/mixed.zip"
    sync
    case $tool in
        engine-1) set -- env BRAMBLETON_EXTRACT_WORKERS=1 "$ENGINE" extract "$OUT/mixed.zip" ;;
        engine) set -- "$ENGINE" extract "$OUT/mixed.zip" ;;
        unzip) set -- unzip -q -o "$OUT/mixed.zip" -d "$OUT" ;;
        bsdtar) set -- bsdtar -xf "$OUT/mixed.zip" -C "$OUT" ;;
        7z) set -- 7z x -y "-o$OUT" "$OUT/mixed.zip" ;;
    esac
    start=$(date +%s.%N)
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > /dev/null 2>&1
    # The engine deletes the archive as part of its job (here an unlink of
    # 750 MB takes a quarter of a second); the others are charged for it in
    # a column of its own.
    rm -f "$OUT/mixed.zip"
    deleted=$(date +%s.%N)
    read -r wall user sys rss < "$WORK/time"
    awk -v t="$tool" -v w="$wall" -v d="$(awk -v a="$deleted" -v b="$start" 'BEGIN { print a - b }')" \
        -v c="$user" -v s="$sys" -v r="$rss" 'BEGIN { print t, w, d, c + s, r }' >> "$RESULTS"
}

# A first pass warms the page cache (a virtual machine also hands out fresh
# memory slowly the first time).
once bsdtar
rm -f "$RESULTS"
r=0
while [ $r -lt "$RUNS" ]; do
    for tool in $TOOLS; do once "$tool"; done
    r=$((r + 1))
done
rm -rf "$OUT"

# column TOOL N: the tool's values of column N, sorted
column() { awk -v t="$1" -v c="$2" '$1 == t { print $c }' "$RESULTS" | sort -g; }
best() { column "$1" "$2" | head -1; }
median() { column "$1" "$2" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); $RUNS rounds"
echo "tool       best s   median s    MiB/s   CPU s (best run)  +delete archive (best)  peak RSS"
for tool in $TOOLS; do
    b=$(best "$tool" 2)
    cpu=$(awk -v t="$tool" -v b="$b" '$1 == t && $2 == b { print $4; exit }' "$RESULTS")
    rss=$(column "$tool" 5 | tail -1)
    awk -v t="$tool" -v b="$b" -v m="$(median "$tool" 2)" -v c="$cpu" -v d="$(best "$tool" 3)" -v r="$rss" -v s="$SIZE" \
        'BEGIN { printf "%-9s %7.2f  %9.2f  %7.1f  %16.2f  %22.2f  %6.1f MiB\n", t, b, m, s / 1048576 / b, c, d, r / 1024 }'
done
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
for tool in engine-1 engine; do
    case " $TOOLS " in *" $tool "*) ;; *) continue ;; esac
    case " $TOOLS " in *" bsdtar "*) ;; *) continue ;; esac
    echo "$tool / bsdtar: best $(ratio "$(best "$tool" 2)" "$(best bsdtar 2)"), median $(ratio "$(median "$tool" 2)" "$(median bsdtar 2)"); with bsdtar also deleting the archive: best $(ratio "$(best "$tool" 2)" "$(best bsdtar 3)")"
done
echo "goal on N = $N cores: engine / bsdtar at most 1.5 / N = $(ratio 1.5 "$N"), peak RSS under 64 MiB"
