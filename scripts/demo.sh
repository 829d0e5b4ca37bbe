#!/usr/bin/env bash
# Builds the library and runs the example on two virtual adapters.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DQBX_BUILD_TESTS=OFF -DQBX_BUILD_BENCH=OFF >/dev/null
cmake --build build --target quobrix_example
QBX_VIRTUAL="${QBX_VIRTUAL:-QB000001,QB000002}" build/quobrix_example
