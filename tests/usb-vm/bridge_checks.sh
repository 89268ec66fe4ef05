#!/bin/sh
# The SocketCAN bridge in the VM guest (busybox sh): dualcan bridge between
# simulated adapter 0 (can0) and vcan0, checked with can-utils on the
# interface and dualcan on simulated adapter 1 (can2), the bus's other side.
# Prints ok:/FAIL:/figure: lines, then "BRIDGE: PASS" or "BRIDGE: FAIL".
T=/tmp/bridge
mkdir -p $T && cd $T || exit 1
FAILS=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
wait_for() { # wait_for TENTHS CONDITION
  n=$1; shift; while [ "$n" -gt 0 ]; do eval "$@" && return 0; usleep 100000; n=$((n - 1)); done; return 1; }
lines() { wc -l <"$1" | tr -d ' '; }
ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
ticks() { awk '{ print $14 + $15 }' /proc/$1/stat; }  # user + system time, 1/100 s
# Frames as candump -L and dualcan dump -L print them, without time stamp
# and interface: "123#DEADBEEF".
frames_of() { awk '{ print $3 }' "$1"; }
show() { for f in "$@"; do echo "--- $f"; tail -n 5 "$f"; done; }

RATE=1M
# The bursts run at the bus's highest rate, 10,000 frames each. A sanitizer
# build's receiving dualcan dump cannot keep up with that under qemu on a
# busy machine, and a receiver that falls more than its receive ring (2047
# frames) behind rightly loses frames; so there they run at 500k with 2,000
# frames, which that ring holds however slow the receiver, and the
# measurements that check nothing of their own are left out.
BURST_RATE=1M BURST_FRAMES=10000 SANITIZED=0
for f in /lib/x86_64-linux-gnu/lib[at]san.so*; do [ -e "$f" ] && BURST_RATE=500k BURST_FRAMES=2000 SANITIZED=1; done
BRIDGE_PID=
PRELOAD=
start_bridge() { # start_bridge NAME ARGS...: a bridge of can0 and vcan0 at 1M
  name=$1; shift
  LD_PRELOAD=$PRELOAD dualcan bridge --simulate -b $RATE "$@" can0=vcan0 >$T/$name.out 2>$T/$name.err &
  BRIDGE_PID=$!
  wait_for 200 "grep -q bridging $T/$name.err" || { bad "bridge $name did not start: $(cat $T/$name.err)"; return 1; }
}
stop_bridge() { # stop_bridge: SIGTERM, status 0 expected
  kill -TERM $BRIDGE_PID; wait $BRIDGE_PID; rc=$?; BRIDGE_PID=
  return $rc
}
# A dump on the bus's other side; returns once it listens.
start_dump() { # start_dump FILE ARGS...
  f=$1; shift
  dualcan dump --simulate -b $RATE -L "$@" can2 >$f 2>$f.err &
  DUMP_PID=$!
  wait_for 200 "grep -q listening $f.err" || bad "dualcan dump did not listen: $(cat $f.err)"
}
start_candump() { # start_candump FILE ARGS...: candump -L on vcan0, a large buffer
  f=$1; shift
  candump -L -r 16777216 "$@" vcan0 >$f 2>$f.err &
  CANDUMP_PID=$!
  usleep 200000  # candump says nothing when it is ready
}
stop_pid() { kill -INT $1 2>/dev/null; wait $1 2>/dev/null; }

modprobe vcan && modprobe can-raw || { bad "vcan or can-raw did not load"; echo "BRIDGE: FAIL"; exit 1; }
ip link add dev vcan0 type vcan && ip link set up vcan0 || bad "ip link add vcan0"

# ---- a table of frames, each way, in order ----
# standard, extended (a short identifier too), remote with and without a
# length, 0 to 8 data bytes; the form both dumps print.
SENT="123#DEADBEEF 12345678#00.11.22 00000123#05 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708 001#01 7FF#0011223344556677"
SHOWN="123#DEADBEEF 12345678#001122 00000123#05 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708 001#01 7FF#0011223344556677"
N_TABLE=9
printf '%s\n' $SHOWN >$T/table.expected
if start_bridge table; then
  start_dump $T/table.dump
  for f in $SENT; do cansend vcan0 $f || bad "cansend vcan0 $f"; done
  wait_for 200 "[ \$(lines $T/table.dump) -ge $N_TABLE ]"
  stop_pid $DUMP_PID
  frames_of $T/table.dump >$T/table.got
  cmp -s $T/table.expected $T/table.got && ok "cansend vcan0 -> dualcan dump can2: the $N_TABLE frames in order" ||
    { bad "cansend vcan0 -> can2:"; diff $T/table.expected $T/table.got; cat $T/table.dump; }

  start_candump $T/table.cd
  dualcan send --simulate -b $RATE can2 $SENT || bad "dualcan send can2"
  wait_for 200 "[ \$(lines $T/table.cd) -ge $N_TABLE ]"
  stop_pid $CANDUMP_PID
  frames_of $T/table.cd >$T/table.got2
  cmp -s $T/table.expected $T/table.got2 && ok "dualcan send can2 -> candump vcan0: the $N_TABLE frames in order" ||
    { bad "can2 -> candump vcan0:"; diff $T/table.expected $T/table.got2; cat $T/table.cd; }

  kill -USR1 $BRIDGE_PID
  wait_for 50 "grep -q 'can0=vcan0: can0->vcan0' $T/table.err" && ok "SIGUSR1: $(grep 'can0->vcan0' $T/table.err | tail -n 1)" ||
    bad "no statistics on SIGUSR1: $(cat $T/table.err)"
  stop_bridge && ok "SIGTERM: the bridge exits 0" || bad "the bridge exited $? on SIGTERM"
  # Error frames are not counted here: on a loaded machine the simulated bus
  # may miss a receiver's heartbeat, and a frame it then sees unacknowledged
  # rightly raises one.
  grep -Eq "can0->vcan0 $N_TABLE frames, [0-9]+ error frames?, 0 lost \(interface down\); vcan0->can0 $N_TABLE frames, 0 transmit failures, 0 dropped \(queue full\), 0 dropped \(socket buffer full\)$" $T/table.err &&
    ok "statistics at exit count each frame once" || bad "statistics at exit: $(tail -n 1 $T/table.err)"
  dualcan send --simulate can0 001#01 2>$T/free.err && ok "SIGTERM closed the adapter: another process opens it" ||
    bad "adapter 0 not free after the bridge: $(cat $T/free.err)"
fi

# ---- a burst flat out each way: none lost, reordered or echoed ----
# Rates from the receivers' time stamps, first frame to last; the bridge's
# CPU (all its threads, the library's and the simulated adapter's included)
# over the same time.
N=$BURST_FRAMES
RATE=$BURST_RATE
rate_of() { # rate_of FILE COUNT: frames/s between the first and the COUNTth line's stamps
  awk -v n=$2 '{ gsub(/[()]/, "", $1) } NR == 1 { a = $1 } NR == n { b = $1 } END { if (b > a) printf "%d", (n - 1) / (b - a); else print 0 }' "$1"; }
cpu() { echo "$(((c1 - c0) * 10)) ms, $(((c1 - c0) * 1000 / (t2 - t0)))% of a core"; }
if start_bridge burst; then
  start_dump $T/burst.dump
  c0=$(ticks $BRIDGE_PID); d0=$(ticks $DUMP_PID); t0=$(ms); usleep 2000000; c1=$(ticks $BRIDGE_PID); d1=$(ticks $DUMP_PID); t2=$(ms)
  echo "figure: idle: bridge CPU $(cpu); dualcan dump on can2 $(((d1 - d0) * 10)) ms"
  start_candump $T/burst.cd -d
  t0=$(ms); c0=$(ticks $BRIDGE_PID); d0=$(ticks $DUMP_PID)
  cangen vcan0 -g 0 -n $N -L 8 -D i || bad "cangen failed"
  t1=$(ms)
  cansend vcan0 7FF#FFFFFFFF  # the last frame; nothing may come after it
  wait_for 600 "grep -q '7FF#FFFFFFFF' $T/burst.dump" || bad "the burst's last frame did not arrive"
  t2=$(ms); c1=$(ticks $BRIDGE_PID); d1=$(ticks $DUMP_PID)
  usleep 300000
  stop_pid $DUMP_PID; stop_pid $CANDUMP_PID
  frames_of $T/burst.cd >$T/burst.sent
  frames_of $T/burst.dump >$T/burst.got
  if [ "$(lines $T/burst.sent)" = $((N + 1)) ] && cmp -s $T/burst.sent $T/burst.got; then
    ok "cangen -g 0: $N frames vcan0 -> can2, none lost or reordered, none echoed into vcan0"
  else
    bad "cangen burst: $(lines $T/burst.sent) on vcan0, $(lines $T/burst.got) on can2"; cmp $T/burst.sent $T/burst.got | head -n 3
  fi
  grep -q DROP $T/burst.cd && bad "candump itself dropped frames: $(grep DROP $T/burst.cd | head -n 1)"
  echo "figure: vcan0 -> can2 at $RATE: $(rate_of $T/burst.dump $N) frames/s on the bus (cangen wrote $N in $((t1 - t0)) ms); bridge CPU $(cpu); the receiving dualcan dump's $(((d1 - d0) * 10)) ms"

  start_candump $T/burst2.cd -d
  dualcan gen --simulate -b $RATE -g 0 -n $N -L 8 -D i -I 555 -v can2 >$T/burst2.gen 2>$T/burst2.gen.err &
  GEN_PID=$!
  wait_for 100 "[ -s $T/burst2.cd ]"
  t0=$(ms); c0=$(ticks $BRIDGE_PID)
  wait $GEN_PID || bad "dualcan gen failed: $(cat $T/burst2.gen.err)"
  wait_for 600 "[ \$(lines $T/burst2.cd) -ge $N ]"
  t2=$(ms); c1=$(ticks $BRIDGE_PID)
  usleep 300000
  stop_pid $CANDUMP_PID
  awk '{ s = $2 "#"; for (i = 4; i <= NF; i++) s = s $i; print s }' $T/burst2.gen >$T/burst2.sent
  frames_of $T/burst2.cd >$T/burst2.got
  if [ "$(lines $T/burst2.sent)" = $N ] && cmp -s $T/burst2.sent $T/burst2.got; then
    ok "dualcan gen -g 0: $N frames can2 -> vcan0, none lost or reordered"
  else
    bad "gen burst: $(lines $T/burst2.sent) sent, $(lines $T/burst2.got) on vcan0"; cmp $T/burst2.sent $T/burst2.got | head -n 3
  fi
  grep -q DROP $T/burst2.cd && bad "candump itself dropped frames: $(grep DROP $T/burst2.cd | head -n 1)"
  echo "figure: can2 -> vcan0 at $RATE: $(rate_of $T/burst2.cd $N) frames/s into vcan0; bridge CPU $(cpu)"

  # Both ways at once share the one simulated bus.
  start_candump $T/both.cd
  t0=$(ms); c0=$(ticks $BRIDGE_PID)
  cangen vcan0 -g 0 -n $N -L 8 -D i -I 321 &
  CANGEN_PID=$!
  dualcan gen --simulate -b $RATE -g 0 -n $N -L 8 -D i -I 555 can2 2>$T/both.gen.err || bad "dualcan gen failed"
  wait $CANGEN_PID || bad "cangen failed"
  wait_for 600 "[ \$(grep -c ' 555#' $T/both.cd) -ge $N ]" || bad "both ways: $(grep -c ' 555#' $T/both.cd) of $N into vcan0"
  wait_for 600 "kill -USR1 $BRIDGE_PID; usleep 100000; tail -n 1 $T/burst.err | grep -q 'vcan0->can0 $((2 * N + 1)) frames'" ||
    bad "both ways: not all transmitted: $(tail -n 1 $T/burst.err)"
  t2=$(ms); c1=$(ticks $BRIDGE_PID)
  stop_pid $CANDUMP_PID
  awk '$3 ~ /^555#/ { print $3 }' $T/both.cd >$T/both.got
  cmp -s $T/burst2.sent $T/both.got && ok "both ways at once: $N frames each way, the adapter's in order in vcan0" ||
    { bad "both ways at once: $(lines $T/both.got) of the adapter's frames in vcan0"; diff $T/burst2.sent $T/both.got | head -n 6; }
  echo "figure: both ways at once at $RATE: $((2 * N)) frames in $((t2 - t0)) ms from cangen's start ($((2 * N * 1000 / (t2 - t0))) frames/s together, dualcan gen's start-up included); bridge CPU $(cpu)"

  stop_bridge || bad "the bridge exited $? on SIGTERM"
  # Each way exactly once: nothing the bridge wrote into vcan0 went back out.
  grep -q "can0->vcan0 $((2 * N)) frames, .*; vcan0->can0 $((2 * N + 1)) frames, 0 transmit failures, 0 dropped (queue full), 0 dropped (socket buffer full)$" $T/burst.err &&
    ok "statistics: every frame each way once, nothing echoed or dropped" || bad "burst statistics: $(tail -n 1 $T/burst.err)"
fi
RATE=1M

# ---- error state: frames at another bit rate are bus errors to can0 ----
if start_bridge errors; then
  candump -e -r 1048576 vcan0,0:0,#FFFFFFFF >$T/errors.cd 2>&1 &
  CANDUMP_PID=$!
  usleep 200000
  dualcan send --simulate -b 500k can2 123#01 124#02 || bad "dualcan send at 500k"
  wait_for 100 "grep -q ERRORFRAME $T/errors.cd" && ok "candump -e vcan0 shows the adapter's error: $(head -n 4 $T/errors.cd | tr '\n\t' '  ')" ||
    bad "no error frame in candump -e: $(cat $T/errors.cd)"
  grep -qi "bus-error" $T/errors.cd && grep -qi "protocol-violation" $T/errors.cd && ok "  with classes bus error and protocol violation" ||
    bad "error frame classes: $(cat $T/errors.cd)"
  stop_pid $CANDUMP_PID
  grep -Eq ' 12[34] ' $T/errors.cd && bad "a frame at another bit rate went into vcan0"
  stop_bridge || bad "the bridge exited $? on SIGTERM"
fi

# ---- CAN FD and error frames from the interface: counted as skipped ----
# vcan0 with the FD MTU carries both; the bridge delivers the classic frame
# between them and counts the other two.
fd_and_error_frames() {
  ip link set down vcan0 && ip link set vcan0 mtu 72 && ip link set up vcan0 || { bad "vcan0 mtu 72"; return; }
  if start_bridge fd; then
    start_dump $T/fd.dump
    cansend vcan0 123##1.11223344 || bad "cansend vcan0 an FD frame"
    cansend vcan0 20000080#0000000000000000 || bad "cansend vcan0 an error frame"
    cansend vcan0 124#01 || bad "cansend vcan0 124#01"
    wait_for 100 "grep -q '124#01' $T/fd.dump"
    usleep 200000
    stop_pid $DUMP_PID
    got=$(frames_of $T/fd.dump | tr '\n' ' ')
    [ "$got" = "124#01 " ] && ok "FD and error frames from vcan0: only the classic one reached can2" ||
      bad "FD and error frames from vcan0: can2 got '$got'"
    stop_bridge || bad "the bridge exited $? on SIGTERM"
    grep -q "vcan0->can0 1 frame, 0 transmit failures, .*, 2 skipped (not classic CAN)$" $T/fd.err &&
      ok "  the FD frame and the error frame counted as skipped: $(tail -n 1 $T/fd.err)" ||
      bad "FD and error frames not counted: $(tail -n 1 $T/fd.err)"
  fi
  ip link set down vcan0 && ip link set vcan0 mtu 16 && ip link set up vcan0
}
fd_and_error_frames

# ---- the interface deleted, the adapter unplugged: one line, status 1 ----
ends_with() { # ends_with NAME LINE: the bridge ended with status 1 and that line
  wait_for 50 "! kill -0 $BRIDGE_PID 2>/dev/null" || { bad "$1: the bridge kept running"; kill -TERM $BRIDGE_PID; }
  wait $BRIDGE_PID; rc=$?
  last=$(tail -n 1 $T/$1.err)
  [ $rc = 1 ] && [ "$last" = "$2" ] && ok "$1: status 1, '$last'" || bad "$1: status $rc, '$last'"
}
if start_bridge deleted; then
  # While the interface is down the adapter's frames are counted as lost.
  ip link set down vcan0
  dualcan send --simulate -b $RATE can2 123#01 || bad "dualcan send can2"
  wait_for 50 "kill -USR1 $BRIDGE_PID; usleep 100000; grep -q '1 lost (interface down)' $T/deleted.err" &&
    ok "interface down: the frame counted as lost" || bad "interface down: $(tail -n 1 $T/deleted.err)"
  ip link set up vcan0
  ip link del vcan0
  ends_with deleted "dualcan bridge: vcan0 was deleted"
fi
ip link add dev vcan0 type vcan && ip link set up vcan0

export USBVM_UNPLUG_FILE=$T/unplug
# The preloaded library comes before the sanitizer's runtime.
export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
PRELOAD=libusbvm_bridge_unplug.so
if start_bridge unplugged; then
  : >$USBVM_UNPLUG_FILE
  ends_with unplugged "dualcan bridge: adapter 0 (can0) was unplugged"
fi

# ---- unplugged in the middle of a burst: the counts add up exactly ----
# Frames the bridge counts as transmitted are those can2 received; with the
# transmit failures and drops they are every frame cangen wrote.
partial_transmit() {
  N_PARTIAL=5000
  RATE=$BURST_RATE  # the receiving dump keeps up at it
  start_bridge partial || { RATE=1M; return; }
  start_dump $T/partial.dump
  cangen vcan0 -g 0 -n $N_PARTIAL -L 8 -D i -I 321 || bad "cangen failed"
  # Unplugged while the bridge's queue still holds most of the burst.
  wait_for 100 "[ \$(lines $T/partial.dump) -ge $((N_PARTIAL / 10)) ]"
  : >$USBVM_UNPLUG_FILE
  wait_for 50 "! kill -0 $BRIDGE_PID 2>/dev/null" || { bad "partial: the bridge kept running"; kill -TERM $BRIDGE_PID; }
  wait $BRIDGE_PID
  n=-1; while [ "$(lines $T/partial.dump)" != "$n" ]; do n=$(lines $T/partial.dump); usleep 500000; done
  stop_pid $DUMP_PID
  RATE=1M
  stats=$(grep 'vcan0->can0' $T/partial.err | tail -n 1)
  received=$(grep -c ' 321#' $T/partial.dump)
  counted=$(echo "$stats" | sed -n 's/.*vcan0->can0 \([0-9]*\) frames\{0,1\}, \([0-9]*\) transmit failures\{0,1\}, \([0-9]*\) dropped (queue full), \([0-9]*\) dropped (socket buffer full).*/\1 \2 \3 \4/p')
  set -- $counted
  if [ $# = 4 ] && [ "$1" = "$received" ] && [ $(($1 + $2 + $3 + $4)) = $N_PARTIAL ] && [ "$2" -gt 0 ]; then
    ok "unplugged mid-burst: $1 transmitted = $received received on can2, + $2 failed + $3 + $4 dropped = $N_PARTIAL"
  else
    bad "unplugged mid-burst: can2 received $received of $N_PARTIAL; the bridge said '$stats'"
  fi
}
partial_transmit

# ---- --reconnect: waits for the interface and the adapter, then resumes ----
passes_frame() { # passes_frame TAG: a frame from vcan0 reaches can2 again
  start_dump $T/$1.dump
  cansend vcan0 "$2"
  wait_for 100 "grep -q '$2' $T/$1.dump" && ok "$1: bridging again, $2 reached can2" || bad "$1: $2 did not reach can2"
  stop_pid $DUMP_PID
}
if start_bridge reconnect --reconnect; then
  ip link del vcan0
  wait_for 50 "grep -q 'vcan0 was deleted; waiting' $T/reconnect.err" || bad "reconnect: no word of the deleted interface"
  ip link add dev vcan0 type vcan && ip link set up vcan0
  wait_for 100 "grep -q resumed $T/reconnect.err" && passes_frame reconnect-interface 321#01 ||
    bad "reconnect: did not resume after the interface came back: $(cat $T/reconnect.err)"
  : >$USBVM_UNPLUG_FILE
  wait_for 100 "[ \$(grep -c resumed $T/reconnect.err) -ge 2 ]" && passes_frame reconnect-adapter 321#02 ||
    bad "reconnect: did not resume after the adapter came back: $(cat $T/reconnect.err)"
  stop_bridge && ok "reconnect: SIGTERM ends it with status 0" || bad "reconnect: status $? on SIGTERM"
fi

# ---- dualcan serve: the adapter unplugged with a client connected ----
# The client (dump --connect) is told, the server opens the adapter again
# at once and the client hears the bus again, on the same connection.
ip link set up lo
LD_PRELOAD=$PRELOAD dualcan serve --simulate -b $RATE can0 >$T/serve.out 2>$T/serve.err &
SERVE_PID=$!
if wait_for 200 "grep -q serving $T/serve.err"; then
  dualcan dump --connect 127.0.0.1 -L can0 >$T/serve.dump 2>$T/serve.dump.err &
  REMOTE_PID=$!
  wait_for 200 "grep -q 'opened can0' $T/serve.err" || bad "serve: the client did not open can0: $(cat $T/serve.dump.err)"
  dualcan send --simulate -b $RATE can2 111#01
  wait_for 100 "grep -q '111#01' $T/serve.dump" || bad "serve: 111#01 did not reach the client"
  : >$USBVM_UNPLUG_FILE
  wait_for 100 "grep -q 'adapter 0 was unplugged' $T/serve.err" && wait_for 100 "grep -q 'adapter 0 is back' $T/serve.err" ||
    bad "serve: unplug and re-plug not seen: $(cat $T/serve.err)"
  dualcan send --simulate -b $RATE can2 222#02
  if wait_for 100 "grep -q '222#02' $T/serve.dump" && kill -0 $REMOTE_PID 2>/dev/null; then
    ok "serve: adapter unplugged and back with a client connected; it heard the bus again"
  else
    bad "serve: 222#02 did not reach the client after the re-plug"; show $T/serve.err $T/serve.dump
  fi
  stop_pid $REMOTE_PID
  kill -TERM $SERVE_PID; wait $SERVE_PID && ok "serve: SIGTERM ends it with status 0" || bad "serve: status $? on SIGTERM"
else
  bad "serve did not start: $(cat $T/serve.err)"
fi
PRELOAD=

# ---- latency bus -> receiver, with and without the bridge ----
if [ $SANITIZED = 0 ]; then
  usbvm_bridge_latency /usr/sim/libch375.so direct vcan0 300 || bad "latency without the bridge"
  if start_bridge latency; then
    usbvm_bridge_latency /usr/sim/libch375.so bridge vcan0 300 || bad "latency through the bridge"
    stop_bridge || bad "the bridge exited $? on SIGTERM"
  fi
fi

[ "$FAILS" = 0 ] && echo "BRIDGE: PASS" || echo "BRIDGE: FAIL ($FAILS)"
