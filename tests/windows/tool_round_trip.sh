#!/usr/bin/env bash
# The dualcan tool's send/dump round trip on the simulated adapter under
# Wine: a dump on adapter 1 in one wine process, sends on adapter 0 in
# others. Processes of one prefix share the session's named objects, so they
# are on one simulated bus; adapter 1 is the dump's alone while it runs.
# DUALCAN_SENDER names another dualcan.exe for the sends: the 32-bit and the
# x64 tool share one bus and its adapters' locks.
#
#   WINE=wine DUALCAN=path/to/dualcan.exe [DUALCAN_SENDER=other/dualcan.exe] bash tool_round_trip.sh
#
# Waits are bounded loosely (CI may be a busy 2-core machine, and a wine
# process takes a while to start): each waits for what it expects, up to
# DUALCAN_E2E_WAIT seconds. Wine processes get files, never this script's
# pipes: a wine process they start could keep CTest waiting on those.
set -u
WINE=${WINE:?WINE must name the wine program}
TOOL=${DUALCAN:?DUALCAN must name dualcan.exe}
SENDER=${DUALCAN_SENDER:-$TOOL}
WAIT_S=${DUALCAN_E2E_WAIT:-60}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dualcan-wine-round-trip.XXXXXX") || exit 1
cd "$WORK" || exit 1
export DUALCAN_SIM_BUS="wine-round-trip-$$"
export DUALCAN_SIM_ECUS=0

DUMP_PID=
cleanup() {
    if [ -n "$DUMP_PID" ]; then
        kill "$DUMP_PID" 2>/dev/null
        wait "$DUMP_PID" 2>/dev/null
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in *.out *.err; do
        [ -s "$f" ] && { echo "--- $f"; head -n 20 "$f"; } >&2
    done
    echo "(files kept in $WORK)" >&2
    exit 1
}

tool() { timeout "$WAIT_S" "$WINE" "$TOOL" "$@" </dev/null; }
sender() { timeout "$WAIT_S" "$WINE" "$SENDER" "$@" </dev/null; }

# Waits until the dump started in the background (DUMP_PID) says on its
# standard error (file $1) that it listens; $2 names it in a failure.
wait_listening() {
    local deadline=$((SECONDS + WAIT_S))
    until grep -q "listening" "$1"; do
        kill -0 "$DUMP_PID" 2>/dev/null || fail "$2 ended before it listened"
        [ $SECONDS -lt $deadline ] || fail "$2 did not start listening within ${WAIT_S}s"
        sleep 0.1
    done
}

tool dump --simulate -n 1 can2 >dump.out 2>dump.err &
DUMP_PID=$!
wait_listening dump.err "dump"

# Adapter 1 is held by the dump's process: another process cannot open it.
sender send --simulate can3 7FF#01 >held.out 2>held.err
status=$?
[ $status -eq 1 ] || fail "send on adapter 1 while the dump holds it: status $status, expected 1"
grep -q "simulated adapter 1 is in use by another process" held.err || fail "send on the held adapter 1 said: $(cat held.err)"

sender send --simulate can0 123#DEADBEEF >send.out 2>send.err || fail "send exited with status $?"

# -n 1: the dump ends by itself after the one frame.
deadline=$((SECONDS + WAIT_S))
while kill -0 "$DUMP_PID" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "dump did not end within ${WAIT_S}s of the send"
    sleep 0.1
done
wait "$DUMP_PID"
status=$?
DUMP_PID=
[ $status -eq 0 ] || fail "dump exited with status $status"

# Text mode on Windows ends lines with CR LF.
tr -d '\r' <dump.out >dump.lines
expected='  can2  123   [4]  DE AD BE EF'
[ "$(cat dump.lines)" = "$expected" ] || fail "dump printed '$(cat dump.lines)', expected '$expected'"

# dump -w - writes the capture's bytes unchanged (no CR before each LF):
# the section header (its length in its second word), one interface of 40
# bytes and one packet of 48, the frame's data bytes 0A 0D among them.
tool dump --simulate -n 1 -w - can2 >capture.out 2>capture.err &
DUMP_PID=$!
wait_listening capture.err "dump -w -"
tool send --simulate can0 123#0A0D >send.out 2>send.err || fail "send exited with status $?"
deadline=$((SECONDS + WAIT_S))
while kill -0 "$DUMP_PID" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "dump -w - did not end within ${WAIT_S}s of the send"
    sleep 0.1
done
wait "$DUMP_PID"
status=$?
DUMP_PID=
[ $status -eq 0 ] || fail "dump -w - exited with status $status"
[ "$(od -An -tx1 -N4 capture.out | tr -d ' ')" = 0a0d0d0a ] || fail "the capture does not start with a section header"
section=$(od -An -tu4 -j4 -N4 capture.out | tr -d ' ')
size=$(stat -c %s capture.out)
[ "$size" -eq $((section + 40 + 48)) ] || fail "the capture has $size bytes, expected $((section + 40 + 48))"
[ "$(od -An -tx1 -j$((section + 40 + 36)) -N2 capture.out | tr -d ' ')" = 0a0d ] || fail "the packet's data bytes changed"

rm -rf "$WORK"
echo "round trip passed"
