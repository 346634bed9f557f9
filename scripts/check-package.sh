#!/usr/bin/env bash
# Installs a built tree into a scratch root, builds the Debian package and
# unpacks it into another, and checks that both hold the programs, the
# compressed manual pages, the copyright file and the compressed changelog,
# in working order; and that cpack run as the README says writes into the
# build directory only. Argument: the build directory.
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*"; exit 1; }
root_tree="$(cd "$(dirname "$0")/.." && pwd)"

check_tree() {
  local root="$1"
  for f in usr/bin/kzlmak usr/bin/kzlinfo; do
    [ -x "$root/$f" ] || fail "$root/$f missing or not executable"
  done
  for f in usr/share/man/man1/kzlmak.1.gz usr/share/man/man1/kzlinfo.1.gz; do
    [ -f "$root/$f" ] || fail "$root/$f missing"
    MANWIDTH=80 man -l "$root/$f" 2>/dev/null | grep -q '^NAME' || fail "$root/$f does not render"
  done
  # The completions where bash-completion and zsh look for them.
  for program in kzlmak kzlinfo; do
    cmp -s "$root/usr/share/bash-completion/completions/$program" "$root_tree/completion/$program.bash" ||
      fail "$root: bash completion of $program missing or not the tree's"
    cmp -s "$root/usr/share/zsh/vendor-completions/_$program" "$root_tree/completion/_$program" ||
      fail "$root: zsh completion of $program missing or not the tree's"
  done
  local doc="$root/usr/share/doc/kzlmak"
  grep -q '^Files: \*$' "$doc/copyright" || fail "$doc/copyright missing or without its files"
  # Machine-readable, under the MIT licence (Expat, as the format names it),
  # with the licence's text as LICENSE holds it.
  head -1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' || fail "$doc/copyright: no Format line"
  grep -qx 'License: Expat' "$doc/copyright" || fail "$doc/copyright does not name the MIT licence"
  diff <(sed -n '/^Permission is hereby granted/,$p' "$root_tree/LICENSE") \
       <(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | sed -e 's/^ //' -e 's/^\.$//') >/dev/null ||
    fail "$doc/copyright: the licence's text differs from LICENSE"
  gzip -dc "$doc/changelog.gz" | head -1 | grep -q '^kzlmak (' || fail "$doc/changelog.gz"
  "$root/usr/bin/kzlinfo" --version | grep -q '^kzlinfo (kzlmak) [0-9]' || fail "kzlinfo --version"
  "$root/usr/bin/kzlmak" --version | grep -q '^kzlmak [0-9]' || fail "kzlmak --version"
  local out status=0
  out="$("$root/usr/bin/kzlmak" ONE 2>/dev/null)" || status=$?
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
# "Name <address>", at a host that can never be a real one.
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
[[ "$maintainer" =~ ^[^\<\>@]+\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\.invalid\>$ ]] ||
  fail "maintainer not in the form Name <address@host.invalid>: $maintainer"
[ "$(gzip -dc "$scratch/root/usr/share/doc/kzlmak/changelog.gz" | grep -m1 '^ -- ' |
     sed -e 's/^ -- //' -e 's/  .*//')" = "$maintainer" ] || fail "changelog signed by another maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
dpkg-deb -x "$deb" "$scratch/unpacked"
check_tree "$scratch/unpacked"

# As the README says it, from anywhere: the package and cpack's work files
# land in the build directory, nothing in the directory it is run from.
mkdir "$scratch/elsewhere"
rm -f "$build"/package/*.deb
(cd "$scratch/elsewhere" && cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null)
[ -z "$(ls -A "$scratch/elsewhere")" ] || fail "cpack wrote into its working directory: $(ls -A "$scratch/elsewhere")"
ls "$build"/package/kzlmak_*.deb >/dev/null 2>&1 || fail "cpack wrote no package into $build/package"
echo "check-package: $(basename "$deb") ok"
