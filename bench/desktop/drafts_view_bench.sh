#!/usr/bin/env bash
# The drafts view with 10,000 drafts: writes the corpus (bench_ideas_corpus), starts a real
# zephrahold-server on it and runs bench_drafts_view under Xvfb.
# Usage: bench/desktop/drafts_view_bench.sh [BUILD_DIR] [COUNT] [ROUNDS]
set -euo pipefail
build=${1:-build}
count=${2:-10000}
rounds=${3:-7}
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$build/bin/bench_ideas_corpus" "$work/app" "$count" 10 >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/bin/zephrahold-server" --app-dir "$work/app" --port "$port" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
  curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && break
  sleep 0.1
done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1280x900x24" "$build/bin/bench_drafts_view" "http://127.0.0.1:$port" "$token" "$rounds"
