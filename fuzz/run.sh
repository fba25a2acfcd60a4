#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs them.
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#       TARGET is infoLoad, save, readLine, parseInt, kernelStreams, or all
#       (side by side).
#       The corpus grows in $XBM_FUZZ_BUILD/corpus/TARGET and is kept between
#       runs; findings land in $XBM_FUZZ_BUILD/findings/TARGET.
#   fuzz/run.sh replay
#       Runs every input of tests/fixtures/crashers/TARGET and of the seed
#       corpus once through each target.
#
# Every run starts with the replay. A finding: minimise it (run the target
# with -minimize_crash=1 -runs=10000 on it), add it under
# tests/fixtures/crashers/TARGET/, and fix the fault; the replay in the test
# suite then keeps it fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XBM_FUZZ_BUILD:-$root/build/fuzz}
targets=(infoLoad save readLine parseInt kernelStreams)

usage() { echo "usage: fuzz/run.sh {infoLoad|save|readLine|parseInt|kernelStreams|all} SECONDS [options] | replay" >&2; exit 2; }
[ $# -ge 1 ] || usage
what=$1; shift
if [ "$what" != replay ]; then
  [ $# -ge 1 ] || usage
  seconds=$1; shift
fi
case "$what" in
  all|replay) chosen=("${targets[@]}") ;;
  infoLoad|save|readLine|parseInt|kernelStreams) chosen=("$what") ;;
  *) usage ;;
esac

mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DXBM_FUZZ=ON -DXBM_WERROR=ON \
    -DXBM_TESTS=OFF -DXBM_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" --target fuzz_all -j "$(nproc)" > "$build/build.log" 2>&1 \
  || { cat "$build/build.log"; exit 1; }

# The seeds: every XBM text of the tests and examples, for the text targets.
seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
find "$root/tests/fixtures" "$root/examples" -type f \( -name '*.xbm' -o -name '*.txt' \) \
  -not -path '*/crashers/*' -exec cp -t "$seeds" {} + 2>/dev/null || true

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

replay() {  # target
  local t=$1 dirs=("$seeds")
  [ -d "$root/tests/fixtures/crashers/$t" ] && dirs+=("$root/tests/fixtures/crashers/$t")
  "$build/fuzz/fuzz_$t" -runs=0 "${dirs[@]}" > "$build/replay-$t.log" 2>&1 \
    || { cat "$build/replay-$t.log"; echo "replay of $t failed" >&2; return 1; }
}

fuzz() {  # target seconds options...
  local t=$1 s=$2; shift 2
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  local extra=()
  [ -d "$root/tests/fixtures/crashers/$t" ] && extra+=("$root/tests/fixtures/crashers/$t")
  if "$build/fuzz/fuzz_$t" -max_total_time="$s" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -dict="$root/fuzz/dict/xbm.dict" -artifact_prefix="$findings/" -print_final_stats=1 "$@" \
      "$corpus" "$seeds" "${extra[@]}" > "$build/fuzz-$t.log" 2>&1; then
    echo "$t: $(grep -E 'stat::number_of_executed_units' "$build/fuzz-$t.log" | awk '{print $2}') runs in ${s}s, nothing found"
  else
    tail -n 60 "$build/fuzz-$t.log"
    echo "$t: finding in $findings (log: $build/fuzz-$t.log)" >&2
    return 1
  fi
}

for t in "${chosen[@]}"; do replay "$t"; done
[ "$what" = replay ] && exit 0

# The targets run side by side, as many at once as there are cores.
pids=() failed=0
for t in "${chosen[@]}"; do
  fuzz "$t" "$seconds" "$@" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do sleep 1; done
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
