#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, ASan+UBSan)
# in build-fuzz and runs each for a fixed time, two at a time on a two-core
# machine. A target's corpus is tests/fuzz/corpus/<name>/ (read only here:
# new inputs go to build-fuzz/corpus/<name>/); its extra libFuzzer flags, if
# any, are in tests/fuzz/fuzz_<name>.options. An input that fails a target is
# kept in build-fuzz/artifacts/<name>/: add it to the corpus as a regression
# input, which the normal test run then replays.
#
#   scripts/fuzz.sh [seconds per target]     (default: QBX_FUZZ_SECONDS or 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${QBX_FUZZ_SECONDS:-20}}
jobs=$(nproc)
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DQBX_FUZZ=ON -DQBX_SANITIZE=address,undefined -DQBX_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_targets

run_one() {
  local name=$1 seconds=$2 dir=$3
  local corpus="$dir/corpus/$name" artifacts="$dir/artifacts/$name" log="$dir/fuzz_$name.log"
  mkdir -p "$corpus" "$artifacts"
  local options=()
  if [ -f "tests/fuzz/fuzz_$name.options" ]; then
    read -r -a options < "tests/fuzz/fuzz_$name.options"
  fi
  local status=0
  "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$name: FAILED after ${runs:-?} runs; the input is in $artifacts/, the report in $log"
    tail -n 40 "$log"
    return 1
  fi
  echo "fuzz_$name: ${runs:-?} runs in ${seconds} s, no failure"
}
export -f run_one

names=()
for source in tests/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  names+=("${name#fuzz_}")
done
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$dir"
