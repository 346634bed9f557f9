#!/usr/bin/env bash
# Renders the manual pages as man does and fails on any warning, and on any
# message of the programs that its page does not mention.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0

# The fixed parts of the messages, one a line, from the C++ string literals
# of the given source lines.
literals() {
  grep -o '"\([^"\\]\|\\.\)*"' | sed -e 's/^"//' -e 's/"$//' -e 's/\\n/\n/g' |
    sed -e 's/^ *//' -e 's/ *$//' | grep -E '[A-Za-z]{4}' || true
}

check_page() {
  local page="$1" messages="$2"
  local warnings
  warnings="$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)$(groff -man -ww -z "$page" 2>&1)"
  if [ -n "$warnings" ]; then
    echo "$page: warnings:"
    echo "$warnings"
    status=1
  fi
  # One long line of the rendered text, spaces collapsed, as the messages
  # are matched across line breaks.
  local text
  text="$(MANWIDTH=4000 man -l "$page" 2>/dev/null | col -b | tr -s ' \n' '  ')"
  grep -q 'NAME' <<<"$text" || { echo "$page: renders no NAME section"; status=1; }
  while IFS= read -r m; do
    [ -n "$m" ] || continue
    if ! grep -qF -- "$m" <<<"$text"; then
      echo "$page: does not mention: $m"
      status=1
    fi
  done <<<"$messages"
}

check_page "$root/man/kzlmak.1" "$(
  {
    cat "$root/src/state/messages.h" "$root/src/state/messages.cc"
    cat "$root"/src/building/*.cc "$root"/src/compact/*.cc 2>/dev/null | grep 'module_fault('
  } | sed -e 's|//.*$||' | grep -v '^#' | literals)"
check_page "$root/man/kzlinfo.1" "$(
  grep -E 'usage\(|cannot read|is not a time' "$root/src/cli/info_command.cc" | literals)"
exit "$status"
