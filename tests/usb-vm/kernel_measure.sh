#!/bin/sh
# Figures of the kernel driver beside the library, in one guest and on the
# same emulated adapter (busybox sh): receive rate of a stream of records,
# transmit rate flat out (the library: one frame per VCI_Transmit, as
# dualcan gen sends), and the latency from the far end of the simulated bus
# to a socket on can0 or to VCI_Receive. Each figure only with zero loss.
# Not in CI (usbvm.kextra=measure); prints "KERNEL-MEASURE: PASS|FAIL" last.
#
#   kernel_measure.sh [ROUNDS]
ip() { /usr/bin/ip "$@"; }
ROUNDS=${1:-3}
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }
now() { cut -d' ' -f1 /proc/uptime; }
rate() { awk -v a=$1 -v b=$2 -v n=$3 'BEGIN { printf "%.0f", n / (b - a) }'; }
listening() { grep -Eqs "^ *$1 " /proc/net/can/rcvlist_*; }
request() { echo "$*" >/tmp/gadget.req; }
DL=/tmp/downlink.log
# stream_ok FILE CHANNEL COUNT: the stream's records of one channel, each in its place
stream_ok() {
  awk -v c=$2 -v want=$3 '{ split($3, f, "#"); d = f[2]; v = 0
        for (i = 9; i >= 3; i -= 2) v = v * 256 + (index("0123456789ABCDEF", substr(d, i, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(d, i + 1, 1)) - 1
        if (v != 2 * (NR - 1) + c) bad++ }
      END { exit !(NR == want && bad == 0) }' $1
}
# latency FILE: candump -ta -L lines of the far end's frames (data: send time, us)
latency() {
  awk 'function hexv(h,   i, v) { v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
       { gsub(/[()]/, "", $1); split($1, t, "."); rx = t[1] * 1000000 + t[2]; split($3, f, "#"); d = f[2]; h = ""
         for (i = 15; i >= 1; i -= 2) h = h substr(d, i, 2)
         l[NR] = rx - hexv(h) }
       END { n = NR; for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (l[j] < l[i]) { x = l[i]; l[i] = l[j]; l[j] = x }
             printf "median %.2f / 90%% %.2f / max %.2f ms (%d frames)", l[int(n / 2) + 1] / 1000, l[int(n * 0.9) + 1] / 1000, l[n] / 1000, n }' $1
}
up() { for d in can0 can1; do ip link set $d down; ip link set $d type can bitrate 1000000 restart-ms 0; ip link set $d up; done; }

N=20000 T=3000 L=200
r=1
while [ $r -le $ROUNDS ]; do
  wait_for 150 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' || bad "can0/can1 not bound"
  up
  # ---- the driver ----
  candump -d -r 8000000 -L can0,555:7FF >/tmp/m.s0 2>&1 &
  S0=$!
  candump -d -r 8000000 -L can1,555:7FF >/tmp/m.s1 2>&1 &
  S1=$!
  wait_for 50 'listening can0 && listening can1'
  t0=$(now)
  request S 7 $N 0
  wait_for 600 '[ $(wc -l </tmp/m.s0) -ge $((N / 2)) ] && [ $(wc -l </tmp/m.s1) -ge $((N / 2)) ]'
  t1=$(now)
  kill $S0 $S1; wait $S0 $S1 2>/dev/null
  if stream_ok /tmp/m.s0 0 $((N / 2)) && stream_ok /tmp/m.s1 1 $((N / 2)); then
    echo "figure: round $r: driver receives $N records at $(rate $t0 $t1 $N) records/s, none lost"
  else bad "round $r: driver stream: $(wc -l </tmp/m.s0) + $(wc -l </tmp/m.s1) of $N in place"; fi

  candump -d -r 8000000 -L can1,300:7FF >/tmp/m.tx 2>&1 &
  D=$!
  wait_for 50 'listening can1'
  t0=$(now)
  cangen can0 -g 0 -p 10 -I 300 -L 8 -D i -n $T
  wait_for 300 '[ $(wc -l </tmp/m.tx) -ge $T ]'
  t1=$(now)
  kill $D; wait $D 2>/dev/null
  [ $(wc -l </tmp/m.tx) = $T ] && echo "figure: round $r: driver sends $T frames at $(rate $t0 $t1 $T) frames/s (cangen -g 0 to candump on can1), none lost" ||
    bad "round $r: driver transmit: $(wc -l </tmp/m.tx) of $T"

  candump -ta -L can0,5E0:7FF >/tmp/m.lat 2>&1 &
  D=$!
  wait_for 50 'listening can0'
  request Y 0 $L 0
  wait_for 100 '[ $(wc -l </tmp/m.lat) -ge $L ]'
  kill $D; wait $D 2>/dev/null
  [ $(wc -l </tmp/m.lat) = $L ] && echo "figure: round $r: latency far end -> can0 socket (the driver): $(latency /tmp/m.lat)" ||
    bad "round $r: driver latency: $(wc -l </tmp/m.lat) of $L"

  # ---- the library on the same adapter (it takes it from the driver) ----
  dualcan dump -b 1M -L -n $N -T 5000 can0,555:7FF can1,555:7FF >/tmp/m.l 2>/tmp/m.lerr &
  D=$!
  wait_for 100 'grep -q listening /tmp/m.lerr' || bad "round $r: dualcan dump: $(cat /tmp/m.lerr)"
  t0=$(now)
  request S 7 $N 0
  wait $D
  t1=$(now)
  grep ' can0 ' /tmp/m.l >/tmp/m.l0; grep ' can1 ' /tmp/m.l >/tmp/m.l1
  if stream_ok /tmp/m.l0 0 $((N / 2)) && stream_ok /tmp/m.l1 1 $((N / 2)); then
    echo "figure: round $r: library receives $N records at $(rate $t0 $t1 $N) records/s (dualcan dump), none lost"
  else bad "round $r: library stream: $(wc -l </tmp/m.l0) + $(wc -l </tmp/m.l1) of $N in place; $(tail -2 /tmp/m.lerr)"; fi

  n0=$(grep -c '^21 00 03 00 00 08' $DL)
  t0=$(now)
  dualcan gen -b 1M -g 0 -I 300 -L 8 -D i -n $T can0 >/dev/null 2>/tmp/m.gerr || bad "round $r: dualcan gen: $(cat /tmp/m.gerr)"
  t1=$(now)
  n=$(($(grep -c '^21 00 03 00 00 08' $DL) - n0))
  [ $n = $T ] && echo "figure: round $r: library sends $T frames at $(rate $t0 $t1 $T) frames/s (dualcan gen -g 0: one frame per VCI_Transmit), all on the wire" ||
    bad "round $r: library transmit: $n of $T on the wire"

  out=$(usbvm_bridge_latency - usb /tmp/gadget.req $L 2>&1) && echo "${out#figure: }" | sed "s/^/figure: round $r: /" ||
    bad "round $r: library latency: $out"
  r=$((r + 1))
done
echo "KERNEL-MEASURE: $([ $FAILS = 0 ] && echo PASS || echo FAIL) ($FAILS failed)"
