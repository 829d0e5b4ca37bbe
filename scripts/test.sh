#!/usr/bin/env bash
# Builds and runs the test suites: a plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
jobs=$(nproc)
run() {
  local dir=$1; shift
  local sanitize=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQBX_SANITIZE="$sanitize" -DQBX_BUILD_BENCH=$([ -z "$sanitize" ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}
run build ""
scripts/package.sh build
run build-asan "address,undefined"
TSAN_OPTIONS="halt_on_error=1" run build-tsan "thread" -L threaded
