#!/bin/sh
# The kernel driver's checks in the VM guest (busybox sh), against the
# emulated adapter: the gadget runs the simulated firmware, logs every
# downlink packet to /tmp/downlink.log and takes requests on /tmp/gadget.req
# (test_control.h). Prints "KERNEL: PASS|FAIL" last.
# iproute2's ip: busybox's (which its sh prefers to any in PATH) has no "type can"
ip() { /usr/bin/ip "$@"; }
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
log() { echo "[guest $(cut -d' ' -f1 /proc/uptime)s] $*"; }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }
request() { echo "$*" >/tmp/gadget.req; }  # LETTER TAG ARG1 ARG2
DL=/tmp/downlink.log
lines() { wc -l <$DL 2>/dev/null || echo 0; }
# new_lines N COUNT: waits for COUNT packets after line N, prints them
new_lines() { until_line=$(($1 + $2)); wait_for 30 '[ $(lines) -ge $until_line ]'; sed -n "$(($1 + 1)),${until_line}p" $DL; }
# The kernel log since the last check, free of the marks of a kernel fault.
DMESG_SEEN=0
dmesg_clean() {
  dmesg >/tmp/dmesg.all
  n=$(wc -l </tmp/dmesg.all)
  tail -n +$((DMESG_SEEN + 1)) /tmp/dmesg.all >/tmp/dmesg.new
  DMESG_SEEN=$n
  if grep -qE 'BUG|WARNING|Oops|general protection|refcount_t|list_(add|del) corruption|Poison overwritten' /tmp/dmesg.new; then
    bad "kernel log after $1:"; cat /tmp/dmesg.new
  else
    ok "kernel log clean after $1"
  fi
}
hex8() { printf '%02x %02x %02x %02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
ZERO8="00 00 00 00 00 00 00 00"
sysctl -qw net.core.netdev_max_backlog=10000
# usbvm.cases=a,b on the kernel command line runs only those cases (and bind).
CASES=all
STREAM_N=
for a in $(cat /proc/cmdline); do case $a in usbvm.cases=*) CASES=${a#usbvm.cases=} ;; usbvm.stream=*) STREAM_N=${a#usbvm.stream=} ;; esac; done
want() { [ "$CASES" = all ] || echo ",$CASES," | grep -q ",$1,"; }
stats() { # stats DEV: the counters a loss would show in
  for c in rx_packets rx_dropped rx_fifo_errors rx_over_errors tx_packets tx_dropped; do
    printf '%s %s ' $c $(cat /sys/class/net/$1/statistics/$c); done; }

# ---- bind: two netdevs, identity in sysfs ----
modprobe can-dev && modprobe can-raw && modprobe dualcan_usb || bad "modules do not load"
if wait_for 100 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]'; then
  INTF=$(readlink -f /sys/class/net/can0/device)
  [ "$(readlink -f /sys/class/net/can1/device)" = "$INTF" ] && [ "$(cat /sys/class/net/can0/dev_port)" = 0 ] &&
    [ "$(cat /sys/class/net/can1/dev_port)" = 1 ] && ok "bound: can0 and can1, dev_port 0 and 1, on $(basename $INTF)" ||
    bad "can0/can1 not ports 0/1 of one interface"
  id="$(cat $INTF/board_type) $(cat $INTF/serial_number) $(cat $INTF/firmware_version) $(cat $INTF/time_scheme)"
  [ "$id" = "DCSIM SIM00000 2.16 5" ] && ok "sysfs identity: $id" || bad "sysfs identity: '$id'"
  n=$(grep -c '^81 86 00 00 40 08 00 00 00 00 00 00 00 00$' $DL)
  [ "$n" -ge 1 ] && ok "probe sent the identification request ($n)" || bad "no identification request: $(head -3 $DL)"
else
  bad "can0 and can1 did not appear"; dmesg | tail -20
fi
dmesg_clean bind

case_timing() {
# start_payloads DEV HDR MODE_PAYLOAD TIMING_PAYLOAD WHAT: up, then the three
# commands exactly; down, then the reset.
start_checks() {
  dev=$1 hdr=$2 mode=$3 timing=$4 what=$5
  n=$(lines)
  ip link set $dev up || { bad "$what: ip link set $dev up failed"; return; }
  got=$(new_lines $n 3 | tr '\n' '|')
  want="$hdr 10 00 00 40 08 $ZERO8|$hdr 0c 00 00 40 08 $mode|$hdr 01 00 00 40 08 $timing|"
  [ "$got" = "$want" ] && ok "$what: init, mode $mode, timing $timing" || bad "$what: got '$got', want '$want'"
  n=$(lines)
  ip link set $dev down
  got=$(new_lines $n 1)
  [ "$got" = "$hdr 06 00 00 40 08 $ZERO8" ] || bad "$what: down sent '$got', not the reset"
}
NORMAL="00 00 00 00 21 00 00 00"
for row in 1000000:0 800000:1 500000:3 250000:5 125000:7 100000:8 50000:10 20000:12 10000:13; do
  rate=${row%:*} code=${row#*:}
  ip link set can0 type can bitrate $rate || { bad "bitrate $rate refused"; continue; }
  start_checks can0 81 "$NORMAL" "$(hex8 $code) 00 00 00 00" "bitrate $rate (row $code)"
done
ip link set can1 type can bitrate 1000000 && start_checks can1 91 "$NORMAL" "00 00 00 00 00 00 00 00" "can1 at 1000000"
# A rate off the table: the key from the timing the kernel chose.
ip link set can0 type can bitrate 83333
set -- $(ip -details link show can0 | sed -n 's/.*prop-seg \([0-9]*\) phase-seg1 \([0-9]*\) phase-seg2 \([0-9]*\) sjw \([0-9]*\) brp \([0-9]*\).*/\1 \2 \3 \4 \5/p')
if [ $# = 5 ]; then
  btr0=$((($5 - 1) | (($4 - 1) << 6))) btr1=$((($1 + $2 - 1) | (($3 - 1) << 4)))
  start_checks can0 81 "$NORMAL" "$(printf '%02x c0 %02x 40' $btr1 $btr0) 00 00 00 00" "bitrate 83333 (key $(printf %02x%02x $btr0 $btr1))"
else
  bad "bitrate 83333: no timing in ip -details"
fi
ip link set can0 type can bitrate 1000 2>/tmp/ip.err && bad "bitrate 1000 was accepted" ||
  ok "bitrate 1000 refused: $(cat /tmp/ip.err)"
ip link set can0 type can bitrate 1000000 fd on 2>/dev/null && bad "CAN FD accepted" || ok "CAN FD refused"
ip link set can0 type can bitrate 500000 listen-only on &&
  start_checks can0 81 "02 00 00 00 21 00 00 00" "03 00 00 00 00 00 00 00" "listen-only"
ip link set can0 type can bitrate 500000 listen-only off loopback on &&
  start_checks can0 81 "04 00 00 00 30 00 00 00" "03 00 00 00 00 00 00 00" "loopback"
ip link set can0 type can bitrate 1000000 loopback off
dmesg_clean "bit timing"
}

# ---- frames each way, byte for byte, channel 0 to channel 1 and back ----
case_frames() {
candump -L can1 >/tmp/rx1.out 2>&1 &
D1=$!
candump -L can0 >/tmp/rx0.out 2>&1 &
D0=$!
usleep 300000
# frame, packet on the wire
cat >/tmp/frames <<'TABLE'
can0 2AA# 21 aa 02 00 00 00 00 00 00 00 00 00 00 00
can0 2AB#11 21 ab 02 00 00 01 11 00 00 00 00 00 00 00
can0 2AC#1122334455667788 21 ac 02 00 00 08 11 22 33 44 55 66 77 88
can0 12345678#DEADBEEF 21 78 56 34 32 04 de ad be ef 00 00 00 00
can0 2AD#R 21 ad 02 00 00 10 00 00 00 00 00 00 00 00
can0 1ABCDEF0#R 21 f0 de bc 3a 10 00 00 00 00 00 00 00 00
can0 7FF#0001020304 21 ff 07 00 00 05 00 01 02 03 04 00 00 00
can1 2B0#0102 31 b0 02 00 00 02 01 02 00 00 00 00 00 00
can1 1FFFFFFF#A5 31 ff ff ff 3f 01 a5 00 00 00 00 00 00 00
TABLE
while read dev frame wire; do
  n=$(lines)
  cansend $dev $frame || { bad "cansend $dev $frame"; continue; }
  got=$(new_lines $n 1)
  [ "$got" = "$wire" ] && ok "$dev $frame went out as $wire" || bad "$dev $frame went out as '$got', want '$wire'"
done </tmp/frames
usleep 500000
kill $D0 $D1; wait $D0 $D1 2>/dev/null
# Each side sees the whole table in order: the other's frames, its own echoed.
expect=$(awk '{print $2}' /tmp/frames | tr '\n' ' ')
for c in 0 1; do
  got=$(awk '{print $3}' /tmp/rx$c.out | tr '\n' ' ')
  [ "$got" = "$expect" ] && ok "can$c received and echoed the table exactly: $got" || bad "can$c got '$got', want '$expect'"
done
dmesg_clean "frames each way"
}

# ---- bursts: complete and in order ----
case_bursts() {
# in_order FILE COUNT: candump -L lines of ID#<8 bytes>, the first byte counting up
in_order() {
  awk -v want=$2 '/DROPCOUNT/ { print; next } { split($3, f, "#"); b = substr(f[2], 1, 2); v = 0
      for (i = 1; i <= 2; i++) v = v * 16 + index("0123456789ABCDEF", substr(b, i, 1)) - 1
      if (NR > 1 && v != (last + 1) % 256) bad++; last = v }
      END { if (NR == want && bad == 0) print "ok"; else print NR " frames, " bad + 0 " out of order" }' $1
}
N=3000
candump -d -r 8000000 -L can1,300:7FF >/tmp/burst.out 2>&1 &
D1=$!
usleep 300000
t0=$(cut -d' ' -f1 /proc/uptime)
cangen can0 -g 0 -p 1000 -I 300 -L 8 -D i -n $N || bad "cangen failed"
wait_for 300 '[ $(wc -l </tmp/burst.out) -ge $N ]'
t1=$(cut -d' ' -f1 /proc/uptime)
usleep 300000
kill $D1; wait $D1 2>/dev/null
r=$(in_order /tmp/burst.out $N)
[ "$r" = ok ] && ok "cangen -g 0: $N frames can0 -> can1 complete and in order" || bad "burst can0 -> can1: $r"
tx=$(cat /sys/class/net/can0/statistics/tx_packets) drop=$(cat /sys/class/net/can0/statistics/tx_dropped)
[ "$drop" = 0 ] && ok "can0 tx_packets $tx, tx_dropped 0" || bad "can0 tx_dropped $drop"
echo "figure: transmit $N frames in $(awk -v a=$t0 -v b=$t1 'BEGIN { printf "%.2f s, %.0f frames/s", b - a, '$N' / (b - a) }'), zero loss"
multi=$(grep -c '^2[234] ' $DL)
echo "figure: downlink packets of 2-4 frames so far: $multi"

# The adapter streams as fast as the host takes it, both channels in turn.
N=${STREAM_N:-20000}
echo "figure: before the stream: can0 $(stats can0)"
candump -d -r 8000000 -L can0,555:7FF >/tmp/s0.out 2>&1 &
S0=$!
candump -d -r 8000000 -L can1,555:7FF >/tmp/s1.out 2>&1 &
S1=$!
usleep 300000
t0=$(cut -d' ' -f1 /proc/uptime)
request S 7 $N 0
wait_for 600 '[ $(wc -l </tmp/s0.out) -ge $((N / 2)) ] && [ $(wc -l </tmp/s1.out) -ge $((N / 2)) ]'
t1=$(cut -d' ' -f1 /proc/uptime)
usleep 300000
kill $S0 $S1; wait $S0 $S1 2>/dev/null
for c in 0 1; do
  r=$(awk -v c=$c -v want=$((N / 2)) '/DROPCOUNT/ { print; next } { split($3, f, "#"); d = f[2]; v = 0
        for (i = 9; i >= 3; i -= 2) v = v * 256 + (index("0123456789ABCDEF", substr(d, i, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(d, i + 1, 1)) - 1
        if (v != 2 * (NR - 1) + c) bad++ }
      END { if (NR == want && bad == 0) print "ok"; else print NR " frames, " bad + 0 " out of place" }' /tmp/s$c.out)
  [ "$r" = ok ] || { head -5 /tmp/s$c.out; awk '{print $3}' /tmp/s$c.out | sort | uniq -d | head -5; }
  [ "$r" = ok ] && ok "stream: can$c got its $((N / 2)) records complete and in order" || bad "stream on can$c: $r"
done
echo "figure: receive $N records in $(awk -v a=$t0 -v b=$t1 'BEGIN { printf "%.2f s, %.0f records/s", b - a, '$N' / (b - a) }'), zero loss"
echo "figure: can0 $(stats can0)"; echo "figure: can1 $(stats can1)"
dmesg_clean bursts

# The adapter halts its IN endpoint in the middle of a stream: the driver
# clears it and reads on, nothing lost.
N=4000
candump -d -r 8000000 -L can0,555:7FF >/tmp/s0.out 2>&1 &
S0=$!
candump -d -r 8000000 -L can1,555:7FF >/tmp/s1.out 2>&1 &
S1=$!
usleep 300000
request S 8 $N 2000
usleep 500000
request I 0 0 0
wait_for 300 '[ $(wc -l </tmp/s0.out) -ge $((N / 2)) ] && [ $(wc -l </tmp/s1.out) -ge $((N / 2)) ]'
usleep 300000
kill $S0 $S1; wait $S0 $S1 2>/dev/null
dmesg | grep -q "bulk in halted; cleared" && ok "the halted IN endpoint was cleared" || bad "no halt seen"
for c in 0 1; do
  r=$(awk -v c=$c -v want=$((N / 2)) '/DROPCOUNT/ { print; next } { split($3, f, "#"); d = f[2]; v = 0
        for (i = 9; i >= 3; i -= 2) v = v * 256 + (index("0123456789ABCDEF", substr(d, i, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(d, i + 1, 1)) - 1
        if (v != 2 * (NR - 1) + c) bad++ }
      END { if (NR == want && bad == 0) print "ok"; else print NR " frames, " bad + 0 " out of place" }' /tmp/s$c.out)
  [ "$r" = ok ] && ok "halt mid-stream: can$c got its $((N / 2)) records complete and in order" || bad "halt mid-stream on can$c: $r"
done
dmesg_clean "halt mid-stream"
}

# ---- hardware time stamps across the 32-bit wrap ----
case_stamps() {
candump -H -ta -L can0,5D0:7FF >/tmp/wrap.out 2>&1 &
W=$!
usleep 300000
request W 9 0 0
wait_for 50 '[ $(wc -l </tmp/wrap.out) -ge 11 ]'
kill $W; wait $W 2>/dev/null
d=$(awk '{ gsub(/[()]/, "", $1); split($1, t, "."); us = t[1] * 1000000 + t[2]
           if (NR > 1) printf "%d ", us - last; last = us }' /tmp/wrap.out)
[ "$d" = "100 100 100 100 100 100 100 100 100 100 " ] && ok "hardware stamps 100 us apart across the wrap: $d" ||
  bad "hardware stamp differences '$d' ($(head -2 /tmp/wrap.out | tr '\n' ' '))"
dmesg_clean "time stamps"
}

# ---- error states and counters ----
# can0 alone at 500 kbit/s (the far end runs at 1 Mbit/s, can1 is down): no
# frame is acknowledged, and the adapter's transmit error counter climbs by 8
# a frame to error passive. A status with the bus-off bit then takes can0 off
# the bus until "ip link set can0 type can restart".
case_errors() {
ip link set can1 down; ip link set can0 down
ip link set can0 type can bitrate 500000 && ip link set can0 up
candump -L can0,0:0,#FFFFFFFF >/tmp/err.out 2>&1 &
E=$!
usleep 300000
i=0; while [ $i -lt 20 ]; do cansend can0 2C0#01; i=$((i + 1)); done
wait_for 30 'ip -details link show can0 | grep -q ERROR-PASSIVE'
d=$(ip -details -statistics link show can0)
echo "$d" | grep -q "state ERROR-PASSIVE" && echo "$d" | grep -q "berr-counter tx 128 rx 0" &&
  ok "unacknowledged frames: ERROR-PASSIVE, berr-counter tx 128 rx 0" || bad "error passive: $d"
# error-warn error-pass bus-off counts, then the frame: CRTL with TX passive,
# counters in bytes 6 and 7
echo "$d" | awk '/re-started/ { getline; exit !($4 + $5 >= 1) }' &&
  ok "state changes counted (re-started bus-errors arbit-lost error-warn error-pass bus-off): $(echo "$d" | awk '/re-started/ { getline; print $1, $2, $3, $4, $5, $6 }')" ||
  bad "state changes not counted"
grep -Eq 'can0 200002[0-9A-F][0-9A-F]#00[23]0000000008000' /tmp/err.out && ok "error frame: $(grep -E '#00[23]0' /tmp/err.out | head -1)" ||
  bad "no error-passive frame with tx counter 128: $(cat /tmp/err.out | head -5)"
request T 0 4278198400 0   # s0 passive, s1 bus-off, rec 0, tec 255
wait_for 30 'ip -details link show can0 | grep -q BUS-OFF'
usleep 600000              # two more of the adapter's own status reports
d=$(ip -details -statistics link show can0)
echo "$d" | grep -q "state BUS-OFF" && grep -q 'can0 2000024' /tmp/err.out && ok "bus-off: state BUS-OFF, a bus-off error frame, and it stays" ||
  bad "bus-off: $d $(tail -3 /tmp/err.out)"
n=$(lines)
ip link set can0 type can restart || bad "restart refused"
got=$(new_lines $n 3 | cut -c1-5 | tr '\n' ' ')
# A report sent before the restart may still be on its way.
wait_for 30 'ip -details link show can0 | grep -q ERROR-ACTIVE'
d=$(ip -details -statistics link show can0)
[ "$got" = "81 10 81 0c 81 01 " ] && echo "$d" | grep -q "state ERROR-ACTIVE" &&
  ok "restart: the channel started again, ERROR-ACTIVE" || bad "restart: sent '$got'; $d"
request T 0 4096 0         # s1: frames lost in the adapter
wait_for 30 'grep -q "can0 20000204#0001000000000000" /tmp/err.out' &&
  [ "$(cat /sys/class/net/can0/statistics/rx_over_errors)" = 1 ] && ok "overrun: an rx-overflow error frame, rx_over_errors 1" ||
  bad "overrun: $(tail -2 /tmp/err.out), rx_over_errors $(cat /sys/class/net/can0/statistics/rx_over_errors)"
# With restart-ms the driver starts the channel again by itself.
ip link set can0 down; ip link set can0 type can restart-ms 100; ip link set can0 up
request T 0 4278198400 0
wait_for 50 'ip -details -statistics link show can0 | awk "/re-started/ { getline; exit !(\$1 == 2) }"' &&
  wait_for 30 'ip -details link show can0 | grep -q ERROR-ACTIVE' && ok "restart-ms 100: bus-off, restarted by itself, ERROR-ACTIVE" ||
  bad "restart-ms: $(ip -details -statistics link show can0)"
kill $E; wait $E 2>/dev/null
ip link set can0 down; ip link set can0 type can restart-ms 0 bitrate 1000000; ip link set can0 up; ip link set can1 up
dmesg_clean "error states"
}

# ---- latency: a far-end frame's send time to can0's socket ----
case_latency() {
candump -ta -L can0,5E0:7FF >/tmp/lat.out 2>&1 &
L=$!
usleep 300000
request Y 0 200 0
wait_for 100 '[ $(wc -l </tmp/lat.out) -ge 200 ]'
kill $L; wait $L 2>/dev/null
awk 'function hexv(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
     { gsub(/[()]/, "", $1); split($1, t, "."); rx = t[1] * 1000000 + t[2]; split($3, f, "#"); d = f[2]; h = ""
       for (i = 15; i >= 1; i -= 2) h = h substr(d, i, 2)
       l[NR] = rx - hexv(h) }
     END { n = NR; for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (l[j] < l[i]) { x = l[i]; l[i] = l[j]; l[j] = x }
           if (n > 0) printf "figure: latency far end -> can0 socket, %d frames: median %.2f / 90%% %.2f / max %.2f ms\n", n, l[int(n / 2) + 1] / 1000, l[int(n * 0.9) + 1] / 1000, l[n] / 1000 }' /tmp/lat.out
[ $(wc -l </tmp/lat.out) = 200 ] && ok "latency probe: 200 frames" || bad "latency probe: $(wc -l </tmp/lat.out) frames"
}

# ---- unplug while streaming both ways, re-plug ----
case_unplug() {
candump -L can0 >/dev/null 2>&1 &
U0=$!
cangen can0 -g 0 -p 10 -I 310 -L 8 -n 1000000 >/dev/null 2>&1 &
G=$!
request S 3 1000000 0
usleep 500000
request U 0 1500 0
wait_for 100 '[ ! -e /sys/class/net/can0 ] && [ ! -e /sys/class/net/can1 ]' && ok "unplugged while streaming: can0 and can1 gone" ||
  bad "can0/can1 still there after the unplug"
kill $G $U0 2>/dev/null; wait $G $U0 2>/dev/null
dmesg_clean unplug
if wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]'; then
  ip link set can0 type can bitrate 1000000 && ip link set can1 type can bitrate 1000000
  ip link set can0 up && ip link set can1 up
  candump -L -n 1 can1,2E0:7FF >/tmp/replug.out 2>&1 &
  R=$!
  usleep 300000
  cansend can0 2E0#C0FFEE
  wait_for 30 'grep -q 2E0#C0FFEE /tmp/replug.out' && ok "re-plugged: can0 and can1 back and working" || bad "re-plugged: nothing on can1"
  kill $R 2>/dev/null; wait $R 2>/dev/null
else
  bad "can0/can1 did not come back"
fi
dmesg_clean re-plug
# An adapter that never answers the identification request is refused.
touch /tmp/gadget.mute
n0=$(grep -c '^81 86 00 00 40 08' $DL)
request U 0 500 0
wait_for 150 'dmesg | grep -q "does not identify itself"' && [ ! -e /sys/class/net/can0 ] &&
  n=$(($(grep -c '^81 86 00 00 40 08' $DL) - n0)) && [ $n = 11 ] && ok "a silent adapter is refused at probe after 11 identification requests" ||
  bad "silent adapter: ${n:-?} requests; $(dmesg | tail -3)"
dmesg_clean "refused probe"
rm /tmp/gadget.mute
request U 0 500 0
wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' && ok "answering again: bound" || bad "not bound after the silent adapter"
dmesg_clean "bound again"
}

# ---- rmmod while up and busy ----
case_rmmod() {
candump -L can1 >/dev/null 2>&1 &
M1=$!
cangen can0 -g 0 -p 10 -I 320 -L 8 -n 1000000 >/dev/null 2>&1 &
G=$!
usleep 500000
rmmod dualcan_usb && [ ! -e /sys/class/net/can0 ] && ok "rmmod while up and sending" || bad "rmmod while up"
kill $G $M1 2>/dev/null; wait $G $M1 2>/dev/null
modprobe dualcan_usb
wait_for 100 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' && ok "modprobe again: can0 and can1 back" || bad "not bound again"
dmesg_clean rmmod
ip link set can0 type can bitrate 1000000; ip link set can1 type can bitrate 1000000
ip link set can0 up; ip link set can1 up
}

# ---- the library beside the driver ----
# An application opening the adapter through the library takes it from the
# kernel driver, and gives it back when it closes.
case_coexist() {
out=$(dualcan info 2>&1)
echo "$out" | grep -q SIM0000 && ok "the library opens the adapter the driver had" || bad "dualcan info: $out"
wait_for 100 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' && ok "closed: the driver has it again, can0 and can1" ||
  bad "can0/can1 not back after the library closed"
dmesg_clean coexistence
}

want timing && case_timing
ip link set can0 type can bitrate 1000000 && ip link set can1 type can bitrate 1000000
ip link set can0 up; ip link set can1 up
want frames && case_frames
want bursts && case_bursts
want stamps && case_stamps
want errors && case_errors
want latency && case_latency
want coexist && case_coexist
want rmmod && case_rmmod
want unplug && case_unplug

echo "KERNEL: $([ $FAILS = 0 ] && echo PASS || echo FAIL) ($FAILS failed)"
