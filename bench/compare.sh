#!/usr/bin/env bash
# Whole-process timings of kzlmak on the benchmark inputs against the floor
# (bench/floor.c: read the inputs, write a temporary file beside the
# library, fsync, rename) and against cp of the same file, side by side in
# one run.
#
#   bench/compare.sh [--shell] [ROUNDS [BATCH]]    defaults: 20 rounds, batches of 20
#
# With KZLMAK_BASE naming another kzlmak (a static Release build of an
# earlier commit, say), that one is a fourth program of every round, in
# turns with the others, so that a change is measured against what it
# changed on the same machine at the same moment. BENCH_ONLY="NAME ..."
# measures those inputs alone.
#
# Builds kzlmak, the floor and the launcher in Release (in $BUILD_DIR,
# default build-bench) and writes the inputs into a fresh directory on
# tmpfs (/dev/shm), as common.sh does; each program runs from a copy in
# $BUILD_DIR/as-installed (see there why). Each round takes, for every input,
# one sample of each of the three programs, in turns (the order rotates
# from round to round). A sample is a batch of BATCH launches one right
# after the other, timed as a whole and divided by BATCH, since one launch
# is shorter than the clock's resolution on a busy machine:
#
#   input        kzlmak                      floor                      cp
#   create       kzlmak create.com NEW.KZL   floor NEW.KZL create.com   cp create.com NEW
#   merge        kzlmak merge.com LIB.KZL    floor LIB.KZL LIB.KZL merge.com  cp merge.kzl NEW
#   compact-*    kzlmak LIB.KZL /C           floor LIB.KZL LIB.KZL      cp compact-*.kzl NEW
#
# The launches are made by bench/launch.c, a C program that starts each
# one with posix_spawn and waits for it, so that a launch costs what the
# program costs and little more. With --shell they are made by a loop of
# bash, as from a script: bash's fork of itself then lies on both sides of
# every ratio and brings them nearer 1.
#
# Every launch gets its own fresh copy of the library (none for create, and
# no target for cp), made before the batch and outside the timed span.
# Prints per input the median time of one launch of each program in
# microseconds, the ratios of the medians kzlmak/floor and kzlmak/cp, the
# difference kzlmak - floor (on the tiny inputs, where the work on the
# bytes is next to nothing, the fixed cost of a run), and the median minor
# page faults of one launch of kzlmak and of the floor (with the C launcher
# only); with KZLMAK_BASE the same of the base beside them; then the load
# average before and after.
# An input whose kzlmak run does not exit 0 is reported with its status and
# not timed.
#
# With --shell, times come from bash's $EPOCHREALTIME (no process is
# started to read the clock); without it, from `date +%s%N`, whose own
# start then lies inside every batch.
set -euo pipefail

launcher=c
if [ "${1:-}" = --shell ]; then
  launcher=shell
  shift
fi
rounds=${1:-20}
batch=${2:-20}
for n in "$rounds" "$batch"; do
  case $n in '' | *[!0-9]* | 0) echo "usage: $0 [--shell] [ROUNDS [BATCH]]" >&2; exit 2 ;; esac
done

bench_extra_targets="floor launch"
. "$(dirname "$0")/common.sh"
bench_setup
floor=$bench_build/bench/floor
launch=$bench_build/bench/launch
base=${KZLMAK_BASE:-}
if [ -n "$base" ] && [ ! -x "$base" ]; then
  echo "$0: KZLMAK_BASE=$base is not a program" >&2
  exit 2
fi
# Each program timed as installed: a copy written by cp on the build's own
# file system. lld writes its output through a mapping, which leaves the
# file in the page cache a page at a time; started from there, kzlmak
# faults 3 to 4 times more a run than from a copy of itself written by
# write calls, as an installer writes it, which is mapped in larger pieces
# (and a copy on tmpfs, the inputs' file system, maps as small pieces as
# the linker's file). The same for the floor and the base, so that no side
# keeps the advantage.
installed=$bench_build/as-installed
rm -rf "$installed"
mkdir -p "$installed"
cp "$kzlmak" "$installed/kzlmak" && kzlmak=$installed/kzlmak
cp "$floor" "$installed/floor" && floor=$installed/floor
base_shown=$base
if [ -n "$base" ]; then cp "$base" "$installed/base" && base=$installed/base; fi

# The targets of one batch: $work/b/1.kzl ... $work/b/BATCH.kzl, each a
# fresh copy of input $1's library for operation $2 (merge, compact), or
# absent (create, and every cp).
prepare_batch() {
  local name=$1 op=$2 side=$3 j
  rm -rf "$work/b"
  mkdir "$work/b"
  [ "$side" != cp ] || return 0
  case $op in
    merge | compact) for ((j = 1; j <= batch; j++)); do cp "$work/in/$name.kzl" "$work/b/$j.kzl"; done ;;
  esac
}

# The command of one launch of program $3 on input $1 (operation $2) into
# the array `cmd`, with "%" where the launch's number goes in its target.
command_of() {
  local name=$1 op=$2 side=$3 lib=$work/b/%.kzl
  case $side:$op in
    kzlmak:compact) cmd=("$kzlmak" "$lib" /C) ;;
    kzlmak:*) cmd=("$kzlmak" "$work/in/$name.com" "$lib") ;;
    base:compact) cmd=("$base" "$lib" /C) ;;
    base:*) cmd=("$base" "$work/in/$name.com" "$lib") ;;
    floor:create) cmd=("$floor" "$lib" "$work/in/$name.com") ;;
    floor:merge) cmd=("$floor" "$lib" "$lib" "$work/in/$name.com") ;;
    floor:compact) cmd=("$floor" "$lib" "$lib") ;;
    cp:*) cmd=(cp "$(input_file "$name" "$op")" "$lib") ;;
  esac
}

# One sample: the mean time of one launch in a batch (and, from the C
# launcher, its page faults), appended to the times.
sample() {
  local name=$1 op=$2 side=$3 j t0 t1 us minflt majflt
  local cmd
  prepare_batch "$name" "$op" "$side"
  command_of "$name" "$op" "$side"
  if [ "$launcher" = c ]; then
    read -r us minflt majflt < <("$launch" "$batch" "${cmd[@]}")
    echo "$name $side $us $minflt" >>"$work/times"
    return
  fi
  clock t0
  for ((j = 1; j <= batch; j++)); do "${cmd[@]//%/$j}" >/dev/null; done
  clock t1
  echo "$name $side $(((t1 - t0) / batch)) -" >>"$work/times"
}

# One untimed run of each input first: it must succeed to be timed.
names=()
ops=()
status=()
while read -r name op; do
  case " ${BENCH_ONLY:-$name} " in *" $name "*) ;; *) continue ;; esac
  prepare "$name" "$op"
  set +e
  run_kzlmak "$name" "$op" >/dev/null 2>&1
  rc=$?
  set -e
  names+=("$name")
  ops+=("$op")
  status+=("$rc")
done <"$work/in/inputs.txt"

sides=(kzlmak floor cp)
[ -z "$base" ] || sides+=(base)
: >"$work/times"
load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo -)
for ((round = 0; round < rounds; round++)); do
  for k in "${!names[@]}"; do
    [ "${status[$k]}" -eq 0 ] || continue
    for ((s = 0; s < ${#sides[@]}; s++)); do
      sample "${names[$k]}" "${ops[$k]}" "${sides[(s + round) % ${#sides[@]}]}"
    done
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo -)

# The median of column $3 (2: time, 3: faults) of program $2 on input $1.
median() {
  awk -v n="$1" -v t="$2" -v c="$(($3 + 1))" '$1 == n && $2 == t && $c != "-" { print $c }' "$work/times" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit } if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

case $launcher in
  c) how="launched from C (bench/launch.c)" ;;
  *) how="launched from bash" ;;
esac
echo "$bench_label against the floor and cp, $how, $rounds rounds of batches of $batch launches," \
  "medians of one launch in microseconds ($(nproc) cores, $(uname -sr))"
[ -z "$base" ] || echo "base: $base_shown"
row() {
  if [ -z "$base" ]; then
    printf '%-20s %8s %8s %8s %8s %12s %10s %12s %13s %12s\n' "$@"
  else
    printf '%-20s %8s %8s %8s %8s %12s %10s %12s %13s %12s %8s %10s %10s %11s\n' "$@"
  fi
}
row input bytes kzlmak floor cp kzlmak/floor kzlmak/cp kzlmak-floor faults-kzlmak faults-floor \
  base base/floor base-floor faults-base
for k in "${!names[@]}"; do
  name=${names[$k]}
  bytes=$(wc -c <"$(input_file "$name" "${ops[$k]}")")
  if [ "${status[$k]}" -ne 0 ]; then
    row "$name" "$bytes" "exit ${status[$k]}" - - - - - - - - - - -
    continue
  fi
  # shellcheck disable=SC2046  # the awk line is split into the row's fields
  row $(awk -v n="$name" -v b="$bytes" -v k="$(median "$name" kzlmak 2)" -v f="$(median "$name" floor 2)" \
    -v c="$(median "$name" cp 2)" -v fk="$(median "$name" kzlmak 3)" -v ff="$(median "$name" floor 3)" \
    -v a="$(median "$name" base 2)" -v fa="$(median "$name" base 3)" \
    'BEGIN { printf "%s %d %.0f %.0f %.0f %.2f %.2f %.0f %s %s", n, b, k, f, c,
               (f > 0 ? k / f : 0), (c > 0 ? k / c : 0), k - f, fk, ff
             if (a != "-") printf " %.0f %.2f %.0f %s", a, (f > 0 ? a / f : 0), a - f, fa
             else printf " - - - -" }')
done
echo "load average (1, 5, 15 minutes): before $load_before, after $load_after"
