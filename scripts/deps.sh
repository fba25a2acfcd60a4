#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when missing.
#
#   bash scripts/deps.sh demo   # what building xbmtool and the module needs
#   bash scripts/deps.sh windows  # what cross-building the DLL and testing it under Wine needs
#   bash scripts/deps.sh        # all of that and everything the tests need
set -euo pipefail

# Each list names its packages once; a purpose takes the lists it needs.
build=(cmake ninja-build g++ libpng-dev)
tests=(
  clang clang-format libgtest-dev libgmock-dev libbenchmark-dev
  pkg-config python3 man-db groff-base
  libclang-rt-14-dev libfuzzer-14-dev
  netpbm strace
  python3-pil imagemagick  # other readers of the files written in the X11 layout
  xbitmaps
)
# The 32-bit build takes its PNG library from Debian's i386 multiarch packages.
m32=(g++-multilib googletest libpng-dev:i386)
# The Windows DLL: cross-built with mingw-w64 (the posix thread model, which
# GoogleTest needs; GoogleTest itself from googletest above), tested under Wine.
windows=(g++-mingw-w64-i686-posix wine wine32:i386)
# The Python package's tests under Debian's own interpreter: pytest, the
# optional numpy (Pillow is in the tests list), pip for the offline installs.
python=(python3-pytest python3-numpy python3-pip python3-setuptools python3-wheel python3-venv)

case "${1:-all}" in
  demo) packages=("${build[@]}") ;;
  windows) packages=("${build[@]}" googletest "${windows[@]}") ;;
  all) packages=("${build[@]}" "${tests[@]}" "${m32[@]}" "${windows[@]}" "${python[@]}") ;;
  *) echo "usage: scripts/deps.sh [demo|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

for p in "${missing[@]}"; do
  if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
    break
  fi
done

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
