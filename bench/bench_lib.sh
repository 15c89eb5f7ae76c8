# Shared by the download benchmarks (sourced, not run): free ports, the
# nginx configuration, one measured run of a command and the figures kept
# of it. The sourcing script sets WORK (its folder), WWW (what nginx
# serves), OUT (emptied before each run) and RES (one file per figure).

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx_config HOST PORT CAPPED_PORT: writes $WORK/nginx/nginx.conf, serving
# $WWW on HOST:PORT and, every answer capped at 4 MB/s, on HOST:CAPPED_PORT.
nginx_config() {
    mkdir -p "$WORK/nginx/tmp"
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
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path $WORK/nginx/tmp;
    proxy_temp_path $WORK/nginx/tmp;
    fastcgi_temp_path $WORK/nginx/tmp;
    default_type application/octet-stream;
    server {
        listen $1:$2;
        root $WWW;
    }
    # Every answer at most 4 MB/s, as mirrors cap each connection.
    server {
        listen $1:$3;
        root $WWW;
        limit_rate 4m;
    }
}
EOF
}

# start_nginx: runs nginx on $WORK/nginx/nginx.conf in the background, its
# pid in NGINX_PID.
start_nginx() {
    "$NGINX" -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
    # shellcheck disable=SC2034 # read by the scripts that source this
    NGINX_PID=$!
}

# wait_for_url URL [CURL ARGUMENTS...]: until the server answers it (at most
# 5 s).
wait_for_url() {
    url=$1
    shift
    for _ in $(seq 1 50); do
        curl -s -o /dev/null "$@" "$url" && return 0
        sleep 0.1
    done
    return 0
}

# measure COMMAND...: prints "wall cpu maxrss_kib exit" of one run (cpu is
# user + system time); the command's output goes to $LOGFILE. With
# MEASURE_TIMEOUT (seconds) a run still going then is killed (exit 124).
measure() {
    python3 -c '
import os, resource, subprocess, sys, time
began = time.monotonic()
limit = float(os.environ.get("MEASURE_TIMEOUT") or 0) or None
with open(os.environ["LOGFILE"], "w") as log:
    try:
        code = subprocess.run(sys.argv[1:], stdout=log, stderr=subprocess.STDOUT, timeout=limit).returncode
    except subprocess.TimeoutExpired:
        code = 124
wall = time.monotonic() - began
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f %.4f %d %d" % (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, code))
' "$@"
}

# one NAME COMMAND...: one run into an empty $OUT; appends its wall time,
# CPU time, peak RSS and, for the engine, the figures of its summary line
# (query_seconds, run_seconds, bytes) to $RES/NAME.<figure>. A failed run
# ends the script, unless ONE_KEEP_GOING is set: then it counts in
# $RES/NAME.failed and answers 1.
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
        [ -n "${ONE_KEEP_GOING:-}" ] || exit 1
        echo "$code" >> "$RES/$name.failed"
        return 1
    fi
    echo "$w" >> "$RES/$name.wall"
    echo "$c" >> "$RES/$name.cpu"
    echo "$rss" >> "$RES/$name.rss"
    summary=$(grep '^summary ' "$WORK/$name.log" || true)
    for figure in query_seconds run_seconds bytes; do
        value=$(echo "$summary" | sed -n "s/.* $figure=\([0-9.]*\).*/\1/p")
        [ -n "$value" ] && echo "$value" >> "$RES/$name.$figure"
    done
    return 0
}

# median NAME FIGURE: the median of the values kept (the lower middle one
# for an even count).
median() {
    sort -g "$RES/$1.$2" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# most NAME FIGURE: the largest value kept.
most() { sort -g "$RES/$1.$2" | tail -1; }

row() { # NAME BYTES
    w=$(median "$1" wall)
    c=$(median "$1" cpu)
    m=$(most "$1" rss)
    awk "BEGIN { printf \"  %-13s %8.3f s %9.1f MiB/s  cpu %7.3f s  peak rss %7.1f MiB\\n\", \"$1\", $w, $2 / 1048576 / $w, $c, $m / 1024 }"
}

# small_files NAME BASE COUNT CURL_GOAL ARIA2C_GOAL: the first COUNT of the
# 64 KiB files under BASE/small, fetched by the engine (size queries first,
# as the window asks them), by curl one after another over one connection
# and by aria2c -j8, in turn for RUNS rounds; prints their rows, the
# engine's split and its ratios to curl and aria2c, each followed by its
# goal text (" (goal <= X)", or empty). Each command runs behind $RUN_IN
# (empty, or for instance "ip netns exec NAME").
small_files() {
    sf_name=$1
    sf_count=$3
    URLS=""
    i=0
    while [ $i -lt "$sf_count" ]; do
        URLS="$URLS $2/small/s$(printf %04d $i).bin"
        i=$((i + 1))
    done
    echo "$URLS" | tr ' ' '\n' | sed '/^$/d' > "$WORK/$sf_name.list"
    r=0
    while [ $r -lt "$RUNS" ]; do
        # shellcheck disable=SC2086
        one "engine_$sf_name" ${RUN_IN:-} "$ENGINE" download "$OUT" $URLS
        # shellcheck disable=SC2086
        one "curl_$sf_name" ${RUN_IN:-} curl -s --output-dir "$OUT" --remote-name-all $URLS
        if command -v aria2c >/dev/null; then
            one "aria2c_$sf_name" ${RUN_IN:-} aria2c -q -j8 --file-allocation=none -d "$OUT" -i "$WORK/$sf_name.list"
        fi
        r=$((r + 1))
    done
    # The run as the player waits for it: size queries, then downloads.
    paste -d' ' "$RES/engine_$sf_name.query_seconds" "$RES/engine_$sf_name.run_seconds" |
        awk '{ print $1 + $2 }' > "$RES/engine_$sf_name.whole_run"
    row "engine_$sf_name" $((sf_count * 65536))
    row "curl_$sf_name" $((sf_count * 65536))
    [ -f "$RES/aria2c_$sf_name.wall" ] && row "aria2c_$sf_name" $((sf_count * 65536))
    awk "BEGIN { printf \"  engine run %.3f s: size queries %.3f s, downloads %.3f s\\n\", $(median "engine_$sf_name" whole_run), $(median "engine_$sf_name" query_seconds), $(median "engine_$sf_name" run_seconds) }"
    awk "BEGIN { printf \"  engine/curl time: run with size queries %.2f$4, downloads alone %.2f, driver process %.2f\\n\", $(median "engine_$sf_name" whole_run) / $(median "curl_$sf_name" wall), $(median "engine_$sf_name" run_seconds) / $(median "curl_$sf_name" wall), $(median "engine_$sf_name" wall) / $(median "curl_$sf_name" wall) }"
    if [ -f "$RES/aria2c_$sf_name.wall" ]; then
        awk "BEGIN { printf \"  engine/aria2c -j8 time: run with size queries %.2f$5\\n\", $(median "engine_$sf_name" whole_run) / $(median "aria2c_$sf_name" wall) }"
    fi
}

