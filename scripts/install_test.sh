#!/usr/bin/env bash
# Installs a build into a temporary prefix, moves the prefix, and uses it as a
# new user would, from a clean environment (no LD_LIBRARY_PATH, nothing on
# the search paths but the prefix): builds examples/host with pkg-config and
# with find_package and loads a file with each, runs the installed xbmtool,
# and renders its manual page.
#
#   bash scripts/install_test.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=${2:-$build/install-test}

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/first" > "$work/install.log"
mv "$work/first" "$work/moved"
prefix=$work/moved
clean=(env -i PATH=/usr/bin:/bin HOME="$work")

fail() { echo "install test: $*" >&2; exit 1; }

bash "$root/scripts/elf_check.sh" "$prefix" > /dev/null || fail "a run path of the installed files reaches outside the prefix"

# The installed headers stand alone, in C and in C++.
for lang in c c++; do
  printf '#include <xbmfilter/imgkernel.h>\n#include <xbmfilter/xbmfilter.h>\n' |
    "${clean[@]}" cc -x "$lang" -fsyntax-only -Wall -Wextra -pedantic-errors -Werror -I "$prefix/include" - \
    || fail "the installed headers do not compile as $lang"
done

pc=$(find "$prefix" -name xbmfilter.pc)
[ -n "$pc" ] || fail "no xbmfilter.pc installed"
pc_dir=$(dirname "$pc")
module=$("${clean[@]}" PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=module xbmfilter)

# The module finds the kernel library beside it, also when the host that
# loads it does not link that library itself.
printf '%s\n' '#include <dlfcn.h>' '#include <stdio.h>' \
  'int main(int argc, char **argv) {' \
  '  if (argc == 2 && dlopen(argv[1], RTLD_NOW)) return 0;' \
  '  fprintf(stderr, "%s\n", dlerror());' \
  '  return 1;' \
  '}' | cc -x c -o "$work/dlopen-probe" - -ldl
"${clean[@]}" "$work/dlopen-probe" "$module" || fail "a host cannot load the installed module $module"

# The example host, built both ways; the picture it prints is the fixture's.
"${clean[@]}" PKG_CONFIG_PATH="$pc_dir" sh -c '
  cc -std=c99 -pedantic-errors -Wall -Wextra -Werror $(pkg-config --cflags xbmfilter) \
    -DXBMFILTER_MODULE="\"$(pkg-config --variable=module xbmfilter)\"" \
    -o "$1" "$2" $(pkg-config --libs xbmfilter) -ldl -Wl,-rpath,"$(pkg-config --variable=libdir xbmfilter)"
' sh "$work/showxbm-pkgconfig" "$root/examples/host/showxbm.c"
"${clean[@]}" cmake -S "$root/examples/host" -B "$work/showxbm-cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic-errors -Werror" \
  > "$work/showxbm-cmake.log" || { cat "$work/showxbm-cmake.log"; fail "find_package(xbmfilter) failed"; }
"${clean[@]}" cmake --build "$work/showxbm-cmake" > /dev/null

tail -n +2 "$root/tools/chost/arrow.txt" > "$work/arrow.expected"
cp "$root/tools/chost/arrow.xbm" "$work/arrow.xbm"
for host in "$work/showxbm-pkgconfig" "$work/showxbm-cmake/showxbm"; do
  (cd "$work" && "${clean[@]}" "$host" arrow.xbm) > "$work/shown.txt" || fail "$host failed"
  [ "$(head -1 "$work/shown.txt")" = "arrow.xbm: 12 x 5" ] || fail "$host: $(head -1 "$work/shown.txt")"
  tail -n +2 "$work/shown.txt" | cmp -s - "$work/arrow.expected" || fail "$host printed another picture"
done

# The installed tool finds its module and its kernel.
(cd "$work" && "${clean[@]}" "$prefix/bin/xbmtool" convert arrow.xbm arrow.pbm \
  && "${clean[@]}" "$prefix/bin/xbmtool" convert arrow.pbm "2x arrow.xbm" \
  && "${clean[@]}" "$prefix/bin/xbmtool" info "2x arrow.xbm") > "$work/tool.txt" \
  || fail "the installed xbmtool failed"
grep -qx "2x arrow.xbm: 12 x 5, 1 bit per pixel, 20 bytes" "$work/tool.txt" || fail "xbmtool info: $(cat "$work/tool.txt")"
grep -q "^#define x2x_arrow_xbm_width 12 $" "$work/2x arrow.xbm" || fail "identifier: $(head -1 "$work/2x arrow.xbm")"

# The manual page renders without a warning and names every command.
page=$prefix/share/man/man1/xbmtool.1
[ -f "$page" ] || fail "no manual page installed"
warnings=$("${clean[@]}" groff -man -Tutf8 -ww -z "$page" 2>&1) || true
[ -z "$warnings" ] || fail "groff warns about xbmtool.1: $warnings"
(cd "$(dirname "$page")" && "${clean[@]}" MANWIDTH=80 man ./xbmtool.1) > "$work/man.txt" 2> "$work/man.err" \
  || fail "man ./xbmtool.1 failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man ./xbmtool.1 complains: $(cat "$work/man.err")"
for word in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS; do
  grep -q "^$word" "$work/man.txt" || fail "the manual page has no $word"
done
commands=$("${clean[@]}" "$prefix/bin/xbmtool" --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
described=$(sed -n '/^COMMANDS/,/^[A-Z]/s/^   \([a-z][a-z-]*\)$/\1/p' "$work/man.txt")
[ -n "$commands" ] && [ "$commands" = "$described" ] \
  || fail "the manual page describes [$described], the tool lists [$commands]"

echo "install test: passed (prefix moved to $prefix)"
