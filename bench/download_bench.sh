#!/bin/sh
# Download figures of the engine (the real download thread, driven headless
# by brambleton-engine) against curl and wget, all on 127.0.0.1 from one
# nginx that this script starts with its own configuration on a free port.
#
#   bench/download_bench.sh [ENGINE] [WORKDIR]
#
# 1. One 1 GiB file: engine, `curl -o` and `wget -O`: wall time, MiB/s and
#    CPU time (user + system). Goal: at least 0.95 of curl's throughput and
#    at most 1.2 times its CPU time.
# 2. 1000 files of 64 KiB: engine against one curl invocation fetching them
#    all over one reused connection. Goal: within 1.5 times curl's time. The
#    engine first asks every size with HEAD (as the window does); its
#    download phase alone is shown too.
# 3. Peak resident memory of the engine downloading 100 MiB and 2 GiB: must
#    not grow with the file size.
#
# ENGINE defaults to build/brambleton-engine; WORKDIR (default
# /tmp/brambleton-download-bench) needs about 6.5 GiB free; the served files
# are kept between runs. RUNS (default 5) rounds per comparison, best kept.
# Works as root or not; needs nginx (package nginx-light), curl, wget, python3.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=${2:-/tmp/brambleton-download-bench}
RUNS=${RUNS:-5}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
WWW=$WORK/www
OUT=$WORK/out
mkdir -p "$WWW/small" "$WWW/config" "$WORK/nginx/tmp" "$OUT"

make_file() { # NAME MIB
    [ -f "$WWW/$1" ] && [ "$(stat -c %s "$WWW/$1")" -eq $(($2 << 20)) ] && return 0
    echo "making $1 ($2 MiB)..."
    head -c $(($2 << 20)) /dev/urandom > "$WWW/$1"
}
make_file big.bin 1024
make_file m100.bin 100
make_file g2.bin 2048
if [ "$(ls "$WWW/small" | wc -l)" -ne 1000 ]; then
    echo "making 1000 files of 64 KiB..."
    python3 - "$WWW/small" <<'PY'
import os, sys
for i in range(1000):
    with open(os.path.join(sys.argv[1], "s%04d.bin" % i), "wb") as f:
        f.write(os.urandom(65536))
PY
fi
echo "<game/>" > "$WWW/config/tolvo_ex_ket.xml"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user root;"
cat > "$WORK/nginx/nginx.conf" <<EOF
$USER_LINE
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path $WORK/nginx/tmp;
    proxy_temp_path $WORK/nginx/tmp;
    fastcgi_temp_path $WORK/nginx/tmp;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$PORT;
        root $WWW;
    }
}
EOF
"$NGINX" -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
trap 'kill $NGINX_PID 2>/dev/null || true; wait $NGINX_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT INT TERM
BASE=http://127.0.0.1:$PORT
for _ in $(seq 1 50); do
    curl -s -o /dev/null "$BASE/config/tolvo_ex_ket.xml" && break
    sleep 0.1
done
export BRAMBLETON_PROBE_URL="$BASE/config/tolvo_ex_ket.xml"

# measure COMMAND...: prints "wall cpu maxrss_kib exit" of one run (cpu is
# user + system time); the command's output goes to $LOGFILE.
measure() {
    python3 -c '
import os, resource, subprocess, sys, time
began = time.monotonic()
with open(os.environ["LOGFILE"], "w") as log:
    code = subprocess.run(sys.argv[1:], stdout=log, stderr=subprocess.STDOUT).returncode
wall = time.monotonic() - began
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %.4f %d %d" % (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, code))
' "$@"
}

# one NAME COMMAND...: one run into an empty $OUT; keeps per NAME the least
# wall time and the least CPU time over the runs, the largest peak RSS and
# the engine's least download phase (from its summary line): wall_NAME,
# cpu_NAME, rss_NAME, dl_NAME. Tools are run in turn within each round so
# that a change in the machine's load touches all of them alike.
one() {
    name=$1
    shift
    rm -rf "$OUT"
    mkdir -p "$OUT"
    sync
    read -r w c rss code <<EOF
$(LOGFILE="$WORK/$name.log" measure "$@")
EOF
    if [ "$code" -ne 0 ]; then
        echo "$name failed (exit $code); see $WORK/$name.log" >&2
        exit 1
    fi
    d=$(sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p' "$WORK/$name.log")
    eval "bw=\${wall_$name:-} bc=\${cpu_$name:-} br=\${rss_$name:-} bd=\${dl_$name:-}"
    { [ -z "$bw" ] || awk "BEGIN { exit !($w < $bw) }"; } && bw=$w
    { [ -z "$bc" ] || awk "BEGIN { exit !($c < $bc) }"; } && bc=$c
    { [ -z "$br" ] || [ "$rss" -gt "$br" ]; } && br=$rss
    if [ -n "$d" ]; then { [ -z "$bd" ] || awk "BEGIN { exit !($d < $bd) }"; } && bd=$d; fi
    eval "wall_$name=$bw cpu_$name=$bc rss_$name=$br dl_$name=${bd:-0}"
}

row() { # NAME BYTES
    eval "w=\$wall_$1 c=\$cpu_$1 m=\$rss_$1"
    awk "BEGIN { printf \"  %-12s %8.3f s %9.1f MiB/s  cpu %7.3f s  peak rss %7.1f MiB\\n\", \"$1\", $w, $2 / 1048576 / $w, $c, $m / 1024 }"
}

echo "nginx on $BASE, $RUNS rounds (best wall, least CPU of each tool)"
echo
echo "1) one file of 1 GiB"
BIG=$((1024 << 20))
r=0
while [ $r -lt "$RUNS" ]; do
    one engine "$ENGINE" download "$OUT" "$BASE/big.bin"
    one curl curl -s -o "$OUT/big.bin" "$BASE/big.bin"
    one wget wget -q -O "$OUT/big.bin" "$BASE/big.bin"
    r=$((r + 1))
done
row engine $BIG
row curl $BIG
row wget $BIG
awk "BEGIN { printf \"  engine/curl throughput %.3f (goal >= 0.95), cpu %.3f (goal <= 1.2)\\n\", $wall_curl / $wall_engine, $cpu_engine / $cpu_curl }"

echo
echo "2) 1000 files of 64 KiB"
SMALL=$((1000 * 65536))
URLS=""
i=0
while [ $i -lt 1000 ]; do
    URLS="$URLS $BASE/small/s$(printf %04d $i).bin"
    i=$((i + 1))
done
r=0
while [ $r -lt "$RUNS" ]; do
    # shellcheck disable=SC2086
    one engine_small "$ENGINE" download "$OUT" $URLS
    # shellcheck disable=SC2086
    one curl_small curl -s --output-dir "$OUT" --remote-name-all $URLS
    r=$((r + 1))
done
row engine_small $SMALL
row curl_small $SMALL
awk "BEGIN { printf \"  engine download phase %.3f s (after %.3f s of size queries)\\n\", $dl_engine_small, $wall_engine_small - $dl_engine_small }"
awk "BEGIN { printf \"  engine/curl time: whole run %.2f, download phase %.2f (goal <= 1.5)\\n\", $wall_engine_small / $wall_curl_small, $dl_engine_small / $wall_curl_small }"

echo
echo "3) peak resident memory of the engine"
one engine_100m "$ENGINE" download "$OUT" "$BASE/m100.bin"
one engine_2g "$ENGINE" download "$OUT" "$BASE/g2.bin"
row engine_100m $((100 << 20))
row engine_2g $((2048 << 20))
awk "BEGIN { printf \"  2 GiB / 100 MiB peak rss: %.2f (goal: no growth, about 1)\\n\", $rss_engine_2g / $rss_engine_100m }"
