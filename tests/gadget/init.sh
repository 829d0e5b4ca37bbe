#!/bin/sh
# The guest's first process: the USB modules, the emulated adapters on their
# gadgets, then the suites as the user qbx (group plugdev) in three phases:
#   1. no udev daemon and no rule: nodes as the kernel makes them (root only),
#      detection by the fallback;
#   2. systemd-udevd with the project's rule: the main suites;
#   3. an adapter exported with usbipd and attached again over loopback.
# Every line goes to the console, which the host keeps as the log; the last
# line is "QBX-GUEST-RESULT N" (N: the number of failed phases).
/bin/busybox --install -s /bin 2>/dev/null
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /run /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
chown -R qbx:plugdev /home/qbx
ip link set lo up
. /etc/qbx-guest.conf   # SUITES, ADAPTERS, KVER

modules=/lib/modules/$KVER/kernel
insmod $modules/drivers/usb/common/usb-common.ko
insmod $modules/drivers/usb/core/usbcore.ko
insmod $modules/drivers/usb/gadget/udc/udc-core.ko
set -- $ADAPTERS
insmod $modules/drivers/usb/gadget/udc/dummy_hcd.ko is_high_speed=0 num=$#
insmod $modules/fs/configfs/configfs.ko
insmod $modules/drivers/usb/gadget/libcomposite.ko
insmod $modules/drivers/usb/gadget/function/usb_f_hid.ko
insmod $modules/drivers/hid/hid.ko
insmod $modules/drivers/hid/usbhid/usbhid.ko
insmod $modules/drivers/hid/hid-generic.ko
mount -t configfs none /sys/kernel/config

failed=0
# phase NAME FILTER [environment...]: the suites matching FILTER as qbx.
phase() {
  name=$1; filter=$2; shift 2
  echo "QBX-GUEST-PHASE $name"
  # A phase that hangs ends after ten minutes, and the next goes on.
  timeout -s KILL 600 su -s /bin/sh qbx -c "cd /home/qbx && env HOME=/home/qbx QBX_ASSUME=no QBX_VIRTUAL= $* \
    QBX_TOOL=/opt/qbx/bin/qbx QBX_GADGET_SOCKET=/run/qbx-gadget.sock \
    /opt/qbx/bin/gadget_suites --gtest_filter='$filter' --gtest_color=no" || failed=$((failed + 1))
}

# The server says "ready" once every adapter is on its gadget.
mkfifo /tmp/gadget.ready
/opt/qbx/bin/qbx_gadget /run/qbx-gadget.sock $ADAPTERS >/tmp/gadget.ready 2>/tmp/gadget.log &
gadget=$!
ready=
read -t 120 ready </tmp/gadget.ready
if [ "$ready" != ready ]; then
  echo "qbx_gadget did not start"; cat /tmp/gadget.log; failed=1
else
  case " $SUITES " in *" norule "*)
    phase norule 'NoRule*' QBX_HOTPLUG_POLL_MS=100 ;;
  esac
  case " $SUITES " in *" udev "*|*" usbip "*)
    mkdir -p /run/udev
    /lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add --subsystem-match=hidraw
    udevadm settle --timeout=60 ;;
  esac
  case " $SUITES " in *" udev "*)
    phase udev 'Gadget*' ;;
  esac
  case " $SUITES " in *" usbip "*)
    insmod $modules/drivers/usb/usbip/usbip-core.ko
    insmod $modules/drivers/usb/usbip/usbip-host.ko
    insmod $modules/drivers/usb/usbip/vhci-hcd.ko
    usbipd -D
    # The first adapter's device on the gadget's bus, bound to usbip-host
    # and attached again through vhci-hcd.
    busid=$(for d in /sys/bus/usb/devices/*; do
      [ "$(cat $d/idVendor 2>/dev/null)" = 2047 ] && [ "$(cat $d/serial 2>/dev/null)" = "${1%%:*}" ] && basename $d
    done | head -n 1)
    echo "usbip: exporting $busid"
    if usbip bind -b "$busid" && usbip attach -r 127.0.0.1 -b "$busid"; then
      usbip port
      phase usbip 'UsbIp*' QBX_USBIP_BUSID=$busid
    else
      echo "usbip: could not export and attach $busid"; failed=$((failed + 1))
    fi ;;
  esac
  kill $gadget
fi
echo "QBX-GUEST-GADGET-LOG-BEGIN"
cat /tmp/gadget.log
echo "QBX-GUEST-GADGET-LOG-END"
echo "QBX-GUEST-RESULT $failed"
poweroff -f
