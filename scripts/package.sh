#!/usr/bin/env bash
# Builds the .deb from a build folder (default build/) and checks its file list.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/libquobrix_*.deb | head -1)
listing=$(dpkg-deb -c "$deb")
missing=0
for f in ./usr/lib/libquobrix.so.2.6.3 ./usr/lib/libquobrix.so.2 ./usr/include/quobrix/quobrix.h ./usr/bin/qbx \
         ./usr/lib/udev/rules.d/70-quobrix.rules ./usr/lib/cmake/Quobrix/QuobrixConfig.cmake \
         ./usr/lib/pkgconfig/quobrix.pc ./usr/share/quobrix/Firmware/Quobrix_2_6_3_0.txt \
         ./usr/share/quobrix/Bitmaps/bsl_button_1010.bmp ./usr/share/quobrix/Bitmaps/splash_105.bmp; do
  if ! grep -q " $f\( ->.*\)\?$" <<<"$listing"; then
    echo "package $deb lacks $f" >&2
    missing=1
  fi
done
grep -q "^ Depends:.*libhidapi-hidraw0" <(dpkg-deb -I "$deb") || { echo "package $deb does not depend on hidapi" >&2; missing=1; }
[ $missing -eq 0 ] && echo "package: $(basename "$deb") holds the library, header, qbx and the udev rule"
exit $missing
