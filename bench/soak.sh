#!/usr/bin/env bash
# Soak: a mixed load (reads, draft saves, uploads and deletions, event-stream clients, job
# retries) at about half the measured capacity for the given minutes. Prints, per slice, the
# requests per second, p99, errors and the server's resident memory; at the end the total errors
# and the memory drift between the first and the last slice.
# Usage: bench/soak.sh [minutes]   (build first: scripts/build; needs wrk, curl, python3)
#   SLICE_SECONDS (default 60) sets the length of one slice; CONNECTIONS (default 32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-30}
slice=${SLICE_SECONDS:-60}
connections=${CONNECTIONS:-32}
server_bin="$root/build/bin/zephrahold-server"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$server_bin" --app-dir "$work/app" --port 0 --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q 'running on port' "$work/server.log" && break; sleep 0.05; done
port=$(grep -o 'running on port [0-9]*' "$work/server.log" | awk '{print $4}')
base="http://127.0.0.1:$port"
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
export SOAK_TOKEN=$token
auth=(-H "Authorization: Bearer $token")

# Data to read: 200 drafts, one media file, one failed job to retry.
for i in $(seq 200); do
  curl -sf "${auth[@]}" -H 'Content-Type: application/json' \
    -d "{\"filename\": \"SEED_$i.md\", \"content\": \"# Seed $i\\n**Status:** Draft\\n\"}" \
    "$base/api/drafts/save" >/dev/null
done
mkdir -p "$work/app/MEDIA/Soak/original"
head -c 65536 /dev/urandom >"$work/app/MEDIA/Soak/original/clip.bin"
job=$(curl -sf "${auth[@]}" -H 'Content-Type: application/json' \
  -d '{"url": "http://127.0.0.1:9/none", "idea": "SoakJobs"}' "$base/api/media/ingest" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["job_id"])')
for _ in $(seq 100); do
  curl -sf "${auth[@]}" "$base/api/jobs/$job" | grep -q '"status":"failed"' && break
  sleep 0.2
done

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$server_pid/status"; }
to_ms() {  # wrk's latency text (e.g. 812.00us, 3.2ms, 1.01s) in milliseconds
  case "$1" in
    *us) echo "${1%us}" | awk '{printf "%.2f", $1/1000}' ;;
    *ms) echo "${1%ms}" ;;
    *s) echo "${1%s}" | awk '{printf "%.2f", $1*1000}' ;;
    *) echo "$1" ;;
  esac
}
errors_of() {  # non-2xx/3xx answers plus socket errors in a wrk report
  awk '/Non-2xx/ {e+=$NF} /Socket errors/ {gsub(",", ""); e+=$4+$6+$8+$10} END {print e+0}' "$1"
}

# Capacity: the same mix at full speed.
SOAK_DELAY_MS=0 wrk -t2 -c"$connections" -d10s -s "$root/bench/soak/mix.lua" "$base" >"$work/cap.txt"
capacity=$(awk '/Requests\/sec/ {print $2}' "$work/cap.txt")
delay=$(awk -v c="$capacity" -v n="$connections" 'BEGIN {d = 1000 * n / (c / 2); printf "%d", d}')
echo "capacity: $capacity requests/s with $connections connections; soak at about half (pause ${delay} ms per request per connection)"

# Event-stream clients for the whole run, and a job retry every 5 seconds.
for i in 1 2 3 4; do
  curl -sN "${auth[@]}" "$base/api/events" >"$work/events_$i.txt" 2>/dev/null &
done
(
  while true; do
    curl -s "${auth[@]}" -X POST "$base/api/jobs/$job/retry" >>"$work/retries.txt" || echo fail >>"$work/retries.txt"
    echo >>"$work/retries.txt"
    sleep 5
  done
) &
retry_pid=$!

slices=$(( (minutes * 60 + slice - 1) / slice ))
total_errors=0
first_rss=""
printf '%-6s %12s %10s %8s %10s\n' slice requests/s p99_ms errors rss_kib
for s in $(seq "$slices"); do
  SOAK_DELAY_MS=$delay wrk -t2 -c"$connections" -d"${slice}s" --latency \
    -s "$root/bench/soak/mix.lua" "$base" >"$work/slice.txt"
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/slice.txt")
  p99=$(to_ms "$(awk '$1=="99%" {print $2}' "$work/slice.txt")")
  errors=$(errors_of "$work/slice.txt")
  rss=$(rss_kib)
  [ -z "$first_rss" ] && first_rss=$rss
  total_errors=$((total_errors + errors))
  printf '%-6s %12s %10s %8s %10s\n' "$s" "$rps" "$p99" "$errors" "$rss"
  # What the errors were: wrk's socket error counts (connect, read, write, timeout) and
  # non-2xx/3xx answers.
  if [ "$errors" -gt 0 ]; then
    grep -E 'Socket errors|Non-2xx' "$work/slice.txt" | sed 's/^/         /'
  fi
done
kill "$retry_pid" 2>/dev/null || true

retry_fail=$(grep -c '^fail$' "$work/retries.txt" || true)
retry_ok=$(grep -c '"status":"retried"' "$work/retries.txt" || true)
last_rss=$(rss_kib)
drift=$(awk -v a="$first_rss" -v b="$last_rss" 'BEGIN {printf "%.1f", (b - a) * 100 / a}')
echo "errors: $total_errors (goal 0); job retries: $retry_ok answered, $retry_fail failed"
echo "event streams still open at the end: $(pgrep -fc "curl -sN .*$base/api/events" || true) of 4"
echo "resident memory: first slice $first_rss KiB, end $last_rss KiB, drift $drift % (goal < 5 %)"
[ "$total_errors" -eq 0 ] && [ "$retry_fail" -eq 0 ]
