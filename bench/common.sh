# Shared by the scripts beside this file (sourced, not run): builds kzlmak
# and the input writer in Release, writes the benchmark inputs into a fresh
# directory on tmpfs, and knows how kzlmak runs on each input.
#
# After `bench_setup`: $kzlmak is the program, $work the directory (removed
# on exit), $work/in holds the inputs and $work/in/inputs.txt lists them,
# one "NAME OPERATION" a line (OPERATION: create, merge or compact).

export LC_ALL=C
# The stamp of the inputs' libraries, so that every run writes the same bytes.
export SOURCE_DATE_EPOCH=668077507

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=${BUILD_DIR:-$bench_root/build-bench}

bench_setup() {
  cmake -S "$bench_root" -B "$bench_build" -DKZL_BENCH=ON -DKZL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$bench_build" --target kzlmak make_bench_inputs -j"$(nproc)" >/dev/null
  kzlmak=$bench_build/kzlmak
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
