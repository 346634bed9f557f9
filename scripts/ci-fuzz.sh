#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs each for a
# bounded time from a scratch copy of its seed corpus. A crash, a sanitizer
# report or a broken property fails the run; the input is kept under
# $KZL_FUZZ_OUT (default build-fuzz/findings).
#   KZL_FUZZ_SECONDS  seconds per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KZL_FUZZ_DIR:-build-fuzz}
seconds=${KZL_FUZZ_SECONDS:-60}
out=${KZL_FUZZ_OUT:-$dir/findings}
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKZL_FUZZ=ON -DKZL_TESTS=OFF
cmake --build "$dir" -j"$(nproc)"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"
status=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  corpus=fuzz/corpus/$name
  if [ ! -d "$corpus" ]; then
    echo "== fuzz_$name: no seed corpus in $corpus"
    status=1
    continue
  fi
  cp -r "$corpus" "$scratch/$name"
  echo "== fuzz_$name: ${seconds}s from $(ls "$corpus" | wc -l) seeds"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict=fuzz/kzl.dict -artifact_prefix="$out/$name-" -print_final_stats=1 \
      "$scratch/$name" > "$scratch/$name.log" 2>&1; then
    status=1
    echo "fuzz_$name failed:"
    tail -60 "$scratch/$name.log"
  else
    grep -E "^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units" "$scratch/$name.log" ||
      tail -3 "$scratch/$name.log"
  fi
done
exit $status
