# Shared by the scripts beside this file (sourced, not run): builds kzlmak
# and the input writer in Release, writes the benchmark inputs into a fresh
# directory on tmpfs, and knows how kzlmak runs on each input.
#
# `bench_setup` builds the targets in $bench_extra_targets too, when set,
# and links kzlmak statically, as it is installed, unless $bench_static is OFF.
# After it: $kzlmak is the program ($bench_compaction the core
# function that compacts in it), $work the directory (removed
# on exit), $work/in holds the inputs and $work/in/inputs.txt lists them,
# one "NAME OPERATION" a line (OPERATION: create, merge or compact).
# `clock VAR` reads the time in microseconds.
#
# KZLMAK_PROGRAM=one-by-one measures bench/kzlmak_one_by_one instead of
# kzlmak: the same command, with compaction made one fold at a time (the
# reference way). KZLMAK_TRY=PROGRAM measures that program in place of the
# one built (an experiment's build kept aside, say).

export LC_ALL=C
# The stamp of the inputs' libraries, so that every run writes the same bytes.
export SOURCE_DATE_EPOCH=668077507

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=${BUILD_DIR:-$bench_root/build-bench}
case ${KZLMAK_PROGRAM:-kzlmak} in
  kzlmak)
    bench_target=kzlmak kzlmak=$bench_build/kzlmak
    bench_compaction=kzl::compact_image ;;
  one-by-one)
    bench_target=kzlmak_one_by_one kzlmak=$bench_build/bench/kzlmak_one_by_one
    bench_compaction=kzl::compact_image_one_by_one ;;
  *) echo "KZLMAK_PROGRAM is kzlmak (the default) or one-by-one" >&2; exit 2 ;;
esac
[ -z "${KZLMAK_TRY:-}" ] || kzlmak=$KZLMAK_TRY
bench_label=$(basename "$kzlmak")

bench_setup() {
  mkdir -p "$bench_build"
  local log=$bench_build/bench-setup.log
  # The link is said every time: a build directory shared with
  # peak_heap.sh (which links dynamically) would keep that link otherwise.
  { cmake -S "$bench_root" -B "$bench_build" -DKZL_BENCH=ON -DKZL_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release -DKZL_STATIC_KZLMAK="${bench_static:-ON}" ${BENCH_CMAKE_ARGS:-} &&
    cmake --build "$bench_build" --target "$bench_target" make_bench_inputs ${bench_extra_targets:-} -j"$(jobs=$(nproc); echo $((jobs < 8 ? jobs : 8)))"; } >"$log" 2>&1 ||
    { cat "$log" >&2; echo "build failed; its output is in $log" >&2; exit 1; }
  local tmp_root=/dev/shm
  [ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
  work=$(mktemp -d "$tmp_root/kzl-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/in"
  "$bench_build/bench/make_bench_inputs" "$work/in"
}

# What a kzlmak run of input $1 (operation $2) starts from: no library for
# create, a fresh copy of the input library otherwise, at $work/out.kzl.
prepare() {
  rm -f "$work/out.kzl"
  case $2 in
    merge | compact) cp "$work/in/$1.kzl" "$work/out.kzl" ;;
  esac
}

# Runs kzlmak on input $1 (operation $2), behind the command in the
# remaining arguments when there are any (valgrind and its options).
run_kzlmak() {
  local name=$1 op=$2
  shift 2
  case $op in
    create | merge) "$@" "$kzlmak" "$work/in/$name.com" "$work/out.kzl" ;;
    compact) "$@" "$kzlmak" "$work/out.kzl" /C ;;
  esac
}

# The file that operation $2 on input $1 rewrites, as it was before: the
# module for create (there is no library yet), the library otherwise.
input_file() {
  case $2 in
    create) echo "$work/in/$1.com" ;;
    *) echo "$work/in/$1.kzl" ;;
  esac
}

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
