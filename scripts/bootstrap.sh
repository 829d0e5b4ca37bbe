#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config python3 libhidapi-dev libudev-dev
          libgtest-dev libgmock-dev libbenchmark-dev binutils libcli11-dev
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
