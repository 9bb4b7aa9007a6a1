#!/usr/bin/env bash
# The catalogue and the listing cache at scale, on 10,000 drafts of about 2 KB (a tenth with a
# media folder), all in one run:
#   1. GET /api/stats and GET /api/drafts (gzip accepted) alone: median and p99 (wrk, 1 connection);
#   2. the listing's median against nginx gzipping the same JSON on the fly (gzip level 1, as the
#      server compresses), requests made in alternation (bench/ideas/measure_latency.py) so that the
#      changing load of a shared machine weighs on both alike; goal <= 0.3 x nginx;
#   3. GET /api/ping p99 (wrk, 4 connections) alone, then while four clients fetch the listing in a
#      loop (wrk, 4 connections, gzip); goal <= 3 x alone.
#
#   bench/listing/listing_vs_nginx.sh [BUILD_DIR] [ROUNDS]   (env: DRAFTS=10000, WRK_SECONDS=10)
#
# Prints the load average before and after; exits 1 when a goal is missed.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-60}
seconds=${WRK_SECONDS:-10}
count=${DRAFTS:-10000}

work=$(mktemp -d /tmp/zephra-listing-cache-bench.XXXXXX)
server_pid=""
nginx_pid=""
loaders_pid=""
cleanup() {
  for pid in "$loaders_pid" "$server_pid" "$nginx_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wrk's median and p99 in milliseconds: "median p99".
wrk_latency() {
  wrk "$@" --latency | awk '
    function ms(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
      if (v ~ /s$/) { sub(/s$/, "", v); return v * 1000 }
      return v
    }
    $1 == "50%" { m = ms($2) } $1 == "99%" { p = ms($2) } END { printf "%.3f %.3f\n", m, p }'
}

echo "load before: $(uptime)"
echo "corpus: $count drafts, a tenth with media folders"
"$build/bin/bench_ideas_corpus" "$work/app" "$count" 10

port=$(free_port)
"$build/bin/zephrahold-server" --app-dir "$work/app" --port "$port" --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "running on port" "$work/server.log" && break; sleep 0.1; done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
auth="Authorization: Bearer $token"
base="http://127.0.0.1:$port"

# The first listing sweeps the folders (every file read once); time it for the record.
first=$(curl -sf -H "$auth" -o "$work/drafts.json" -w '%{time_total}' "$base/api/drafts")
gzip_size=$(curl -sf -H "$auth" -H 'Accept-Encoding: gzip' "$base/api/drafts" | wc -c)
echo "first listing (full sweep): ${first}s; $(stat -c %s "$work/drafts.json") bytes of JSON, $gzip_size gzipped"

mkdir -p "$work/www" "$work/nginx/logs"
cp "$work/drafts.json" "$work/www/drafts.json"
chmod -R a+rX "$work"
nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/json;
  gzip on;
  gzip_comp_level 1;
  gzip_types application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/drafts.json" && break; sleep 0.1; done
echo "nginx: $(curl -sf -H 'Accept-Encoding: gzip' "http://127.0.0.1:$nginx_port/drafts.json" | wc -c) bytes gzipped on the fly"

# 1. Each route alone.
read -r stats_med stats_p99 < <(wrk_latency -t1 -c1 -d"${seconds}s" -H "$auth" "$base/api/stats")
read -r list_med list_p99 < <(wrk_latency -t1 -c1 -d"${seconds}s" -H "$auth" \
  -H 'Accept-Encoding: gzip' "$base/api/drafts")
printf 'GET /api/stats  alone: median %8.3f ms  p99 %8.3f ms  (goal: under 5 ms)\n' "$stats_med" "$stats_p99"
printf 'GET /api/drafts alone: median %8.3f ms  p99 %8.3f ms  (gzip)\n' "$list_med" "$list_p99"

# File-system calls the server makes for 20 listings and 20 stats requests with nothing changed
# (strace, when installed): the catalogue makes none per draft. The search indexer (src/search)
# scans the drafts folder every 2 s on its own, one newfstatat per draft and a few getdents64 per
# scan, and those land in the same count.
if command -v strace >/dev/null; then
  strace -f -qq -c -o "$work/strace.txt" -p "$server_pid" &
  strace_pid=$!
  sleep 1
  for _ in $(seq 20); do
    curl -sf -o /dev/null -H "$auth" -H 'Accept-Encoding: gzip' "$base/api/drafts"
    curl -sf -o /dev/null -H "$auth" "$base/api/stats"
  done
  sleep 0.5
  kill -INT "$strace_pid"; wait "$strace_pid" 2>/dev/null || true
  echo "file-system calls for 20 listings + 20 stats requests (nothing changed; search scans included):"
  awk '$NF ~ /^(openat|open|newfstatat|fstatat64|statx|stat|lstat|getdents64|inotify_add_watch)$/ {
         printf "  %-18s %s\n", $NF, $4 }' "$work/strace.txt"
fi

# 2. The listing against nginx, in alternation.
results=$(python3 "$root/bench/ideas/measure_latency.py" "$rounds" \
  "nginx=http://127.0.0.1:$nginx_port/drafts.json" "drafts=$base/api/drafts|$auth")
nginx_med=$(awk '$1 == "nginx" { print $2 }' <<<"$results")
drafts_med=$(awk '$1 == "drafts" { print $2 }' <<<"$results")
printf 'alternating, %s rounds: nginx median %.3f ms, /api/drafts median %.3f ms\n' \
  "$rounds" "$nginx_med" "$drafts_med"

# 3. /api/ping alone, then with four clients fetching the listing in a loop.
read -r _ ping_alone < <(wrk_latency -t1 -c4 -d"${seconds}s" "$base/api/ping")
wrk -t1 -c4 -d"$((seconds + 4))s" -H "$auth" -H 'Accept-Encoding: gzip' "$base/api/drafts" \
  > "$work/loaders.txt" &
loaders_pid=$!
sleep 1
read -r _ ping_loaded < <(wrk_latency -t1 -c4 -d"${seconds}s" "$base/api/ping")
wait "$loaders_pid" || true
loaders_pid=""
echo "listing fetches meanwhile: $(awk '/requests in/ { print $1 }' "$work/loaders.txt") ($(awk '/Requests\/sec/ { print $2 }' "$work/loaders.txt")/s)"
printf 'GET /api/ping p99 alone %.3f ms, with four listing clients %.3f ms\n' "$ping_alone" "$ping_loaded"
echo "load after: $(uptime)"

python3 - "$drafts_med" "$nginx_med" "$stats_med" "$ping_loaded" "$ping_alone" <<'PY'
import sys
drafts, nginx, stats, loaded, alone = (float(v) for v in sys.argv[1:])
checks = [
    ("/api/drafts median / nginx median", drafts / nginx, 0.3),
    ("/api/stats median (ms)", stats, 5.0),
    ("/api/ping p99 loaded / alone", loaded / alone, 3.0),
]
ok = True
for label, value, limit in checks:
    passed = value <= limit
    ok &= passed
    print(f"{label:36s} = {value:7.3f}  (goal <= {limit})  {'PASS' if passed else 'FAIL'}")
sys.exit(0 if ok else 1)
PY
