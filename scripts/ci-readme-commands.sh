#!/usr/bin/env bash
# Runs the README's commands that CI runs nowhere else: the example, the
# install (into a scratch root) and the Debian package as the README builds
# it. .ci/run then finds anything they left in the tree that .gitignore does
# not cover.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
scripts/example.sh >/dev/null
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
DESTDIR="$scratch" cmake --install build >/dev/null
cpack --config build/CPackConfig.cmake -G DEB >/dev/null
ls build/package/kzlmak_*.deb
