#!/usr/bin/env bash
# Turns the description of both file formats (doc/kzlmak_files.ksy) into a
# reader in LANGUAGE (python when not given; also java, javascript, ruby,
# go, cpp_stl, csharp, lua, nim, perl, php, rust), written into OUTDIR (the
# working directory when not given), with the compiler that
# scripts/install-deps.sh installs.
#   scripts/ksy-reader.sh [LANGUAGE [OUTDIR]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
language="${1:-python}"
out="${2:-.}"
mkdir -p "$out"
NODE_PATH="$(npm root -g)" exec node "$root/tests/formats/compile_ksy.js" \
  "$root/doc/kzlmak_files.ksy" "$out" "$language"
