#!/usr/bin/env bash
# Fails when an ELF file under DIR has a run path (RUNPATH or RPATH) entry
# that is empty, "." or relative: the loader resolves those against the
# current folder, so a program started in a folder of downloaded files would
# load a library planted there. Absolute folders and $ORIGIN entries pass.
#
#   bash scripts/elf_check.sh BUILD_DIR...
set -euo pipefail

checked=0
bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    rest=$path:
    while [ -n "$rest" ]; do  # entry by entry, empty ones included
      entry=${rest%%:*}
      rest=${rest#*:}
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) echo "$file: run path [$path] has the entry '$entry'" >&2; bad=$((bad + 1)) ;;
      esac
    done
  done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so*' \) -print0)

# The libraries that hosts load need no C++ runtime of their own: it would
# be loaded with them on every start (and, in an unusual host, be the wrong
# one). Sanitizer builds are exempt: their runtimes bring it.
for lib in libxbmfilter.so libimgkernel.so libxbmhost.so; do
  while IFS= read -r -d '' file; do
    if readelf -d "$file" | grep -q 'NEEDED.*\[lib\(a\|t\|ub\)san\.so'; then continue; fi
    if readelf -d "$file" | grep -q 'NEEDED.*\[libstdc++\.so'; then
      echo "$file: needs libstdc++, which the loader would bring in with it" >&2
      bad=$((bad + 1))
    fi
  done < <(find "$@" -type f -name "$lib" -print0)
done

echo "run paths: $checked ELF files checked, $bad bad entries"
[ "$bad" -eq 0 ]
