#!/usr/bin/env bash
# The installation part of the package tests; deb_test.sh runs it as root inside fresh mount, PID
# and network namespaces (unshare), with WORK (holding the .deb files), VERSION and SOURCE set.
# The throwaway root is an overlay of this system: the libraries the packages depend on are
# installed, everything written (dpkg database, users, /var/lib/zephrahold) stays in
# $WORK/upper and disappears with the mount namespace. The server listens on the namespace's own
# loopback, so port 8004 is free whatever else runs on this machine.
set -uo pipefail
source "$SOURCE/tests/package/lib.sh"

root=$WORK/root
finish() {
  echo "$passed $failed $skipped" >"$WORK/counts"
}
trap finish EXIT

mkdir -p "$WORK/upper" "$WORK/overlay-work" "$root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$WORK/upper,workdir=$WORK/overlay-work" "$root"; then
  skip "installation into a throwaway root" "overlay mount refused"
  exit 0
fi
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
ip link set lo up
cp "$WORK"/*.deb "$root/tmp/"
arch=$(dpkg --print-architecture)
server_deb=/tmp/zephrahold-server_${VERSION}_${arch}.deb
common_deb=/tmp/zephrahold-common_${VERSION}_all.deb
desktop_deb=/tmp/zephrahold_${VERSION}_${arch}.deb
in_root() { chroot "$root" "$@"; }
app=/var/lib/zephrahold
wants=/etc/systemd/system/multi-user.target.wants/zephrahold-server.service

# --- helpers -------------------------------------------------------------------------------
# start_server LOG ARGS...: starts the installed program in the root (ARGS may begin with a
# setpriv prefix) and sets port from its banner; fails when no banner comes within 20 s.
server_pid='' port=''
start_server() {
  local log=$1
  shift
  port=
  # chroot and setpriv exec the program, so $! is the server itself.
  chroot "$root" "$@" >"$root$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do
    port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$root$log" | head -n 1)
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# stop_server: SIGTERM; sets stopped to the exit status, or "still running" (then killed) when
# the server has not ended after 15 s.
stopped=
stop_server() {
  kill -TERM "$server_pid"
  for _ in $(seq 150); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -KILL "$server_pid"
    wait "$server_pid"
    stopped="still running"
  else
    wait "$server_pid"
    stopped=$?
  fi
}

owner_mode() { in_root stat -c '%U:%G %a' "$1"; }
expect() { # expect WANT COMMAND...: the command prints exactly WANT
  local got
  got=$("${@:2}" 2>&1)
  [ "$got" = "$1" ] || { echo "expected '$1', got '$got'"; return 1; }
}
http_status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
token_of() { sed -n 's/.*"auth_token": *"\([^"]*\)".*/\1/p' "$root$1/zephrahold_config.json"; }
dashboard_is_source() { curl -sf "$1/" | cmp - "$SOURCE/assets/web/dashboard.html"; }
ping_has_version() { curl -sf "$1/api/ping" | grep -q "\"version\":\"$VERSION\""; }
speech_needs_only_a_model() {
  curl -sf -H "Authorization: Bearer $2" "$1/api/stt/status" |
    grep -q '"transcription":{"ready":false,"message":"No speech model is downloaded yet.'
}

# --- first installation --------------------------------------------------------------------
check "dpkg installs zephrahold-common and zephrahold-server" \
  in_root dpkg -i "$common_deb" "$server_deb"
user_ok() {
  local entry uid home shell
  entry=$(in_root getent passwd zephrahold) || { echo "no user zephrahold"; return 1; }
  IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
  if [ "$uid" -ge 1000 ] || [ "$home" != "$app" ] || [ "$shell" != /usr/sbin/nologin ]; then
    echo "$entry"
    return 1
  fi
  in_root getent group zephrahold >/dev/null
}
check "postinst made the system user and group zephrahold" user_ok
check "postinst made $app for that user only" expect "zephrahold:zephrahold 750" owner_mode "$app"
check "the package put no configuration or token into $app" expect "" ls -A "$root$app"
check "the service is enabled at boot" \
  expect "/usr/lib/systemd/system/zephrahold-server.service" in_root readlink -f "$wants"
check "systemd-analyze verify accepts the system unit" \
  expect "" in_root systemd-analyze verify /usr/lib/systemd/system/zephrahold-server.service
check "systemd-analyze verify accepts the user unit" \
  expect "" in_root env XDG_RUNTIME_DIR="$(in_root mktemp -d)" \
  systemd-analyze --user verify /usr/lib/systemd/user/zephrahold-server.service
# Exposure is rated 0 (locked down) to 10 (nothing restricted); the hardening options keep the
# system unit at 3.0 or below.
check "systemd-analyze security rates the system unit's exposure at most 3.0" \
  in_root systemd-analyze security --offline=true --threshold=30 \
  /usr/lib/systemd/system/zephrahold-server.service
unit_runs() {
  grep -qx "ExecStart=/usr/bin/zephrahold-server --app-dir $app" "$1" &&
    grep -qx "User=zephrahold" "$1" && grep -qx "Restart=on-failure" "$1" &&
    grep -qx "ReadWritePaths=$app" "$1" && grep -qx "ProtectSystem=strict" "$1"
}
check "the system unit runs the installed program as zephrahold on $app" \
  unit_runs "$root/usr/lib/systemd/system/zephrahold-server.service"

# --- the installed program answers ---------------------------------------------------------
# As the service runs it (its user, $app, the default port), and as anyone may try it (a
# temporary application directory, any free port).
tmp_app=$(in_root mktemp -d)
run=0
while IFS='|' read -r label dir as_user args; do
  run=$((run + 1))
  runner=()
  [ "$as_user" = yes ] && runner=(setpriv --reuid=zephrahold --regid=zephrahold --init-groups --)
  # shellcheck disable=SC2086
  if ! start_server "/tmp/server-$run.log" "${runner[@]}" /usr/bin/zephrahold-server --app-dir "$dir" $args; then
    fail "$label: the installed server starts" "$(cat "$root/tmp/server-$run.log")"
    continue
  fi
  pass "$label: the installed server starts"
  base="http://127.0.0.1:$port"
  check "$label: /api/ping answers with version $VERSION" ping_has_version "$base"
  check "$label: / serves the installed dashboard" dashboard_is_source "$base"
  check "$label: the vendored Markdown library is served" expect 200 http_status "$base/vendor/marked.js"
  check "$label: a call without the token is refused" expect 401 http_status "$base/api/stats"
  check "$label: the token made on first start is accepted" \
    expect 200 http_status -H "Authorization: Bearer $(token_of "$dir")" "$base/api/stats"
  # With the speech engine in the package, the installed server finds it beside the program:
  # only a model is missing.
  if [ -f "$root/usr/lib/zephrahold/libwhisper.so" ]; then
    check "$label: the shipped speech engine is found (only a model is missing)" \
      speech_needs_only_a_model "$base" "$(token_of "$dir")"
  fi
  want_owner=root:root
  [ "$as_user" = yes ] && want_owner=zephrahold:zephrahold
  check "$label: the configuration is private to its owner" \
    expect "$want_owner 600" owner_mode "$dir/zephrahold_config.json"
  stop_server
  check "$label: SIGTERM stops the server with exit code 0" expect 0 echo "$stopped"
done <<EOF
service user on $app|$app|yes|
temporary application directory|$tmp_app|no|--port 0 --bind 127.0.0.1
EOF
token=$(token_of "$app")
keeps_token() { # the token of the first start is still in $app's configuration
  [ -n "$token" ] || { echo "the first start made no token"; return 1; }
  expect "$token" token_of "$app"
}

# --- upgrade, removal, reinstallation, purge -----------------------------------------------
check "installing the package again (upgrade) succeeds" in_root dpkg -i "$server_deb"
check "the upgrade keeps the token" keeps_token
check "the upgrade keeps the directory's owner and mode" expect "zephrahold:zephrahold 750" owner_mode "$app"
check "dpkg --remove succeeds" in_root dpkg --remove zephrahold-server
check "removal deletes the program and the unit" \
  expect "" sh -c "ls $root/usr/bin/zephrahold-server $root/usr/lib/systemd/system/zephrahold-server.service 2>/dev/null"
check "removal keeps the configuration and its token" keeps_token
check "removal keeps the user" in_root getent passwd zephrahold
check "installing after a removal enables the service again" \
  sh -c "chroot '$root' dpkg -i '$server_deb' >/dev/null && chroot '$root' test -L '$wants'"
check "the reinstalled package finds the old token" keeps_token

# A data directory configured elsewhere is the administrator's; purge deletes only $app.
mkdir -p "$root/srv/zephrahold-data/DRAFTS"
echo "# kept" >"$root/srv/zephrahold-data/DRAFTS/kept.md"
sed -i 's#"data_dir": ""#"data_dir": "/srv/zephrahold-data"#' "$root$app/zephrahold_config.json"
check "the configuration points at the outside data directory" \
  grep -q '"data_dir": "/srv/zephrahold-data"' "$root$app/zephrahold_config.json"
check "dpkg --purge succeeds" in_root dpkg --purge zephrahold-server
check "purge deletes $app" expect "" sh -c "ls -d '$root$app' 2>/dev/null"
check "purge keeps the data directory configured elsewhere" test -s "$root/srv/zephrahold-data/DRAFTS/kept.md"
check "purge removes the boot-time link" expect "" sh -c "ls '$root$wants' 2>/dev/null"
check "purge keeps the system user (files elsewhere may still be its own)" in_root getent passwd zephrahold

# $app as a link to the administrator's storage: purge removes the link, not what it points to.
mkdir -p "$root/srv/zephrahold-store"
echo "x" >"$root/srv/zephrahold-store/users.db"
ln -s /srv/zephrahold-store "$root$app"
check "installing over an existing $app link leaves it a link" \
  sh -c "chroot '$root' dpkg -i '$server_deb' >/dev/null && test -L '$root$app'"
check "purge of a linked $app removes the link only" \
  sh -c "chroot '$root' dpkg --purge zephrahold-server >/dev/null && test ! -e '$root$app' && test ! -L '$root$app' && test -s '$root/srv/zephrahold-store/users.db'"

# --- the desktop app -----------------------------------------------------------------------
if [ -e "$root$desktop_deb" ]; then
  check "dpkg installs zephrahold (the desktop app)" in_root dpkg -i "$desktop_deb"
  check "the installed desktop app runs (--version)" \
    sh -c "chroot '$root' env QT_QPA_PLATFORM=offscreen zephrahold --version | grep -F '$VERSION'"
fi
