#!/usr/bin/env bash
# Installs a built tree into a scratch root, builds the Debian package and
# unpacks it into another, and checks that both hold the programs and the
# manual pages, in working order. Argument: the build directory.
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*"; exit 1; }

check_tree() {
  local root="$1"
  for f in usr/bin/kzlmak usr/bin/kzlinfo; do
    [ -x "$root/$f" ] || fail "$root/$f missing or not executable"
  done
  for f in usr/share/man/man1/kzlmak.1 usr/share/man/man1/kzlinfo.1; do
    [ -f "$root/$f" ] || fail "$root/$f missing"
    MANWIDTH=80 man -l "$root/$f" 2>/dev/null | grep -q '^NAME' || fail "$root/$f does not render"
  done
  "$root/usr/bin/kzlinfo" --version | grep -q '^kzlinfo (kzlmak) [0-9]' || fail "kzlinfo --version"
  local out status=0
  out="$("$root/usr/bin/kzlmak" ONE)" || status=$?
  [ "$status" -eq 2 ] || fail "kzlmak with one argument exited $status"
  [ "$out" = $'**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl' ] || fail "kzlmak usage: $out"
}

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/root"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
debs=("$scratch"/pkg/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"
deb="${debs[0]}"
[ "$(dpkg-deb -f "$deb" Package)" = kzlmak ] || fail "package name"
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
[ -n "$maintainer" ] || fail "no maintainer"
case "$maintainer" in *@* | *.*) fail "maintainer names a host: $maintainer" ;; esac
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
dpkg-deb -x "$deb" "$scratch/unpacked"
check_tree "$scratch/unpacked"
echo "check-package: $(basename "$deb") ok"
