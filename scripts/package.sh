#!/usr/bin/env bash
# Builds the Debian packages of debian/ (libquobrix2, libquobrix-dev,
# quobrix-tools, python3-quobrix) into build-deb/, checks their file lists
# and dependencies, and runs lintian on them: any error fails. With
# --install it then installs them, imports the Python package with the
# system's /usr/bin/python3 and runs the installed qbx on a virtual adapter,
# and removes them again (as root; for CI).
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
[ "${1:-}" != "--install" ] || install=1
dpkg-checkbuilddeps
export DEB_BUILD_OPTIONS="parallel=${QBX_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
fakeroot debian/rules clean >/dev/null
mkdir -p build-deb
if ! fakeroot debian/rules binary >build-deb/build.log 2>&1; then
  tail -40 build-deb/build.log >&2
  echo "package: the build failed (build-deb/build.log)" >&2
  exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -S Version)
missing=0
# check PACKAGE ARCH FILE...: the package holds each file (or link).
check() {
  local deb="build-deb/$1_${version}_$2.deb"; shift 2
  local listing
  listing=$(dpkg-deb -c "$deb")
  for f in "$@"; do
    if ! grep -q " \./$f\( ->.*\)\?$" <<<"$listing"; then
      echo "package $deb lacks /$f" >&2
      missing=1
    fi
  done
}
# depends PACKAGE ARCH PATTERN: its Depends field matches.
depends() {
  local deb="build-deb/$1_${version}_$2.deb"
  grep -q "$3" <<<"$(dpkg-deb -f "$deb" Depends)" || { echo "package $deb does not depend on $3" >&2; missing=1; }
}
check libquobrix2 "$arch" "usr/lib/$triplet/libquobrix.so.2.6.3" "usr/lib/$triplet/libquobrix.so.2" \
  usr/share/quobrix/Firmware/Quobrix_2_6_3_0.txt usr/share/quobrix/Bitmaps/bsl_button_1010.bmp \
  usr/share/quobrix/Bitmaps/splash_105.bmp usr/share/doc/libquobrix2/copyright
check libquobrix-dev "$arch" usr/include/quobrix/quobrix.h "usr/lib/$triplet/libquobrix.so" \
  "usr/lib/$triplet/pkgconfig/quobrix.pc" "usr/lib/$triplet/cmake/Quobrix/QuobrixConfig.cmake"
check quobrix-tools "$arch" usr/bin/qbx usr/lib/udev/rules.d/70-quobrix.rules usr/share/man/man1/qbx.1.gz \
  usr/share/bash-completion/completions/qbx usr/libexec/quobrix/quobrix-sim
check python3-quobrix all usr/lib/python3/dist-packages/quobrix/__init__.py \
  usr/lib/python3/dist-packages/quobrix/_native.py
depends libquobrix2 "$arch" "libhidapi-hidraw0"
depends libquobrix-dev "$arch" "libquobrix2 (= $version)"
depends quobrix-tools "$arch" "libquobrix2"
depends python3-quobrix all "libquobrix2"
[ $missing -eq 0 ] || exit 1
debs=(build-deb/{libquobrix2,libquobrix-dev,quobrix-tools}_"${version}_$arch.deb" build-deb/python3-quobrix_"${version}"_all.deb)
# Errors fail; warnings and notes are printed.
lintian --fail-on error "${debs[@]}"
echo "package: $(cd build-deb && echo *.deb): lintian finds no error"
if [ $install -eq 1 ]; then
  trap 'dpkg -P python3-quobrix quobrix-tools libquobrix-dev libquobrix2 >/dev/null 2>&1 || true' EXIT
  dpkg -i "${debs[@]}" >/dev/null
  scripts/installed-check.sh /usr/bin/qbx
fi
