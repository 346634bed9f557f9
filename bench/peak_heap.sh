#!/usr/bin/env bash
# Peak heap of kzlmak on every benchmark input, under valgrind's massif.
#
#   bench/peak_heap.sh
#
# Builds and writes the inputs as common.sh does, runs kzlmak on each (on a
# fresh copy of its library) under massif with exact peaks
# (--peak-inaccuracy=0) and prints, per input, the largest heap the
# process held: the bytes asked for (mem_heap_B) and with the allocator's
# own overhead (mem_heap_B + mem_heap_extra_B), in the same snapshot. The
# figures include what the C++ runtime allocates at start-up. Target: at
# most 256 KB (262,144 bytes) for every input.
set -euo pipefail

# massif sees the heap of a dynamically linked program only; the installed
# kzlmak is static, so this measures a dynamic build of the same code.
BUILD_DIR=${BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench-dynamic}
bench_static=OFF
. "$(dirname "$0")/common.sh"
bench_setup

echo "peak heap of $bench_label (valgrind --tool=massif), bytes"
printf '%-20s %8s %12s %14s\n' input bytes heap "heap+overhead"
while read -r name op; do
  prepare "$name" "$op"
  out=$work/$name.massif
  set +e
  run_kzlmak "$name" "$op" valgrind --tool=massif --peak-inaccuracy=0 --massif-out-file="$out" \
    >/dev/null 2>"$work/$name.valgrind"
  rc=$?
  set -e
  bytes=$(wc -c <"$(input_file "$name" "$op")")
  if [ "$rc" -ne 0 ]; then
    printf '%-20s %8s %12s %14s\n' "$name" "$bytes" "exit $rc" -
    continue
  fi
  awk -F= -v n="$name" -v b="$bytes" '
    $1 == "mem_heap_B" { heap = $2 }
    $1 == "mem_heap_extra_B" { if (heap > peak) { peak = heap; extra = $2 } }
    END { printf "%-20s %8d %12d %14d\n", n, b, peak, peak + extra }' "$out"
done <"$work/in/inputs.txt"
