#!/usr/bin/env bash
# GET /api/ping (public) and GET /api/mode (a token route) with keep-alive over 64 connections,
# driven by wrk: zephrahold-server against nginx (one worker) answering the same bytes with the same
# headers, both measured in the same run, one after the other. Prints the load average before and
# after, since the machine may not be quiet.
# Usage: [ROUNDS=3] bench/spine/ping_vs_nginx.sh [seconds]   (build first: scripts/build)
# Each round measures the four targets one after the other for [seconds] each; the figures are the
# medians over the rounds. Besides wrk's requests/s and p99, the CPU time each server used per
# request (user + system, from /proc/<pid>/stat) is printed: on a busy machine it is the fairer
# comparison.
# PIN=1 (on a machine with 4 or more cores) runs every server on one and the same core and wrk on
# two others, so both sides of each ratio get the same core and the scheduler's placement (a
# server sharing a core with a wrk thread in one round and not in the next) leaves the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/spine/common.sh
source "$root/bench/spine/common.sh"
server_pin=() client_pin=()
if [ "${PIN:-0}" = 1 ] && [ "$(nproc)" -ge 4 ]; then
  last=$(($(nproc) - 1))
  server_pin=(taskset -c "$last")
  client_pin=(taskset -c "$((last - 2)),$((last - 1))")
fi
seconds=${1:-10}
rounds=${ROUNDS:-3}
server_bin=${SERVER_BIN:-"$root/build/bin/zephrahold-server"}  # SERVER_BIN: another build to compare
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# zephrahold-server
"${server_pin[@]}" "$server_bin" --app-dir "$work/app" --port 0 --bind 127.0.0.1 >"$work/server.log" 2>&1 &
zpid=$!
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
$(nginx_answers_block "$nport" "$body" "$mode_body" "$work/nginx")
CONF
"${server_pin[@]}" nginx -c "$work/nginx.conf" -p "$work"
sleep 0.3
[ "$(curl -s "http://127.0.0.1:$nport/api/ping")" = "$body" ] || { echo "nginx answers differently"; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nport/api/mode")" = "$mode_body" ] || { echo "nginx answers /api/mode differently"; exit 1; }

nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -1)

# A bare Beast coroutine server with the same answers (built with the benchmarks): what the HTTP
# stack under zephrahold-server costs here. Skipped when it was not built.
bare_bin=${BARE_BIN:-"$root/build/bin/bench_bare_beast_ping"}
bpid=""
if [ -x "$bare_bin" ]; then
  bport=$(free_port)
  "${server_pin[@]}" "$bare_bin" "$bport" "$body" "$mode_body" >"$work/bare.log" 2>&1 &
  bpid=$!
  for _ in $(seq 100); do grep -q listening "$work/bare.log" && break; sleep 0.05; done
  [ "$(curl -s "http://127.0.0.1:$bport/api/ping")" = "$body" ] || { echo "the bare server answers differently"; exit 1; }
fi
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

run_wrk() {  # pid url [header]; prints "requests_per_second p99_ms cpu_us_per_request"
  local pid=$1 url=$2 before after
  before=$(cpu_ticks "$pid")
  if [ -n "${3:-}" ]; then
    "${client_pin[@]}" wrk -t2 -c64 -d"${seconds}s" --latency -H "$3" "$url" >"$work/wrk.txt"
  else
    "${client_pin[@]}" wrk -t2 -c64 -d"${seconds}s" --latency "$url" >"$work/wrk.txt"
  fi
  after=$(cpu_ticks "$pid")
  grep -q 'Non-2xx' "$work/wrk.txt" && { echo "non-2xx answers from $url" >&2; exit 1; }
  local rps p99 total
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  total=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk.txt")
  case "$p99" in
    *us) p99=$(echo "${p99%us}" | awk '{print $1/1000}') ;;
    *ms) p99=${p99%ms} ;;
    *s) p99=$(echo "${p99%s}" | awk '{print $1*1000}') ;;
  esac
  awk -v r="$rps" -v p="$p99" -v t="$((after - before))" -v hz="$ticks" -v n="$total" \
    'BEGIN { printf "%s %s %.2f\n", r, p, t / hz * 1e6 / n }'
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)${server_pin:+; servers on CPU ${server_pin[2]}, wrk on ${client_pin[2]}}"
wrk -t2 -c64 -d2s "http://127.0.0.1:$zport/api/ping" >/dev/null   # warm-up
wrk -t2 -c64 -d2s "http://127.0.0.1:$nport/api/ping" >/dev/null
[ -n "$bpid" ] && wrk -t2 -c64 -d2s "http://127.0.0.1:$bport/api/ping" >/dev/null
# Rounds alternate between the two servers, so a load that changes weighs on both alike.
: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
  echo "round $round zp $(run_wrk "$zpid" "http://127.0.0.1:$zport/api/ping")" >>"$work/rounds.txt"
  echo "round $round np $(run_wrk "$nginx_worker" "http://127.0.0.1:$nport/api/ping")" >>"$work/rounds.txt"
  echo "round $round zm $(run_wrk "$zpid" "http://127.0.0.1:$zport/api/mode" "$auth")" >>"$work/rounds.txt"
  echo "round $round nm $(run_wrk "$nginx_worker" "http://127.0.0.1:$nport/api/mode")" >>"$work/rounds.txt"
  if [ -n "$bpid" ]; then
    echo "round $round bp $(run_wrk "$bpid" "http://127.0.0.1:$bport/api/ping")" >>"$work/rounds.txt"
  fi
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "per round (requests/s, p99 ms, server CPU us per request; zp/np: ping, zm/nm: mode, bp: bare ping):"
cat "$work/rounds.txt"

col() { awk -v k="$1" -v c="$2" '$3 == k {print $c}' "$work/rounds.txt" | median; }
printf '%-26s %12s %10s %14s\n' "medians" "requests/s" "p99 ms" "CPU us/request"
keys="zp np zm nm"
[ -n "$bpid" ] && keys="$keys bp"
for k in $keys; do
  case $k in
    zp) label="zephrahold-server ping" ;; np) label="nginx (1 worker) ping" ;;
    zm) label="zephrahold-server mode" ;; nm) label="nginx (1 worker) mode" ;;
    bp) label="bare Beast ping" ;;
  esac
  printf '%-26s %12s %10s %14s\n' "$label" "$(col $k 4)" "$(col $k 5)" "$(col $k 6)"
done
awk -v zr="$(col zp 4)" -v nr="$(col np 4)" -v zp="$(col zp 5)" -v np="$(col np 5)" \
  -v zm="$(col zm 4)" -v nm="$(col nm 4)" -v zc="$(col zp 6)" -v nc="$(col np 6)" \
  -v zmc="$(col zm 6)" -v nmc="$(col nm 6)" 'BEGIN {
  printf "ping ratio requests/s: %.2f (goal >= 0.95)\n", zr / nr
  printf "ping ratio p99:        %.2f (goal <= 1.20)\n", zp / np
  printf "mode ratio requests/s: %.2f (goal >= 0.90)\n", zm / nm
  printf "CPU per request, nginx / zephrahold: ping %.2f, mode %.2f (the same goals in CPU time)\n", nc / zc, nmc / zmc
}'
if [ -n "$bpid" ]; then
  awk -v br="$(col bp 4)" -v nr="$(col np 4)" -v zr="$(col zp 4)" 'BEGIN {
    printf "bare Beast ping / nginx: %.2f; zephrahold-server ping / bare Beast: %.2f\n", br / nr, zr / br
  }'
fi
