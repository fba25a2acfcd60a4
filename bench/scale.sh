#!/usr/bin/env bash
# How loads scale with the host's threads: this tree's module, and with a
# revision given, that revision's module beside it in the same run.
#
#   bash bench/scale.sh [--before REVISION] [xbmscale options...]
#
# Both are built in Release under $TMPDIR/xbmscale (the revision from
# `git archive`, so the work tree is left alone); xbmscale then loads each
# module in processes of its own and prints the table (see bench/scale.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TMPDIR:-/tmp}/xbmscale
before=""
if [ "${1:-}" = "--before" ]; then
  before=$2
  shift 2
fi

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXBM_TESTS=OFF -DXBM_TOOLS=OFF \
    -DXBM_BENCH=ON > "$2.log" 2>&1 || { cat "$2.log"; exit 1; }
  cmake --build "$2" --target xbmfilter xbmscale -j "${XBM_BENCH_JOBS:-8}" >> "$2.log" 2>&1 \
    || { cat "$2.log"; exit 1; }
}

mkdir -p "$work"
build "$root" "$work/after"
modules=("after=$work/after/libxbmfilter.so")
if [ -n "$before" ]; then
  rm -rf "$work/before-src" && mkdir -p "$work/before-src"
  git -C "$root" archive "$before" | tar -x -C "$work/before-src"
  build "$work/before-src" "$work/before"
  modules=("before=$work/before/libxbmfilter.so" "${modules[@]}")
fi
"$work/after/bench/xbmscale" "$@" "${modules[@]}"
