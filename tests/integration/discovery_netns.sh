#!/bin/sh
# Discovery with a real Avahi daemon, away from the machine's own network: inside a private
# network and mount namespace (run as `unshare -n -m --propagation private discovery_netns.sh
# SERVER_BINARY`) it brings up a veth pair, its own D-Bus system bus and avahi-daemon, starts a
# server that advertises itself, a second server and a third advertised instance where nothing
# listens, and prints the first server's GET /api/sync/discover answer. Prints "SETUP-FAILED: ..."
# and exits 3 when the namespace cannot be set up.
set -u
BIN=$1
WORK=$(mktemp -d)
PIDS=""
TOKEN=discovery-test-token-0123456789abcdefghijklmn
cleanup() {
  for p in $PIDS; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "SETUP-FAILED: $1"
  exit 3
}
started() { PIDS="$PIDS $1"; }

mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up || fail "cannot bring up lo"
ip link add zh0 type veth peer name zh1 2>/dev/null || fail "cannot make a veth pair"
ip link set zh1 up && ip addr add 10.77.0.1/24 dev zh0 && ip link set zh0 up || fail "cannot configure zh0"

cat >"$WORK/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>
<auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/>
<allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile >"$WORK/dbus.log" 2>&1 &
started $!
cat >"$WORK/avahi.conf" <<'CONF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=zh0
[publish]
publish-hinfo=no
publish-workstation=no
CONF
sleep 0.5
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$WORK/avahi.conf" >"$WORK/avahi.log" 2>&1 &
started $!
i=0
until avahi-browse -at >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -gt 50 ] && fail "avahi-daemon did not come up: $(cat "$WORK/avahi.log")"
  sleep 0.1
done

serve() { # name port
  mkdir -p "$WORK/$1"
  printf '{"server": {"auth_token": "%s"}}\n' "$TOKEN" >"$WORK/$1/zephrahold_config.json"
  HOME="$WORK/$1" "$BIN" --app-dir "$WORK/$1" --port "$2" --bind 0.0.0.0 >"$WORK/$1.log" 2>&1 &
  started $!
  i=0
  until grep -q "running on port" "$WORK/$1.log"; do
    i=$((i + 1))
    [ $i -gt 200 ] && fail "server $1 did not start: $(cat "$WORK/$1.log")"
    sleep 0.1
  done
}
serve a 18004
serve b 18005
# The second server's own advertisement collides with the first's name; it is announced here
# under a name of its own, and a third instance where nothing answers.
avahi-publish-service --domain=local "Zephrahold on B" _zephrahold._tcp 18005 >/dev/null 2>&1 &
started $!
avahi-publish-service --domain=local "Silent One" _zephrahold._tcp 18009 >/dev/null 2>&1 &
started $!
i=0
until [ "$(avahi-browse -rpt _zephrahold._tcp 2>/dev/null | grep -c '^=')" -ge 3 ]; do
  i=$((i + 1))
  [ $i -gt 100 ] && fail "the instances were not announced: $(avahi-browse -rpt _zephrahold._tcp 2>&1)"
  sleep 0.1
done
echo "CONSOLE-A: $(grep -c 'mDNS: advertising _zephrahold._tcp on port 18004' "$WORK/a.log")"
curl -s -H "Authorization: Bearer $TOKEN" http://127.0.0.1:18004/api/sync/discover
echo
