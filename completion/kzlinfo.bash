# bash completion for kzlinfo: its options, the DOS code pages behind
# --codepage, and module (.COM) and library (.KZL) files in any letter case,
# and directories. Needs nothing but bash itself.

_kzlinfo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i ended=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && ended=1 && break
  done
  if ((!ended)) && [[ $prev == --codepage ]]; then
    COMPREPLY=($(compgen -W "437 737 775 850 852 855 857 860 861 862 863 864 865 866 869" -- "$cur"))
    return
  fi
  if ((!ended)) && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--check --json --no-offsets --diff --dot --raw --codepage --help --version --" -- "$cur"))
    return
  fi
  local f was_nocase=0 IFS=$'\n'
  shopt -q nocasematch && was_nocase=1
  shopt -s nocasematch
  for f in $(compgen -f -- "$cur"); do
    [[ -d $f || $f == *.com || $f == *.kzl ]] && COMPREPLY+=("$f")
  done
  ((was_nocase)) || shopt -u nocasematch
  compopt -o filenames 2>/dev/null
}
complete -F _kzlinfo kzlinfo
