#!/usr/bin/env bash
# Builds and runs the test suites: clang's check of the locks, a plain build,
# the HTML API reference, the stage on the real Linux USB stack in a guest
# kernel (scripts/guest-test.sh),
# a Debug build of the library and tool, the README's install route (a
# Release build installed to the default prefix and used from there), the
# Debian packages with lintian (installed and used too), the Windows build under
# Wine, then AddressSanitizer with UndefinedBehaviorSanitizer, then the
# threaded suites under ThreadSanitizer, then each fuzz target for a short
# fixed time (scripts/fuzz.sh). Every build treats warnings as errors
# (QBX_WERROR). The sources must be formatted as .clang-format says
# (scripts/format.sh fixes them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/format.sh --check
jobs=$(nproc)
# run DIR SANITIZERS TARGET [ctest arguments]: the sanitizer builds are
# optimised lightly (-O1 -g1): they build in about half the time and still
# find what the sanitizers find.
run() {
  local dir=$1; shift
  local sanitize=$1; shift
  local target=$1; shift
  local flags=()
  if [ -n "$sanitize" ]; then
    flags=(-DQBX_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  fi
  cmake -S . -B "$dir" -G Ninja -DQBX_WERROR=ON -DQBX_SANITIZE="$sanitize" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}
# The Windows build: quobrix.dll and the suites cross-built with mingw-w64
# (optimised lightly, no debug information: it builds in less time), the
# suites run under Wine with one Wine prefix made new for this run (the test
# discovery of the build already runs them), the export table checked by its
# test; then the 32-bit DLL and the suites, built for i686 (they cannot run
# here: no 32-bit Wine), and the check of the DLL's export table.
windows() {
  local flags=(-G Ninja -DQBX_WERROR=ON -DQBX_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG")
  local -x WINEPREFIX="$PWD/build-win/wine"
  [ ! -d "$WINEPREFIX" ] || { /usr/lib/wine/wineserver -k || true; rm -rf "$WINEPREFIX"; }
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake "${flags[@]}" >/dev/null
  cmake --build build-win -j "$jobs"
  # A suite that hangs under Wine fails after two minutes instead of holding
  # the run for CTest's default 25.
  (cd build-win && ctest --output-on-failure -j "$jobs" --timeout 120)
  /usr/lib/wine/wineserver -k || true
  cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake "${flags[@]}" >/dev/null
  cmake --build build-win32 -j "$jobs"
  cmake --build build-win32 -j "$jobs" --target check_exports
}
# The locks against their annotations: clang's thread-safety analysis over
# the library's objects, the simulator and the tool (unoptimised: the
# analysis needs no optimised code; no tests or benchmarks).
CC=clang-14 CXX=clang++-14 cmake -S . -B build-locks -G Ninja -DQBX_WERROR=ON -DQBX_BUILD_TESTS=OFF \
  -DQBX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 >/dev/null
cmake --build build-locks -j "$jobs" --target quobrix_objects quobrix-sim qbx
run build "" all
# The HTML API reference: fails on any undocumented declaration of the header.
cmake --build build --target api_reference
# The suites that depend on timing, once more at the virtual adapters' default
# 1 ms USB frames, with bus and flash time, instead of the tests' latency_us=0;
# the I2C, loader and update suites among them.
for suite in test_link test_async test_threads test_analog test_spi_uart test_i2c test_bsl_usb test_firmware_update; do
  QBX_TEST_LATENCY_US=1000 QBX_ASSUME=no QBX_VIRTUAL= "build/tests/$suite" --gtest_brief=1
done
# The real Linux USB stack: the gadget suites in a guest kernel under QEMU.
scripts/guest-test.sh build
# The library and the tool at -O0 (other warnings than at -O2 and -O3).
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQBX_WERROR=ON -DQBX_BUILD_TESTS=OFF \
  -DQBX_BUILD_BENCH=OFF >/dev/null
cmake --build build-debug -j "$jobs" --target quobrix qbx
# As the README installs it: Release (-O3, everything of the default build)
# to the default prefix; then the Debian packages.
scripts/install-route.sh -DQBX_WERROR=ON
scripts/package.sh --install
windows
run build-asan "address,undefined" all
TSAN_OPTIONS="halt_on_error=1" run build-tsan "thread" threaded_tests -L threaded
scripts/fuzz.sh
