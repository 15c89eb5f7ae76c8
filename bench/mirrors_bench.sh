#!/bin/sh
# The engine with two sources of one file against itself with one of them
# and against aria2c given both: each source is an nginx server that caps
# every answer at 4 MB/s (limit_rate) and takes at most LIMIT_CONN (4)
# connections per client (limit_conn, 503 beyond), as CDNs do.
#
#   bench/mirrors_bench.sh [ENGINE] [WORKDIR]
#
# Prints the medians of RUNS (3) rounds, the tools in turn within each
# round, and the ratios against the goals: two sources at most 0.55 times
# one source, and at most 1.0 times `aria2c -x8 -s8 -k1M` given both URLs.
# WORKDIR (default /tmp/brambleton-mirrors-bench) holds a 128 MiB file.
set -eu
ENGINE=$(realpath "${1:-build/brambleton-engine}")
WORK=$(mkdir -p "${2:-/tmp/brambleton-mirrors-bench}" && realpath "${2:-/tmp/brambleton-mirrors-bench}")
RUNS=${RUNS:-3}
LIMIT_CONN=${LIMIT_CONN:-4}
NGINX=${NGINX:-$(command -v nginx || echo /usr/sbin/nginx)}
export MEASURE_TIMEOUT=${MEASURE_TIMEOUT:-180}
WWW=$WORK/www
OUT=$WORK/out
RES=$WORK/results
HERE=$(dirname "$0")
# shellcheck source=bench/bench_lib.sh
. "$HERE/bench_lib.sh"

for tool in aria2c "$NGINX"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run bench/deps" >&2; exit 2; }
done
rm -rf "$RES" "$OUT"
mkdir -p "$WWW" "$RES" "$OUT" "$WORK/nginx/tmp"
[ "$(stat -c %s "$WWW/m128.bin" 2>/dev/null || echo 0)" -eq $((128 << 20)) ] || head -c $((128 << 20)) /dev/urandom > "$WWW/m128.bin"

PORT_A=$(free_port)
PORT_B=$(free_port)
while [ "$PORT_B" = "$PORT_A" ]; do PORT_B=$(free_port); done
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$WORK/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    keepalive_requests 100000;
    client_body_temp_path $WORK/nginx/tmp;
    proxy_temp_path $WORK/nginx/tmp;
    fastcgi_temp_path $WORK/nginx/tmp;
    default_type application/octet-stream;
    limit_conn_zone \$binary_remote_addr zone=a:1m;
    limit_conn_zone \$binary_remote_addr zone=b:1m;
    limit_conn_status 503;
    server {
        listen 127.0.0.1:$PORT_A;
        root $WWW;
        limit_rate 4m;
        limit_conn a $LIMIT_CONN;
    }
    server {
        listen 127.0.0.1:$PORT_B;
        root $WWW;
        limit_rate 4m;
        limit_conn b $LIMIT_CONN;
    }
}
EOF
start_nginx
trap 'kill $NGINX_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT
trap 'exit 1' INT TERM
wait_for_url "http://127.0.0.1:$PORT_B/m128.bin" -r 0-0
A=http://127.0.0.1:$PORT_A/m128.bin
B=http://127.0.0.1:$PORT_B/m128.bin
export BRAMBLETON_PROBE_URL=$A

echo "mirrors bench $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "128 MiB; each source caps every answer at 4 MB/s and takes $LIMIT_CONN connections per client"
r=0
while [ $r -lt "$RUNS" ]; do
    one engine_one "$ENGINE" download "$OUT" "$A"
    one engine_two "$ENGINE" download "$OUT" "$A@mirror:$B"
    one aria2c_two aria2c -q -x8 -s8 -k1M --file-allocation=none -d "$OUT" "$A" "$B"
    r=$((r + 1))
done
for name in engine_one engine_two aria2c_two; do row "$name" $((128 << 20)); done
one_s=$(median engine_one wall)
two_s=$(median engine_two wall)
aria_s=$(median aria2c_two wall)
awk "BEGIN { printf \"  two sources / one: %.2f (goal <= 0.55); two sources / aria2c with both: %.2f (goal <= 1.0)\\n\", $two_s / $one_s, $two_s / $aria_s }"

# A first URL that is down: nothing listens on its port, or it stalls after
# 64 KiB of every answer (the test file server); the mirror carries the file,
# within twice the time of that mirror alone.
DEAD=http://127.0.0.1:$(free_port)/m128.bin
STALL_PORT=$(free_port)
python3 "$HERE/../tests/servers/file_server.py" --root "$WWW" --port "$STALL_PORT" > "$WORK/stall_server.log" 2>&1 &
STALL_PID=$!
trap 'kill $NGINX_PID $STALL_PID 2>/dev/null || true; rm -rf "$OUT"' EXIT
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$STALL_PORT/m128.bin" -r 0-0 && break; sleep 0.1; done
STALL=http://127.0.0.1:$STALL_PORT/_f/stallafter=65536/m128.bin
r=0
while [ $r -lt "$RUNS" ]; do
    one mirror_alone "$ENGINE" download "$OUT" "$B"
    one first_down "$ENGINE" download "$OUT" "$DEAD@mirror:$B"
    one first_stalls "$ENGINE" download "$OUT" "$STALL@mirror:$B"
    r=$((r + 1))
done
echo "the first URL down, the mirror capped as above"
for name in mirror_alone first_down first_stalls; do row "$name" $((128 << 20)); done
alone_s=$(median mirror_alone wall)
awk "BEGIN { printf \"  refused / mirror alone: %.2f; stalled / mirror alone: %.2f (goal <= 2.0 each)\\n\", $(median first_down wall) / $alone_s, $(median first_stalls wall) / $alone_s }"
