#!/bin/sh
# Installing while downloading against downloading alone: a 2 GiB package
# in 3 volumes behind nginx capping every answer at 4 MB/s, fetched by the
# engine alone and by the engine extracting beside the download (--extract);
# the folder's disk use is sampled every 0.2 s during the second.
#
#   bench/install_bench.sh [ENGINE] [WORKDIR]
#
# Prints the medians of RUNS (1) rounds: the time to the end of the
# extraction against the download alone (goal <= 1.05), and the peak disk
# use against the extracted size plus the window (two volumes or 256 MiB,
# whichever is larger). WORKDIR (default /tmp/brambleton-install-bench)
# holds the package, made once: 30 stored entries of 64 MiB of random
# bytes, 2000 deflated text files and 64 MiB of deflated zeros. LINK=open
# fetches from the server without the cap: the download then runs far ahead
# of the extraction, and the peak disk shows whether the extraction holds it
# back.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=$(mkdir -p "${2:-/tmp/brambleton-install-bench}" && realpath "${2:-/tmp/brambleton-install-bench}")
RUNS=${RUNS:-1}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
export MEASURE_TIMEOUT=${MEASURE_TIMEOUT:-600}
WWW=$WORK/www
OUT=$WORK/out
RES=$WORK/results
HERE=$(dirname "$0")
# shellcheck source=bench/bench_lib.sh
. "$HERE/bench_lib.sh"

command -v "$NGINX" >/dev/null || { echo "missing nginx: run bench/deps" >&2; exit 2; }
rm -rf "$RES" "$OUT"
mkdir -p "$WWW" "$RES" "$OUT"
if [ ! -f "$WWW/pkg.zip.003" ]; then
    python3 - "$WORK/pkg.zip" <<'PY'
import os, random, sys, zipfile
r = random.Random(5)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(30):
        z.writestr(zipfile.ZipInfo("data/pak%02d.bin" % i), os.urandom(64 << 20), zipfile.ZIP_STORED)
        for j in range(i * 67, (i + 1) * 67):
            words = " ".join(r.choice(["stone", "river", "ash", "lantern", "moss"]) for _ in range(r.randrange(50, 4000)))
            z.writestr("text/%02d/t%05d.txt" % (j % 17, j), words, zipfile.ZIP_DEFLATED)
    z.writestr("data/zeros.bin", bytes(64 << 20), zipfile.ZIP_DEFLATED)
PY
    size=$(stat -c %s "$WORK/pkg.zip")
    split -b $(( (size + 2) / 3 )) -a 3 --numeric-suffixes=1 "$WORK/pkg.zip" "$WWW/pkg.zip."
    rm -f "$WORK/pkg.zip"
fi
VOLUME=$(stat -c %s "$WWW/pkg.zip.001")
EXTRACTED=$(cat "$WWW"/pkg.zip.* | python3 -c '
import io, sys, zipfile
print(sum(i.file_size for i in zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read())).infolist()))')

PORT=$(free_port)
CAPPED=$(free_port)
while [ "$CAPPED" = "$PORT" ]; do CAPPED=$(free_port); done
nginx_config 127.0.0.1 "$PORT" "$CAPPED"
start_nginx
trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT
trap 'exit 1' INT TERM
wait_for_url "http://127.0.0.1:$CAPPED/pkg.zip.001" -r 0-0
SERVED=$CAPPED
LINKTEXT="every answer capped at 4 MB/s"
if [ "${LINK:-capped}" = open ]; then
    SERVED=$PORT
    LINKTEXT="the open loopback link"
fi
URLS=""
for v in 001 002 003; do URLS="$URLS http://127.0.0.1:$SERVED/pkg.zip.$v"; done
export BRAMBLETON_PROBE_URL=http://127.0.0.1:$PORT/pkg.zip.001

# sample_disk FILE: the folder's allocated bytes every 0.2 s into FILE,
# until killed.
sample_disk() {
    while :; do du -s -B1 "$OUT" 2>/dev/null | cut -f1 >> "$1"; sleep 0.2; done
}

echo "install bench $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "package of 3 volumes of $VOLUME bytes, $EXTRACTED bytes extracted; $LINKTEXT"
r=0
while [ $r -lt "$RUNS" ]; do
    # shellcheck disable=SC2086
    one download "$ENGINE" download "$OUT" $URLS
    : > "$RES/peak.samples"
    sample_disk "$RES/peak.samples" &
    SAMPLER=$!
    # shellcheck disable=SC2086
    one install "$ENGINE" download --extract "$OUT" $URLS
    kill $SAMPLER 2>/dev/null || true
    sort -g "$RES/peak.samples" | tail -1 >> "$RES/install.peak"
    r=$((r + 1))
done
row download $((3 * VOLUME))
row install $((3 * VOLUME))
d=$(median download wall)
i=$(median install wall)
peak=$(most install peak)
window=$((2 * VOLUME))
[ $window -lt $((256 << 20)) ] && window=$((256 << 20))
awk "BEGIN { printf \"  to the installer / download alone: %.3f (goal <= 1.05)\\n\", $i / $d;
             printf \"  peak disk %.0f MiB; extracted + window %.0f MiB (%s)\\n\", $peak / 1048576,
                    ($EXTRACTED + $window) / 1048576, $peak <= $EXTRACTED + $window ? \"within\" : \"over\" }"
