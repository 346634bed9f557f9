#!/usr/bin/env bash
# Writes cmake/kzlmak-hot-symbols.txt: every function that kzlmak runs on
# the benchmark inputs (its start, building, merging, compaction of every
# shape, the usage and a missing library), as callgrind names them
# (mangled), in the order it first lists them. The static kzlmak is linked
# with them side by side (lld's --symbol-ordering-file, CMakeLists.txt), so
# that a run touches a few areas of the program's code instead of nearly
# all of them: every area costs a page fault, which maps it. A list that
# has grown stale only orders less well: a name no longer there is passed
# over, and the code is the same either way.
#
#   bench/hot_symbols.sh
set -euo pipefail

bench_static=ON
. "$(dirname "$0")/common.sh"
bench_setup

out=$bench_root/cmake/kzlmak-hot-symbols.txt
k=0
# The callgrind command of the next run, into the array `grind`.
next_grind() {
  k=$((k + 1))
  grind=(valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/hot.$k")
}
while read -r name op; do
  prepare "$name" "$op"
  next_grind
  run_kzlmak "$name" "$op" "${grind[@]}" >/dev/null 2>&1
done <"$work/in/inputs.txt"
# The usage, and a library that is not there (status 2 and 1).
next_grind
"${grind[@]}" "$kzlmak" >/dev/null 2>&1 || true
next_grind
"${grind[@]}" "$kzlmak" "$work/absent.kzl" /C >/dev/null 2>&1 || true
# A local name that more than one file of the program has (vfprintf's and
# vfwprintf's read_int) would draw every one of them in: left out. Added:
# what callgrind does not name as the program runs it natively: the AVX2
# forms of the string functions it names (valgrind's CPU picks others),
# the mutexes of the C library's exit, and the C runtime's own start.
names() { cat "$work"/hot.* | sed -n -E 's/^c?fn=\([0-9]+\) (.+)$/\1/p' | grep -v '^0x'; }
nm "$kzlmak" | awk 'NF == 3 { print $3 }' >"$work/symbols"
sort "$work/symbols" | uniq -d >"$work/shared-names"
bases=$(names | sed -n -E 's/^_*((mem|str|stp|wmem|rawmem)[a-z]*)($|_).*$/\1/p' | sort -u | paste -sd'|')
{
  echo "# Functions kzlmak runs, linked side by side (bench/hot_symbols.sh writes this list)."
  {
    names
    [ -z "$bases" ] || grep -E "^__($bases)_avx2" "$work/symbols" | grep -v "_rtm$" || true
    printf '%s\n' ___pthread_mutex_lock ___pthread_mutex_unlock frame_dummy register_tm_clones \
      deregister_tm_clones __do_global_dtors_aux
  } | grep -v -x -F -f "$work/shared-names" | awk '!seen[$0]++'
} >"$out"
echo "$(($(wc -l <"$out") - 1)) functions in $out"
