#!/usr/bin/env bash
# Runs the media benchmarks on loopback: uploads and 1 MiB byte ranges against zephrahold-server
# and nginx in the same run, the event stream with many clients, and the kernel's floor under
# its fan-out (one small send per loopback socket). See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${BUILD_DIR:-build}/bin"
work=$(mktemp -d "${TMPDIR:-/tmp}/zephra-media-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  for p in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  return 1
}

# The server, in a fresh application directory.
mkdir -p "$work/app"
"$bin/zephrahold-server" --app-dir "$work/app" --port 0 --bind 127.0.0.1 >"$work/server.log" 2>&1 &
zpid=$!
pids+=("$zpid")
for _ in $(seq 100); do grep -q "running on port" "$work/server.log" && break; sleep 0.1; done
zport=$(grep -o "running on port [0-9]*" "$work/server.log" | grep -o "[0-9]*$")
token=$(sed -n 's/.*"auth_token": "\([^"]*\)".*/\1/p' "$work/app/zephrahold_config.json")

# nginx: one worker, bodies kept in files, the same media folder served with sendfile.
mkdir -p "$work/nginx/body" "$work/nginx/tmp"
nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
worker_processes 1;
master_process off;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nport;
    location = /upload {
      client_body_in_file_only clean;
      client_max_body_size 600m;
      echo_read_request_body;
      echo ok;
    }
    location /media/ { alias $work/app/MEDIA/; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/error.log" &
pids+=("$!")
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$nport") 2>/dev/null && break; sleep 0.1; done

only="${ONLY:-upload ranges events floor}"

if [[ " $only " == *" upload "* ]]; then
echo "== upload (zephrahold-server pid $zpid, port $zport; nginx port $nport)"
"$bin/media_upload_bench" --zephra-port "$zport" --nginx-port "$nport" --zephra-pid "$zpid" \
  --token "$token" --media-dir "$work/app/MEDIA" --mib "${UPLOAD_MIB:-400}" --rounds "${ROUNDS:-3}"
fi

if [[ " $only " == *" ranges "* ]]; then
echo "== byte ranges"
mkdir -p "$work/app/MEDIA/IDEA/original"
head -c $((${RANGE_FILE_MIB:-256} << 20)) /dev/urandom >"$work/app/MEDIA/IDEA/original/big.bin"
"$bin/media_range_bench" --zephra-port "$zport" --nginx-port "$nport" --token "$token" \
  --path /media/IDEA/original/big.bin --file "$work/app/MEDIA/IDEA/original/big.bin" \
  --connections "${RANGE_CONNECTIONS:-4}" --seconds "${RANGE_SECONDS:-5}" --rounds "${ROUNDS:-3}"
fi

if [[ " $only " == *" events "* ]]; then
echo "== event stream (a fresh server, so its memory starts clean)"
kill "$zpid"
wait "$zpid" 2>/dev/null || true
mkdir -p "$work/app2"
# Room for every stream: the server's default limits are sized for people, not for this test.
clients="${EVENT_CLIENTS:-2000}"
printf '{"http": {"max_connections": %d, "max_event_streams": %d}}\n' $((clients + 200)) \
  $((clients + 100)) >"$work/app2/zephrahold_config.json"
"$bin/zephrahold-server" --app-dir "$work/app2" --port 0 --bind 127.0.0.1 >"$work/server2.log" 2>&1 &
zpid=$!
pids+=("$zpid")
for _ in $(seq 100); do grep -q "running on port" "$work/server2.log" && break; sleep 0.1; done
zport=$(grep -o "running on port [0-9]*" "$work/server2.log" | grep -o "[0-9]*$")
token=$(sed -n 's/.*"auth_token": "\([^"]*\)".*/\1/p' "$work/app2/zephrahold_config.json")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/media_events_bench" --port "$zport" --pid "$zpid" --token "$token" \
  --clients "$clients" --events "${EVENTS:-20}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if [[ " $only " == *" floor "* ]]; then
echo "== the floor under the fan-out: one ~150-byte send per loopback socket, no server"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/media_send_floor" --connections "${EVENT_CLIENTS:-2000}" --rounds "${FLOOR_ROUNDS:-10}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
