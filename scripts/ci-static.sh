#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks of .clang-tidy
# (bugprone, performance, cert) and cppcheck; any finding fails the run. A
# finding that is not a fault is suppressed where it stands, with its reason
# (NOLINT(check): why; cppcheck-suppress id).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KZL_STATIC_DIR:-build-static}
mkdir -p "$dir"
cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKZL_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }

status=0
echo "== clang-tidy"
mapfile -t sources < <(find src -name '*.cc' | sort)
if ! run-clang-tidy -quiet -p "$dir" -j "$(nproc)" "${sources[@]/#/$PWD/}" > "$dir/clang-tidy.log" 2>&1; then
  status=1
fi
# Findings are the lines naming a file and a check.
if sed 's/\x1b\[[0-9;]*m//g' "$dir/clang-tidy.log" |
    grep -E '^/.*: (warning|error): .*\[[a-z0-9.,-]+\]$' | sort -u; then
  status=1
elif ((status)); then
  tail -40 "$dir/clang-tidy.log"
fi

echo "== cppcheck"
if ! cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ \
    --inline-suppr --quiet --error-exitcode=1 --suppress=missingIncludeSystem \
    -I src src/; then
  status=1
fi

if ((status)); then
  echo "static analysis: findings above"
else
  echo "static analysis: no findings"
fi
exit $status
