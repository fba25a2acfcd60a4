#!/usr/bin/env bash
# The README's first command: installs what building the tool needs (not the
# test toolchain), builds xbmtool and the module, converts every example
# bitmap to PNG in out/ (gitignored) and draws one of them in the terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh demo

build=${XBM_BUILD_ROOT:-$root/build}/demo
mkdir -p "$build"
# The configure log (and its note when Python is missing for the manual page)
# is shown only when configuring fails.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXBM_TESTS=OFF \
  > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target xbmtool -j "$(nproc)"
tool=$build/xbmtool

mkdir -p out
for image in examples/*.xbm; do
  name=$(basename "$image" .xbm)
  "$tool" convert "$image" "out/$name.png"
  echo "out/$name.png"
done
"$tool" info examples/*.xbm
# 24 lines: the whole target at full size, whatever the terminal's height.
"$tool" show examples/target.xbm --height 24
