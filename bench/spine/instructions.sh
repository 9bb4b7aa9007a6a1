#!/usr/bin/env bash
# User-space instructions per request on the hot path, counted by callgrind (needs valgrind): the
# count does not depend on the machine's load, so two builds can be compared on a busy machine.
# zephrahold-server runs under callgrind; after a warm-up the counters are zeroed, REQUESTS
# keep-alive requests are sent on one connection, and the dump's total divided by REQUESTS is the
# figure (the loop, the parser, routing, the access check, the handler and the write, system calls
# excluded). nginx (one worker, the same answers, also under callgrind) is counted the same way
# for reference. The kernel's share of a request is not counted.
# Usage: bench/spine/instructions.sh [requests]   (build first: scripts/build)
#        SERVER_BIN=path/to/zephrahold-server to count another build
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/spine/common.sh
source "$root/bench/spine/common.sh"
requests=${1:-5000}
server_bin=${SERVER_BIN:-"$root/build/bin/zephrahold-server"}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Instructions per request of the process under callgrind with pid, for path.
count() {  # label pid port path token
  local label=$1 pid=$2 port=$3 path=$4 token=$5 out
  keepalive_client "$port" "$path" 500 "$token"
  callgrind_control -z "$pid" >/dev/null 2>&1
  keepalive_client "$port" "$path" "$requests" "$token"
  rm -f "$work"/cg.out.*
  callgrind_control -d "$pid" >/dev/null 2>&1
  for _ in $(seq 100); do
    out=$(ls "$work"/cg.out.* 2>/dev/null | head -1 || true)
    [ -n "$out" ] && grep -q '^totals:' "$out" 2>/dev/null && break
    sleep 0.1
  done
  awk -v l="$label" -v n="$requests" '/^totals:/ { printf "%-32s %8.0f instructions per request\n", l, $2 / n }' "$out"
}

# zephrahold-server
port=$(free_port)
valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$server_bin" --app-dir "$work/app" \
  --port "$port" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
zpid=$!
pids+=("$zpid")
for _ in $(seq 600); do grep -q 'running on port' "$work/server.log" && break; sleep 0.1; done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
ping_body=$(curl -s "http://127.0.0.1:$port/api/ping")
mode_body=$(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/mode")
count "zephrahold-server GET /api/ping" "$zpid" "$port" /api/ping ""
count "zephrahold-server GET /api/mode" "$zpid" "$port" /api/mode "$token"
kill "$zpid"; wait "$zpid" 2>/dev/null || true

# nginx, one worker in the foreground process, the same answers
nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
master_process off;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
$(nginx_answers_block "$nport" "$ping_body" "$mode_body" "$work/nginx")
CONF
valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" nginx -c "$work/nginx.conf" -p "$work" \
  >"$work/nginx.log" 2>&1 &
npid=$!
pids+=("$npid")
for _ in $(seq 300); do (exec 3<>"/dev/tcp/127.0.0.1/$nport") 2>/dev/null && break; sleep 0.1; done
count "nginx GET /api/ping" "$npid" "$nport" /api/ping ""
count "nginx GET /api/mode" "$npid" "$nport" /api/mode "$token"
