#!/usr/bin/env bash
# Builds the VM test's initramfs from a build tree and boots it under qemu.
#
#   tests/usb-vm/run.sh [BUILD_DIR]      (default build/default); exit 0 = the guest's PASS
#
# Debian's own kernel package is downloaded once and never installed: its
# kernel and the few modules the guest needs are kept in BUILD_DIR/usb-vm.
# Env: USBVM_SUITE (usb, default: the USB host library; bridge: the SocketCAN
#      bridge on the simulated adapter, tests/usb-vm/bridge_checks.sh),
#      USBVM_RATE (frames/s of the streaming case, default 18018),
#      USBVM_TIMEOUT (s, default 600), KVER (kernel ABI, default what
#      linux-image-amd64 depends on today).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../../build/default}" && pwd)
WORK=$BUILD/usb-vm
TIMEOUT=${USBVM_TIMEOUT:-600}
RATE=${USBVM_RATE:-18018}
SUITE=${USBVM_SUITE:-usb}
SECONDS=0
say() { echo "[usb-vm ${SECONDS}s] $*"; }

for tool in qemu-system-x86_64 cpio depmod dpkg-deb; do
  command -v $tool >/dev/null || { echo "usb-vm: $tool missing (apt-get install qemu-system-x86 cpio kmod)" >&2; exit 2; }
done
[ -x /bin/busybox ] || { echo "usb-vm: /bin/busybox missing (apt-get install busybox-static)" >&2; exit 2; }
for f in tests/usb-vm/usbvm_gadget tests/usb-vm/usbvm_uevent_relay tests/usb-vm/usbvm_host_checks \
         tools/dualcan ch375/libch375.so; do
  [ -e "$BUILD/$f" ] || { echo "usb-vm: $BUILD/$f not built" >&2; exit 2; }
done

# ---- kernel: the package's vmlinuz and modules, cached ----
KVER=${KVER:-$(apt-cache depends linux-image-amd64 2>/dev/null |
               sed -n 's/.*Depends: linux-image-\(.*-amd64\).*/\1/p' | head -n1)}
[ -n "$KVER" ] || { echo "usb-vm: cannot tell the kernel version (apt-get update first)" >&2; exit 2; }
KCACHE=$WORK/kernel/$KVER
MODS="usb-common usbcore udc-core dummy_hcd gadgetfs configfs libcomposite usb_f_fs can-dev vcan can can-raw"
if [ "$(cat "$KCACHE/done" 2>/dev/null)" != "$MODS" ]; then
  mkdir -p "$WORK/kernel"
  DEB=$(ls "$WORK"/kernel/linux-image-"$KVER"_*.deb 2>/dev/null | head -n1 || true)
  if [ -z "$DEB" ]; then
    say "downloading linux-image-$KVER"
    (cd "$WORK/kernel" && apt-get download -q "linux-image-$KVER" >/dev/null)
    DEB=$(ls "$WORK"/kernel/linux-image-"$KVER"_*.deb | head -n1)
  fi
  say "extracting $(basename "$DEB")"
  rm -rf "$KCACHE" "$WORK/kernel/x" && mkdir -p "$KCACHE/modules" "$WORK/kernel/x"
  dpkg-deb -x "$DEB" "$WORK/kernel/x"
  KDIR=$WORK/kernel/x/lib/modules/$KVER
  cp "$WORK/kernel/x/boot/vmlinuz-$KVER" "$KCACHE/vmlinuz"
  for m in $MODS; do
    f=$(find "$KDIR/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" \) | head -n1)
    [ -n "$f" ] || { echo "usb-vm: module $m not in the package" >&2; exit 1; }
    mkdir -p "$KCACHE/modules/$(dirname "${f#$KDIR/}")"
    cp "$f" "$KCACHE/modules/${f#$KDIR/}"
  done
  cp "$KDIR"/modules.order "$KDIR"/modules.builtin "$KDIR"/modules.builtin.modinfo "$KCACHE/modules/"
  rm -rf "$WORK/kernel/x"
  echo "$MODS" >"$KCACHE/done"
fi

# ---- initramfs from this build tree ----
R=$WORK/root
rm -rf "$R" && mkdir -p "$R"/{bin,sbin,proc,sys,dev,tmp,run,etc,usr/bin,usr/lib/x86_64-linux-gnu,lib/modules}
cp /bin/busybox "$R/bin/busybox"
for a in $(/bin/busybox --list); do [ -e "$R/bin/$a" ] || ln -s busybox "$R/bin/$a"; done
cp -r "$KCACHE/modules" "$R/lib/modules/$KVER"
depmod -b "$R" "$KVER"
LIBDIR=$R/usr/lib/x86_64-linux-gnu
cp "$BUILD"/tests/usb-vm/usbvm_{gadget,uevent_relay,host_checks} "$BUILD/tools/dualcan" "$R/usr/bin/"
cp -L "$BUILD/ch375/libch375.so" "$LIBDIR/"
cp -L "$BUILD"/libdualcan.so.? "$LIBDIR/"
# The system libraries they need (libusb, libudev, the C++ runtime, ASan's
# when built with it), at the same paths; our own come from the loader path.
for bin in "$R"/usr/bin/usbvm_* "$R/usr/bin/dualcan" "$LIBDIR"/libch375.so "$LIBDIR"/libdualcan.so.?; do
  for lib in $(ldd "$bin" | grep -o '/[^ ]*' | grep -v "^$BUILD"); do
    [ -e "$R$lib" ] || { mkdir -p "$R$(dirname "$lib")"; cp -L "$lib" "$R$lib"; }
  done
done
if [ "$SUITE" = bridge ]; then
  # The bridge's checks: can-utils, the simulated adapter where the tool
  # looks for it (../sim beside the tool), the unplug library, the latency probe.
  for f in tests/usb-vm/libusbvm_bridge_unplug.so tests/usb-vm/usbvm_bridge_latency sim/libch375.so; do
    [ -e "$BUILD/$f" ] || { echo "usb-vm: $BUILD/$f not built" >&2; exit 2; }
  done
  for tool in cansend candump cangen; do
    command -v $tool >/dev/null || { echo "usb-vm: $tool missing (apt-get install can-utils)" >&2; exit 2; }
    cp "$(command -v $tool)" "$R/usr/bin/"
  done
  mkdir -p "$R/usr/sim"
  cp -L "$BUILD/sim/libch375.so" "$R/usr/sim/"
  cp "$BUILD/tests/usb-vm/libusbvm_bridge_unplug.so" "$LIBDIR/"
  cp "$BUILD/tests/usb-vm/usbvm_bridge_latency" "$R/usr/bin/"
  install -m 755 "$HERE/bridge_checks.sh" "$R/usr/bin/bridge_checks.sh"
  for bin in "$R"/usr/bin/can* "$R"/usr/bin/usbvm_bridge_latency "$R"/usr/sim/libch375.so "$LIBDIR"/libusbvm_bridge_unplug.so; do
    for lib in $(ldd "$bin" | grep -o '/[^ ]*' | grep -v "^$BUILD"); do
      [ -e "$R$lib" ] || { mkdir -p "$R$(dirname "$lib")"; cp -L "$lib" "$R$lib"; }
    done
  done
fi
if [ "$SUITE" = kernel ]; then
  # The kernel driver's checks: the module built against the headers of the
  # guest's kernel (the same ABI as linux-headers-amd64), iproute2's ip (busybox's
  # has no "type can"), can-utils, and the tool for the library's turn.
  HVER=$(apt-cache depends linux-headers-amd64 2>/dev/null |
         sed -n 's/.*Depends: linux-headers-\(.*-amd64\).*/\1/p' | head -n1)
  [ "${HVER:-$KVER}" = "$KVER" ] || echo "usb-vm: linux-headers-amd64 is $HVER, the guest boots $KVER" >&2
  HDIR=/usr/src/linux-headers-$KVER
  [ -d "$HDIR" ] || { echo "usb-vm: $HDIR missing (apt-get install linux-headers-$KVER)" >&2; exit 2; }
  KSRC=$WORK/kmod
  rm -rf "$KSRC"
  make -s -C "$HERE/../../kernel" dkms-source DEST="$KSRC" >/dev/null
  make -s -C "$KSRC" KVER="$KVER" KDIR="$HDIR" modules 2>&1 | grep -v 'Skipping BTF' || true
  [ -e "$KSRC/dualcan_usb.ko" ] || { echo "usb-vm: kernel/dualcan_usb.ko did not build" >&2; exit 1; }
  say "dualcan_usb.ko built against $HDIR"
  # Freed objects poisoned: a use after free in the driver shows as a BUG.
  USBVM_KERNEL_ARGS="slub_debug=FZP ${USBVM_KERNEL_ARGS:-}"
  mkdir -p "$R/lib/modules/$KVER/extra"
  cp "$KSRC/dualcan_usb.ko" "$R/lib/modules/$KVER/extra/"
  depmod -b "$R" "$KVER"
  for tool in ip devlink ethtool hwstamp_ctl cansend candump cangen cansequence canbusload; do
    command -v $tool >/dev/null || { echo "usb-vm: $tool missing (apt-get install iproute2 ethtool linuxptp can-utils)" >&2; exit 2; }
    cp "$(command -v $tool)" "$R/usr/bin/"
  done
  for f in "$HERE"/kernel_*.sh; do install -m 755 "$f" "$R/usr/bin/"; done
  # The second adapter's device side (FunctionFS), for kernel_two_adapters.sh,
  # and the library's latency beside the driver's (kernel_measure.sh).
  for f in usbvm_ffs_gadget usbvm_bridge_latency; do
    [ -e "$BUILD/tests/usb-vm/$f" ] && cp "$BUILD/tests/usb-vm/$f" "$R/usr/bin/"
  done
  # python-can's socketcan interface over the driver (kernel_python.sh): the
  # interpreter and the modules that importing can and running the check
  # loads, no more.
  PY=/usr/bin/python3
  if [ -x $PY ] && $PY -c 'import can' 2>/dev/null; then
    cp "$HERE/kernel_python.py" "$R/usr/bin/"
    $PY - "$R" <<'PY'
import importlib.util, os, shutil, sys
import can, can.interfaces.socketcan, can.interfaces.socketcan.socketcan  # noqa: F401
import ctypes, errno, logging, platform, select, socket, struct, threading, time  # noqa: F401
root = sys.argv[1]
paths = {os.path.realpath(sys.executable)}
for m in list(sys.modules.values()):
    f = getattr(m, "__file__", None)
    if not f or not os.path.isfile(f):
        continue
    paths.add(os.path.abspath(f))  # where the guest looks; copy2 copies what a link points to
    if f.endswith(".py"):
        c = importlib.util.cache_from_source(f)
        if os.path.exists(c):
            paths.add(os.path.abspath(c))
for p in paths:
    os.makedirs(os.path.dirname(root + p), exist_ok=True)
    shutil.copy2(p, root + p)
PY
    ln -sf "$(basename "$(readlink -f $PY)")" "$R/usr/bin/python3"
  fi
  for bin in "$R"/usr/bin/ip "$R"/usr/bin/devlink "$R"/usr/bin/ethtool "$R"/usr/bin/hwstamp_ctl "$R"/usr/bin/can* "$R"/usr/bin/python3* "$R"/usr/bin/usbvm_ffs_gadget "$R"/usr/bin/usbvm_bridge_latency \
             "$R"/usr/lib/python3*/lib-dynload/*.so; do
    [ -e "$bin" ] || continue
    for lib in $(ldd "$bin" | grep -o '/[^ ]*' | grep -v "^$BUILD"); do
      [ -e "$R$lib" ] || { mkdir -p "$R$(dirname "$lib")"; cp -L "$lib" "$R$lib"; }
    done
  done
fi
install -m 755 "$HERE/guest_init.sh" "$R/init"
cp "$HERE/tsan.supp" "$R/etc/tsan.supp"
(cd "$R" && find . | cpio -o -H newc --quiet | gzip -1) >"$WORK/initramfs.cpio.gz"
say "initramfs built ($(du -h "$WORK/initramfs.cpio.gz" | cut -f1))"

# ---- boot under TCG (KVM does not boot a stock kernel on these machines) ----
LOG=$WORK/console-$SUITE.log
say "booting $KVER with TCG; console in $LOG"
set +e
timeout -k 5 "$TIMEOUT" qemu-system-x86_64 -accel tcg -cpu max -m 1024 -smp 2 \
  -kernel "$KCACHE/vmlinuz" -initrd "$WORK/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet panic=-1 ${USBVM_KERNEL_ARGS:-} usbvm.rate=$RATE usbvm.suite=$SUITE ${USBVM_APPEND:-}" \
  -nic none -display none -monitor none -serial stdio -no-reboot </dev/null 2>&1 | tee "$LOG" |
  grep --line-buffered -E '^(ok:|FAIL:|figure:|USBVM|BRIDGE|KERNEL|\[guest)'
set -e
say "guest finished"
if grep -q '^USBVM-VERDICT: PASS' "$LOG"; then say "PASS"; exit 0; fi
say "FAIL"
exit 1
