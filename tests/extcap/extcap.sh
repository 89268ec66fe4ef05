#!/usr/bin/env bash
# dualcan-extcap as Wireshark's tshark runs it, on the simulated adapter:
# tshark finds it in a personal extcap folder (tshark 4.0 reads
# ~/.config/wireshark/extcap) of a home directory of the case's own, and
# each case has a simulated bus of its own, so cases run in parallel.
#
#   EXTCAP=path/to/dualcan-extcap DUALCAN=path/to/dualcan bash extcap.sh CASE
set -u
CASE=${1:?usage: extcap.sh CASE}
EXTCAP=${EXTCAP:?EXTCAP must name dualcan-extcap}
TOOL=${DUALCAN:?DUALCAN must name the dualcan tool}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${DUALCAN_EXTCAP_WORK:-${TMPDIR:-/tmp}/dualcan-extcap}/$CASE.$$
WAIT_S=${DUALCAN_E2E_WAIT:-40}
mkdir -p "$WORK/home/.config/wireshark/extcap" && cd "$WORK" || exit 1
export HOME=$WORK/home
unset XDG_CONFIG_HOME
export DUALCAN_SIM_BUS="extcap-$CASE-$$" DUALCAN_SIM_ECUS=0 DUALCAN_SIMULATE=1
printf '#!/bin/sh\nexec "%s" "$@"\n' "$EXTCAP" >"$HOME/.config/wireshark/extcap/dualcan-extcap"
chmod +x "$HOME/.config/wireshark/extcap/dualcan-extcap"

PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    rm -f /dev/shm/dualcan-sim-"$(id -u)"-"$DUALCAN_SIM_BUS"*
}
trap cleanup EXIT

fail() {
    echo "FAIL [$CASE]: $*" >&2
    local f
    for f in *.out *.err; do [ -s "$f" ] && { echo "--- $f"; head -n 30 "$f"; } >&2; done
    exit 1
}

if ! command -v tshark >/dev/null 2>&1; then
    [ -n "${CI:-}" ] && fail "tshark (Debian tshark) is not installed"
    echo "tshark is not installed: skipped"
    exit 77
fi

# capture NAME TSHARK_OPTIONS...: tshark captures can0 for 3 s into
# NAME.pcapng, in the background; returns once the channel is started (the
# extcap writes its headers after that, and dumpcap makes the file then).
# Waits until CONDITION (a shell test) holds, up to WAIT_S seconds, or
# fails saying WHY; checking again every 50 ms.
wait_until() {
    local deadline=$((SECONDS + WAIT_S))
    until eval "$1"; do
        [ $SECONDS -lt $deadline ] || fail "$2"
        sleep 0.05
    done
}

capture() {
    local name=$1
    shift
    tshark -i dualcan-sim-can0 -a duration:3 -w "$name.pcapng" "$@" >"$name.out" 2>"$name.err" &
    PIDS+=("$!")
    printf -v "PID_$name" '%s' "$!"
    local pid=$!
    wait_until '[ -s "$name.pcapng" ] || ! kill -0 $pid 2>/dev/null' "tshark $name did not start capturing"
    [ -s "$name.pcapng" ] || fail "tshark $name ended before it captured: $(cat "$name.err")"
}

finish() {
    local pidvar="PID_$1"
    wait "${!pidvar}" || fail "tshark $1 failed: $(cat "$1.err")"
}

# frames CAPTURE: each packet as ID#DATA, ID#R<length> or "error <bus error> <controller>".
# tshark's heuristic dissectors on CAN (AUTOSAR NM takes a frame of id 000,
# and then data.data is empty) are turned off.
NO_HEURISTICS=(--disable-protocol autosar-nm --disable-protocol ipdum --disable-protocol signal_pdu)
frames() {
    tshark -r "$1" "${NO_HEURISTICS[@]}" -T fields -e can.flags.err -e can.id -e can.flags.xtd -e can.flags.rtr -e can.len \
        -e data.data -e can.err.buserror -e can.err.ctrl 2>tshark.err | awk -F'\t' '{
            if ($1 == 1) { printf "error %s %s\n", $7, $8; next }
            id = ($3 == 1) ? sprintf("%08X", $2) : sprintf("%03X", $2)
            if ($4 == 1) print id "#R" $5
            else print id "#" toupper(substr($6, 1, 2 * $5)) }'
}

send() { "$TOOL" send --simulate "$@" >>send.out 2>>send.err || fail "send $* failed"; }

same() {
    [ "$(cat "$1")" = "$2" ] || fail "$1 differs: $(diff <(echo "$2") "$1" | head -n 12)"
}

TABLE=(123#DEADBEEF 12345678#00.11.22 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708 001#11 456#112233445566)
TABLE_READ=(123#DEADBEEF 12345678#001122 123#R0 7FF#R8 000# 1FFFFFFF#0102030405060708 001#11 456#112233445566)

case_interfaces() {
    # tshark -D lists the simulated adapters' four channels, named so, from
    # the extcap in the personal folder; without DUALCAN_SIMULATE (and no
    # adapter plugged in) none of ours, and the listing still succeeds.
    tshark -D >list.out 2>list.err || fail "tshark -D failed"
    grep dualcan list.out | sed 's/^[0-9]*\. //' >ours.out
    same ours.out "$(for n in 0 1 2 3; do
        printf 'dualcan-sim-can%d (dualcan can%d: adapter %d channel %d, serial TZ2SIM0000%d (simulated))\n' \
            $n $n $((n / 2)) $((n % 2)) $((n / 2)); done)"
    DUALCAN_SIMULATE= "$EXTCAP" --extcap-interfaces --extcap-version=4.0 >real.out 2>real.err || fail "listing real adapters failed"
    grep -q '^extcap {version=' real.out || fail "no extcap sentence"
    grep -q '^interface' real.out && [ -z "${DUALCAN_EXTCAP_REAL_ADAPTERS:-}" ] && fail "an interface without an adapter"
    "$EXTCAP" --extcap-interface dualcan-sim-can1 --extcap-dlts >dlts.out || fail "--extcap-dlts failed"
    same dlts.out "dlt {number=227}{name=CAN_SOCKETCAN}{display=SocketCAN frames}"
    "$EXTCAP" --extcap-interface dualcan-sim-can1 --extcap-config >config.out || fail "--extcap-config failed"
    [ "$(grep -c '^value {arg=0}' config.out)" -eq 15 ] || fail "not the 15 bit rates"
    same <(grep '{default=true}' config.out | grep -o '{call=[^}]*}\|{value=[^}]*}') "$(printf '{call=--error-frames}\n{value=500k}')"
    "$EXTCAP" --extcap-interface dualcan-sim-can9 --extcap-dlts 2>bad.err && fail "can9 of the simulated adapter accepted"
    grep -q 'can0 to can3 only' bad.err || fail "no reason for can9: $(cat bad.err)"
}

# generated N: N frames of every kind (standard and extended, data of 0 to 8
# bytes, remote with a length), the same on every run, as send takes them.
generated() {
    RANDOM=32
    local i id data n
    for ((i = 0; i < $1; ++i)); do
        if ((RANDOM % 2)); then printf -v id '%08X' $(((RANDOM << 15 | RANDOM) & 0x1FFFFFFF)); else printf -v id '%03X' $((RANDOM & 0x7FF)); fi
        n=$((RANDOM % 9))
        if ((RANDOM % 4 == 0)); then echo "$id#R$((n > 0 ? n : 1))"; continue; fi
        data=""
        for ((; n > 0; --n)); do printf -v data '%s%02X' "$data" $((RANDOM & 0xFF)); done
        echo "$id#$data"
    done
}

case_capture_decodes_every_frame() {
    # Every frame the far channel sent within tshark's 3 s, in order, as
    # tshark's SocketCAN dissector reads it: a table of every kind, then 300
    # more, from one sender.
    generated 300 >generated.txt
    capture c
    send can2 "${TABLE[@]}" $(cat generated.txt)
    finish c
    frames c.pcapng >c.frames
    same c.frames "$(printf '%s\n' "${TABLE_READ[@]}"; cat generated.txt)"
    # The interface is named as the tool names the channel, as dump -w does.
    same <(tshark -r c.pcapng -T fields -e frame.interface_name 2>/dev/null | sort -u) "can0"
}

case_options() {
    # The bit rate from the table and custom timing: frames at that rate
    # arrive; at another, bus errors come as error frames, or nothing with
    # error frames off.
    capture rate -o extcap.dualcan_sim_can0.bitrate:250k
    send -b 250k can2 123#01
    send -b 500k can2 124#02
    finish rate
    frames rate.pcapng >rate.frames
    grep -qx '123#01' rate.frames || fail "no frame at 250k: $(cat rate.frames)"
    grep -q '124#' rate.frames && fail "a frame at 500k reached a channel at 250k"
    grep -qx 'error 1 0' rate.frames || fail "no bus error frame: $(cat rate.frames)"
    capture quiet -o extcap.dualcan_sim_can0.bitrate:250k -o extcap.dualcan_sim_can0.errorframes:false
    send -b 500k can2 124#02
    send -b 250k can2 125#03
    finish quiet
    same <(frames quiet.pcapng) "125#03"
    # Custom timing 031C is 125 kbit/s; listening only, its frames still arrive.
    capture btr -o extcap.dualcan_sim_can0.btr:031C -o extcap.dualcan_sim_can0.listenonly:true
    send -b 125k can2 126#04
    finish btr
    grep -qx '126#04' <(frames btr.pcapng) || fail "no frame at custom timing 031C, listening only: $(frames btr.pcapng)"
}

case_capture_filter() {
    # -f in dump's filter syntax: standard 123 and extended 12345678 only;
    # a bad filter is refused by the extcap, with the reason.
    capture f -f "123:7FF 12345678:1FFFFFFF"
    send can2 "${TABLE[@]}"
    finish f
    same <(frames f.pcapng) "$(printf '%s\n' 123#DEADBEEF 12345678#001122 123#R0)"
    capture inv -f "j,100~700,000:7F0"
    send can2 "${TABLE[@]}"
    finish inv
    same <(frames inv.pcapng) "$(printf '%s\n' 000# 001#11)"
    tshark -i dualcan-sim-can0 -a duration:3 -f "12G:7FF" >bad.out 2>bad.err && fail "a bad filter captured"
    grep -q "filter '12G:7FF'" bad.err || fail "no reason for the bad filter: $(cat bad.err)"
    # Wireshark's check of the filter field: silence for a good one, the reason for a bad one.
    same <("$EXTCAP" --extcap-interface dualcan-sim-can0 --extcap-capture-filter "123:7FF,j") ""
    "$EXTCAP" --extcap-interface dualcan-sim-can0 --extcap-capture-filter "123" >check.out
    same check.out "filter '123': a filter is id:mask or id~mask"
}

case_toolbar() {
    # The toolbar as Wireshark drives it: the frame typed in, Send; the
    # frame reaches the far adapter, the bus line is set, a bad frame gets a
    # warning; SIGTERM ends the capture at once with status 0.
    "$TOOL" dump --simulate -L can2 >far.out 2>far.err &
    PIDS+=("$!")
    wait_until 'grep -q listening far.err' "the far dump did not start"
    python3 "$HERE/toolbar.py" "$EXTCAP" dualcan-sim-can0 "$WORK" 321#CAFE 12#GG 18FEF100#01.02 >toolbar.out 2>toolbar.err ||
        fail "the toolbar driver failed"
    grep -qx 'exit 0' toolbar.out || fail "the capture did not end well: $(tail -n 1 toolbar.out)"
    grep -qx '2 5 ' toolbar.out || fail "the bus line was not made read-only"
    grep -qx '2 1 error-active, tx 0 rx 0' toolbar.out || fail "no bus line"
    grep -qx '0 6 sent can0 321#CAFE' toolbar.out || fail "321#CAFE not sent"
    grep -qx '0 6 sent can0 18FEF100#0102' toolbar.out || fail "18FEF100#0102 not sent"
    grep -q "^0 8 frame '12#GG': " toolbar.out || fail "no warning for a bad frame"
    grep -qx '3 2 sent can0 321#CAFE' toolbar.out || fail "the sent frame is not in the log"
    wait_until '[ "$(wc -l <far.out)" -ge 2 ]' "the far adapter did not get the two frames sent"
    same <(cut -d' ' -f2- far.out) "$(printf 'can2 321#CAFE\ncan2 18FEF100#0102')"
    # Listening only, Send is greyed out and a press sends nothing.
    mkdir listen
    EXTCAP_OPTIONS=--listen-only python3 "$HERE/toolbar.py" "$EXTCAP" dualcan-sim-can0 "$WORK/listen" 322#01 \
        >listen.out 2>listen.err || fail "the toolbar driver failed listening only"
    grep -qx '1 5 ' listen.out || fail "Send stayed enabled listening only"
    grep -qx '0 8 can0 only listens: nothing is sent' listen.out || fail "no warning listening only"
    send can0 323#02
    wait_until '[ "$(wc -l <far.out)" -ge 3 ]' "the frame after the listening capture did not arrive"
    same <(sed -n 3p far.out | cut -d' ' -f2-) "can2 323#02"
}

"case_$CASE"
