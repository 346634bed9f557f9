#!/usr/bin/env bash
# Installs what building and testing need, from the distribution's archive,
# when a machine lacks it.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev clang clang-tidy cppcheck \
           libclang-rt-14-dev valgrind man-db groff-base \
           bsdextrautils dpkg-dev binutils lintian; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
