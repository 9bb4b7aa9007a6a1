#!/usr/bin/env bash
# Heap allocations per request on the hot path: zephrahold-server runs with a malloc counter
# preloaded (malloc_count.c, built here with cc), a client sends REQUESTS keep-alive requests on
# one connection after a warm-up, and the count before and after gives the allocations per
# request (malloc, calloc and realloc of the whole process, background work included).
# Usage: bench/spine/allocations.sh [requests]   (build first: scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/spine/common.sh
source "$root/bench/spine/common.sh"
requests=${1:-20000}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/malloc_count.so" "$root/bench/spine/malloc_count.c" -ldl
LD_PRELOAD="$work/malloc_count.so" "$root/build/bin/zephrahold-server" --app-dir "$work/app" \
  --port 0 --bind 127.0.0.1 >"$work/server.log" 2>"$work/server.err" &
pid=$!
for _ in $(seq 200); do grep -q 'running on port' "$work/server.log" && break; sleep 0.05; done
port=$(grep -o 'running on port [0-9]*' "$work/server.log" | awk '{print $4}')
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")

count() {  # the server's allocation count so far
  local before
  before=$(grep -c malloc_count "$work/server.err" || true)
  kill -USR2 "$pid"
  for _ in $(seq 100); do
    [ "$(grep -c malloc_count "$work/server.err" || true)" -gt "$before" ] && break
    sleep 0.01
  done
  grep malloc_count "$work/server.err" | tail -1 | awk '{print $2}'
}

# Sends n requests for path on one keep-alive connection, reading each answer whole.
client() { keepalive_client "$port" "$@"; }

measure() {  # label path token
  client "$2" 1000 "$3"   # warm-up: caches, buffers and the first connection's set-up
  # The same connection set-up is in both runs, so the difference is per request alone.
  local a b c
  a=$(count); client "$2" 1 "$3"; b=$(count); client "$2" "$((requests + 1))" "$3"; c=$(count)
  awk -v l="$1" -v one=$((b - a)) -v many=$((c - b)) -v n="$requests" 'BEGIN {
    printf "%-14s %.2f allocations per request (%d requests)\n", l, (many - one) / n, n }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "GET /api/ping" /api/ping ""
measure "GET /api/mode" /api/mode "$token"
