#!/usr/bin/env bash
# Builds and runs the test suites: a plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded suites under ThreadSanitizer,
# then each fuzz target for a short fixed time (scripts/fuzz.sh). The sources
# must be formatted as .clang-format says (scripts/format.sh fixes them).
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
  cmake -S . -B "$dir" -G Ninja -DQBX_SANITIZE="$sanitize" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}
run build "" all
# The suites that depend on timing, once more at the virtual adapters' default
# 1 ms USB frames instead of the tests' latency_us=0.
for suite in test_link test_async test_threads test_analog test_spi_uart; do
  QBX_TEST_LATENCY_US=1000 QBX_ASSUME=no QBX_VIRTUAL= "build/tests/$suite" --gtest_brief=1
done
scripts/package.sh build
run build-asan "address,undefined" all
TSAN_OPTIONS="halt_on_error=1" run build-tsan "thread" threaded_tests -L threaded
scripts/fuzz.sh
