#!/bin/sh
# /init of the VM test's initramfs (busybox sh). The host judges the last
# line "USBVM-VERDICT: PASS|FAIL"; kernel messages share the console.
PATH=/bin:/sbin:/usr/bin:/usr/sbin; export PATH
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev        # /dev/bus/usb nodes, which libusb opens
mkdir -p /dev/shm /tmp /run
mount -t tmpfs tmpfs /dev/shm          # the simulated bus of the gadget
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /run/udev && : > /run/udev/control  # receivers of udev's messages look for it
exec </dev/console >/dev/console 2>&1
log() { echo "[guest $(cut -d' ' -f1 /proc/uptime)s] $*"; }
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }

RATE=18018 RELAY=1 DEBUG=0 SUITE=usb KEXTRA=two_adapters,python,soak SOAK=130
for a in $(cat /proc/cmdline); do
  case $a in
    usbvm.rate=*) RATE=${a#usbvm.rate=} ;;
    usbvm.relay=*) RELAY=${a#usbvm.relay=} ;;  # 0: no uevent relay (re-plug is never seen)
    usbvm.debug=*) DEBUG=${a#usbvm.debug=} ;;
    usbvm.suite=*) SUITE=${a#usbvm.suite=} ;;  # bridge: the SocketCAN bridge's checks, no USB
    usbvm.kextra=*) KEXTRA=${a#usbvm.kextra=} ;;  # kernel suite: the scripts kernel_<name>.sh after its checks
    usbvm.soak=*) SOAK=${a#usbvm.soak=} ;;  # seconds of kernel_soak.sh
  esac
done
export DUALCAN_SIM_ECUS=0 DUALCAN_SIM_BUS=vm ASAN_OPTIONS=detect_leaks=1
export TSAN_OPTIONS="halt_on_error=1 suppressions=/etc/tsan.supp"

log "init started"
if [ "$SUITE" = bridge ]; then
  bridge_checks.sh | tee /tmp/bridge.out
  grep -q '^BRIDGE: PASS' /tmp/bridge.out && echo "USBVM-VERDICT: PASS" || echo "USBVM-VERDICT: FAIL"
  sync
  poweroff -f
fi
if [ "$SUITE" = kernel ]; then
  # The kernel driver's checks ask the gadget through this pipe and read
  # what it received from this log.
  mkfifo /tmp/gadget.req
  export USBVM_REQUESTS=/tmp/gadget.req USBVM_DOWNLINK_LOG=/tmp/downlink.log USBVM_MUTE_FILE=/tmp/gadget.mute
fi
# The kernel suite has a second emulated controller for a second adapter
# (FunctionFS: gadgetfs binds one controller only).
HCDS=1; [ "$SUITE" = kernel ] && HCDS=2
modprobe dummy_hcd is_high_speed=0 num=$HCDS && modprobe gadgetfs || { echo "USBVM-VERDICT: FAIL"; poweroff -f; }
mkdir -p /dev/gadget && mount -t gadgetfs gadgetfs /dev/gadget
[ "$RELAY" = 1 ] && usbvm_uevent_relay &
# The gadget leaves the bus by exiting; this loop brings it back after the
# pause it asked for.
(
  while :; do
    rm -f /tmp/replug
    usbvm_gadget /dev/gadget /tmp/gadget_ready /tmp/replug >>/tmp/gadget.log 2>&1
    ms=$(cat /tmp/replug 2>/dev/null)
    [ -n "$ms" ] || break
    usleep $((ms * 1000))
  done
) &
if wait_for 150 'grep -qs 4348 /sys/bus/usb/devices/*/idVendor'; then
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat $d/idVendor 2>/dev/null)" = 4348 ] && log "adapter enumerated at $d, $(cat $d/speed) Mbit/s"
  done
else
  bad "the gadget was not enumerated"; cat /tmp/gadget.log
fi

if [ "$SUITE" = kernel ]; then
  kernel_checks.sh | tee /tmp/kernel.out
  grep -q '^KERNEL: PASS' /tmp/kernel.out || FAILS=$((FAILS + 1))
  # The longer cases, each a script that prints "KERNEL-...: PASS" last.
  for c in $(echo "$KEXTRA" | tr , ' '); do
    log "kernel_$c.sh"
    "kernel_$c.sh" $([ $c = soak ] && echo "$SOAK") | tee /tmp/kernel_$c.out
    tail -n 1 /tmp/kernel_$c.out | grep -q '^KERNEL-.*: PASS' || FAILS=$((FAILS + 1))
  done
  [ "$FAILS" = 0 ] && echo "USBVM-VERDICT: PASS" || echo "USBVM-VERDICT: FAIL"
  sync
  poweroff -f
fi

if [ "$DEBUG" = 1 ]; then
  LIBUSB_DEBUG=4 usbvm_host_checks try-open; echo "try-open: $?"
  echo "USBVM-VERDICT: FAIL"; poweroff -f
fi

# The tool, with no --simulate: libch375.so from the loader's path.
out=$(dualcan info 2>&1)
echo "$out" | grep -q SIM0000 && ok "dualcan info through USB" || bad "dualcan info: $out"

dualcan send -b 1M can0 123#DEADBEEF && ok "dualcan send can0 123#DEADBEEF" || bad "dualcan send"
out=$(dualcan dump -b 1M -L -n 1 -T 20000 can0,223:7FF 2>/dev/null)
echo "$out" | grep -q "can0 223#DEADBEEF" && ok "dualcan dump got the far end's answer: $out" \
  || bad "dualcan dump round trip: '$out'"

dualcan dump -b 1M can0 >/tmp/dump.out 2>/tmp/dump.err &
DUMP=$!
if wait_for 200 'grep -q listening /tmp/dump.err'; then
  dualcan send -b 1M can0 001#00 2>/tmp/send.err
  rc=$?
  [ $rc = 1 ] && grep -q "held by another process" /tmp/send.err && ok "a second dualcan is refused: $(cat /tmp/send.err)" \
    || bad "second dualcan: status $rc, '$(cat /tmp/send.err)'"
else
  bad "dualcan dump did not listen: $(cat /tmp/dump.err)"
fi
kill -INT $DUMP; wait $DUMP

# The other reasons the USB host library tells: an index beyond those plugged
# in, and a device node the user may not open (root may open any).
dualcan send -b 1M can2 001#00 2>/tmp/send.err
grep -q "no adapter 1: 1 plugged in (numbered from 0)" /tmp/send.err && ok "adapter 1 is refused: $(cat /tmp/send.err)" \
  || bad "adapter 1: '$(cat /tmp/send.err)'"
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>/etc/passwd
su -s /bin/sh nobody -c 'dualcan send -b 1M can0 001#00' 2>/tmp/send.err
grep -q "is plugged in but /dev/bus/usb/.* is not open to you" /tmp/send.err \
  && ok "a user without access is told: $(cat /tmp/send.err)" || bad "user without access: '$(cat /tmp/send.err)'"

log "host checks"
usbvm_host_checks "$RATE" | tee /tmp/checks.out
grep -q '^USBVM: PASS' /tmp/checks.out || FAILS=$((FAILS + 1))
log "done, $FAILS failed"
[ "$FAILS" = 0 ] && echo "USBVM-VERDICT: PASS" || { tail -n 20 /tmp/gadget.log; echo "USBVM-VERDICT: FAIL"; }
sync
poweroff -f
