#!/usr/bin/env bash
# The library on the real Linux USB stack: a Debian kernel under QEMU (TCG),
# whose configfs HID gadgets on dummy_hcd play the adapters (tests/gadget/),
# runs the gadget suites as an ordinary user and hands back their result and
# log. The kernel package is fetched with apt-get download and unpacked under
# the build folder, never installed; the kernel and the image are reused
# while nothing they are made of changed.
#
#   scripts/guest-test.sh [BUILD_DIR [PHASE...]]
#
# BUILD_DIR is a plain build with its gadget programs (default build/);
# PHASE: norule, udev, usbip (default all three). The log is
# BUILD_DIR/guest/guest.log. Exits 0 when every phase passed, and skips (exit
# 0, with a line saying so) only where this machine cannot run QEMU at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
phases=${*:-norule udev usbip}
work=$build/guest
mkdir -p "$work"

qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ] || ! "$qemu" -accel help 2>/dev/null | grep -qx tcg; then
  echo "guest stage skipped: qemu-system-x86_64 with TCG is not available on this machine"
  exit 0
fi
for program in tests/gadget/qbx_gadget tests/gadget/gadget_suites tools/qbx; do
  [ -x "$build/$program" ] || { echo "guest-test: $build/$program is missing (build the tree first)" >&2; exit 1; }
done

# The kernel: the image package linux-image-amd64 depends on.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq  # a machine whose package lists were never fetched
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "guest-test: no kernel package found (apt-get update?)" >&2; exit 1; }
kernel=$work/$package
if [ ! -f "$kernel/.unpacked" ]; then
  rm -rf "$kernel" "$work/download"
  mkdir -p "$work/download"
  # apt's download user must be able to write there.
  chmod 777 "$work/download"
  (cd "$work/download" && apt-get download -q "$package" >/dev/null)
  dpkg-deb -x "$work"/download/"$package"_*.deb "$kernel"
  rm -rf "$work/download"
  touch "$kernel/.unpacked"
fi
kver=${package#linux-image-}
vmlinuz=$kernel/boot/vmlinuz-$kver

# The image's tree: busybox, the modules, udevd with the project's rule, the
# programs with the libraries they load, a user in plugdev.
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree"/{bin,etc/udev/rules.d,home/qbx,opt/qbx/bin,opt/qbx/lib,proc,sys,dev,run,tmp,lib/systemd}
chmod 755 "$tree"
mkdir -p "$tree/var"
ln -s ../run "$tree/var/run"  # where usbip keeps its attached ports
libraries() {  # libraries FILE: the shared libraries FILE loads, at their own paths
  ldd "$1" 2>/dev/null | awk '/=>/ {print $3} /^\t\/[^ ]*ld-linux/ {print $1}' | while read -r lib; do
    if [ -n "$lib" ] && [ ! -e "$tree$lib" ]; then
      mkdir -p "$tree$(dirname "$lib")"
      cp -L "$lib" "$tree$lib"
    fi
  done
}
copy() {  # copy FILE: at its own path in the tree, with its libraries
  mkdir -p "$tree$(dirname "$1")"
  cp -L "$1" "$tree$1"
  libraries "$1"
}
cp /bin/busybox "$tree/bin/busybox"
ln -s busybox "$tree/bin/sh"  # for /init; the other applets are linked at boot
for module in drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/gadget/udc/udc-core \
              drivers/usb/gadget/udc/dummy_hcd fs/configfs/configfs drivers/usb/gadget/libcomposite \
              drivers/usb/gadget/function/usb_f_hid drivers/hid/hid drivers/hid/usbhid/usbhid \
              drivers/hid/hid-generic drivers/usb/usbip/usbip-core drivers/usb/usbip/usbip-host \
              drivers/usb/usbip/vhci-hcd; do
  mkdir -p "$tree/lib/modules/$kver/kernel/$(dirname $module)"
  cp "$kernel/lib/modules/$kver/kernel/$module.ko" "$tree/lib/modules/$kver/kernel/$module.ko"
done
for program in /lib/systemd/systemd-udevd /bin/udevadm /usr/sbin/usbip /usr/sbin/usbipd; do
  copy "$program"
done
# usbip finds device names in the USB id database when it has one.
[ ! -f /usr/share/misc/usb.ids ] || { mkdir -p "$tree/usr/share/misc"; cp /usr/share/misc/usb.ids "$tree/usr/share/misc/"; }
cp "$root/packaging/70-quobrix.rules" "$tree/etc/udev/rules.d/"
for program in tests/gadget/qbx_gadget tests/gadget/gadget_suites tools/qbx; do
  cp "$build/$program" "$tree/opt/qbx/bin/"
  libraries "$build/$program"  # libquobrix.so at the build's path, where the programs look for it
done
cp "$root/tests/gadget/init.sh" "$tree/init"
cat >"$tree/etc/passwd" <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
qbx:x:1000:46:qbx:/home/qbx:/bin/sh
PASSWD
cat >"$tree/etc/group" <<'GROUP'
root:x:0:
plugdev:x:46:qbx
GROUP
# Two adapters for the main suites, one with old firmware for the update,
# one waiting in its loader.
cat >"$tree/etc/qbx-guest.conf" <<CONF
KVER=$kver
SUITES="$phases"
ADAPTERS="QBG00001 QBG00002 QBG00003:fw=2.6.2.0 QBG00004:bsl"
CONF

# The image, made again only when its tree changed.
image=$work/initrd.img
sum=$(cd "$tree" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
if [ ! -f "$image" ] || [ "$(cat "$work/initrd.sum" 2>/dev/null)" != "$sum" ]; then
  (cd "$tree" && find . -print | sort | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$image.new")
  mv "$image.new" "$image"
  echo "$sum" >"$work/initrd.sum"
fi

log=$work/guest.log
echo "guest-test: booting $package under TCG (phases: $phases); log in $log"
start=$(date +%s)
# The guest powers itself off; the time limit only ends a guest that hangs.
timeout 900 "$qemu" -accel tcg -cpu max -smp 2 -m 1024 -kernel "$vmlinuz" -initrd "$image" \
  -nographic -no-reboot -nic none -append "console=ttyS0 panic=-1 quiet" </dev/null >"$log" 2>&1 || true
echo "guest-test: guest ran $(( $(date +%s) - start )) s"
tr -d '\r' <"$log" | grep -E '^QBX-GUEST-(PHASE|RESULT)|^\[  (PASSED|FAILED|SKIPPED) ' || true
result=$(tr -d '\r' <"$log" | awk '/^QBX-GUEST-RESULT / {print $2}' | tail -n 1)
if [ "$result" != 0 ]; then
  echo "guest-test: FAILED (result ${result:-missing}); the whole log:"
  tr -d '\r' <"$log"
  exit 1
fi
echo "guest-test: every phase passed"
