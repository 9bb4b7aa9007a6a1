#!/usr/bin/env bash
# Checks the Debian packages in build/packages (scripts/package): lintian, the file lists, the
# declared dependencies, the man pages, and then, as root, a real installation into a throwaway
# root (an overlay of this system in private mount, PID and network namespaces): maintainer
# scripts, unit files (systemd-analyze verify), the installed server answering HTTP on the
# namespace's loopback, upgrade, removal that keeps the data and purge that deletes only
# /var/lib/zephrahold. Prints one line per check and "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tests/package/lib.sh

version=$(sed -n 's/^project(zephrahold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=build/packages
arch=$(dpkg --print-architecture)
server_deb=$packages/zephrahold-server_${version}_${arch}.deb
common_deb=$packages/zephrahold-common_${version}_all.deb
desktop_deb=$packages/zephrahold_${version}_${arch}.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- the package files ---------------------------------------------------------------------
debs=("$server_deb" "$common_deb")
[ -x build/bin/zephrahold ] && debs+=("$desktop_deb")
for deb in "${debs[@]}"; do
  check "package $(basename "$deb") was built" test -s "$deb"
done

for deb in "${debs[@]}"; do
  name=$(basename "$deb" | cut -d_ -f1)
  mkdir -p "$work/x/$name"
  dpkg-deb -x "$deb" "$work/x/$name" 2>/dev/null
  dpkg-deb -c "$deb" 2>/dev/null | awk '{print $1, $6}' | sed 's# \./# /#' >"$work/$name.list"
done

check "lintian finds no error or warning" \
  lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}"

# Each package holds exactly its own part of the install tree.
allowed_server='^/usr/(bin/zephrahold-server|lib/systemd/(system|user)/zephrahold-server\.service|lib/zephrahold/(whisper-cli|lib(whisper|ggml[a-z-]*)\.so[.0-9]*)|share/man/man1/zephrahold-server\.1\.gz|share/doc/zephrahold-server/(copyright|changelog\.gz))$'
allowed_common='^/usr/share/(zephrahold/assets/web/.+|doc/zephrahold-common/(copyright|changelog\.gz))$'
allowed_desktop='^/usr/(bin/zephrahold|share/applications/zephrahold\.desktop|share/icons/hicolor/(scalable/apps/zephrahold\.svg|[0-9]+x[0-9]+/apps/zephrahold\.png)|share/man/man1/zephrahold\.1\.gz|share/doc/zephrahold/(copyright|changelog\.gz))$'
only_allowed() { # LIST REGEX: every regular file of the list matches the regex
  ! awk '$1 !~ /^d/ {print $2}' "$1" | grep -Ev "$2"
}
lists_all() { # LIST "MODE PATH"...: each entry is in the list, with that mode
  local list=$1 missing=0
  shift
  for entry in "$@"; do
    grep -qxF -- "$entry" "$list" || { echo "missing: $entry"; missing=1; }
  done
  return $missing
}
check "zephrahold-server holds only its program, units, man page and docs" \
  only_allowed "$work/zephrahold-server.list" "$allowed_server"
check "zephrahold-common holds only the dashboard and docs" \
  only_allowed "$work/zephrahold-common.list" "$allowed_common"
check "zephrahold-server ships its program, both units, man page and copyright" \
  lists_all "$work/zephrahold-server.list" "-rwxr-xr-x /usr/bin/zephrahold-server" \
  "-rw-r--r-- /usr/lib/systemd/system/zephrahold-server.service" \
  "-rw-r--r-- /usr/lib/systemd/user/zephrahold-server.service" \
  "-rw-r--r-- /usr/share/man/man1/zephrahold-server.1.gz" \
  "-rw-r--r-- /usr/share/doc/zephrahold-server/copyright"
check "the dashboard in zephrahold-common is the repository's, vendored libraries included" \
  diff -r assets/web "$work/x/zephrahold-common/usr/share/zephrahold/assets/web"
check "the dashboard's vendored libraries are in the package" \
  test -s "$work/x/zephrahold-common/usr/share/zephrahold/assets/web/vendor/marked.js"
check "no package carries a configuration, database or token" \
  no_secrets "$work/x"

if [ -x build/bin/zephrahold ]; then
  check "zephrahold holds only its program, desktop entry, icons, man page and docs" \
    only_allowed "$work/zephrahold.list" "$allowed_desktop"
  check "zephrahold ships its program, desktop entry, scalable icon and man page" \
    lists_all "$work/zephrahold.list" "-rwxr-xr-x /usr/bin/zephrahold" \
    "-rw-r--r-- /usr/share/applications/zephrahold.desktop" \
    "-rw-r--r-- /usr/share/icons/hicolor/scalable/apps/zephrahold.svg" \
    "-rw-r--r-- /usr/share/man/man1/zephrahold.1.gz"
  check "every hicolor PNG has the size its folder names" icons_match_folders "$work/x/zephrahold"
  check "the desktop entry names the installed program and icon" \
    lists_all "$work/x/zephrahold/usr/share/applications/zephrahold.desktop" \
    "Exec=zephrahold" "Icon=zephrahold"
fi

# Depends: every shared library the program needs comes from a package it declares.
check "zephrahold-server depends on the packages of every library it links" \
  depends_cover_needed "$server_deb" "$work/x/zephrahold-server/usr/bin/zephrahold-server"
check "zephrahold-server depends on the same version of zephrahold-common" \
  depends_has "$server_deb" "zephrahold-common (= $version)"
check "zephrahold-server depends on adduser for its maintainer scripts" depends_has "$server_deb" "adduser"
check "zephrahold-server depends on libcurl4, which it opens at run time (not linked)" \
  depends_has "$server_deb" "libcurl4"
if [ -x build/bin/zephrahold ]; then
  check "zephrahold depends on the packages of every library it links" \
    depends_cover_needed "$desktop_deb" "$work/x/zephrahold/usr/bin/zephrahold"
  check "zephrahold depends on the fonts its themes load" \
    depends_has "$desktop_deb" "fonts-opendyslexic"
fi

check "the changelog's newest entry is this version" changelog_is_version \
  "$work/x/zephrahold-server/usr/share/doc/zephrahold-server/changelog.gz" "$version"

pages=("$work/x/zephrahold-server/usr/share/man/man1/zephrahold-server.1.gz")
[ -x build/bin/zephrahold ] && pages+=("$work/x/zephrahold/usr/share/man/man1/zephrahold.1.gz")
for page in "${pages[@]}"; do
  check "man page $(basename "$page") renders without warnings" man_renders_clean "$page"
  check "man page $(basename "$page") lists the options of --help" \
    man_has "$page" "--app-dir" "--port" "--data-dir" "ZEPHRAHOLD_APP_DIR"
done

# --- a real installation -------------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  skip "installation into a throwaway root" "needs root (mount, chroot, dpkg)"
elif ! unshare --mount --pid --net --fork true 2>/dev/null; then
  skip "installation into a throwaway root" "namespaces not available"
else
  cp "${debs[@]}" "$work/"
  # The installation runs as one script inside the namespaces; it prints its own check lines
  # through the same helpers and reports its counts back in $work/counts.
  unshare --mount --pid --net --fork --propagation private \
    env WORK="$work" VERSION="$version" SOURCE="$PWD" \
    bash tests/package/install_test.sh
  read -r p f s <"$work/counts" 2>/dev/null || { p=0 f=1 s=0; echo "FAIL - installation test did not finish"; }
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
fi

summary
