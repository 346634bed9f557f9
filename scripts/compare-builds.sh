#!/usr/bin/env bash
# Runs two builds of kzlmak and kzlinfo over every committed input (the
# examples, the fuzz seeds of building, compaction and listing, the build
# seeds taken apart into their module and library) and prints every run
# whose standard output, exit status or written library differs.
#
#   scripts/compare-builds.sh OLD_BUILD_DIR NEW_BUILD_DIR
#
# Each file is listed and checked by kzlinfo, built into a new library,
# compacted, and merged into every library-like input; each build seed is
# run as building runs it. A fixed SOURCE_DATE_EPOCH makes the stamps equal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
export SOURCE_DATE_EPOCH=668077507 LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# The inputs, each under a name of its own.
for f in "$root"/examples/* "$root"/fuzz/corpus/info/* "$root"/fuzz/corpus/compact/*; do
  cp "$f" "$work/in/$(basename "$(dirname "$f")")-$(basename "$f")"
done
# A build seed: a flag byte (bit 0: a library follows), a 16-bit module
# length, the module, then the library.
for f in "$root"/fuzz/corpus/build/*; do
  name=build-$(basename "$f")
  size=$(stat -c %s "$f")
  flags=$(od -An -tu1 -N1 "$f" | tr -d ' ')
  len=$(od -An -tu2 -j1 -N2 --endian=little "$f" | tr -d ' ')
  ((len > size - 3)) && len=$((size - 3))
  tail -c +4 "$f" | head -c "$len" > "$work/in/$name.COM"
  if ((flags & 1)); then tail -c +$((4 + len)) "$f" > "$work/in/$name.KZL"; fi
done

# One run in a fresh directory: "$tool" = kzlmak or kzlinfo, then the
# arguments; files to place as NAME=PATH before "--". Prints the output,
# the status and a digest of every file left behind.
run() {
  local bin=$1; shift
  local dir=$work/run  # one path for both builds: messages name it
  mkdir "$dir"
  while [[ $1 != -- ]]; do cp "${1#*=}" "$dir/${1%%=*}"; shift; done
  shift
  local tool=$1; shift
  local out status=0
  out=$(cd "$dir" && "$bin/$tool" "$@" 2>/dev/null) || status=$?
  printf '%s\nstatus %s\n' "$out" "$status"
  (cd "$dir" && sha256sum -- * 2>/dev/null | sort)
  rm -rf "$dir"
}

runs=0 differ=0
compare() {
  local label=$1; shift
  runs=$((runs + 1))
  local a b
  a=$(run "$old" "$@")
  b=$(run "$new" "$@")
  if [[ $a != "$b" ]]; then
    differ=$((differ + 1))
    echo "== $label"
    diff <(echo "$a") <(echo "$b") | sed 's/^/   /' | head -20 || true
  fi
}

libraries=()
for f in "$work"/in/*; do
  if [[ $(head -c 4 "$f" | od -An -tx1 | tr -d ' ') == ff5a524e ]]; then libraries+=("$f"); fi
done
for f in "$work"/in/*; do
  n=$(basename "$f")
  compare "kzlinfo $n" F="$f" -- kzlinfo F
  compare "kzlinfo --check $n" F="$f" -- kzlinfo --check F
  compare "kzlmak $n NEW.KZL" M.COM="$f" -- kzlmak M.COM NEW.KZL
  compare "kzlmak $n /C" L.KZL="$f" -- kzlmak L.KZL /C
  for l in "${libraries[@]}"; do
    compare "kzlmak $n $(basename "$l")" M.COM="$f" L.KZL="$l" -- kzlmak M.COM L.KZL
  done
done
echo "$runs runs compared, $differ differ"
