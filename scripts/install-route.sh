#!/usr/bin/env bash
# The README's Install section as CI runs it (as root): a Release build in
# build-release/ (extra cmake arguments may follow, e.g. -DQBX_WERROR=ON),
# installed to the default prefix, checked as a user meets it
# (scripts/installed-check.sh: the installed qbx, /usr/bin/python3 importing
# the package, a pkg-config build), then removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build-release -j "${QBX_JOBS:-$(nproc)}"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build-release/CMakeCache.txt)
# Removes what the install put there, and the folders of the SDK's own that
# it leaves empty.
remove() {
  [ -f build-release/install_manifest.txt ] || return 0
  xargs -d '\n' rm -f <build-release/install_manifest.txt
  sed 's|/[^/]*$||' build-release/install_manifest.txt | sort -u -r | grep -i quobrix | \
    xargs -r -d '\n' rmdir -p --ignore-fail-on-non-empty 2>/dev/null || true
  ldconfig
}
trap remove EXIT
cmake --install build-release >/dev/null
ldconfig
scripts/installed-check.sh "$prefix/bin/qbx"
