#!/usr/bin/env bash
# Drafts listing at scale: GET /api/drafts on 10,000 drafts of about 2 KB (a tenth with media
# folders) against nginx serving the same JSON as a static file, both with gzip, in the same run;
# then GET /api/stats against the listing.
#
#   bench/ideas/listing_bench.sh [BUILD_DIR] [ROUNDS]      (env: DRAFTS=10000, WRK_SECONDS=5)
#
# Prints wrk's median for each target alone, then the medians of ROUNDS requests made to the three
# targets in alternation and the two ratios with their limits (listing <= 2 x nginx, stats <= 0.25
# x listing); exits 1 when a limit is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-40}
seconds=${WRK_SECONDS:-5}
count=${DRAFTS:-10000}

work=$(mktemp -d /tmp/zephra-listing-bench.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

echo "corpus: $count drafts, a tenth with media folders, in $work"
"$build/bin/bench_ideas_corpus" "$work/app" "$count" 10
echo "corpus size: $(du -sh "$work/app/DRAFTS" | cut -f1) of drafts, $(find "$work/app/MEDIA" -type f | wc -l) media files"

port=$(free_port)
"$build/bin/zephrahold-server" --app-dir "$work/app" --port "$port" --bind 127.0.0.1 \
  > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "running on port" "$work/server.log" && break; sleep 0.1; done
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["server"]["auth_token"])' \
  "$work/app/zephrahold_config.json")
auth=(-H "Authorization: Bearer $token")

# The static copy nginx serves: the very JSON the server answers.
mkdir -p "$work/www" "$work/nginx/logs"
curl -sf "${auth[@]}" "http://127.0.0.1:$port/api/drafts" -o "$work/www/drafts.json"
json_size=$(stat -c %s "$work/www/drafts.json")
gzip_size=$(curl -sf "${auth[@]}" -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/api/drafts" | wc -c)
echo "listing: $json_size bytes of JSON, $gzip_size bytes gzipped"
chmod -R a+rX "$work"

nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/json;
  gzip on;
  gzip_types application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/drafts.json" && break; sleep 0.1; done
nginx_gzip=$(curl -sf -H 'Accept-Encoding: gzip' "http://127.0.0.1:$nginx_port/drafts.json" | wc -c)
echo "nginx: $nginx_gzip bytes gzipped"

# Warm both sides (page cache, the server's catalogue) before measuring.
for _ in 1 2 3; do
  curl -sf -o /dev/null -H 'Accept-Encoding: gzip' "http://127.0.0.1:$nginx_port/drafts.json"
  curl -sf -o /dev/null "${auth[@]}" -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/api/drafts"
done

# wrk's view of each target alone (one connection, gzip accepted), for reference.
for target in "nginx http://127.0.0.1:$nginx_port/drafts.json" \
              "drafts http://127.0.0.1:$port/api/drafts" "stats http://127.0.0.1:$port/api/stats"; do
  set -- $target
  echo "wrk $1: $(wrk -t1 -c1 -d"${seconds}s" --latency -H 'Accept-Encoding: gzip' "${auth[@]}" "$2" |
    awk '$1 == "50%" { printf "median %s", $2 } $1 == "Requests/sec:" { printf ", %s requests/s", $2 }')"
done

# The ratios come from requests made in alternation (nginx, listing, stats, nginx, ...), so that
# the changing load of a shared machine weighs on all three alike.
results=$(python3 "$here/measure_latency.py" "$rounds" \
  "nginx=http://127.0.0.1:$nginx_port/drafts.json" \
  "drafts=http://127.0.0.1:$port/api/drafts|Authorization: Bearer $token" \
  "stats=http://127.0.0.1:$port/api/stats|Authorization: Bearer $token")

python3 - "$results" <<'PY'
import sys
rows = {line.split()[0]: line.split()[1:] for line in sys.argv[1].splitlines()}
nginx, drafts, stats = (float(rows[k][0]) for k in ("nginx", "drafts", "stats"))
for key, label in (("nginx", "static drafts.json (nginx, gzip)"), ("drafts", "/api/drafts (gzip)"),
                   ("stats", "/api/stats")):
    median, p90, size = rows[key][:3]
    print(f"median GET {label:34s} {float(median):9.3f} ms  (p90 {float(p90):9.3f} ms, {size} bytes)")
listing_ratio = drafts / nginx
stats_ratio = stats / drafts
ok1 = listing_ratio <= 2.0
ok2 = stats_ratio <= 0.25
print(f"/api/drafts / nginx       = {listing_ratio:.3f}  (limit 2.000)  {'PASS' if ok1 else 'FAIL'}")
print(f"/api/stats / /api/drafts  = {stats_ratio:.3f}  (limit 0.250)  {'PASS' if ok2 else 'FAIL'}")
sys.exit(0 if ok1 and ok2 else 1)
PY
