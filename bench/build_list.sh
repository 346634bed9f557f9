#!/usr/bin/env bash
# kzlmak --build of 200 modules (about 50 KB) in one run, against the same
# library made by 200 runs of one module each, and against the floor
# (bench/floor.c) reading the 200 modules and writing the library once
# (fsync, rename), side by side in one run.
#
#   bench/build_list.sh [ROUNDS [BATCH]]    defaults: 20 rounds, batches of 10
#
# Builds kzlmak, the floor and the launcher in Release (in $BUILD_DIR,
# default build-bench, as common.sh does) and writes the 200 modules of the
# module list (bench_inputs.h) into a fresh directory on tmpfs (/dev/shm).
# First it checks that --build writes the bytes the 200 single runs write.
# Then each round takes one sample of each of the three, in turns (the
# order rotates from round to round), each launched from C as
# bench/compare.sh launches (bench/launch.c):
#
#   build     kzlmak --build LIB m1.com ... m200.com   a batch of BATCH launches
#   floor     floor LIB m1.com ... m200.com            a batch of BATCH launches
#   singles   kzlmak m1.com LIB ... kzlmak m200.com LIB, LIB removed first
#
# Prints the medians of one launch of --build and of the floor and of the
# 200 single runs together, in microseconds, the ratios build/floor and
# singles/build, and the load average before and after.
set -euo pipefail

rounds=${1:-20}
batch=${2:-10}
for n in "$rounds" "$batch"; do
  case $n in '' | *[!0-9]* | 0) echo "usage: $0 [ROUNDS [BATCH]]" >&2; exit 2 ;; esac
done

bench_extra_targets="floor launch"
. "$(dirname "$0")/common.sh"
bench_setup
floor=$bench_build/bench/floor
launch=$bench_build/bench/launch
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo -)

count=200
mkdir "$work/list"
"$bench_build/bench/make_bench_inputs" --modules "$work/list" "$count"
modules=()
for ((k = 1; k <= count; k++)); do modules+=("$work/list/m$k.com"); done
bytes=$(cat "${modules[@]}" | wc -c)

"$kzlmak" --build "$work/a.kzl" "${modules[@]}"
for m in "${modules[@]}"; do "$kzlmak" "$m" "$work/b.kzl"; done
cmp "$work/a.kzl" "$work/b.kzl" || { echo "--build and the single runs differ" >&2; exit 1; }
library=$(wc -c <"$work/a.kzl")

# One sample of side $1, appended to the times: the mean of one launch.
sample() {
  local us rest
  rm -f "$work"/t*.kzl
  case $1 in
    build) read -r us rest < <("$launch" "$batch" "$kzlmak" --build "$work/t%.kzl" "${modules[@]}") ;;
    floor) read -r us rest < <("$launch" "$batch" "$floor" "$work/t%.kzl" "${modules[@]}") ;;
    singles) read -r us rest < <("$launch" "$count" "$kzlmak" "$work/list/m%.com" "$work/t.kzl")
      us=$(awk -v u="$us" -v n="$count" 'BEGIN { printf "%.1f", u * n }') ;;
  esac
  echo "$1 $us" >>"$work/times"
}

# The median of the samples of side $1.
median() {
  awk -v t="$1" '$1 == t { print $2 }' "$work/times" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

sides=(build floor singles)
: >"$work/times"
for ((round = 0; round < rounds; round++)); do
  for s in 0 1 2; do sample "${sides[(s + round) % 3]}"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo -)

echo "$bench_label --build of $count modules ($bytes bytes, a library of $library bytes)," \
  "$rounds rounds, launched from C, medians in microseconds ($(nproc) cores, $(uname -sr))"
awk -v b="$(median build)" -v f="$(median floor)" -v s="$(median singles)" -v n="$count" \
  'BEGIN { printf "%10s %10s %14s %12s %14s\n", "build", "floor", n " singles", "build/floor", "singles/build"
           printf "%10.0f %10.0f %14.0f %12.2f %14.1f\n", b, f, s, (f > 0 ? b / f : 0), (b > 0 ? s / b : 0) }'
echo "load average before: $load_before, after: $load_after"
