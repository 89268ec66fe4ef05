#!/usr/bin/env bash
# dualcan-extcap.exe under Wine writing its capture to a named pipe, as
# Wireshark on Windows has it: our pipe reader creates \\.\pipe\NAME and
# drains it, the extcap captures can0 of the simulated adapter into it, a
# table of frames is sent on can2 (by DUALCAN_SENDER, maybe of the other
# bitness), and tshark reads what came through the pipe. Once the reader
# has closed the pipe, the extcap ends at its next write, with status 0.
#
#   WINE=wine EXTCAP=dualcan-extcap.exe READER=extcap_pipe_reader.exe DUALCAN_SENDER=dualcan.exe bash extcap_pipe.sh
set -u
WINE=${WINE:?WINE must name the wine program}
EXTCAP=${EXTCAP:?EXTCAP must name dualcan-extcap.exe}
READER=${READER:?READER must name extcap_pipe_reader.exe}
SENDER=${DUALCAN_SENDER:?DUALCAN_SENDER must name dualcan.exe}
WAIT_S=${DUALCAN_E2E_WAIT:-60}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dualcan-wine-extcap.XXXXXX") || exit 1
cd "$WORK" || exit 1
export DUALCAN_SIM_BUS="wine-extcap-$$" DUALCAN_SIM_ECUS=0
PIPE="dualcan-extcap-check-$$"

PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in *.out *.err; do [ -s "$f" ] && { echo "--- $f"; head -n 20 "$f"; } >&2; done
    echo "(files kept in $WORK)" >&2
    exit 1
}

wait_for() {  # wait_for WHAT 'SHELL CONDITION': until the condition holds
    local what=$1 deadline=$((SECONDS + WAIT_S))
    until eval "$2"; do
        [ $SECONDS -lt $deadline ] || fail "$what"
        sleep 0.1
    done
}

TABLE=(123#DEADBEEF 12345678#00.11.22 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708 001#11 456#112233445566)
EXPECTED=$(printf '%s\n' 291:0:0:deadbeef 305419896:1:0:001122 291:0:1: 2047:0:1:0000000000000000 0:0:0: \
    536870911:1:0:0102030405060708 1:0:0:11 1110:0:0:112233445566)

"$WINE" "$READER" "$PIPE" stream.pcapng ${#TABLE[@]} >reader.out 2>reader.err </dev/null &
PIDS+=("$!")
READER_PID=$!
wait_for "the pipe reader did not start" 'grep -q ready reader.out'
"$WINE" "$EXTCAP" --capture --extcap-interface dualcan-sim-can0 --fifo "\\\\.\\pipe\\$PIPE" --error-frames \
    >extcap.out 2>extcap.err </dev/null &
PIDS+=("$!")
EXTCAP_PID=$!
# The headers come once the channel is started.
wait_for "no capture headers through the pipe" '[ "$(stat -c %s stream.pcapng)" -ge 84 ]'
timeout "$WAIT_S" "$WINE" "$SENDER" send --simulate can2 "${TABLE[@]}" </dev/null >send.out 2>send.err ||
    fail "the sender failed"
wait "$READER_PID" || fail "the reader got $(cat reader.out)"
# The reader is gone: the next frame's write fails and ends the capture.
timeout "$WAIT_S" "$WINE" "$SENDER" send --simulate can2 007#07 </dev/null >>send.out 2>>send.err
wait_for "the extcap did not end after its reader left" '! kill -0 "$EXTCAP_PID" 2>/dev/null'
wait "$EXTCAP_PID" || fail "the extcap ended with status $?"
got=$(tshark -r stream.pcapng -T fields -E separator=: -e can.id -e can.flags.xtd -e can.flags.rtr -e data.data 2>tshark.err)
[ "$got" = "$EXPECTED" ] || fail "through the pipe: $(diff <(echo "$EXPECTED") <(echo "$got"))"
[ "$(tshark -r stream.pcapng -T fields -e frame.interface_name 2>/dev/null | sort -u)" = can0 ] ||
    fail "the interface is not named can0"
echo "extcap under Wine: ${#TABLE[@]} frames through \\\\.\\pipe\\$PIPE, decoded by tshark"
cd / && rm -rf "$WORK"
