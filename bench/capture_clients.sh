#!/usr/bin/env bash
# Receivers at the CAN limit on the simulated bus (1 Mbit/s): dualcan-extcap
# into a FIFO drained by cat, the same extcap under tshark, the Qt plugin
# (the check program's count mode) and dualcan dump, each on can0 while
# dualcan gen sends N frames flat out on can2 (empty frames, then 8-byte
# ones). A table: frames received of those sent, the rate, the receiver's
# CPU while idle (a second before the frames), and its CPU per frame, all
# and above that idle (user + system from /proc, from the first frame sent
# to a second after the last; /proc counts in ticks of 10 ms). No bound is
# asserted.
#
#   bash bench/capture_clients.sh [BUILD_DIR] [N]
set -u
BUILD=$(realpath "${1:-build/default}")
N=${2:-60000}
TOOL=$BUILD/tools/dualcan
EXTCAP=$BUILD/tools/dualcan-extcap
QTCHECK=$BUILD/tests/qt/qt_canbus_check
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; rm -f /dev/shm/dualcan-sim-"$(id -u)"-bench-clients-$$*' EXIT
cd "$WORK" || exit 1
export DUALCAN_SIM_BUS=bench-clients-$$ DUALCAN_SIM_ECUS=0 DUALCAN_SIMULATE=1
export QT_PLUGIN_PATH=$BUILD/qt/plugins
mkdir -p home/.config/wireshark/extcap
printf '#!/bin/sh\necho $$ >%s/extcap.pid\nexec "%s" "$@"\n' "$WORK" "$EXTCAP" >home/.config/wireshark/extcap/dualcan-extcap
chmod +x home/.config/wireshark/extcap/dualcan-extcap
TICK_US=$((1000000 / $(getconf CLK_TCK)))

cpu_us() { awk -v t=$TICK_US '{ print ($14 + $15) * t }' "/proc/$1/stat"; }
wait_until() { local d=$((SECONDS + 30)); until eval "$1"; do [ $SECONDS -lt $d ] || return 1; sleep 0.05; done; }
packets() { python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read(); i = n = 0
while i + 8 <= len(d):
    t, l = struct.unpack_from("<II", d, i)
    if l < 12 or i + l > len(d): break
    n += t == 6; i += l
print(n)' "$1"; }

printf '%-14s %6s %8s %8s %9s %8s %9s %14s\n' client length sent received frames/s "idle %" "us/frame" "us/frame >idle"
for length in 0 8; do
  for client in extcap extcap-tshark qt dump; do
    rm -f out.* fifo extcap.pid
    case $client in
    extcap)
      mkfifo fifo
      cat fifo >out.pcapng &
      "$EXTCAP" --capture --extcap-interface dualcan-sim-can0 --fifo fifo --bitrate 1M 2>err &
      pid=$!
      wait_until '[ "$(stat -c %s out.pcapng)" -ge 96 ]' ;;
    extcap-tshark)
      HOME=$WORK/home tshark -i dualcan-sim-can0 -o extcap.dualcan_sim_can0.bitrate:1M \
          -o extcap.dualcan_sim_can0.errorframes:false -w out.pcapng >/dev/null 2>err &
      tpid=$!
      wait_until '[ -s out.pcapng ] && [ -s extcap.pid ]'
      pid=$(cat extcap.pid) ;;
    qt)
      "$QTCHECK" count "$N" 1000000 >out.count 2>err &
      pid=$!
      wait_until 'grep -q listening err' ;;
    dump)
      "$TOOL" dump -b 1M can0 >out.log 2>err &
      pid=$!
      wait_until 'grep -q listening err' ;;
    esac
    idle0=$(cpu_us "$pid")
    sleep 1
    before=$(cpu_us "$pid")
    idle=$((before - idle0))  # microseconds of CPU in one second
    start=$(date +%s%N)
    gen=(-L "$length")
    [ "$length" -gt 0 ] && gen+=(-D i)
    "$TOOL" gen -b 1M can2 -g 0 -n "$N" -I i "${gen[@]}" >/dev/null 2>&1
    end=$(date +%s%N)
    sleep 1  # what is still on its way
    after=$(cpu_us "$pid")
    span_us=$(( ($(date +%s%N) - start) / 1000 ))
    case $client in
    extcap) kill "$pid"; wait "$pid" 2>/dev/null; wait; got=$(packets out.pcapng) ;;
    extcap-tshark) kill "$tpid"; wait "$tpid" 2>/dev/null; got=$(tshark -r out.pcapng 2>/dev/null | wc -l) ;;
    qt) got=$(tail -n 1 out.count); kill "$pid"; wait "$pid" 2>/dev/null ;;
    dump) kill -INT "$pid"; wait "$pid" 2>/dev/null; got=$(wc -l <out.log) ;;
    esac
    rate=$(( N * 1000000000 / (end - start) ))
    printf '%-14s %6s %8s %8s %9s %8s %9s %14s\n' "$client" "$length" "$N" "$got" "$rate" \
        "$(awk -v i="$idle" 'BEGIN { printf "%.1f", i / 10000 }')" \
        "$(awk -v c=$((after - before)) -v n="$got" 'BEGIN { printf "%.2f", n ? c / n : 0 }')" \
        "$(awk -v c=$((after - before)) -v i="$idle" -v s="$span_us" -v n="$got" \
            'BEGIN { printf "%.2f", n ? (c - i * s / 1000000) / n : 0 }')"
  done
done
