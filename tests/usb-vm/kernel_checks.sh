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
# The whole kernel log so far, kept in a file: a flood of messages cannot
# push a check's lines out of the kernel's ring between two looks.
KLOG=/tmp/klog
klog() { dmesg -c >>$KLOG; cat $KLOG; }
# The kernel log since the last check, free of the marks of a kernel fault.
DMESG_SEEN=0
dmesg_clean() {
  klog >/tmp/dmesg.all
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
stat() { cat /sys/class/net/$1/statistics/$2; }  # stat DEV COUNTER
# Raw CAN sockets' receivers, as bound (/proc/net/can): a candump listens
# once its own are there.
receivers() { cat /proc/net/can/rcvlist_* 2>/dev/null | grep -c ' raw$'; }
# listen OUT CANDUMP_ARGS...: candump in the background into OUT, back once
# it listens; its pid in DUMP.
listen() {
  out=$1; shift
  r0=$(receivers)
  candump "$@" >$out 2>&1 &
  DUMP=$!
  wait_for 100 '[ $(receivers) -gt $r0 ]' || bad "candump $* does not listen: $(cat $out)"
}
gadget_said() { grep -c "$1" /tmp/gadget.log; }  # gadget_said TEXT: how often the gadget logged it
# up_both: both channels at 1 Mbit/s, restart-ms 0, and up, as the cases expect them
up_both() {
  ip link set can0 down; ip link set can1 down
  ip link set can0 type can bitrate 1000000 restart-ms 0 && ip link set can1 type can bitrate 1000000
  ip link set can0 up; ip link set can1 up
}
back_both() { wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]'; }

# ---- bind: two netdevs, identity in sysfs ----
modprobe can-dev && modprobe can-raw && modprobe dualcan_usb || bad "modules do not load"
if wait_for 100 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]'; then
  INTF=$(readlink -f /sys/class/net/can0/device)
  [ "$(readlink -f /sys/class/net/can1/device)" = "$INTF" ] && [ "$(cat /sys/class/net/can0/dev_port)" = 0 ] &&
    [ "$(cat /sys/class/net/can1/dev_port)" = 1 ] && ok "bound: can0 and can1, dev_port 0 and 1, on $(basename $INTF)" ||
    bad "can0/can1 not ports 0/1 of one interface"
  # The identity the adapter gave, in devlink info; no firmware version, which it never tells.
  info=$(devlink dev info usb/$(basename $INTF) 2>&1)
  id="$(echo "$info" | awk '$1 == "driver" || $1 == "serial_number" || $1 == "board.id" { printf "%s ", $2 }')"
  [ "$id" = "dualcan_usb SIM00000 DCSIM " ] && ! echo "$info" | grep -q fw && [ ! -e $INTF/firmware_version ] &&
    ok "devlink info: driver, serial and board: $id" || bad "devlink info: '$info'"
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
listen /tmp/rx1.out -L can1; D1=$DUMP
listen /tmp/rx0.out -L can0; D0=$DUMP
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
wait_for 30 '[ $(wc -l </tmp/rx0.out) -ge 9 ] && [ $(wc -l </tmp/rx1.out) -ge 9 ]'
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
listen /tmp/burst.out -d -r 8000000 -L can1,300:7FF; D1=$DUMP
t0=$(cut -d' ' -f1 /proc/uptime)
cangen can0 -g 0 -p 1000 -I 300 -L 8 -D i -n $N || bad "cangen failed"
wait_for 300 '[ $(wc -l </tmp/burst.out) -ge $N ]'
t1=$(cut -d' ' -f1 /proc/uptime)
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
listen /tmp/s0.out -d -r 8000000 -L can0,555:7FF; S0=$DUMP
listen /tmp/s1.out -d -r 8000000 -L can1,555:7FF; S1=$DUMP
t0=$(cut -d' ' -f1 /proc/uptime)
request S 7 $N 0
wait_for 600 '[ $(wc -l </tmp/s0.out) -ge $((N / 2)) ] && [ $(wc -l </tmp/s1.out) -ge $((N / 2)) ]'
t1=$(cut -d' ' -f1 /proc/uptime)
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
listen /tmp/s0.out -d -r 8000000 -L can0,555:7FF; S0=$DUMP
listen /tmp/s1.out -d -r 8000000 -L can1,555:7FF; S1=$DUMP
request S 8 $N 2000
wait_for 100 '[ $(wc -l </tmp/s0.out) -ge 200 ]'
request I 0 0 0
wait_for 300 '[ $(wc -l </tmp/s0.out) -ge $((N / 2)) ] && [ $(wc -l </tmp/s1.out) -ge $((N / 2)) ]'
kill $S0 $S1; wait $S0 $S1 2>/dev/null
klog | grep -q "bulk in halted; cleared" && ok "the halted IN endpoint was cleared" || bad "no halt seen"
for c in 0 1; do
  r=$(awk -v c=$c -v want=$((N / 2)) '/DROPCOUNT/ { print; next } { split($3, f, "#"); d = f[2]; v = 0
        for (i = 9; i >= 3; i -= 2) v = v * 256 + (index("0123456789ABCDEF", substr(d, i, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(d, i + 1, 1)) - 1
        if (v != 2 * (NR - 1) + c) bad++ }
      END { if (NR == want && bad == 0) print "ok"; else print NR " frames, " bad + 0 " out of place" }' /tmp/s$c.out)
  [ "$r" = ok ] && ok "halt mid-stream: can$c got its $((N / 2)) records complete and in order" || bad "halt mid-stream on can$c: $r"
done
dmesg_clean "halt mid-stream"
}

# ---- hardware time stamps: the records' own differences ----
# The gadget's STAMP_TABLE (test_control.h): frames of both channels across
# the 32-bit wrap, a frame of can1 stamped before the can0 frame ahead of
# it, device messages stamped older than the frames around them, and a new
# time base 10 s on. Each frame carries its stamp minus the first frame's;
# the hardware stamps (SO_TIMESTAMPING raw, candump -H) differ exactly so.
case_stamps() {
listen /tmp/wrap.out -H -ta -L can0,5D0:7FF can1,5D0:7FF; W=$DUMP
request W 9 0 0
wait_for 50 '[ $(wc -l </tmp/wrap.out) -ge 9 ]'
kill $W; wait $W 2>/dev/null
r=$(awk 'function hexv(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
     { gsub(/[()]/, "", $1); split($1, t, "."); sub(/^0+/, "", t[1]); sub(/^0+/, "", t[2])  # not octal
       dev[NR] = $2; us[NR] = t[1] * 1000000 + t[2]; split($3, f, "#")
       want[NR] = hexv(substr(f[2], 9, 2) substr(f[2], 7, 2) substr(f[2], 5, 2) substr(f[2], 3, 2)); if (want[NR] == 0) ref = us[NR] }
     END { for (i = 1; i <= NR; i++) if (us[i] - ref != want[i]) { bad++; printf "%s:%.0f(want %d) ", dev[i], us[i] - ref, want[i] }
           print NR " frames, " bad + 0 " off" }' /tmp/wrap.out)
[ "$r" = "9 frames, 0 off" ] && ok "hardware stamps differ as the records' stamps across the wrap, channels, device messages and a new time base" ||
  bad "hardware stamps: $r; $(cat /tmp/wrap.out | tr '\n' ' ')"
# ethtool -T: received frames carry hardware stamps; echoes none, so no
# hardware transmit stamp is offered.
t=$(ethtool -T can0 2>&1)
echo "$t" | grep -q 'hardware-receive' && ! echo "$t" | grep -q 'hardware-transmit' &&
  [ "$(echo "$t" | sed -n '/Transmit Timestamp Modes/,/Receive Filter/p' | grep -cw 'on')" = 0 ] &&
  ok "ethtool -T: hardware-receive, no hardware-transmit, transmit mode off only" || bad "ethtool -T: $(echo "$t" | tr "\n\t" "  ")"
# SIOCSHWTSTAMP takes receive stamps of every frame, refuses transmit stamps.
on=$(hwstamp_ctl -i can0 -t 1 -r 1 2>&1); on_rc=$?
off=$(hwstamp_ctl -i can0 -t 0 -r 1 2>&1); off_rc=$?
[ $on_rc != 0 ] && [ $off_rc = 0 ] && ok "SIOCSHWTSTAMP: transmit stamps refused ($(echo "$on" | head -1)), receive stamps taken" ||
  bad "SIOCSHWTSTAMP: tx on: $on_rc, $(echo "$on" | tr "\n" " "); tx off: $off_rc, $(echo "$off" | tr "\n" " ")"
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
listen /tmp/err.out -L can0,0:0,#FFFFFFFF; E=$DUMP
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

# ---- bus-off over and over while transmitting ----
# The adapter reports bus-off every 3 ms while cangen sends as fast as it
# can, with restart-ms 1 and then with a manual restart after each report:
# the restart frees the echo slots while packets are on their way (a use
# after free under slub_debug). Every echo is counted once, and the frames
# that were waiting at a bus-off are dropped, never sent after the restart.
case_busoff() {
for how in restart-ms manual; do
  ip link set can0 down
  if [ $how = restart-ms ]; then ip link set can0 type can restart-ms 1; else ip link set can0 type can restart-ms 0; fi
  ip link set can0 up
  tx0=$(stat can0 tx_packets) ab0=$(stat can0 tx_aborted_errors)
  r0=$(ip -details -statistics link show can0 | awk '/re-started/ { getline; print $1 }')
  listen /tmp/echo.out -d -r 8000000 -L can0,333:7FF; B=$DUMP
  cangen can0 -g 0 -i -I 333 -L 8 -n 100000000 >/dev/null 2>&1 &
  G=$!
  wait_for 50 '[ $(stat can0 tx_packets) -gt $((tx0 + 20)) ]'
  request B 0 3 2000
  # The 2 s of reports and a little more, restarting by hand as fast as ip
  # goes in the manual turn; the kernel log is kept meanwhile.
  end=$(awk -v t=$(cut -d' ' -f1 /proc/uptime) 'BEGIN { print t + 2.5 }')
  while awk -v e=$end -v t=$(cut -d' ' -f1 /proc/uptime) 'BEGIN { exit !(t < e) }'; do
    if [ $how = manual ]; then ip link set can0 type can restart 2>/dev/null; else usleep 50000; fi
    klog >/dev/null
  done
  kill $G; wait $G 2>/dev/null
  [ $how = manual ] && wait_for 20 'ip link set can0 type can restart 2>/dev/null; ip -details link show can0 | grep -q ERROR-ACTIVE'
  wait_for 30 'ip -details link show can0 | grep -q ERROR-ACTIVE'
  r=$(($(ip -details -statistics link show can0 | awk '/re-started/ { getline; print $1 }') - r0))
  tx=$(($(stat can0 tx_packets) - tx0)) ab=$(($(stat can0 tx_aborted_errors) - ab0))
  wait_for 20 '[ $(wc -l </tmp/echo.out) -ge $tx ]'
  kill $B; wait $B 2>/dev/null
  echoes=$(grep -c '333#' /tmp/echo.out)
  ip -details link show can0 | grep -q ERROR-ACTIVE && [ "$r" -ge 10 ] &&
    ok "bus-off every 3 ms ($how): $r restarts, ERROR-ACTIVE again" || bad "bus-off loop ($how): restarts ${r:-?}, $(ip -details link show can0 | grep -o 'state [A-Z-]*')"
  [ "$echoes" = "$tx" ] && [ "$ab" -gt 0 ] &&
    ok "bus-off loop ($how): tx_packets +$tx, each echoed once; $ab frames dropped at a bus-off" ||
    bad "bus-off loop ($how): tx_packets +$tx but $echoes echoes; tx_aborted_errors +$ab"
  dmesg_clean "bus-off loop ($how)"
done
up_both
}

# ---- a status report while the channel starts ----
# A bus-off report the adapter sent before a start, arriving while the
# driver's start commands are on their way, must not take the channel
# that the start then makes ERROR-ACTIVE off the bus (no carrier, and no
# restart since it is not bus-off).
case_openstatus() {
ip link set can0 down
n0=$(gadget_said "a status sent at the channel start")
request O 0 4278198400 0
ip link set can0 up
wait_for 30 '[ $(gadget_said "a status sent at the channel start") -gt $n0 ]' || bad "the gadget sent no status at the start"
wait_for 10 'ip link show can0 | grep -q LOWER_UP'
d=$(ip -details link show can0)
echo "$d" | grep -q "state ERROR-ACTIVE" && ! echo "$d" | grep -q NO-CARRIER &&
  ok "a bus-off report during the start: can0 up with carrier, ERROR-ACTIVE" || bad "report during the start: $d"
listen /tmp/os.out -L -n 1 can1,2F2:7FF; O=$DUMP
cansend can0 2F2#0102
wait_for 30 'grep -q "2F2#0102" /tmp/os.out' && ok "and it sends" || bad "can0 sends nothing after the start: $(cat /tmp/os.out)"
kill $O 2>/dev/null; wait $O 2>/dev/null
dmesg_clean "status during the start"
}

# ---- a halted bulk OUT ----
# Halted while both channels are down, the next command clears it (up
# works), and so does the next probe (unbind and bind). Halted while
# frames go out (outhalt_tx), the failed packets count as errors and
# sending goes on.
case_outhalt() {
ip link set can0 down; ip link set can1 down
n0=$(gadget_said "bulk OUT halted")
request H 0 2 0
wait_for 30 '[ $(gadget_said "bulk OUT halted") -gt $n0 ]'
ip link set can0 up 2>/tmp/ip.err && ok "OUT halted while both were down: can0 comes up" || bad "up after an OUT halt: $(cat /tmp/ip.err)"
ip link set can0 down
n0=$(gadget_said "bulk OUT halted")
request H 0 2 0
wait_for 30 '[ $(gadget_said "bulk OUT halted") -gt $n0 ]'
name=$(basename $INTF)
echo $name >/sys/bus/usb/drivers/dualcan_usb/unbind
echo $name >/sys/bus/usb/drivers/dualcan_usb/bind
back_both && ok "OUT halted, unbind and bind: can0 and can1 back" || bad "bind after an OUT halt: $(klog | tail -3)"
up_both
dmesg_clean "OUT halt while down"
}

case_outhalt_tx() {
listen /tmp/oh.out -d -r 8000000 -L can1,2F3:7FF; O=$DUMP
cangen can0 -g 0 -p 1000 -I 2F3 -L 8 -n 1000000 >/dev/null 2>&1 &
G=$!
wait_for 50 '[ $(wc -l </tmp/oh.out) -ge 50 ]'
err0=$(stat can0 tx_errors)
request H 0 2 0
wait_for 50 '[ $(stat can0 tx_errors) -gt $err0 ]'
n=$(wc -l </tmp/oh.out)
wait_for 50 '[ $(wc -l </tmp/oh.out) -gt $((n + 50)) ]' && [ $(stat can0 tx_errors) -gt $err0 ] &&
  ok "OUT halted while sending: tx_errors +$(($(stat can0 tx_errors) - err0)), cleared, sending goes on" ||
  bad "OUT halt while sending: tx_errors $(stat can0 tx_errors) (was $err0), can1 got $(wc -l </tmp/oh.out)"
kill $G $O; wait $G $O 2>/dev/null
dmesg_clean "OUT halt while sending"
}

# ---- the OUT side stops reading: flow control ----
# With the OUT endpoint not read for 0.8 s every transmit context fills and
# the queue stops; afterwards every frame goes out, in order, none dropped.
case_flow() {
N=300
listen /tmp/fc.out -d -r 8000000 -L can1,2F4:7FF; F=$DUMP
drop0=$(stat can0 tx_dropped)
request X 0 800 0
cangen can0 -g 0 -p 3000 -I 2F4 -L 8 -D i -n $N || bad "cangen refused frames with the OUT side stopped"
wait_for 100 '[ $(wc -l </tmp/fc.out) -ge $N ]'
kill $F; wait $F 2>/dev/null
r=$(awk -v want=$N '{ split($3, f, "#"); b = substr(f[2], 1, 2); v = 0
      for (i = 1; i <= 2; i++) v = v * 16 + index("0123456789ABCDEF", substr(b, i, 1)) - 1
      if (NR > 1 && v != (last + 1) % 256) bad++; last = v }
      END { if (NR == want && bad == 0) print "ok"; else print NR " frames, " bad + 0 " out of order" }' /tmp/fc.out)
[ "$r" = ok ] && [ $(stat can0 tx_dropped) = $drop0 ] && ok "OUT not read for 0.8 s: $N frames all out, in order, none dropped" ||
  bad "flow control: $r, tx_dropped $(stat can0 tx_dropped) (was $drop0)"
dmesg_clean "flow control"
}

# ---- an IN endpoint that keeps halting ----
# Twenty halts, each right after the last was cleared: the driver clears a
# few, then stops reading and says so, instead of clearing forever. A
# re-plug brings the adapter back.
case_halts() {
request I 0 20 0
wait_for 150 'klog | grep -q "bulk in keeps failing"' && ok "an IN endpoint that halts again and again: $(klog | grep -c 'bulk in halted; cleared') clears in all, then: $(klog | grep 'keeps failing' | tail -1 | sed 's/.*: bulk/bulk/')" ||
  bad "IN halting again and again: $(klog | grep -c 'halted; cleared') clears logged, no stop; the gadget: $(grep 'more to make' /tmp/gadget.log | tail -1)"
request U 0 500 0
wait_for 100 '[ ! -e /sys/class/net/can0 ]'
back_both && ok "re-plugged after the halts: bound" || bad "not bound after the halts"
up_both
dmesg_clean "IN halts"
}

# ---- an 8-byte bulk IN endpoint: a record spans two packets ----
case_smallin() {
request U 0 500 $(((8 << 16) | 8))
wait_for 100 '[ ! -e /sys/class/net/can0 ]'
if back_both; then
  up_both
  N=400
  listen /tmp/s0.out -d -r 8000000 -L can0,555:7FF; S0=$DUMP
  listen /tmp/s1.out -d -r 8000000 -L can1,555:7FF; S1=$DUMP
  request S 11 $N 0
  wait_for 300 '[ $(wc -l </tmp/s0.out) -ge $((N / 2)) ] && [ $(wc -l </tmp/s1.out) -ge $((N / 2)) ]'
  kill $S0 $S1; wait $S0 $S1 2>/dev/null
  [ "$(grep -c 555# /tmp/s0.out) $(grep -c 555# /tmp/s1.out)" = "$((N / 2)) $((N / 2))" ] &&
    ok "8-byte IN endpoint: bound, $N records of both channels" || bad "8-byte IN: can0 $(wc -l </tmp/s0.out), can1 $(wc -l </tmp/s1.out) records"
else
  bad "8-byte IN endpoint: not bound: $(klog | grep dualcan_usb | tail -1)"
fi
request U 0 500 0
wait_for 100 '[ ! -e /sys/class/net/can0 ]'
back_both && ok "64-byte IN again: bound" || bad "not bound with 64 bytes again"
up_both
dmesg_clean "8-byte IN endpoint"
}

# ---- latency: a far-end frame's send time to can0's socket ----
case_latency() {
listen /tmp/lat.out -ta -L can0,5E0:7FF; L=$DUMP
request Y 0 200 0
wait_for 100 '[ $(wc -l </tmp/lat.out) -ge 200 ]'
kill $L; wait $L 2>/dev/null
awk 'function hexv(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
     { gsub(/[()]/, "", $1); split($1, t, "."); sub(/^0+/, "", t[2]); rx = t[1] * 1000000 + t[2]; split($3, f, "#"); d = f[2]; h = ""
       for (i = 15; i >= 1; i -= 2) h = h substr(d, i, 2)
       l[NR] = rx - hexv(h) }
     END { n = NR; for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (l[j] < l[i]) { x = l[i]; l[i] = l[j]; l[j] = x }
           if (n > 0) printf "figure: latency far end -> can0 socket, %d frames: median %.2f / 90%% %.2f / max %.2f ms\n", n, l[int(n / 2) + 1] / 1000, l[int(n * 0.9) + 1] / 1000, l[n] / 1000 }' /tmp/lat.out
[ $(wc -l </tmp/lat.out) = 200 ] && ok "latency probe: 200 frames" || bad "latency probe: $(wc -l </tmp/lat.out) frames"
}

# ---- unplug while streaming both ways, re-plug ----
case_unplug() {
listen /dev/null -L can0; U0=$DUMP
tx0=$(stat can0 tx_packets) rx0=$(stat can0 rx_packets)
cangen can0 -g 0 -p 10 -I 310 -L 8 -n 1000000 >/dev/null 2>&1 &
G=$!
request S 3 1000000 0
wait_for 50 '[ $(stat can0 tx_packets) -gt $((tx0 + 100)) ] && [ $(stat can0 rx_packets) -gt $((rx0 + 100)) ]'
request U 0 1500 0
wait_for 100 '[ ! -e /sys/class/net/can0 ] && [ ! -e /sys/class/net/can1 ]' && ok "unplugged while streaming: can0 and can1 gone" ||
  bad "can0/can1 still there after the unplug"
kill $G $U0 2>/dev/null; wait $G $U0 2>/dev/null
dmesg_clean unplug
if wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]'; then
  ip link set can0 type can bitrate 1000000 && ip link set can1 type can bitrate 1000000
  ip link set can0 up && ip link set can1 up
  listen /tmp/replug.out -L -n 1 can1,2E0:7FF; R=$DUMP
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
wait_for 150 'klog | grep -q "does not identify itself"' && [ ! -e /sys/class/net/can0 ] &&
  n=$(($(grep -c '^81 86 00 00 40 08' $DL) - n0)) && [ $n = 11 ] && ok "a silent adapter is refused at probe after 11 identification requests" ||
  bad "silent adapter: ${n:-?} requests; $(klog | tail -3)"
dmesg_clean "refused probe"
rm /tmp/gadget.mute
request U 0 500 0
wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' && ok "answering again: bound" || bad "not bound after the silent adapter"
dmesg_clean "bound again"
}

# ---- rmmod while up and busy ----
case_rmmod() {
listen /dev/null -L can1; M1=$DUMP
tx0=$(stat can0 tx_packets)
cangen can0 -g 0 -p 10 -I 320 -L 8 -n 1000000 >/dev/null 2>&1 &
G=$!
wait_for 50 '[ $(stat can0 tx_packets) -gt $((tx0 + 100)) ]'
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
# Three times while can0 sends as fast as it can: no message per frame
# while the driver lets go (its endpoints are disabled before it is told).
case_coexist() {
n0=$(klog | grep -c 'bulk out')
for take in 1 2 3; do
  tx0=$(stat can0 tx_packets)
  cangen can0 -g 0 -i -I 321 -L 8 -n 1000000 >/dev/null 2>&1 &
  G=$!
  wait_for 50 '[ $(stat can0 tx_packets) -gt $((tx0 + 50)) ]'
  out=$(dualcan info 2>&1)
  kill $G 2>/dev/null; wait $G 2>/dev/null
  echo "$out" | grep -q SIM0000 || bad "take $take: dualcan info: $out"
  back_both || bad "take $take: can0/can1 not back after the library closed"
  up_both
done
echo "$out" | grep -q SIM0000 && ok "the library opens the adapter the driver had, three times while can0 sent" || bad "dualcan info: $out"
back_both && ok "closed: the driver has it again, can0 and can1" || bad "can0/can1 not back after the library closed"
n=$(($(klog | grep -c 'bulk out') - n0))
[ $n = 0 ] && ok "no bulk out message while the library took the adapter" || bad "$n bulk out messages: $(klog | grep 'bulk out' | tail -2)"
dmesg_clean coexistence
}

want timing && case_timing
ip link set can0 type can bitrate 1000000 && ip link set can1 type can bitrate 1000000
ip link set can0 up; ip link set can1 up
want frames && case_frames
want bursts && case_bursts
want stamps && case_stamps
want errors && case_errors
want busoff && case_busoff
want openstatus && case_openstatus
want outhalt && case_outhalt
want outhalt_tx && case_outhalt_tx
want flow && case_flow
want latency && case_latency
want halts && case_halts
want smallin && case_smallin
want coexist && case_coexist
want rmmod && case_rmmod
want unplug && case_unplug

echo "KERNEL: $([ $FAILS = 0 ] && echo PASS || echo FAIL) ($FAILS failed)"
