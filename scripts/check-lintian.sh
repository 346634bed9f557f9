#!/usr/bin/env bash
# Builds the Debian package into a scratch directory and has lintian judge
# it: no error and no warning, every override matching, and the static
# linking of kzlmak kept (its override used). Argument: the build
# directory. Exit status 77 (skipped) where lintian is missing;
# scripts/install-deps.sh installs it.
set -euo pipefail
build="$(cd "$1" && pwd)"
if ! command -v lintian >/dev/null; then
  echo "check-lintian: skipped: lintian is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-lintian: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null
debs=("$scratch"/pkg/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"

# Every tag but the informational ones, and the overrides that were used
# ("O:"). Shown overrides of errors make lintian's status 2, so the tags it
# prints decide; any other status is lintian failing to run.
status=0
report="$(lintian -I --show-overrides "${debs[0]}" 2>&1)" || status=$?
echo "$report"
((status == 0 || status == 2)) || fail "lintian did not run (status $status)"
if grep -E '^[EW]: ' <<<"$report" >/dev/null; then fail "errors or warnings above"; fi
# Every override matches what this build shows: none unused, none for
# another context (as a spelling hit that only one build type's code shows).
if grep -E '^[IWE]: .*(unused|mismatched)-override' <<<"$report" >/dev/null; then
  fail "overrides above that do not match this build"
fi
grep -qxF 'O: kzlmak: statically-linked-binary [usr/bin/kzlmak]' <<<"$report" ||
  fail "kzlmak is not linked statically, or its override was not used"
echo "check-lintian: $(basename "${debs[0]}") clean"
