#!/usr/bin/env bash
# Set-up, build, and a short tour of qbx on two virtual adapters: list them,
# scan the I2C bus, dump the EEPROM and write to it, an SMBus word with PEC, and
# an ADC acquisition to CSV; then the shared simulator, whose adapter outlives
# each run: set then get in two runs, and a monitor that sees it unplugged.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the tour needs: the compiler, CMake and the tool's libraries.
scripts/bootstrap.sh build
# Its own build folder: the tests and benchmarks left out (their frameworks
# are not installed for it).
cmake -S . -B build-demo -G Ninja -DQBX_BUILD_TESTS=OFF -DQBX_BUILD_BENCH=OFF >/dev/null
cmake --build build-demo --target qbx quobrix-sim
export QBX_VIRTUAL="${QBX_VIRTUAL:-QB000001,QB000002}"
qbx=build-demo/tools/qbx
step() { printf '\n$ qbx %s\n' "$*"; "$qbx" "$@"; }
step list
step -d QB000001 i2c detect -y
step -d QB000001 i2c dump -y 0x50 -r 0x00-0x2f
# Each run of qbx starts with fresh virtual adapters: write and read back in one.
step -d QB000001 i2c transfer -y w6@0x50 0x00 0x48 0x65 0x6c 0x6c 0x6f w1@0x50 0x00 r5
step -d QB000001 smbus read-word 0x0b 0x08 --pec
step -d QB000001 adc acquire -n 1000 --rate 10000 -o build-demo/samples.csv
head -6 build-demo/samples.csv
echo "... ($(($(wc -l <build-demo/samples.csv) - 3)) samples in build-demo/samples.csv)"

# The shared simulator: one adapter for every run until it is stopped (its
# own socket here, so that the tour leaves the user's simulator alone; in a
# short temporary folder, as a socket's path has at most 107 bytes).
simdir=$(mktemp -d /tmp/qbx-demo-XXXXXX)
export QBX_SIM="$simdir/sim.sock"
unset QBX_VIRTUAL
sim() { printf '\n$ qbx sim %s\n' "$*"; "$qbx" sim "$@"; }
sim start QBSIM001
trap '"$qbx" sim stop >/dev/null; rm -rf "$simdir"' EXIT
step -d QBSIM001 i2c set -y 0x50 0x10 0xab
step -d QBSIM001 i2c get -y 0x50 0x10
printf '\n$ qbx monitor &   # then qbx sim unplug QBSIM001; qbx sim plug QBSIM001\n'
fifo=build-demo/demo-monitor.fifo
rm -f "$fifo" && mkfifo "$fifo"
"$qbx" monitor --duration 30 >"$fifo" 2>&1 </dev/null &
monitor=$!
exec 3<"$fifo"
show_until() { while read -r line <&3; do echo "$line"; [[ $line == *"$1"* ]] && break; done; }
show_until watching
"$qbx" sim unplug QBSIM001 >/dev/null
"$qbx" sim plug QBSIM001 >/dev/null
show_until arrived
kill "$monitor"
exec 3<&-
rm -f "$fifo"
sim status
