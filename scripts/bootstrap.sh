#!/usr/bin/env bash
# Installs the Debian packages of a set, when they are missing:
#   scripts/bootstrap.sh [build|package|ci]
# build (what scripts/demo.sh needs): the compiler, CMake, the library's and
# the tool's libraries, Python 3. package (scripts/package.sh): the build set
# and the Debian packaging tools with lintian and help2man. ci (the default,
# what scripts/test.sh needs): both, the test frameworks, clang, the Windows
# cross-build with Wine and Doxygen.
set -euo pipefail
set_name=${1:-ci}
build=(build-essential cmake ninja-build pkg-config python3 libhidapi-dev libudev-dev libcli11-dev)
# The Debian packages and their check; the man page of qbx.
package=("${build[@]}" debhelper dh-python dpkg-dev fakeroot lintian help2man)
ci=("${package[@]}"
    libgtest-dev libgmock-dev libbenchmark-dev binutils
    python3-pytest python3-setuptools python3-numpy
    umockdev libumockdev-dev
    # qbx's i2c output set beside the i2c-tools' own (test_tool).
    i2c-tools
    # The stage on the real USB stack (scripts/guest-test.sh): QEMU runs
    # the guest; busybox, udevd and the USB/IP tools are copied into it.
    qemu-system-x86 busybox-static udev usbip
    clang-14 libclang-rt-14-dev clang-format
    # The API reference.
    doxygen
    # The Windows build: mingw-w64 of the posix thread model (64-bit, and
    # 32-bit for its export table), Wine to run the 64-bit suites,
    # GoogleTest's sources to cross-build (about 170 MB to download).
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine googletest)
case $set_name in
  build) packages=("${build[@]}") ;;
  package) packages=("${package[@]}") ;;
  ci) packages=("${ci[@]}") ;;
  *) echo "usage: $0 [build|package|ci]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
