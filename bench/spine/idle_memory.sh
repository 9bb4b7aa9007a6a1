#!/usr/bin/env bash
# Resident memory of an idle zephrahold-server 2 s after start and one request (goal: under 8 MiB),
# with what it is made of: anonymous pages (heap, stacks, caches) against pages of mapped files
# (the program's and the libraries' code), the largest mappings and the number of threads.
# Usage: bench/spine/idle_memory.sh   (build first: scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
"$root/build/bin/zephrahold-server" --app-dir "$work/app" --port 0 --bind 127.0.0.1 >"$work/log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q 'running on port' "$work/log" && break; sleep 0.05; done
port=$(grep -o 'running on port [0-9]*' "$work/log" | awk '{print $4}')
curl -s "http://127.0.0.1:$port/api/ping" >/dev/null
sleep 2
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
awk -v kb="$rss_kb" 'BEGIN { printf "idle resident memory: %.1f MiB (goal < 8 MiB)\n", kb / 1024 }'
awk '/^(RssAnon|RssFile|Threads)/ {printf "  %s %s %s\n", $1, $2, $3}' "/proc/$pid/status"
echo "  largest mappings (KiB resident, by file):"
awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "") ? "[anonymous]" : $6}
     /^Rss:/ {rss[name] += $2}
     END {for (n in rss) if (rss[n] >= 64) printf "    %6d  %s\n", rss[n], n}' "/proc/$pid/smaps" |
  sort -rn | head -16
