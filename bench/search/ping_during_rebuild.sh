#!/usr/bin/env bash
# The server keeps answering while it builds search.db for 10,000 drafts: starts a real server on
# a data folder without an index, pings it over one kept-alive connection every 5 ms until the
# search route stops reporting "indexing", then pings an idle server as the reference.
#
#   bench/search/ping_during_rebuild.sh [BUILD_DIR]        (env: DRAFTS=10000)
#
# Prints the rebuild time and the ping latencies (p50, p99, max) during and after the rebuild.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
count=${DRAFTS:-10000}
work=$(mktemp -d /tmp/zephra-search-bench.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/bench_search" --write-corpus "$work/app" --drafts "$count"
echo "corpus: $count drafts, $(du -sh "$work/app/DRAFTS" | cut -f1)"

"$build/bin/zephrahold-server" --app-dir "$work/app" --port 0 --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q "running on port" "$work/server.log" && break; sleep 0.05; done
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$work/server.log")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")

python3 - "$port" "$token" <<'PY'
import http.client, json, sys, time

port, token = int(sys.argv[1]), sys.argv[2]
ping = http.client.HTTPConnection("127.0.0.1", port)
probe = http.client.HTTPConnection("127.0.0.1", port)

def get(conn, path, headers={}):
    start = time.perf_counter()
    conn.request("GET", path, headers=headers)
    body = conn.getresponse().read()
    return (time.perf_counter() - start) * 1000, body

def indexing():
    _, body = get(probe, "/api/search?q=idea&limit=1", {"Authorization": "Bearer " + token})
    return json.loads(body)["indexing"]

def stats(values):
    values = sorted(values)
    pick = lambda p: values[min(len(values) - 1, int(p * len(values)))]
    return f"p50 {pick(0.5):6.2f} ms  p99 {pick(0.99):6.2f} ms  max {values[-1]:6.2f} ms  ({len(values)} pings)"

start = time.perf_counter()
during, last_probe = [], 0.0
while True:
    during.append(get(ping, "/api/ping")[0])
    now = time.perf_counter()
    if now - last_probe > 0.1:
        last_probe = now
        if not indexing():
            break
    time.sleep(0.005)
rebuild = time.perf_counter() - start
after = []
for _ in range(400):
    after.append(get(ping, "/api/ping")[0])
    time.sleep(0.005)
print(f"rebuild seen by the client: {rebuild:.2f} s (from the banner until the index is current)")
print(f"ping during rebuild: {stats(during)}")
print(f"ping on the idle server: {stats(after)}")
PY
