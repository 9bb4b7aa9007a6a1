#!/usr/bin/env bash
# Import of 10,000 Markdown notes with front matter through POST /api/import/notes on a real
# server, while /api/ping is asked every 5 ms over its own kept-alive connection; then the same
# import in process (no HTTP). Prints the load before and after, since the machine may be busy.
#
#   bench/import/import_bench.sh [BUILD_DIR]        (env: NOTES=10000, CONFIG_JSON='{...}' written
#                                                    as the server's configuration, e.g. to turn
#                                                    the history or the search index off)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
count=${NOTES:-10000}
work=$(mktemp -d /tmp/zephra-import-bench.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
"$build/bin/bench_import" --write-zip "$work/notes.zip" --notes "$count"

mkdir -p "$work/app"
if [ -n "${CONFIG_JSON:-}" ]; then printf '%s\n' "$CONFIG_JSON" > "$work/app/zephrahold_config.json"; fi
"$build/bin/zephrahold-server" --app-dir "$work/app" --port 0 --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q "running on port" "$work/server.log" && break; sleep 0.05; done
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$work/server.log")
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")

python3 - "$port" "$token" "$work/notes.zip" "$count" <<'PY'
import http.client, json, sys, threading, time

port, token, zip_path, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(zip_path, "rb").read()
boundary = "----zephraBenchBoundary"
body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\nauto\r\n"
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"notes.zip\"\r\n"
        f"Content-Type: application/zip\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()

pings, done = [], threading.Event()
def pinger():
    conn = http.client.HTTPConnection("127.0.0.1", port)
    while not done.is_set():
        start = time.perf_counter()
        conn.request("GET", "/api/ping")
        conn.getresponse().read()
        pings.append((time.perf_counter() - start) * 1000)
        time.sleep(0.005)

def stats(values):
    values = sorted(values)
    pick = lambda p: values[min(len(values) - 1, int(p * len(values)))]
    return f"p50 {pick(0.5):6.2f} ms  p99 {pick(0.99):6.2f} ms  max {values[-1]:6.2f} ms  ({len(values)} pings)"

t = threading.Thread(target=pinger)
t.start()
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
start = time.perf_counter()
conn.request("POST", "/api/import/notes", body=body, headers={
    "Authorization": "Bearer " + token,
    "Content-Type": "multipart/form-data; boundary=" + boundary})
answer = conn.getresponse()
payload = json.loads(answer.read())
elapsed = time.perf_counter() - start
done.set()
t.join()
if answer.status != 200 or payload["imported"] != count:
    sys.exit(f"import failed: {answer.status} {str(payload)[:300]}")
print(f"route: {payload['imported']} notes imported in {elapsed:.2f} s (upload included): "
      f"{count / elapsed:.0f} notes/s (goal >= 1000)")
print(f"ping during the import: {stats(pings)}")
PY
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""
"$build/bin/bench_import" --in-process --notes "$count"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
