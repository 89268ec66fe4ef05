#!/bin/sh
# Two adapters on the kernel driver at once, in the VM guest (busybox sh):
# the first is usbvm_gadget on gadgetfs, the second usbvm_ffs_gadget on
# configfs and FunctionFS (the second emulated controller), each on its own
# simulated bus. Four netdevs, traffic on all four, then each adapter
# unplugged while the other streams. Prints "KERNEL-TWO: PASS|FAIL" last.
ip() { /usr/bin/ip "$@"; }
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }
stat() { cat /sys/class/net/$1/statistics/$2; }
# listening DEV: a raw socket is bound to DEV (/proc/net/can), so it gets
# every frame from now on, whether or not it reads yet.
listening() { grep -Eqs "^ *$1 " /proc/net/can/rcvlist_*; }
DMESG_SEEN=$(dmesg | wc -l)
dmesg_clean() {
  if dmesg | tail -n +$((DMESG_SEEN + 1)) | grep -qE 'BUG|WARNING|Oops|general protection|refcount_t|Poison overwritten'; then
    bad "kernel log after $1:"; dmesg | tail -n +$((DMESG_SEEN + 1)) | tail -30
  else
    ok "kernel log clean after $1"
  fi
  DMESG_SEEN=$(dmesg | wc -l)
}
# The netdevs of one adapter, port 0 then port 1: netdevs_of FIRST|SECOND
FIRST_INTF=
netdevs_of() {
  for p in 0 1; do
    for n in /sys/class/net/can*; do
      [ -e "$n/device" ] && [ "$(cat $n/dev_port)" = $p ] || continue
      same=no; [ "$(readlink -f $n/device)" = "$FIRST_INTF" ] && same=yes
      { [ $1 = FIRST ] && [ $same = yes ]; } || { [ $1 = SECOND ] && [ $same = no ]; } && printf '%s ' $(basename $n)
    done
  done
}
count_can() { ls -d /sys/class/net/can* 2>/dev/null | wc -l; }
up() { for d in "$@"; do ip link set $d down; ip link set $d type can bitrate 1000000 restart-ms 0; ip link set $d up; done; }
# in_order FILE: candump -L lines whose first data byte counts up by one; prints the count, or why not
# (candump -d says when its socket dropped frames)
in_order() {
  awk '/DROPCOUNT/ { drop = drop $0 " "; next }
       { n++; split($3, f, "#"); b = substr(f[2], 1, 2); v = 0
         for (i = 1; i <= 2; i++) v = v * 16 + index("0123456789ABCDEF", substr(b, i, 1)) - 1
         if (n > 1 && v != (last + 1) % 256) bad++; last = v }
       END { if (bad == 0 && drop == "") print n + 0; else print n + 0 " frames, " bad + 0 " out of order " drop }' $1
}

# ---- the second adapter: configfs gadget with a FunctionFS function ----
wait_for 100 '[ -e /sys/class/net/can0 ] && [ -e /sys/class/net/can1 ]' || bad "the first adapter's can0/can1 are not there"
FIRST_INTF=$(readlink -f /sys/class/net/can0/device)
modprobe usb_f_fs && mount -t configfs none /sys/kernel/config || bad "configfs and FunctionFS do not load"
G=/sys/kernel/config/usb_gadget/second
mkdir $G && echo 0x4348 >$G/idVendor && echo 0x5537 >$G/idProduct && echo 0x0304 >$G/bcdDevice &&
  mkdir $G/strings/0x409 && echo SECOND01 >$G/strings/0x409/serialnumber &&
  mkdir $G/configs/c.1 && mkdir $G/functions/ffs.second && ln -s $G/functions/ffs.second $G/configs/c.1/ ||
  bad "configfs gadget not made"
mkdir -p /dev/ffs2 && mount -t functionfs second /dev/ffs2 || bad "functionfs not mounted"
DUALCAN_SIM_BUS=vm2 usbvm_ffs_gadget /dev/ffs2 /tmp/ffs_ready >>/tmp/ffs_gadget.log 2>&1 &
wait_for 100 '[ -e /tmp/ffs_ready ]' || bad "usbvm_ffs_gadget not ready: $(cat /tmp/ffs_gadget.log)"
# the controller gadgetfs left free
UDC=
for u in /sys/class/udc/*; do [ -z "$(cat $u/function 2>/dev/null)" ] && UDC=$(basename $u); done
[ -n "$UDC" ] || bad "no free emulated controller: $(ls /sys/class/udc)"
echo $UDC >$G/UDC || bad "binding the second gadget to $UDC failed"
if wait_for 150 '[ "$(netdevs_of SECOND | wc -w)" = 2 ]'; then
  set -- $(netdevs_of FIRST) $(netdevs_of SECOND)
  A0=$1 A1=$2 B0=$3 B1=$4
  ok "two adapters: $A0 $A1 on $(basename $FIRST_INTF), $B0 $B1 on $(basename $(readlink -f /sys/class/net/$B0/device)) ($UDC)"
else
  bad "the second adapter's netdevs did not appear: $(ls /sys/class/net); $(dmesg | tail -5)"
  echo "KERNEL-TWO: FAIL ($FAILS failed)"; exit 1
fi
dmesg_clean "binding the second adapter"

# ---- traffic on all four: each port sends to the other port of its adapter ----
up $A0 $A1 $B0 $B1
N=600
for pair in "$A0 $A1 240" "$A1 $A0 241" "$B0 $B1 250" "$B1 $B0 251"; do
  set -- $pair
  candump -d -r 8000000 -L $2,$3:7FF >/tmp/two.$3 2>&1 &
  eval "D$3=$!"
done
wait_for 50 "listening $A0 && listening $A1 && listening $B0 && listening $B1" || bad "candump does not listen"
for pair in "$A0 240" "$A1 241" "$B0 250" "$B1 251"; do
  set -- $pair
  cangen $1 -g 0 -p 10 -I $2 -L 8 -D i -n $N &
  eval "G$2=$!"
done
wait $G240 $G241 $G250 $G251
wait_for 300 '[ $(cat /tmp/two.240 /tmp/two.241 /tmp/two.250 /tmp/two.251 | wc -l) -ge $((4 * N)) ]'
kill $D240 $D241 $D250 $D251; wait $D240 $D241 $D250 $D251 2>/dev/null
for pair in "$A0 $A1 240" "$A1 $A0 241" "$B0 $B1 250" "$B1 $B0 251"; do
  set -- $pair
  r=$(in_order /tmp/two.$3)
  [ "$r" = $N ] && ok "$1 -> $2: $N frames complete and in order" || bad "$1 -> $2: $r of $N"
done
# Each adapter is on a bus of its own: none of one's frames reach the other.
cross=$(cat /tmp/two.240 /tmp/two.241 /tmp/two.250 /tmp/two.251 | awk -v a="$A0 $A1" -v b="$B0 $B1" '
  { split($3, f, "#"); id = f[1]; dev = $2
    if ((id == "240" || id == "241") && index(b, dev)) n++; if ((id == "250" || id == "251") && index(a, dev)) n++ }
  END { print n + 0 }')
[ "$cross" = 0 ] && ok "no frame crossed from one adapter to the other" || bad "$cross frames crossed adapters"
dmesg_clean "traffic on four netdevs"

# ---- one unplugged while the other streams ----
# stream_through FROM TO ID WHAT UNPLUG REPLUGGED: FROM streams to TO while
# UNPLUG takes the other adapter away; REPLUGGED tells when it is back.
stream_through() {
  from=$1 to=$2 id=$3 what=$4
  candump -d -r 8000000 -L $to,$id:7FF >/tmp/two.stream 2>&1 &
  D=$!
  wait_for 50 "listening $to" || bad "candump does not listen on $to"
  base=$(stat $from tx_packets)
  cangen $from -g 0 -p 10 -I $id -L 8 -D i -n 1000000 &
  S=$!
  wait_for 100 '[ $(wc -l </tmp/two.stream) -ge 200 ]'
  eval "$5"
  wait_for 100 '[ $(count_can) = 2 ]' && ok "$what unplugged while $from streams: two netdevs left" ||
    bad "$what unplugged: $(ls /sys/class/net)"
  got=$(wc -l </tmp/two.stream)
  wait_for 100 "[ \$(wc -l </tmp/two.stream) -ge $((got + 200)) ]" && ok "$from -> $to streams on after the unplug" ||
    bad "$from -> $to stalled after the unplug"
  eval "$6"
  wait_for 150 '[ $(count_can) = 4 ]' && ok "$what back: four netdevs" || bad "$what not back: $(ls /sys/class/net)"
  kill $S; wait $S 2>/dev/null
  # The frames cangen left in the queue go out now.
  wait_for 100 "a=\$(stat $from tx_packets); usleep 300000; [ \$a = \$(stat $from tx_packets) ]"
  sent=$(($(stat $from tx_packets) - base))
  wait_for 100 "[ \$(wc -l </tmp/two.stream) -ge $sent ]"
  kill $D; wait $D 2>/dev/null
  r=$(in_order /tmp/two.stream)
  [ "$r" = "$sent" ] && ok "$from -> $to through the other's unplug: $sent frames complete and in order" ||
    bad "$from -> $to through the unplug: $r, $sent sent; $to: $(for c in rx_dropped rx_over_errors rx_errors; do printf '%s %s ' $c $(stat $to $c); done)"
}
stream_through $B0 $B1 260 "the first adapter" 'echo "U 0 1500 0" >/tmp/gadget.req' \
  'wait_for 150 "[ -e /sys/class/net/$A0 ] && [ -e /sys/class/net/$A1 ]"'
dmesg_clean "unplugging the first adapter"
FIRST_INTF=$(readlink -f /sys/class/net/can0/device)
up $(netdevs_of FIRST)
set -- $(netdevs_of FIRST)
stream_through $1 $2 261 "the second adapter" 'echo "" >$G/UDC' 'echo $UDC >$G/UDC'
dmesg_clean "unplugging the second adapter"

# Leave the first adapter as the other cases expect it: the only one.
echo "" >$G/UDC
wait_for 100 '[ $(count_can) = 2 ]' || bad "the second adapter did not leave"
echo "KERNEL-TWO: $([ $FAILS = 0 ] && echo PASS || echo FAIL) ($FAILS failed)"
