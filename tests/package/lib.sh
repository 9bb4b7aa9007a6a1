# shellcheck shell=bash
# Helpers of the package tests: one line per check, counts, and the checks that need more than
# one command. Sourced by deb_test.sh and install_test.sh.
passed=0 failed=0 skipped=0

# check NAME COMMAND...: runs the command; prints "ok - NAME" or "FAIL - NAME" with its output.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    pass "$name"
  else
    fail "$name" "$out"
  fi
}

# pass NAME / fail NAME DETAIL: for a result the caller had to reach in this shell.
pass() {
  echo "ok - $1"
  passed=$((passed + 1))
}

fail() {
  echo "FAIL - $1"
  printf '%s\n' "$2" | tail -n 25 | sed 's/^/    /'
  failed=$((failed + 1))
}

skip() {
  echo "skip - $1 ($2)"
  skipped=$((skipped + 1))
}

summary() {
  echo "package: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}

# No file in the unpacked packages is a configuration, a database or holds a server token.
no_secrets() {
  local found
  found=$(find "$1" \( -name 'zephrahold_config.json' -o -name '*.db' -o -name '*.db-wal' \
    -o -name 'zephrahold_peers.json' \) -print)
  [ -z "$found" ] || { echo "found: $found"; return 1; }
  ! grep -rlE '"auth_token" *: *"[A-Za-z0-9_-]{43}"' "$1"
}

# Every PNG under share/icons/hicolor/NxN/ is N by N pixels.
icons_match_folders() {
  local png size bad=0 n=0
  while IFS= read -r png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    n=$((n + 1))
    file "$png" | grep -q ", ${size/x/ x }," || { echo "$png is not $size: $(file -b "$png")"; bad=1; }
  done < <(find "$1/usr/share/icons/hicolor" -name '*.png')
  [ "$n" -ge 5 ] || { echo "only $n PNG icons"; return 1; }
  return $bad
}

# The Depends field of a package, one relation per line.
depends_of() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//'
}

depends_has() {
  depends_of "$1" | grep -qxF -- "$2" || { echo "Depends: $(dpkg-deb -f "$1" Depends)"; return 1; }
}

# For every library the program needs, the package that ships it on this system is declared.
depends_cover_needed() {
  local deb=$1 program=$2 lib path owner missing=0 names
  names=$(depends_of "$deb" | tr '|' '\n' | sed 's/^ *//; s/[ (:].*//' | sort -u)
  for lib in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l {print $NF; exit}')
    [ -n "$path" ] || { echo "library $lib not found on this system"; missing=1; continue; }
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    if ! grep -qx -- "$owner" <<<"$names"; then
      echo "$lib comes from $owner, which Depends does not name"
      missing=1
    fi
  done
  return $missing
}

changelog_is_version() {
  local top
  top=$(zcat "$1" | head -n 1)
  [[ "$top" == "zephrahold ($2) "* ]] || { echo "newest entry: $top"; return 1; }
}

man_renders_clean() {
  local warnings
  warnings=$(MANWIDTH=100 man --warnings -l "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  [ "$(MANWIDTH=100 man -l "$1" 2>/dev/null | wc -l)" -gt 20 ]
}

man_has() {
  local page=$1 text missing=0
  shift
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
  for word in "$@"; do
    grep -qF -- "$word" <<<"$text" || { echo "missing: $word"; missing=1; }
  done
  return $missing
}
