#!/usr/bin/env bash
# System calls of kzlmak and of the floor (bench/floor.c) on every
# benchmark input, counted by strace, which counts the same on a loaded
# machine as on an idle one.
#
#   bench/syscalls.sh
#
# Builds and writes the inputs as common.sh does, runs kzlmak and the floor
# on each (each on a fresh copy of the library, standard output to
# /dev/null) under `strace -f -c` and prints per input the number of system
# calls each made, start-up included, and kzlmak's calls by name with their
# counts.
set -euo pipefail

command -v strace >/dev/null || { echo "$0: needs strace" >&2; exit 2; }
bench_extra_targets=floor
. "$(dirname "$0")/common.sh"
bench_setup
floor=$bench_build/bench/floor

# The calls counted in strace's summary $1: "TOTAL name×count ...".
calls() {
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { if ($NF == "total") print "0 " $4; else print $NF " " $NF "×" $4 }' "$1" |
    sort | awk '{ if ($1 == "0") total = $2; else list = list " " $2 } END { print total list }'
}

echo "system calls of $bench_label and the floor (strace -f -c), start-up included"
printf '%-20s %7s %6s  %s\n' input kzlmak floor "kzlmak's calls"
while read -r name op; do
  prepare "$name" "$op"
  set +e
  run_kzlmak "$name" "$op" strace -f -c -o "$work/$name.strace" >/dev/null 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    printf '%-20s %7s\n' "$name" "exit $rc"
    continue
  fi
  prepare "$name" "$op"
  case $op in
    create) strace -f -c -o "$work/$name.floor" "$floor" "$work/out.kzl" "$work/in/$name.com" ;;
    merge) strace -f -c -o "$work/$name.floor" "$floor" "$work/out.kzl" "$work/out.kzl" "$work/in/$name.com" ;;
    compact) strace -f -c -o "$work/$name.floor" "$floor" "$work/out.kzl" "$work/out.kzl" ;;
  esac >/dev/null
  read -r k list < <(calls "$work/$name.strace")
  read -r f _ < <(calls "$work/$name.floor")
  printf '%-20s %7s %6s %s\n' "$name" "$k" "$f" "$list"
done <"$work/in/inputs.txt"
