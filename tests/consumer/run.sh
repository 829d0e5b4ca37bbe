#!/usr/bin/env bash
# Installs the build tree, moves the installed tree elsewhere, and builds and
# runs an outside program against it through find_package and through
# pkg-config; then the installed qbx and Python package.
#   run.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
export HOME=$work/home QBX_ASSUME=no QBX_VIRTUAL=CONSUMER1:latency_us=0
unset XDG_CONFIG_HOME XDG_DOCUMENTS_DIR QBX_LIBRARY QBX_SDK_PATH
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
fail() { echo "FAIL: $*" >&2; exit 1; }

libdir=$(cd "$prefix" && find lib* -name libquobrix.so.2 | head -1 | xargs -r dirname)
[ -n "$libdir" ] || fail "no libquobrix.so.2 installed"
for f in "$libdir/libquobrix.so" "$libdir/libquobrix.so.2" include/quobrix/quobrix.h \
         "$libdir/cmake/Quobrix/QuobrixConfig.cmake" "$libdir/cmake/Quobrix/QuobrixConfigVersion.cmake" \
         "$libdir/pkgconfig/quobrix.pc" bin/qbx lib/udev/rules.d/70-quobrix.rules; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The Python package: where the build's python3 searches its prefix.
pydir=$(cd "$prefix" && find lib* -path '*-packages/quobrix/__init__.py' | head -1 | xargs -r dirname | xargs -r dirname)
[ -n "$pydir" ] || fail "not installed: the Python package"
[ -L "$prefix/$libdir/libquobrix.so.2" ] || fail "libquobrix.so.2 is not a link"
readelf -d "$prefix/$libdir/libquobrix.so.2" | grep -q 'SONAME.*libquobrix.so.2' || fail "SONAME"

# find_package
cmake -S "$here" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer" | grep -q "CONSUMER1: write 0, read 0x5A" || fail "find_package consumer"

# pkg-config, from the moved tree
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
cc "$here/consumer.c" -o "$work/pc-consumer" $(pkg-config --cflags --libs quobrix) \
   -Wl,-rpath,"$(pkg-config --variable=libdir quobrix)"
"$work/pc-consumer" | grep -q "read 0x5A" || fail "pkg-config consumer"

# The tool and the Python package, as installed
"$prefix/bin/qbx" i2c detect | grep -q "^50: 50 51" || fail "installed qbx"
PYTHONPATH=$prefix/$pydir /usr/bin/python3 -c "
import quobrix, os
with quobrix.open() as q:
    assert q.i2c.read(0x50, 4, register=0) == b'\xff' * 4
assert os.path.realpath(quobrix.library().path).startswith(os.path.realpath('$prefix')), quobrix.library().path
import ctypes
native = ctypes.CDLL(quobrix.library().path)
native.qbxGetSDKPath.restype = ctypes.c_char_p
sdk = native.qbxGetSDKPath(ctypes.create_string_buffer(260)).decode()
assert os.path.realpath(sdk) == os.path.realpath('$prefix/share/quobrix'), sdk
assert os.path.isfile(os.path.join(sdk, 'Firmware', 'Quobrix_2_6_3_0.txt')), sdk
" || fail "installed Python package"
echo "consumer: find_package, pkg-config, qbx and Python against the installed tree: OK"
