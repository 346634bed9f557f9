#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# ctest's own summary names the tests it skipped; the list at the end says
# why each was.
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" 2>&1 | tee build/ctest-output.log || status=$?
scripts/skipped-tests.sh build build/ctest-output.log
exit "$status"
