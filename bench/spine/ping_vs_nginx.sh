#!/usr/bin/env bash
# GET /api/ping (public) and GET /api/mode (a token route) with keep-alive over 64 connections,
# driven by wrk: zephrahold-server against nginx (one worker) answering the same bytes with the same
# headers, both measured in the same run, one after the other. Prints the load average before and
# after, since the machine may not be quiet.
# Usage: bench/spine/ping_vs_nginx.sh [seconds]   (build first: scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
server_bin="$root/build/bin/zephrahold-server"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# zephrahold-server
"$server_bin" --app-dir "$work/app" --port 0 --bind 127.0.0.1 >"$work/server.log" 2>&1 &
for _ in $(seq 100); do grep -q 'running on port' "$work/server.log" && break; sleep 0.05; done
zport=$(grep -o 'running on port [0-9]*' "$work/server.log" | awk '{print $4}')
body=$(curl -s "http://127.0.0.1:$zport/api/ping")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
auth="Authorization: Bearer $token"
mode_body=$(curl -s -H "$auth" "http://127.0.0.1:$zport/api/mode")
case "$mode_body" in *'"mode"'*) ;; *) echo "GET /api/mode failed: $mode_body"; exit 1 ;; esac

# nginx, one worker, same body and headers
nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location = /api/ping {
      default_type application/json;
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS" always;
      add_header Access-Control-Allow-Headers "Content-Type, Authorization" always;
      return 200 '$body';
    }
    location = /api/mode {
      default_type application/json;
      add_header Access-Control-Allow-Origin "*" always;
      add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS" always;
      add_header Access-Control-Allow-Headers "Content-Type, Authorization" always;
      return 200 '$mode_body';
    }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.3
[ "$(curl -s "http://127.0.0.1:$nport/api/ping")" = "$body" ] || { echo "nginx answers differently"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nport/api/mode")" = "$mode_body" ] || { echo "nginx answers /api/mode differently"; exit 1; }

run_wrk() {  # url [header]; prints "requests_per_second p99_ms"
  if [ -n "${2:-}" ]; then
    wrk -t2 -c64 -d"${seconds}s" --latency -H "$2" "$1" >"$work/wrk.txt"
  else
    wrk -t2 -c64 -d"${seconds}s" --latency "$1" >"$work/wrk.txt"
  fi
  grep -q 'Non-2xx' "$work/wrk.txt" && { echo "non-2xx answers from $1" >&2; exit 1; }
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.txt")
  case "$p99" in
    *us) p99=$(echo "${p99%us}" | awk '{print $1/1000}') ;;
    *ms) p99=${p99%ms} ;;
    *s) p99=$(echo "${p99%s}" | awk '{print $1*1000}') ;;
  esac
  echo "$rps $p99"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
wrk -t2 -c64 -d2s "http://127.0.0.1:$zport/api/ping" >/dev/null   # warm-up
wrk -t2 -c64 -d2s "http://127.0.0.1:$nport/api/ping" >/dev/null
read -r z_rps z_p99 < <(run_wrk "http://127.0.0.1:$zport/api/ping")
read -r n_rps n_p99 < <(run_wrk "http://127.0.0.1:$nport/api/ping")
read -r zm_rps zm_p99 < <(run_wrk "http://127.0.0.1:$zport/api/mode" "$auth")
read -r nm_rps nm_p99 < <(run_wrk "http://127.0.0.1:$nport/api/mode")
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-26s %12s %10s\n' "" "requests/s" "p99 ms"
printf '%-26s %12s %10s\n' "zephrahold-server ping" "$z_rps" "$z_p99"
printf '%-26s %12s %10s\n' "nginx (1 worker) ping" "$n_rps" "$n_p99"
printf '%-26s %12s %10s\n' "zephrahold-server mode" "$zm_rps" "$zm_p99"
printf '%-26s %12s %10s\n' "nginx (1 worker) mode" "$nm_rps" "$nm_p99"
awk -v zr="$z_rps" -v nr="$n_rps" -v zp="$z_p99" -v np="$n_p99" -v zm="$zm_rps" -v nm="$nm_rps" 'BEGIN {
  printf "ping ratio requests/s: %.2f (goal >= 0.95)\n", zr / nr
  printf "ping ratio p99:        %.2f (goal <= 1.20)\n", zp / np
  printf "mode ratio requests/s: %.2f (goal >= 0.90)\n", zm / nm
}'
