#!/usr/bin/env bash
# Names the tests that the last ctest run in BUILD_DIR skipped, as ctest
# listed them in CTEST_OUTPUT, each with the reason it gave in the run's
# log: a GoogleTest skip's message, or the line of a script that exited 77
# saying why.
#   scripts/skipped-tests.sh BUILD_DIR CTEST_OUTPUT
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
mapfile -t names < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$2")
((${#names[@]})) || exit 0
echo "== skipped, and why:"
for name in "${names[@]}"; do
  reason="$(awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { inside = ($3 == name); next }
    !inside { next }
    after_skip { print; exit }
    /: Skipped$/ { after_skip = 1; next }
    /(^|: )skipped: / { sub(/^.*skipped: /, ""); print; exit }
  ' "$log" 2>/dev/null || true)"
  echo "  $name: ${reason:-no reason given}"
done
