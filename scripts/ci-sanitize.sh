#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite; the first report
# of either ends the test that made it, and so fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KZL_SANITIZE_DIR:-build-sanitize}
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKZL_SANITIZE=ON
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
