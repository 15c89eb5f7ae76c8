#!/bin/sh
# Every benchmark in one run, so that their figures come from the same
# session: downloads against curl and wget (1 GiB with and without its
# digest, 1000 small files, the speed limit's accuracy, memory), two capped
# sources against one and against aria2c, what checking every block of
# 1 GiB costs, what a flipped byte in 4 GiB costs, extraction
# against bsdtar and unzip (serial and parallel), split archives against
# cat and bsdtar, a package past 4 GiB against bsdtar, and the window's
# worst event latency; as root also the engine across a delayed, lossy link
# against curl, aria2c and axel (bench/distance_bench.sh).
#
#   bench/run_all.sh [BUILD_DIR]
#
# Needs a display for the latency figures (the script starts its own Xvfb
# when DISPLAY is unset). Each script's own environment settings (RUNS,
# SECTIONS, TOOLS) pass through.
set -e
cd "$(dirname "$0")/.."
BUILD="${1:-$(pwd)/build}"
ENGINE="$BUILD/brambleton-engine"
for script in download_bench.sh blocks_bench.sh mirrors_bench.sh flip_bench.sh extract_bench.sh join_bench.sh zip64_bench.sh; do
    echo "=== bench/$script"
    "bench/$script" "$ENGINE"
done
if [ "$(id -u)" -eq 0 ]; then
    echo "=== bench/distance_bench.sh"
    bench/distance_bench.sh "$ENGINE"
else
    echo "=== bench/distance_bench.sh skipped: it makes network namespaces, so it needs root"
fi
echo "=== bench/latency_bench.sh"
bench/latency_bench.sh "$BUILD"
