# bash completion for kzlmak: its options, module files (.COM) and library
# files (.KZL) in any letter case, and /C behind a library. Needs nothing
# but bash itself.

# Directories, and the files whose name ends in one of the extensions
# given, in any letter case.
_kzlmak_files() {
  local cur=$1 f was_nocase=0
  shift
  shopt -q nocasematch && was_nocase=1
  shopt -s nocasematch
  local IFS=$'\n'
  for f in $(compgen -f -- "$cur"); do
    if [[ -d $f ]]; then
      COMPREPLY+=("$f")
      continue
    fi
    local ext
    for ext in "$@"; do
      if [[ $f == *."$ext" ]]; then
        COMPREPLY+=("$f")
        break
      fi
    done
  done
  ((was_nocase)) || shopt -u nocasematch
  compopt -o filenames 2>/dev/null
}

_kzlmak() {
  local cur=${COMP_WORDS[COMP_CWORD]} w i files=0 list=0 ended=0
  COMPREPLY=()
  # The arguments in front of the word: files, and what the options say.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((!ended)); then
      case $w in
        --) ended=1; continue ;;
        --build | --add) ((i == 1)) && list=1 && continue ;;
        --compact) ((list && files == 0)) && continue ;;
      esac
    fi
    ((files++))
  done
  if ((!ended)) && [[ $cur == -* ]]; then
    if ((list && files == 0)); then
      COMPREPLY=($(compgen -W "--compact --" -- "$cur"))
    elif ((COMP_CWORD == 1)); then
      COMPREPLY=($(compgen -W "--build --add --help --version --" -- "$cur"))
    fi
    return
  fi
  if ((list)); then
    # LIBRARY, then the modules.
    if ((files == 0)); then _kzlmak_files "$cur" kzl; else _kzlmak_files "$cur" com; fi
  elif ((files == 0)); then
    # A module to add, or a library to compact.
    _kzlmak_files "$cur" com kzl
  elif ((files == 1)); then
    _kzlmak_files "$cur" kzl
    ((ended)) || COMPREPLY+=($(compgen -W "/C" -- "$cur"))
  fi
}
complete -F _kzlmak kzlmak
