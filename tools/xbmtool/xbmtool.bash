# Bash completion for xbmtool. The commands and the options of each command
# are read from xbmtool's own help, so they are always the ones it takes.
# Candidates are read line by line and never expanded, so that names with
# blanks or glob characters are offered whole and as they are.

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

# The formats of the help's table: all of them, or with $2 those written.
_xbmtool_formats() {
  "$1" --help 2>/dev/null | sed -n '/^formats/,/^$/p' | grep -E "${2:+read and written}" |
    sed -n 's/^  \([a-z][a-z0-9]*\) .*/\1/p'
}

# COMPREPLY from compgen's lines: $1 is -W WORDS, -f or -d.
_xbmtool_reply() {
  local cur=$1; shift
  if [[ $1 != -W ]]; then
    compopt -o filenames 2>/dev/null
  fi
  mapfile -t COMPREPLY < <(compgen "$@" -- "$cur")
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
      _xbmtool_reply "$cur" -W "$(_xbmtool_options "$tool")"
    elif [[ $prev == --module ]]; then
      _xbmtool_reply "$cur" -f
    elif [[ -z $command || $prev == help ]]; then
      _xbmtool_reply "$cur" -W "$commands"
    fi
    return
  fi
  case $prev in
    --from) _xbmtool_reply "$cur" -W "$(_xbmtool_formats "$tool")"; return ;;
    --layout) _xbmtool_reply "$cur" -W "module x11"; return ;;
    --to) _xbmtool_reply "$cur" -W "$(_xbmtool_formats "$tool" written)"; return ;;
    -o | --out-dir) _xbmtool_reply "$cur" -d; return ;;
    --module) _xbmtool_reply "$cur" -f; return ;;
    -*) _xbmtool_takes_value "$tool" "$prev" "$command" && return ;;
  esac
  if [[ $cur == -* ]]; then
    _xbmtool_reply "$cur" -W "$(_xbmtool_options "$tool" "$command")"
  else
    _xbmtool_reply "$cur" -f
  fi
}

complete -F _xbmtool xbmtool
