#!/usr/bin/env bash
# Builds kzlmak and runs it on the bundled example modules in a scratch
# directory: a library from a text module, a graphic module added to it,
# and the resulting bytes; the library as kzlinfo lists it, and its check;
# then the library compacted, its bytes, and again its listing and check,
# and what the compaction changed, as kzlinfo --diff shows it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target kzlmak kzlinfo >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root"/examples/*.COM "$work"/
cd "$work"
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-668077507}"
run() { echo "\$ $*"; local s=0; "$@" || s=$?; echo "(exit status $s)"; }
run "$root/build/kzlmak" TEXTMENU.COM DEMO.KZL
run "$root/build/kzlmak" GRAFMENU.COM DEMO.KZL
run "$root/build/kzlmak" TEXTMORE.COM DEMO.KZL
echo "\$ od -A x -t x1z -v DEMO.KZL"
od -A x -t x1z -v DEMO.KZL
run "$root/build/kzlinfo" DEMO.KZL
run "$root/build/kzlinfo" --check DEMO.KZL
cp DEMO.KZL DEMO-OLD.KZL
run "$root/build/kzlmak" DEMO.KZL /C
echo "\$ od -A x -t x1z -v DEMO.KZL"
od -A x -t x1z -v DEMO.KZL
run "$root/build/kzlinfo" DEMO.KZL
run "$root/build/kzlinfo" --check DEMO.KZL
run "$root/build/kzlinfo" --diff DEMO-OLD.KZL DEMO.KZL
