#!/usr/bin/env bash
# Search over HTTP at scale, every goal in one run: writes a corpus (bench_search --write-corpus),
# starts a real server on it without an index and pings it every 5 ms over one kept-alive
# connection while it builds search.db (until the search route stops answering "indexing": true);
# then times the queries of every kind over HTTP, `grep -ril` over the same folder, the index size
# against the notes, and the server's CPU time while idle.
#
#   bench/search/http_bench.sh [BUILD_DIR]
#     env: DRAFTS=100000 VOCABULARY=8000 CJK=1 QUERIES=300 GREPS=10 IDLE=10
#
# VOCABULARY=25 makes every word occur in every note (the worst case for ranking).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
count=${DRAFTS:-100000}
vocabulary=${VOCABULARY:-8000}
queries=${QUERIES:-300}
greps=${GREPS:-10}
idle=${IDLE:-10}
cjk=()
[ "${CJK:-1}" = 1 ] && cjk=(--cjk)
work=$(mktemp -d /tmp/zephra-search-http.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
"$build/bin/bench_search" --write-corpus "$work/app" --drafts "$count" --vocabulary "$vocabulary" \
  --queries "$queries" --write-queries "$work/queries.tsv" "${cjk[@]}"
notes_bytes=$(du -sb "$work/app/DRAFTS" | cut -f1)
echo "corpus: $count drafts, $((notes_bytes / 1000000)) MB, $vocabulary words${cjk:+, a tenth in CJK}"
sync

"$build/bin/zephrahold-server" --app-dir "$work/app" --port 0 --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 400); do grep -q "running on port" "$work/server.log" && break; sleep 0.05; done
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$work/server.log")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")

python3 - "$port" "$token" "$work" "$server_pid" "$notes_bytes" "$greps" "$idle" <<'PY'
import http.client, json, os, subprocess, sys, time, urllib.parse

port, token, work, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
notes_bytes, greps, idle = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
auth = {"Authorization": "Bearer " + token}
ping = http.client.HTTPConnection("127.0.0.1", port)
client = http.client.HTTPConnection("127.0.0.1", port)

def get(conn, path, headers={}):
    start = time.perf_counter()
    conn.request("GET", path, headers=headers)
    body = conn.getresponse().read()
    return (time.perf_counter() - start) * 1000, body

def search(q):
    ms, body = get(client, "/api/search?limit=20&q=" + urllib.parse.quote(q), auth)
    return ms, json.loads(body)

def pick(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]

def stats(values):
    return (f"p50 {pick(values, 0.5):6.2f} ms  p99 {pick(values, 0.99):6.2f} ms  "
            f"max {max(values):6.2f} ms  ({len(values)} pings)")

def cpu_seconds():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

# The rebuild: pings every 5 ms on one connection while another thread searches every 100 ms
# until the answer no longer reports indexing.
import threading
done, partial = threading.Event(), [0]
def probe():
    while True:
        _, answer = search("idea")
        if not answer["indexing"]:
            break
        partial[0] += 1
        time.sleep(0.1)
    done.set()
start = time.perf_counter()
threading.Thread(target=probe, daemon=True).start()
during = []
while not done.is_set():
    during.append(get(ping, "/api/ping")[0])
    time.sleep(0.005)
rebuild = time.perf_counter() - start
print(f"rebuild seen by the client: {rebuild:.1f} s (goal < 60 s), {partial[0]} searches answered "
      f"\"indexing\": true meanwhile")
print(f"ping during rebuild: {stats(during)} (goal p99 < 20 ms)")
time.sleep(1)  # the write-ahead log emptied once the index has caught up

db = [os.path.join(d, f) for d, _, fs in os.walk(work + "/app") for f in fs
      if f.startswith("search.db")]
index_bytes = sum(os.path.getsize(f) for f in db)
print(f"index size: {index_bytes / 1e6:.1f} MB ({index_bytes / notes_bytes:.2f} x the notes, goal < 2)")

kinds = {}
for line in open(work + "/queries.tsv", encoding="utf-8"):
    kind, q, pattern = line.rstrip("\n").split("\t")
    kinds.setdefault(kind, []).append((q, pattern))
print(f"\n{'query':<10} {'p50 ms':>8} {'p99 ms':>8} {'hits p50':>9} {'grep p50':>9} {'x grep':>7}")
ok = rebuild < 60 and pick(during, 0.99) < 20 and index_bytes < 2 * notes_bytes
worst = []
for kind, items in kinds.items():
    times, hits = [], []
    for q, _ in items:
        ms, answer = search(q)
        times.append(ms)
        hits.append(answer["total"])
    grep_times = []
    for _, pattern in items[:greps]:
        t = time.perf_counter()
        subprocess.run(["grep", "-ril", "--", pattern, work + "/app/DRAFTS"],
                       stdout=subprocess.DEVNULL)
        grep_times.append((time.perf_counter() - t) * 1000)
    p50, p99, g50 = pick(times, 0.5), pick(times, 0.99), pick(grep_times, 0.5)
    print(f"{kind:<10} {p50:8.2f} {p99:8.2f} {pick(hits, 0.5):9d} {g50:9.1f} {g50 / p50:7.0f}")
    slowest = max(range(len(times)), key=lambda i: times[i])
    worst.append(f"  {kind:<10} {items[slowest][0]} ({hits[slowest]} matches, {times[slowest]:.2f} ms)")
    ok = ok and p99 < 10 and g50 / p50 >= 50
print("\nslowest query of each kind:")
print("\n".join(worst))

before = cpu_seconds()
time.sleep(idle)
used = cpu_seconds() - before
print(f"\nserver CPU while idle: {used * 1000 / idle:.1f} ms per second over {idle} s")
print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")
print(f"goals (rebuild < 60 s, ping p99 < 20 ms, index < 2 x, every p99 < 10 ms, every p50 >= 50 x grep): "
      f"{'met' if ok else 'MISSED'}")
PY
