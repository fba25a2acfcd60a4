#!/usr/bin/env bash
# Info + load of the X11 bitmaps on one thread, in process: the module (as
# xbmscale loads it, memory and default streams) against libX11's
# XReadBitmapFileData (x11read), rounds interleaved, medians of the rounds'
# own ratios (module time per file over libX11's; below 1 the module is faster).
#
#   bash bench/x11.sh BUILD_DIR [ROUNDS] [NAME=MODULE...]
#
# BUILD_DIR holds bench/xbmscale and bench/x11read (a build with
# -DXBM_BENCH=ON); without modules, BUILD_DIR/libxbmfilter.so is measured.
set -euo pipefail
build=$1
rounds=${2:-5}
shift $(($# >= 2 ? 2 : 1))
modules=("$@")
[ ${#modules[@]} -gt 0 ] || modules=("module=$build/libxbmfilter.so")
declare -A ratios
for ((r = 0; r < rounds; r++)); do
  x11=$("$build/bench/x11read" 0.5 | awk '{print $3}')
  table=$("$build/bench/xbmscale" --rounds 1 --seconds 0.5 --threads 1 "${modules[@]}")
  for m in "${modules[@]}"; do
    name=${m%%=*}
    for streams in memory default; do
      files=$(echo "$table" | awk -F'|' -v n=" $name " -v w=" bitmaps info+load, $streams streams " \
        '$2 == w && $3 == n {gsub(/ /, "", $5); print $5}')
      ratios[$name/$streams]+="$(python3 -c "print($x11 / $files)") "
    done
  done
done
for key in "${!ratios[@]}"; do
  python3 -c "import statistics,sys; v=[float(x) for x in sys.argv[2:]]; print(f'{sys.argv[1]}: per file {statistics.median(v):.2f}x of libX11 (rounds: {\" \".join(f\"{x:.2f}\" for x in v)})')" "$key" ${ratios[$key]}
done | sort
