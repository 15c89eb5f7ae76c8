#!/bin/sh
# Extraction of a package past 4 GiB: the engine against bsdtar on a zip
# that Info-ZIP's zip writes with zip64 records (four stored files of 1 GiB
# that do not compress, then small files whose local headers lie past
# 4 GiB). Every tool extracts into an empty folder; the engine gets a hard
# link of the archive, since it deletes what it extracted. The first run of
# each engine is checked against the SHA-256 sums of the sources. Prints per
# tool the best and the median wall time, the CPU time of the best run and
# the peak RSS, then the engine's ratio to bsdtar (goal: 0.25 on 15 cores).
#
#   bench/zip64_bench.sh [ENGINE] [WORKDIR]
#
# ENGINE defaults to build/brambleton-engine; WORKDIR (default
# /tmp/brambleton-zip64-bench) needs about 9 GiB free and keeps the archive
# between runs. RUNS (default 3) sets the rounds; TOOLS (default "engine
# bsdtar") the tools, of engine, engine-1 (one worker), bsdtar and
# before=PATH (another engine binary, e.g. an older build).
set -eu
ENGINE=${1:-build/brambleton-engine}
WORK=${2:-/tmp/brambleton-zip64-bench}
RUNS=${RUNS:-3}
TOOLS=${TOOLS:-engine bsdtar}
ZIP=$WORK/big.zip
mkdir -p "$WORK"

if [ ! -f "$ZIP" ]; then
    echo "building $ZIP ..."
    rm -rf "$WORK/src"
    mkdir -p "$WORK/src/data" "$WORK/src/tail"
    for i in 1 2 3 4; do
        head -c $((1 << 30)) /dev/urandom > "$WORK/src/data/part$i.bin"
    done
    for i in $(seq 1 64); do
        head -c 65536 /dev/urandom | od -An -tx1 -v > "$WORK/src/tail/file$i.txt"
    done
    (cd "$WORK/src" && find . -type f -exec sha256sum {} + | sort -k2 > "$WORK/sums")
    (cd "$WORK/src" && zip -q -0 -r "$ZIP" data tail)
    rm -rf "$WORK/src"
fi
echo "archive: $(stat -c %s "$ZIP") bytes; $(unzip -l "$ZIP" | tail -1 | awk '{print $2}') entries"
echo "N = $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC'); load before: $(cut -d' ' -f1-3 /proc/loadavg)"

OUT=$WORK/out
RESULTS=$WORK/results
rm -f "$RESULTS"
checked=""
once() {
    tool=$1
    rm -rf "$OUT"
    mkdir -p "$OUT"
    case $tool in
        engine) ln "$ZIP" "$OUT/big.zip"; set -- "$ENGINE" extract "$OUT/big.zip" ;;
        engine-1) ln "$ZIP" "$OUT/big.zip"; set -- env BRAMBLETON_EXTRACT_WORKERS=1 "$ENGINE" extract "$OUT/big.zip" ;;
        before=*) ln "$ZIP" "$OUT/big.zip"; set -- "${tool#before=}" extract "$OUT/big.zip" ;;
        bsdtar) set -- bsdtar -xf "$ZIP" -C "$OUT" ;;
    esac
    sync
    start=$(date +%s.%N)
    if /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/log" 2>&1; then ok=yes; else ok=no; fi
    end=$(date +%s.%N)
    result=$(grep -o 'result=[a-z]*' "$WORK/log" | tail -1 || true)
    [ -n "$result" ] || result="exit=$ok"
    case " $checked " in
        *" $tool "*) ;;
        *)
            checked="$checked $tool"
            rm -f "$OUT/big.zip"
            if (cd "$OUT" && sha256sum -c --quiet "$WORK/sums" > /dev/null 2>&1); then
                echo "$tool: $result, every file matches its source"
            else
                echo "$tool: $result, files differ from the sources or are missing"
            fi
            ;;
    esac
    # time(1) puts a line about a failed command's status first.
    tail -1 "$WORK/time" | awk -v tool="$tool" -v wall="$(echo "$end - $start" | bc)" '{ print tool, wall, $2 + $3, $4 }' >> "$RESULTS"
}

round=1
while [ "$round" -le "$RUNS" ]; do
    for tool in $TOOLS; do once "$tool"; done
    round=$((round + 1))
done
rm -rf "$OUT"

echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg); $RUNS rounds"
printf "%-28s %10s %10s %10s %14s\n" tool best_s median_s cpu_s peak_rss_MiB
for tool in $TOOLS; do
    grep "^$tool " "$RESULTS" | sort -k2 -n | awk -v tool="$tool" '
        { wall[NR] = $2; cpu[NR] = $3; if ($4 > rss) rss = $4 }
        END { printf "%-28s %10.2f %10.2f %10.2f %14.1f\n", tool, wall[1], wall[int((NR + 1) / 2)], cpu[1], rss / 1024 }'
done
best() { grep "^$1 " "$RESULTS" | sort -k2 -n | head -1 | awk '{ print $2 }'; }
if echo " $TOOLS " | grep -q " engine " && echo " $TOOLS " | grep -q " bsdtar "; then
    echo "engine / bsdtar (best wall): $(echo "scale=3; $(best engine) / $(best bsdtar)" | bc)"
fi
echo "goal: engine / bsdtar at most 0.25 on 15 cores, peak RSS under 64 MiB"
