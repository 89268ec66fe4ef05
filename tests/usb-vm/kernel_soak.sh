#!/bin/sh
# A soak of the kernel driver in the VM guest (busybox sh), the procedure
# the field uses on CAN USB adapters: cangen with incrementing data into
# cansequence -r, canbusload beside them, both channels, both directions at
# once, for SECONDS (default 130). Prints "KERNEL-SOAK: PASS|FAIL" last.
#
#   kernel_soak.sh [SECONDS]
#
# cansequence checks data[0] of every frame, so the frames carry one byte
# (-L1): a length-0 frame carries no data on the wire, and the receiver would
# read 0 each time.
ip() { /usr/bin/ip "$@"; }
SOAK_S=${1:-130}
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }
stat() { cat /sys/class/net/$1/statistics/$2; }
now() { cut -d' ' -f1 /proc/uptime; }
# listening DEV: a raw socket is bound to DEV (/proc/net/can), so it gets
# every frame from now on, whether or not it reads yet.
listening() { grep -Eqs "^ *$1 " /proc/net/can/rcvlist_*; }

for d in can0 can1; do
  ip link set $d down
  ip link set $d type can bitrate 1000000 restart-ms 0 listen-only off loopback off || bad "$d: bit rate not set"
  ip link set $d up || bad "$d does not come up"
done
DMESG_SEEN=$(dmesg | wc -l)

# can0 sends id 2 to can1, can1 sends id 3 to can0.
cansequence can1 -v -r -i 2 >/tmp/soak.seq1 2>/tmp/soak.err1 &
R1=$!
cansequence can0 -v -r -i 3 >/tmp/soak.seq0 2>/tmp/soak.err0 &
R0=$!
canbusload can0@1000000 can1@1000000 >/tmp/soak.load 2>&1 &
B=$!
wait_for 100 'listening can1 && listening can0' || bad "cansequence does not listen: $(ls /proc/net/can; cat /proc/net/can/rcvlist_*)"
for d in can0 can1; do
  eval "tx_$d=$(stat $d tx_packets) txd_$d=$(stat $d tx_dropped) over_$d=$(($(stat $d rx_over_errors) + $(stat $d rx_fifo_errors) + $(stat $d rx_dropped)))"
done
t0=$(now)
cangen can0 -Di -L1 -I2 -p10 -g0 2>/tmp/soak.gen0 &
G0=$!
cangen can1 -Di -L1 -I3 -p10 -g0 2>/tmp/soak.gen1 &
G1=$!
echo "[guest ${t0}s] soak for $SOAK_S s"
left=$SOAK_S
while [ $left -gt 0 ]; do
  step=60; [ $left -lt $step ] && step=$left
  sleep $step; left=$((left - step))
  # The gadget logs every downlink packet for the driver's checks, which are
  # done: emptied, so that an hour's packets do not fill the guest's /tmp.
  : >/tmp/downlink.log
  [ $left -gt 0 ] && echo "[guest $(now)s] soak: $((SOAK_S - left)) s, can0 tx $(($(stat can0 tx_packets) - tx_can0)), can1 tx $(($(stat can1 tx_packets) - tx_can1))"
  kill -0 $G0 $G1 $R0 $R1 $B 2>/dev/null || { bad "a soak program ended early"; break; }
  df -k /tmp | awk 'NR == 2 && $4 < 65536 { print "FAIL: /tmp has " $4 " kB left"; exit 1 }' || FAILS=$((FAILS + 1))
done
kill $G0 $G1; wait $G0 $G1 2>/dev/null
t1=$(now)
# What is still in the adapter's and the socket's queues arrives now.
settled() { a=$(stat can0 rx_packets):$(stat can1 rx_packets); usleep 300000; [ "$a" = "$(stat can0 rx_packets):$(stat can1 rx_packets)" ]; }
wait_for 100 settled
kill $R0 $R1 $B; wait $R0 $R1 $B 2>/dev/null

secs=$(awk -v a=$t0 -v b=$t1 'BEGIN { printf "%.0f", b - a }')
for pair in "can0 can1 1" "can1 can0 0"; do
  set -- $pair
  eval "base=\$tx_$1 dbase=\$txd_$1"
  sent=$(($(stat $1 tx_packets) - base)) dropped=$(($(stat $1 tx_dropped) - dbase))
  wraps=$(grep -c 'sequence wrap around' /tmp/soak.seq$3)
  wrong=$(grep -c 'expected' /tmp/soak.err$3)
  errs=$(grep -c 'ERRORFRAME' /tmp/soak.err$3)
  # cansequence reports a wrap every 256 frames: the count it saw, to 256.
  lo=$((wraps * 256)) hi=$((wraps * 256 + 255))
  echo "figure: soak $1 -> $2: $sent frames in $secs s ($((sent / (secs > 0 ? secs : 1))) frames/s), received $lo..$hi in sequence, $wrong out of sequence, tx_dropped $dropped, $errs error frames"
  grep ERRORFRAME /tmp/soak.err$3 | head -3
  if [ "$sent" -gt 0 ] && [ "$wrong" = 0 ] && [ "$dropped" = 0 ] && [ $sent -ge $lo ] && [ $sent -le $hi ]; then
    ok "soak $1 -> $2: $sent frames, none lost or out of sequence"
  else
    bad "soak $1 -> $2: $sent sent, $lo..$hi received, $wrong out of sequence, $errs error frames, tx_dropped $dropped"
    head -5 /tmp/soak.err$3
  fi
done
for d in can0 can1; do
  eval "base=\$over_$d"
  over=$(($(stat $d rx_over_errors) + $(stat $d rx_fifo_errors) + $(stat $d rx_dropped) - base))
  [ $over = 0 ] && ok "$d: no receive overrun or drop" || bad "$d: rx_over_errors+rx_fifo_errors+rx_dropped $over"
done
# canbusload prints one block a second: frames and load of each interface
# (its own frames and the other's, since both sockets see the echo).
# The mean is over the seconds with traffic.
awk '$1 ~ /^can[01]@/ && $2 > 0 { n[$1]++; f[$1] += $2; l = $NF; sub(/%/, "", l); l += 0; s[$1] += l; if (l > m[$1]) m[$1] = l }
     END { for (k in n) printf "figure: canbusload %s: %d seconds, mean %.0f frames/s, load mean %.0f%% max %d%%\n", k, n[k], f[k] / n[k], s[k] / n[k], m[k] }' /tmp/soak.load
if dmesg | tail -n +$((DMESG_SEEN + 1)) | grep -qE 'BUG|WARNING|Oops|general protection|refcount_t|Poison overwritten'; then
  bad "kernel log after the soak:"; dmesg | tail -n +$((DMESG_SEEN + 1)) | tail -30
else
  ok "kernel log clean after the soak"
fi
echo "KERNEL-SOAK: $([ $FAILS = 0 ] && echo PASS || echo FAIL) ($FAILS failed)"
