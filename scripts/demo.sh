#!/usr/bin/env bash
# Set-up, build, and a short tour of qbx on two virtual adapters: list them,
# scan the I2C bus, dump the EEPROM and write to it, an SMBus word with PEC, and
# an ADC acquisition to CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target qbx
export QBX_VIRTUAL="${QBX_VIRTUAL:-QB000001,QB000002}"
qbx=build/tools/qbx
step() { printf '\n$ qbx %s\n' "$*"; "$qbx" "$@"; }
step list
step -d QB000001 i2c detect -y
step -d QB000001 i2c dump -y 0x50 -r 0x00-0x2f
# Each run of qbx starts with fresh virtual adapters: write and read back in one.
step -d QB000001 i2c transfer -y w6@0x50 0x00 0x48 0x65 0x6c 0x6c 0x6f w1@0x50 0x00 r5
step -d QB000001 smbus read-word 0x0b 0x08 --pec
step -d QB000001 adc acquire -n 1000 --rate 10000 -o build/samples.csv
head -6 build/samples.csv
echo "... ($(($(wc -l <build/samples.csv) - 3)) samples in build/samples.csv)"
