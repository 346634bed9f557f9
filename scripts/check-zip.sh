#!/usr/bin/env bash
# The Windows ZIP holds exactly both programs, the README, the licence, the
# manual pages as text and the format descriptions; the programs need no DLL beyond the
# system's own (no runtime of the compiler's to ship beside them).
#   scripts/check-zip.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
rm -rf "$build/package"
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/package/kzlmak-*-windows-x86_64.zip)
listing=$(python3 -m zipfile -l "$zip" | awk 'NR > 1 { sub(/^[^\/]*\//, "", $1); print $1 }' | sort)
want=$'LICENSE\nREADME.md\nkzlinfo.exe\nkzlinfo.schema.json\nkzlinfo.txt\nkzlmak.exe\nkzlmak.txt\nkzlmak_files.ksy'
if [ "$listing" != "$want" ]; then
  echo "the ZIP holds:"; echo "$listing"; echo "instead of:"; echo "$want"; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -m zipfile -e "$zip" "$work"
for exe in "$work"/*/kzlmak.exe "$work"/*/kzlinfo.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name/ { print $3 }' | sort | tr '\n' ' ')
  case " ${dlls,,}" in
    *" lib"*) echo "$exe needs: $dlls"; exit 1 ;;
  esac
  [[ " ${dlls,,}" == *" kernel32.dll "* ]] || { echo "$exe: not a Windows program? $dlls"; exit 1; }
done
cmp -s "$(ls "$work"/*/LICENSE)" "$(dirname "$0")/../LICENSE" || { echo "LICENSE differs from the tree's"; exit 1; }
page="$(ls "$work"/*/kzlmak.txt)"
grep -q $'Can not open file.*\r$' "$page" || { echo "kzlmak.txt: no message, or no CRLF"; exit 1; }
if grep -q $'\x1b' "$page"; then echo "kzlmak.txt: escape sequences"; exit 1; fi
echo "ZIP ok: $(basename "$zip")"
