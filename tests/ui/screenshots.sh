#!/usr/bin/env bash
# Runs the real zephrahold under Xvfb in three themes and checks that each run saved its four
# screens: the mode selector, the server control screen, the tool manager and the developer log.
set -euo pipefail
program=$1
out=$2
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
  for screen in mode-selector server-control tool-manager dev-log; do
    file="$out/$screen-$name.png"
    # A real picture, not an empty file: a PNG of the window is tens of kilobytes.
    if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -lt 5000 ]; then
      echo "missing or empty: $file"
      cat "$work/$name.log"
      status=1
    fi
  done
done
exit $status
