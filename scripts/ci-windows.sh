#!/usr/bin/env bash
# The Windows programs: cross-built with MinGW-w64, and every test of the
# Windows build run under Wine, in a Wine prefix of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KZL_WINDOWS_DIR:-build-win}
mkdir -p "$dir"
export WINEPREFIX="$(cd "$dir" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made once, before the build runs the test programs to list
# their tests.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The build prints no warning: any line of one fails the step.
cmake --build "$dir" -j"$(nproc)" 2>&1 | tee "$dir/build.log"
if grep -E '(^|: )warning' "$dir/build.log"; then
  echo "ci-windows: the Windows build warns (above)"
  exit 1
fi
# Now and then a test program under Wine ends at once, before it prints a
# line (seen with many launched side by side); the tests that failed are
# run again one at a time, and fail the step only when they fail again.
log="$dir/Testing/Temporary/LastTest.log"
if ! ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"; then
  cp "$log" "$dir/Testing/Temporary/AllTests.log"
  log="$dir/Testing/Temporary/AllTests.log"
  echo "== run again one at a time under Wine:"
  sed 's/^/  /' "$dir/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$dir" --output-on-failure --rerun-failed
fi
# What the Windows build skips, and why.
if [ -f "$log" ]; then
  echo "== skipped under Wine:"
  grep -A1 -E '^.*: Skipped$' "$log" | grep -vE ': Skipped$|^--$' | sort | uniq -c || true
fi

# The Windows kzlmak against the Linux one on the same inputs, from the
# Linux build's end-to-end tests (built here if the test command did not).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kzl_e2e_tests kzlmak
KZL_WINDOWS_KZLMAK="$(cd "$dir" && pwd)/kzlmak.exe" KZL_WINE="$(command -v wine)" \
  build/tests/kzl_e2e_tests --gtest_filter='CrossHostE2e.*'
