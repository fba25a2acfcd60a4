# Bash completion for xbmtool. The commands and the options of each command
# are read from xbmtool's own help, so they are always the ones it takes.

# The options a help text lists: "-o, --out-dir DIR   ..." gives -o --out-dir.
_xbmtool_options() {
  "$1" "${@:2}" --help 2>/dev/null | sed -nE 's/^  (-[^ ].*)/\1/p' | sed -E 's/   .*//' |
    grep -oE -- '(^|[ ,])--?[a-zA-Z][a-z-]*' | tr -d ' ,'
}

# Whether option $2 of command $3 takes a value: its help line names one.
_xbmtool_takes_value() {
  "$1" "$3" --help 2>/dev/null | sed -nE 's/^  (-[^ ].*)/\1/p' | sed -E 's/   .*//' |
    grep -E -- "(^|[ ,])$2([ ,]|$)" | grep -qE ' [A-Z]'
}

_xbmtool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local tool=${COMP_WORDS[0]} command="" i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --module) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  local commands
  commands=$("$tool" --help 2>/dev/null | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
  if [[ -z $command || $command == help ]]; then
    if [[ -z $command && $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_xbmtool_options "$tool")" -- "$cur"))
    elif [[ $prev == --module ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ -z $command || $prev == help ]]; then
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi
  case $prev in
    --from) COMPREPLY=($(compgen -W "xbm png pbm pgm ppm pnm pam" -- "$cur")); return ;;
    --to) COMPREPLY=($(compgen -W "xbm pbm png" -- "$cur")); return ;;
    -o | --out-dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --module) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -*) _xbmtool_takes_value "$tool" "$prev" "$command" && return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_xbmtool_options "$tool" "$command")" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _xbmtool xbmtool
