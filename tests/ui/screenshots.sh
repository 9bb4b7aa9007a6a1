#!/usr/bin/env bash
# Runs the real zephrahold under Xvfb in three themes and checks that each run saved its five
# screens: the mode selector, the server control screen, the pairing dialog, the tool manager and
# the developer log.
# Then client mode against a real zephrahold-server holding a few drafts and a failed job: the
# five client views in the wide and compact layouts, the draft editor and the quick-capture
# window, in three themes.
set -euo pipefail
program=$1
out=$2
server=${3:-}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Download hosts on a closed loopback port: the tool manager must not reach outside.
mkdir -p "$work/app"
cat >"$work/app/zephrahold_config.json" <<'JSON'
{"tools": {"github_url": "http://127.0.0.1:9/gh", "github_api_url": "http://127.0.0.1:9/api"}}
JSON
status=0
for theme in cyberpunk:dark nord:light high-contrast:highContrast; do
  name=${theme/:/-}
  rm -f "$out"/*-"$name".png
  XDG_CONFIG_HOME="$work/config" xvfb-run -a -s "-screen 0 1280x900x24" \
    "$program" --app-dir "$work/app" --port 0 --bind 127.0.0.1 --theme "$theme" \
    --screenshots "$out" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; status=1; continue; }
  for screen in mode-selector server-control pairing-pin tool-manager dev-log; do
    file="$out/$screen-$name.png"
    # A real picture, not an empty file: a PNG of the window is tens of kilobytes.
    if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -lt 5000 ]; then
      echo "missing or empty: $file"
      cat "$work/$name.log"
      status=1
    fi
  done
done
[ -n "$server" ] || exit $status

# A server on a free loopback port with something to show.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/server"
"$server" --app-dir "$work/server" --port "$port" --bind 127.0.0.1 >"$work/server.log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; wait $server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
base="http://127.0.0.1:$port"
for _ in $(seq 1 200); do
  curl -sf "$base/api/ping" >/dev/null && break
  sleep 0.1
done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/server/zephrahold_config.json")
call() { curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' "$@"; }
for title in "Solar kettle" "Garden robot" "Tidal clock" "Pocket loom"; do
  call -d "{\"title\": \"$title\", \"tags\": \"\"}" "$base/api/drafts/new" >/dev/null
done
call -d '{"url": "http://127.0.0.1:9/clip.mp4", "idea": "Solar kettle"}' "$base/api/media/ingest" >/dev/null
sleep 4  # the worker's next ticks fail the job, so the list shows a failed one
mkdir -p "$work/client-config/Zephrahold"
cat >"$work/client-config/Zephrahold/Zephrahold.conf" <<INI
[General]
serverUrl=$base
authToken=$token
autoUpdateEnabled=false
INI
for theme in cyberpunk:dark nord:light high-contrast:highContrast; do
  name=${theme/:/-}
  rm -f "$out"/client-*-"$name".png "$out"/quick-capture-"$name".png
  XDG_CONFIG_HOME="$work/client-config" HOME="$work" xvfb-run -a -s "-screen 0 1280x900x24" \
    "$program" --mode client --theme "$theme" --screenshots "$out" >"$work/client-$name.log" 2>&1 \
    || { cat "$work/client-$name.log"; status=1; continue; }
  for view in dashboard drafts capture jobs settings; do
    for layout in wide compact; do
      file="$out/client-$view-$layout-$name.png"
      if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -lt 5000 ]; then
        echo "missing or empty: $file"
        cat "$work/client-$name.log"
        status=1
      fi
    done
  done
  for file in "$out/client-editor-wide-$name.png" "$out/quick-capture-$name.png"; do
    if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -lt 5000 ]; then
      echo "missing or empty: $file"
      status=1
    fi
  done
done
exit $status
