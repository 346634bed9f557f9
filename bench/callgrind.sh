#!/usr/bin/env bash
# Instruction counts of compaction on the worst case (one name on every
# main-menu record, each record listing one shared item) at half and at
# full size: 4,000 and 8,000 records (bench_inputs.h), under valgrind's
# callgrind, which counts the same on a loaded machine as on an idle one.
#
#   bench/callgrind.sh
#
# Builds and writes the inputs as common.sh does, runs `kzlmak LIB.KZL /C`
# on a fresh copy of each under callgrind and prints two counts per input:
# the whole process ("summary:" of callgrind's output, start-up included)
# and compaction alone in the core, without reading and writing the file
# (the inclusive count of kzl::compact_image, or of
# kzl::compact_image_one_by_one with KZLMAK_PROGRAM=one-by-one, from
# callgrind_annotate). Then the ratio full / half of each; doubling the
# records and duplicates should no more than double the count, plus 25%
# (a ratio of at most 2.5).
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_setup

# Inclusive instruction count of the function whose name starts with $2,
# from the callgrind output $1; "-" when it is not listed.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" 'index($0, ":" f "(") { gsub(",", "", $1); print $1; found = 1; exit }
                   END { if (!found) print "-" }'
}

declare -A whole compact
echo "instructions of $bench_label LIB.KZL /C (valgrind --tool=callgrind)"
printf '%-20s %8s %16s %16s\n' input bytes process compaction
for name in compact-worst-half compact-worst; do
  prepare "$name" compact
  out=$work/$name.callgrind
  set +e
  run_kzlmak "$name" compact valgrind --tool=callgrind --callgrind-out-file="$out" \
    >/dev/null 2>"$work/$name.valgrind"
  rc=$?
  set -e
  bytes=$(wc -c <"$work/in/$name.kzl")
  if [ "$rc" -ne 0 ]; then
    printf '%-20s %8s %16s %16s\n' "$name" "$bytes" "exit $rc" -
    continue
  fi
  whole[$name]=$(awk '/^summary:/ { print $2; exit }' "$out")
  compact[$name]=$(inclusive "$out" "$bench_compaction")
  printf '%-20s %8s %16s %16s\n' "$name" "$bytes" "${whole[$name]}" "${compact[$name]}"
done

ratio() {
  case "$1$2" in *[!0-9]* | '') echo - ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }' ;; esac
}
if [ -n "${whole[compact-worst]:-}" ] && [ -n "${whole[compact-worst-half]:-}" ]; then
  echo "full / half: process $(ratio "${whole[compact-worst-half]}" "${whole[compact-worst]}")," \
    "compaction $(ratio "${compact[compact-worst-half]}" "${compact[compact-worst]}") (target: at most 2.50)"
fi
