#!/usr/bin/env bash
# The catalogue at scale: one server on COUNT drafts of about 2 KB (bench/ideas' corpus, a tenth
# with media folders), all in one run:
#   1. `cat` of every draft file (the reference), then the first GET /api/drafts after start
#      (whole listing, gzip not asked) while /api/ping is asked every 5 ms on another
#      connection: listing time / cat time (goal <= 2), ping p99 (< 20 ms) and max (< 100 ms);
#   2. later listings with nothing changed: median / cat time (goal <= 0.1);
#   3. a page of 100 without content (sort=newest&limit=100&offset=N&fields=-content): p99 over
#      wrk, 1 connection (goal < 5 ms);
#   4. resident memory after the listing, /api/stats and the pages (goal: at 10,000 <= 64 MiB;
#      at 100,000 <= 1.2 x the 10,000 figure + 100 MiB: run both and compare).
#
#   bench/listing/scale_bench.sh [BUILD_DIR]        (env: DRAFTS=100000, WRK_SECONDS=5)
#
# Prints the load average before and after: the machine is shared, so rerun the ratios when quiet.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${WRK_SECONDS:-5}
count=${DRAFTS:-100000}

work=$(mktemp -d /tmp/zephra-scale-bench.XXXXXX)
server_pid=""
pinger_pid=""
cleanup() {
  for pid in "$pinger_pid" "$server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(uptime)"
echo "corpus: $count drafts"
"$build/bin/bench_ideas_corpus" "$work/app" "$count" 10
echo "corpus size: $(du -sh "$work/app/DRAFTS" | cut -f1)"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/bin/zephrahold-server" --app-dir "$work/app" --port "$port" --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "running on port" "$work/server.log" && break; sleep 0.1; done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
base="http://127.0.0.1:$port"
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
echo "idle resident memory: $(rss) MiB"

# The reference: cat of the same files (page cache warm for both: the corpus was just written).
cat_s=$( { /usr/bin/time -f %e sh -c "find '$work/app/DRAFTS' -name '*.md' -print0 | xargs -0 cat > /dev/null"; } 2>&1 )

# /api/ping every 5 ms on its own connection while the first listing is made and sent.
python3 - "$base" > "$work/ping.txt" <<'PY' &
import http.client, sys, time
host = sys.argv[1].split("//")[1]
c = http.client.HTTPConnection(host)
lat = []
end = time.time() + 600
while time.time() < end:
    t = time.perf_counter()
    c.request("GET", "/api/ping")
    c.getresponse().read()
    lat.append((time.perf_counter() - t) * 1000)
    time.sleep(0.005)
    if len(lat) % 50 == 0:
        print(" ".join(f"{x:.3f}" for x in lat[-50:]), flush=True)
PY
pinger_pid=$!
sleep 0.5
first_s=$(curl -s -o "$work/listing.json" -w '%{time_total}' -H "Authorization: Bearer $token" "$base/api/drafts")
sleep 0.3
kill "$pinger_pid" 2>/dev/null; wait "$pinger_pid" 2>/dev/null || true
pinger_pid=""
echo "listing: $(stat -c %s "$work/listing.json") bytes; resident after the first listing: $(rss) MiB"

later=()
for _ in 1 2 3 4 5; do
  later+=("$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $token" "$base/api/drafts")")
done
curl -sf -o /dev/null -H "Authorization: Bearer $token" "$base/api/stats"
page_p99=$(wrk -t1 -c1 -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
  "$base/api/drafts?sort=newest&limit=100&offset=5000&fields=-content" | awk '
    function ms(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
      if (v ~ /s$/) { sub(/s$/, "", v); return v * 1000 }
      return v
    }
    $1 == "99%" { printf "%.3f", ms($2) }')
echo "resident after listing, stats and pages: $(rss) MiB"

# The same page once the server is idle again (the search index is built at start, on the loop,
# and its steps weigh on every latency measured above).
cpu() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
for _ in $(seq 240); do
  a=$(cpu); sleep 1; b=$(cpu)
  [ $((b - a)) -le 3 ] && break
done
echo "server idle again (search index built): resident $(rss) MiB"
page_idle_p99=$(wrk -t1 -c1 -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
  "$base/api/drafts?sort=newest&limit=100&offset=5000&fields=-content" | awk '
    function ms(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
      if (v ~ /s$/) { sub(/s$/, "", v); return v * 1000 }
      return v
    }
    $1 == "99%" { printf "%.3f", ms($2) }')
echo "page of 100 without content on the idle server, p99: $page_idle_p99 ms"
echo "load after: $(uptime)"

python3 - "$cat_s" "$first_s" "$page_p99" "$work/ping.txt" "${later[@]}" <<'PY'
import statistics, sys
cat_s, first_s, page_p99, ping_file = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
later = sorted(float(x) for x in sys.argv[5:])
pings = sorted(float(x) for line in open(ping_file) for x in line.split())
p99 = pings[int(len(pings) * 0.99) - 1] if pings else float("nan")
worst = pings[-1] if pings else float("nan")
checks = [
    ("first listing / cat", first_s / cat_s, 2.0),
    ("later listing (median) / cat", statistics.median(later) / cat_s, 0.1),
    ("page of 100 without content, p99 ms", page_p99, 5.0),
    ("/api/ping p99 ms during the first listing", p99, 20.0),
    ("/api/ping max ms during the first listing", worst, 100.0),
]
print(f"cat {cat_s:.3f} s, first listing {first_s:.3f} s, later {statistics.median(later):.3f} s, "
      f"{len(pings)} pings")
ok = True
for name, value, limit in checks:
    good = value <= limit
    ok &= good
    print(f"{name:45s} {value:9.3f}  (limit {limit})  {'PASS' if good else 'FAIL'}")
sys.exit(0 if ok else 1)
PY
