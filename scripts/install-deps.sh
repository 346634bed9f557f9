#!/usr/bin/env bash
# Installs what building and testing need, from the distribution's archive,
# when a machine lacks it.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# node and npm, for compiling the format description; any install of them
# serves.
command -v node >/dev/null && command -v npm >/dev/null || need+=(nodejs npm)
for pkg in cmake make g++ lld libgtest-dev libgmock-dev libbenchmark-dev clang clang-tidy cppcheck \
           libclang-rt-14-dev valgrind strace man-db groff-base \
           bsdextrautils dpkg-dev binutils lintian locales python3-jsonschema python3-kaitaistruct zsh jq \
           graphviz fonts-dejavu-core \
           g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix googletest wine wine64; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

# The compiler of the format description, from the npm registry: 0.10.0,
# the version of Debian's python3-kaitaistruct. The package has no command
# of its own; tests/formats/compile_ksy.js drives it with js-yaml.
ksc_ok() {
  NODE_PATH="$(npm root -g)" node -e \
    "process.exit(require('kaitai-struct-compiler/package.json').version === '0.10.0' && require('js-yaml') ? 0 : 1)" \
    2>/dev/null
}
if ! ksc_ok; then
  echo "installing: kaitai-struct-compiler@0.10.0 js-yaml@4.1.0 (npm)"
  npm install -g --no-audit --no-fund kaitai-struct-compiler@0.10.0 js-yaml@4.1.0 >/dev/null ||
    echo "install-deps: npm could not install kaitai-struct-compiler; the format description test will be skipped"
fi
