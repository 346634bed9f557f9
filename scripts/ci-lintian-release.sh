#!/usr/bin/env bash
# The Debian package of a Release build judged by lintian, as the tests
# judge the default build's: the overrides must match in every build type
# (the code the optimiser writes differs between them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KZL_RELEASE_DIR:-build-release}
jobs=$(nproc)
((jobs > 8)) && jobs=8
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKZL_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target kzlmak kzlinfo
status=0
scripts/check-lintian.sh "$dir" || status=$?
((status == 77)) && exit 0  # skipped, and said so
exit "$status"
