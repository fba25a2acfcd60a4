#!/usr/bin/env bash
# Runs every example of the README's Errors section with a built xbmtool and
# compares what it prints with what the README shows, so that the messages
# and the files in examples/broken/ stay as the README tells them.
#
#   bash scripts/readme_check.sh TOOL
#
# Each `$ command` line runs with bash in a scratch copy of the repository's
# examples/ (with an empty out/ beside it), `xbmtool` on the PATH; its
# standard output and standard error together must be the lines below it,
# and its exit status 1. A line marked `# as a user` runs as nobody when the
# check runs as root, and is skipped when nobody may not run the tool from
# where it was built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: scripts/readme_check.sh TOOL" >&2; exit 2; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$tool" ] || { echo "readme check: $tool is not an executable" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/repo/out"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$tool" > "$work/bin/xbmtool"
chmod 755 "$work" "$work/bin" "$work/bin/xbmtool"
cp -r "$root/examples" "$work/repo/"
chmod -R a+rX "$work/repo"
export LC_ALL=C PATH="$work/bin:$PATH"

commands=() expected=()
in_section=0 in_block=0
while IFS= read -r line; do
  if [[ $line == "### Errors" ]]; then in_section=1; continue; fi
  [ $in_section -eq 1 ] || continue
  [[ $line == "## "* ]] && break
  if [[ $line == '```'* ]]; then in_block=$((1 - in_block)); continue; fi
  [ $in_block -eq 1 ] || continue
  if [[ $line == '$ '* ]]; then
    commands+=("${line#\$ }")
    expected+=("")
  else
    expected[${#expected[@]} - 1]+="$line"$'\n'
  fi
done < "$root/README.md"
[ ${#commands[@]} -gt 0 ] || { echo "readme check: no examples under ### Errors" >&2; exit 1; }

as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH="$PATH" LC_ALL=C)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=("${as_nobody[@]}")
  "${as_user[@]}" xbmtool --version > /dev/null 2>&1 || as_user=(skip)
fi

failed=0 ran=0
for i in "${!commands[@]}"; do
  command=${commands[$i]}
  status=0
  if [[ $command == *"# as a user" ]]; then
    if [ "${as_user[*]}" = skip ]; then
      echo "readme check: skipped, nobody may not run $tool: \$ $command"
      continue
    fi
    (cd "$work/repo" && "${as_user[@]}" bash -c "${command%%#*}") > "$work/got" 2>&1 || status=$?
  else
    (cd "$work/repo" && bash -c "$command") > "$work/got" 2>&1 || status=$?
  fi
  if ! printf '%s' "${expected[$i]}" | cmp -s - "$work/got" || [ $status -ne 1 ]; then
    echo "readme check: \$ $command (exit status $status)" >&2
    printf '%s' "${expected[$i]}" | diff - "$work/got" | sed 's/^/  /' >&2 || true
    failed=1
  fi
  ran=$((ran + 1))
done
[ $failed -eq 0 ] || exit 1
echo "readme check: $ran error examples print what the README shows"
