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
# The format description turned into a reader, which reads an example.
scripts/ksy-reader.sh python "$scratch/reader" >/dev/null
[ "$(PYTHONPATH="$scratch/reader" /usr/bin/python3 -c \
      'from kzlmak_files import KzlmakFiles; print(KzlmakFiles.from_file("examples/TEXTMENU.COM").module.version_text)')" \
  = "Text menus 1.0" ] || { echo "ci-readme-commands: the generated reader does not read TEXTMENU.COM"; exit 1; }
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
DESTDIR="$scratch" cmake --install build >/dev/null
cpack --config build/CPackConfig.cmake -G DEB >/dev/null
ls build/package/kzlmak_*.deb
