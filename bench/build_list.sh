#!/usr/bin/env bash
# kzlmak --build of 200 modules (about 50 KB) in one run, against the same
# library made by 200 runs of one module each, and against the floor
# (bench/floor.c) reading the 200 modules and writing the library once
# (fsync, rename), side by side in one run.
#
#   bench/build_list.sh [ROUNDS [BATCH]]    defaults: 20 rounds, batches of 10
#
# Builds kzlmak and the floor in Release (in $BUILD_DIR, default
# build-bench, as common.sh does) and writes the 200 modules of the module
# list into a fresh directory on tmpfs (/dev/shm). First it checks that
# --build writes the bytes the 200 single runs write. Then each round takes
# one sample of each of the three, in turns (the order rotates from round
# to round):
#
#   build     kzlmak --build LIB m001.com ... m200.com   a batch of BATCH launches
#   floor     floor LIB m001.com ... m200.com            a batch of BATCH launches
#   singles   kzlmak m001.com LIB ... kzlmak m200.com LIB, LIB removed first
#
# A batch is timed as a whole and divided by BATCH; the single runs are
# timed as one sample of 200 launches. Prints the medians in microseconds
# and the ratios build/floor and singles/build.
set -euo pipefail

rounds=${1:-20}
batch=${2:-10}
for n in "$rounds" "$batch"; do
  case $n in '' | *[!0-9]* | 0) echo "usage: $0 [ROUNDS [BATCH]]" >&2; exit 2 ;; esac
done

bench_extra_targets=floor
. "$(dirname "$0")/common.sh"
bench_setup
floor=$bench_build/bench/floor

mkdir "$work/list"
"$bench_build/bench/make_bench_inputs" --modules "$work/list" 200
modules=("$work/list"/m*.com)
bytes=$(cat "${modules[@]}" | wc -c)

singles() {
  rm -f "$1"
  for m in "${modules[@]}"; do "$kzlmak" "$m" "$1"; done
}
"$kzlmak" --build "$work/a.kzl" "${modules[@]}"
singles "$work/b.kzl"
cmp "$work/a.kzl" "$work/b.kzl" || { echo "--build and the single runs differ" >&2; exit 1; }
library=$(wc -c <"$work/a.kzl")

sample() {
  local side=$1 j t0 t1 n=$batch
  clock t0
  case $side in
    build) for ((j = 0; j < batch; j++)); do "$kzlmak" --build "$work/t.kzl" "${modules[@]}"; done ;;
    floor) for ((j = 0; j < batch; j++)); do "$floor" "$work/t.kzl" "${modules[@]}"; done ;;
    singles) singles "$work/t.kzl"; n=1 ;;
  esac
  clock t1
  echo "list $side $(((t1 - t0) / n))" >>"$work/times"
}

# The median of the samples of side $1.
median() {
  awk -v t="$1" '$2 == t { print $3 }' "$work/times" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

sides=(build floor singles)
: >"$work/times"
for ((round = 0; round < rounds; round++)); do
  for s in 0 1 2; do sample "${sides[(s + round) % 3]}" >/dev/null; done
done

echo "$bench_label --build of ${#modules[@]} modules ($bytes bytes, a library of $library bytes)," \
  "$rounds rounds, medians in microseconds ($(nproc) cores, $(uname -sr))"
awk -v b="$(median build)" -v f="$(median floor)" -v s="$(median singles)" \
  'BEGIN { printf "%-10s %10s %10s %14s %12s %14s\n", "", "build", "floor", "200 singles", "build/floor", "singles/build"
           printf "%-10s %10.0f %10.0f %14.0f %12.2f %14.1f\n", "list", b, f, s, (f > 0 ? b / f : 0), (b > 0 ? s / b : 0) }'
