#!/usr/bin/env bash
# Instruction counts of kzlmak on every benchmark input under valgrind's
# callgrind, which counts the same on a loaded machine as on an idle one.
#
#   bench/callgrind.sh
#
# Builds and writes the inputs as common.sh does, runs kzlmak on each (on a
# fresh copy of its library) under callgrind and prints per input: the
# whole process ("summary:" of callgrind's output, start-up, reading and
# writing the file included) and the core's work alone (the inclusive count
# of kzl::merge for building; of kzl::compact_image, or of
# kzl::compact_image_one_by_one with KZLMAK_PROGRAM=one-by-one, for
# compaction, from callgrind_annotate), each also per byte of the input
# file (the module for create, the library otherwise). Then the ratio of
# the worst case of compaction at full and at half size (8,000 and 4,000
# records, bench_inputs.h): doubling the records and the duplicates should
# no more than double the count.
set -euo pipefail

. "$(dirname "$0")/common.sh"
bench_setup

# Inclusive instruction count of the function whose name starts with $2,
# from the callgrind output $1; "-" when it is not listed. awk reads to the
# end: leaving early would end callgrind_annotate by SIGPIPE, which
# pipefail takes for a failure.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" '!found && index($0, ":" f "(") { gsub(",", "", $1); print $1; found = 1 }
                   END { if (!found) print "-" }'
}

# $1 / $2 with one decimal, or "-".
per_byte() {
  case "$1" in *[!0-9]* | '') echo - ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }' ;; esac
}

declare -A whole core
echo "instructions of $bench_label (valgrind --tool=callgrind); core: kzl::merge or $bench_compaction"
printf '%-20s %8s %12s %9s %12s %9s\n' input bytes process per-byte core per-byte
while read -r name op; do
  prepare "$name" "$op"
  out=$work/$name.callgrind
  set +e
  run_kzlmak "$name" "$op" valgrind --tool=callgrind --callgrind-out-file="$out" \
    >/dev/null 2>"$work/$name.valgrind"
  rc=$?
  set -e
  bytes=$(wc -c <"$(input_file "$name" "$op")")
  if [ "$rc" -ne 0 ]; then
    printf '%-20s %8s %12s %9s %12s %9s\n' "$name" "$bytes" "exit $rc" - - -
    continue
  fi
  case $op in compact) fn=$bench_compaction ;; *) fn=kzl::merge ;; esac
  whole[$name]=$(awk '/^summary:/ { print $2; exit }' "$out")
  core[$name]=$(inclusive "$out" "$fn")
  printf '%-20s %8s %12s %9s %12s %9s\n' "$name" "$bytes" "${whole[$name]}" \
    "$(per_byte "${whole[$name]}" "$bytes")" "${core[$name]}" "$(per_byte "${core[$name]}" "$bytes")"
done <"$work/in/inputs.txt"

ratio() {
  case "$1$2" in *[!0-9]* | '') echo - ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }' ;; esac
}
if [ -n "${whole[compact-worst]:-}" ] && [ -n "${whole[compact-worst-half]:-}" ]; then
  echo "compact-worst / compact-worst-half: process $(ratio "${whole[compact-worst-half]}" "${whole[compact-worst]}")," \
    "core $(ratio "${core[compact-worst-half]}" "${core[compact-worst]}") (linear: at most 2)"
fi
