#!/usr/bin/env bash
# Whole-process timings of kzlmak on the benchmark inputs against cp of the
# same file, side by side in one run.
#
#   bench/compare.sh [RUNS]      RUNS rounds (default 30)
#
# Builds kzlmak in Release (in $BUILD_DIR, default build-bench) and writes
# the inputs into a fresh directory on tmpfs (/dev/shm), as common.sh does.
# Each of the RUNS rounds times, for every input, kzlmak doing its operation
# and cp of the file that operation rewrites, one right after the other, in
# turns (kzlmak first in odd rounds, cp first in even ones):
#
#   create          kzlmak create.com NEW.KZL      cp create.com (the module)
#   merge           kzlmak merge.com LIB.KZL       cp merge.kzl (the library)
#   compact-*       kzlmak LIB.KZL /C              cp compact-*.kzl
#
# Every kzlmak run gets a fresh copy of its library (or none, for create),
# made outside the timed span; every cp writes a new file, as kzlmak does.
# Prints the median of each side in microseconds and the ratio of the
# medians per input. An input whose kzlmak run does not exit 0 is reported
# with its status and not timed.
#
# Times come from bash's $EPOCHREALTIME (no process is started to read the
# clock); without it, from `date +%s%N`, whose own start then lies inside
# every figure.
set -euo pipefail

runs=${1:-30}
case $runs in '' | *[!0-9]* | 0) echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac

. "$(dirname "$0")/common.sh"
bench_setup

# Sets the variable named $1 to the time in microseconds, without a
# subshell when the shell can.
have_rt=${EPOCHREALTIME:+yes}
clock() {
  local now
  if [ -n "$have_rt" ]; then
    now=$EPOCHREALTIME
    printf -v "$1" '%s' "${now/./}"
  else
    now=$(date +%s%N)
    printf -v "$1" '%s' "$((now / 1000))"
  fi
}

time_kzlmak() {
  prepare "$1" "$2"
  local t0 t1
  clock t0
  run_kzlmak "$1" "$2" >/dev/null
  clock t1
  echo "$1 kzlmak $((t1 - t0))" >>"$work/times"
}

time_cp() {
  local src t0 t1
  src=$(input_file "$1" "$2")
  rm -f "$work/copy"
  clock t0
  cp "$src" "$work/copy"
  clock t1
  echo "$1 cp $((t1 - t0))" >>"$work/times"
}

# One untimed run of each input first: it must succeed to be timed.
names=()
ops=()
status=()
while read -r name op; do
  prepare "$name" "$op"
  set +e
  run_kzlmak "$name" "$op" >/dev/null 2>&1
  rc=$?
  set -e
  names+=("$name")
  ops+=("$op")
  status+=("$rc")
done <"$work/in/inputs.txt"

: >"$work/times"
for ((round = 1; round <= runs; round++)); do
  for k in "${!names[@]}"; do
    [ "${status[$k]}" -eq 0 ] || continue
    if ((round % 2)); then
      time_kzlmak "${names[$k]}" "${ops[$k]}"
      time_cp "${names[$k]}" "${ops[$k]}"
    else
      time_cp "${names[$k]}" "${ops[$k]}"
      time_kzlmak "${names[$k]}" "${ops[$k]}"
    fi
  done
done

median() {
  awk -v n="$1" -v t="$2" '$1 == n && $2 == t { print $3 }' "$work/times" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) exit; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "$bench_label against cp, $runs rounds, medians in microseconds ($(nproc) cores, $(uname -sr))"
printf '%-20s %8s %12s %10s %8s\n' input bytes kzlmak cp ratio
for k in "${!names[@]}"; do
  name=${names[$k]}
  bytes=$(wc -c <"$(input_file "$name" "${ops[$k]}")")
  if [ "${status[$k]}" -ne 0 ]; then
    printf '%-20s %8s %12s %10s %8s\n' "$name" "$bytes" "exit ${status[$k]}" - -
    continue
  fi
  mk=$(median "$name" kzlmak)
  mc=$(median "$name" cp)
  awk -v n="$name" -v b="$bytes" -v k="$mk" -v c="$mc" \
    'BEGIN { printf "%-20s %8d %12.0f %10.0f %8.2f\n", n, b, k, c, (c > 0 ? k / c : 0) }'
done
