#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the
# project in a plain build (warnings as errors), under AddressSanitizer with
# UndefinedBehaviorSanitizer, runs the threaded tests (the module's, and the
# tool's batches) under ThreadSanitizer, builds and tests the 32-bit library
# that hosts load (-m32), and fuzzes the reader and the writer. The plain
# build is also installed and used as a host would use the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc)
out=${XBM_BUILD_ROOT:-$root/build}

configure_and_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S "$root" -B "$out/$dir" -G Ninja -DXBM_WERROR=ON "$@" > "$out/$dir.configure.log" 2>&1 \
    || { cat "$out/$dir.configure.log"; return 1; }
  cmake --build "$out/$dir" -j "$jobs"
  bash "$root/scripts/elf_check.sh" "$out/$dir"
}

mkdir -p "$out"

passed=0
run_ctest() {  # dir, ctest options...; adds the stage's count to the total
  local dir=$1; shift
  ctest --test-dir "$out/$dir" --output-on-failure -j "$jobs" "$@" | tee "$out/$dir.ctest.log"
  local n
  n=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$out/$dir.ctest.log")
  passed=$((passed + ${n:-0}))
}

# The layout that .clang-format states. Other versions of the formatter lay
# some lines out differently, so only the one the tree was formatted with
# judges.
if command -v clang-format > /dev/null && clang-format --version | grep -q 'version 14\.' \
    && git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
  echo "== layout (clang-format)"
  git -C "$root" ls-files -z '*.c' '*.cpp' '*.h' ':!tests/fixtures' \
    | (cd "$root" && xargs -0 clang-format --dry-run -Werror)
fi

echo "== plain build"
configure_and_build plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXBM_BENCH=ON  # built, never run here
run_ctest plain
bash scripts/readme_check.sh "$out/plain/xbmtool"

echo "== install: a moved prefix used by hosts (pkg-config, find_package) from a clean environment"
bash scripts/install_test.sh "$out/plain" "$out/install"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DXBM_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan

echo "== ThreadSanitizer (threaded tests)"
configure_and_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXBM_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest tsan -R Threaded

echo "== 32-bit build (-m32, callee-pops convention)"
configure_and_build m32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/m32.cmake"
run_ctest m32

echo "== fuzzing (libFuzzer with ASan and UBSan, ${XBM_FUZZ_SECONDS:-20} s per target)"
XBM_FUZZ_BUILD="$out/fuzz" bash fuzz/run.sh all "${XBM_FUZZ_SECONDS:-20}"
bash scripts/elf_check.sh "$out/fuzz"

# One closing line for the whole run: every stage above stops it on a failure.
echo "suite: $passed passed, 0 failed"
