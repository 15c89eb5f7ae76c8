#!/bin/sh
# Joining split volumes: ten 100 MiB volumes (data.zip.001 ... .010) joined
# by the engine against `cat` appending them to the first volume. Both
# delete what they joined (the engine also deletes the joined file after it
# fails to open it as a zip, so cat's side removes it too). Prints seconds and
# MiB/s (best of RUNS) and the engine's share of cat's throughput, for the
# whole engine process and for its worker alone ("worker": the engine's
# run_seconds).
#
#   bench/join_bench.sh [ENGINE] [WORKDIR]
#
# WORKDIR (default /tmp/brambleton-join-bench) needs about 2 GiB free.
set -eu
ENGINE=${1:-build/brambleton-engine}
WORK=${2:-/tmp/brambleton-join-bench}
RUNS=${RUNS:-3}
VOLUMES=10
MIB=100

mkdir -p "$WORK/source"
i=1
while [ $i -le $VOLUMES ]; do
    f=$(printf '%s/source/data.zip.%03d' "$WORK" $i)
    [ -f "$f" ] || head -c $((MIB << 20)) /dev/urandom > "$f"
    i=$((i + 1))
done

now() { date +%s.%N; }

OUT=$WORK/out
once() {
    name=$1
    rm -rf "$OUT"
    cp -r "$WORK/source" "$OUT"
    sync
    start=$(now)
    case $name in
        engine) "$ENGINE" extract "$OUT/data.zip.001" 2> /dev/null > "$WORK/engine.out" ;;
        cat)
            cat "$OUT"/data.zip.0[0-9][2-9] "$OUT"/data.zip.010 >> "$OUT/data.zip.001"
            rm "$OUT"/data.zip.0[0-9][2-9] "$OUT"/data.zip.010 "$OUT/data.zip.001"
            ;;
    esac
    end=$(now)
    if [ -n "$(ls -A "$OUT")" ]; then
        echo "$name left files behind: $(ls "$OUT")" >&2
        exit 1
    fi
    t=$(awk "BEGIN { print $end - $start }")
    eval "best=\${best_$name:-}"
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then eval "best_$name=$t"; fi
    if [ "$name" = engine ]; then
        # The worker's own time, without the process start-up (the toolkit
        # libraries take a good part of a second's fifth to load).
        t=$(sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p' "$WORK/engine.out")
        if [ -z "${best_worker:-}" ] || awk "BEGIN { exit !($t < $best_worker) }"; then best_worker=$t; fi
    fi
}

once cat
unset best_cat
r=0
while [ $r -lt "$RUNS" ]; do
    once engine
    once cat
    r=$((r + 1))
done
rm -rf "$OUT"

JOINED=$(((VOLUMES - 1) * MIB))
for tool in engine worker cat; do
    eval "best=\$best_$tool"
    awk "BEGIN { printf \"%-7s %6.2f s  %7.1f MiB/s\\n\", \"$tool\", $best, $JOINED / $best }"
done
awk "BEGIN { printf \"engine throughput / cat's: %.2f, counting the worker alone: %.2f (goal: at least 0.8)\\n\", $best_cat / $best_engine, $best_cat / $best_worker }"
