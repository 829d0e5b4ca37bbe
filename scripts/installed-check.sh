#!/usr/bin/env bash
# Checks an installed SDK as a user meets it, on a virtual adapter: the
# installed qbx (given), the Python package imported by the system's
# /usr/bin/python3 from wherever it is installed (no PYTHONPATH), and the
# example program built through pkg-config.
#   scripts/installed-check.sh /usr/local/bin/qbx
set -euo pipefail
qbx=$1
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work QBX_ASSUME=no QBX_VIRTUAL=QB000001:latency_us=0 PYTHONDONTWRITEBYTECODE=1
unset PYTHONPATH QBX_LIBRARY QBX_SDK_PATH XDG_CONFIG_HOME XDG_DOCUMENTS_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
"$qbx" --help >/dev/null || fail "$qbx --help"
"$qbx" list | grep -q QB000001 || fail "$qbx list"
(cd "$work" && /usr/bin/python3 -c "
import os, quobrix
assert not quobrix.__file__.startswith('$src/'), quobrix.__file__
with quobrix.open() as q:
    assert q.i2c.read(0x50, 4, register=0) == b'\xff' * 4
print('python: quobrix from ' + os.path.dirname(quobrix.__file__) + ', library ' + quobrix.library().path)
") || fail "/usr/bin/python3: import quobrix"
cc "$src/examples/list_and_open.c" -o "$work/example" $(pkg-config --cflags --libs quobrix) || fail "pkg-config build"
"$work/example" | grep -q "opened QB000001" || fail "the example built with pkg-config"
echo "installed: $qbx, the Python package and a pkg-config build work"
