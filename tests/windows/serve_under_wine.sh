#!/usr/bin/env bash
# dualcan serve built for Windows, run under Wine on the simulated adapter,
# with python-can's socketcand interface on Linux as its client: frames a
# Windows dualcan send puts on the bus reach two clients, a frame one client
# sends reaches the other through the server, and so does one the Windows
# tool sends with --connect.
#
#   WINE=wine DUALCAN=path/to/dualcan.exe PYTHON=/usr/bin/python3 bash serve_under_wine.sh
#
# Waits are loose (a wine process takes a while to start on a busy machine).
set -u
WINE=${WINE:?WINE must name the wine program}
TOOL=${DUALCAN:?DUALCAN must name dualcan.exe}
PYTHON=${PYTHON:-/usr/bin/python3}
WAIT_S=${DUALCAN_E2E_WAIT:-60}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dualcan-wine-serve.XXXXXX") || exit 1
cd "$WORK" || exit 1
export DUALCAN_SIM_BUS="wine-serve-$$"
export DUALCAN_SIM_ECUS=0

SERVER_PID=
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null
        wait "$SERVER_PID" 2>/dev/null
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

"$WINE" "$TOOL" serve --simulate --listen 127.0.0.1:0 can0 can1 </dev/null >serve.out 2>serve.err &
SERVER_PID=$!
deadline=$((SECONDS + WAIT_S))
until grep -q "serving" serve.err; do
    kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended before it served"
    [ $SECONDS -lt $deadline ] || fail "the server did not start within ${WAIT_S}s"
    sleep 0.1
done
PORT=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\).*/\1/p' serve.err | head -n 1)
[ -n "$PORT" ] || fail "no port in the server's line"

cat >client.py <<'PY'
import subprocess, sys, time
import can, can.interfaces.socketcand
port, wine, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3]
a = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
b = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
time.sleep(0.5)
subprocess.run([wine, tool, "send", "--simulate", "can2", "123#11", "1ABCDEF0#2233", "7FF#"], check=True,
               stdin=subprocess.DEVNULL, timeout=120)
def take(bus, n, timeout=20):
    got, end = [], time.monotonic() + timeout
    while len(got) < n and time.monotonic() < end:
        m = bus.recv(0.5)
        if m is not None:
            got.append((hex(m.arbitration_id), bytes(m.data).hex()))
    return got
want = [("0x123", "11"), ("0x1abcdef0", "2233"), ("0x7ff", "")]
for bus in (a, b):
    got = take(bus, 3)
    assert got == want, got
a.send(can.Message(arbitration_id=0x321, data=b"\x44", is_extended_id=False))
got = take(b, 1)
assert got == [("0x321", "44")], got
# The Windows tool as a client of the server: send --connect.
subprocess.run([wine, tool, "send", "--connect", "127.0.0.1:%d" % port, "can0", "5A5#0102"], check=True,
               stdin=subprocess.DEVNULL, timeout=120)
for bus in (a, b):
    got = take(bus, 1)
    assert got == [("0x5a5", "0102")], got
a.shutdown(); b.shutdown()
print("ok")
PY
timeout "$WAIT_S" "$PYTHON" client.py "$PORT" "$WINE" "$TOOL" >client.out 2>client.err || fail "python-can client"
grep -qx ok client.out || fail "python-can client said no ok"
echo "serve under Wine: python-can clients got every frame ($(basename "$(dirname "$(dirname "$TOOL")")"))"
rm -rf "$WORK"
