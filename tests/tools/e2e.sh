#!/usr/bin/env bash
# End-to-end runs of the dualcan tool on the simulated adapter. Every command
# is a process of its own, started the way a user starts it; each case has a
# simulated bus of its own, so cases run in parallel.
#
#   DUALCAN=path/to/dualcan bash e2e.sh CASE
#
# Waits are bounded loosely (CI may be a busy 2-core machine): a case waits
# for the output it expects, never for a fixed time, and checks that nothing
# else arrived by sending a frame that must come last.
set -u
CASE=${1:?usage: e2e.sh CASE}
TOOL=${DUALCAN:?DUALCAN must name the dualcan executable}
# A directory of its own for each run (two runs of one build may overlap); it
# is kept when the case fails.
WORK=${DUALCAN_E2E_WORK:-${TMPDIR:-/tmp}/dualcan-e2e}/$CASE.$$
WAIT_S=${DUALCAN_E2E_WAIT:-40}
mkdir -p "$WORK" && cd "$WORK" || exit 1
export DUALCAN_SIM_BUS="e2e-$CASE-$$"
export DUALCAN_SIM_ECUS=0

PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill -INT "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    rm -f /dev/shm/dualcan-sim-"$(id -u)"-"$DUALCAN_SIM_BUS"*
}
trap cleanup EXIT

fail() {
    echo "FAIL [$CASE]: $*" >&2
    local f
    for f in *.out *.err; do
        [ -s "$f" ] && { echo "--- $f"; head -n 40 "$f"; } >&2
    done
    exit 1
}

# bg NAME COMMAND...: runs COMMAND in the background, output in NAME.out and
# NAME.err, its pid in PID_NAME.
bg() {
    local name=$1
    shift
    "$@" >"$name.out" 2>"$name.err" &
    PIDS+=("$!")
    printf -v "PID_$name" '%s' "$!"
}

# start_dump NAME ARGS...: a dump in the background; returns once it listens.
start_dump() {
    local name=$1
    shift
    bg "$name" "$TOOL" dump --simulate "$@"
    local pidvar="PID_$name" deadline=$((SECONDS + WAIT_S))
    until grep -q "listening" "$name.err"; do
        kill -0 "${!pidvar}" 2>/dev/null || fail "dump $name ended before it listened"
        [ $SECONDS -lt $deadline ] || fail "dump $name did not start listening"
        sleep 0.05
    done
}

# lines FILE: its line count, 0 while a background command has not made it yet.
lines() { if [ -e "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# wait_lines FILE N: until FILE has N lines or more.
wait_lines() {
    local deadline=$((SECONDS + WAIT_S))
    while [ "$(lines "$1")" -lt "$2" ]; do
        [ $SECONDS -lt $deadline ] || fail "$1 has $(lines "$1") lines, expected $2"
        sleep 0.05
    done
}

# wait_grep FILE PATTERN WHAT: a line of FILE matches PATTERN within WAIT_S.
wait_grep() {
    local deadline=$((SECONDS + WAIT_S))
    until grep -q -- "$2" "$1"; do
        [ $SECONDS -lt $deadline ] || fail "$3: $(tail -n 3 "$1")"
        sleep 0.05
    done
}

# wait_exit NAME: the background command NAME ends by itself with status 0.
wait_exit() {
    local pidvar="PID_$1" deadline=$((SECONDS + WAIT_S))
    while kill -0 "${!pidvar}" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || fail "$1 did not end by itself"
        sleep 0.05
    done
    wait "${!pidvar}" || fail "$1 exited with status $?"
}

# stop NAME: Ctrl-C to the background command NAME, which must exit 0.
stop() {
    local pidvar="PID_$1"
    kill -INT "${!pidvar}" 2>/dev/null
    wait "${!pidvar}" || fail "$1 exited with status $? after Ctrl-C"
}

send() { "$TOOL" send --simulate "$@" || fail "send $* failed"; }

# same FILE EXPECTED-TEXT: the file holds exactly the expected lines.
same() {
    printf '%s\n' "$2" >"$1.expected"
    diff "$1.expected" "$1" >"$1.diff" || fail "$1 differs from what was expected: $(cat "$1.diff")"
}

# Fields of a frame as the dump prints it, for every frame used below.
FRAMES=(123#DEADBEEF 12345678#00.11.22 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708)
COLUMNS_OF=('123   [4]  DE AD BE EF' '12345678   [3]  00 11 22' '123   [0]  remote request'
    '7FF   [8]  remote request' '000   [0]' '1FFFFFFF   [8]  01 02 03 04 05 06 07 08')

expected_on() {
    local i
    for i in "${!COLUMNS_OF[@]}"; do printf '  %s  %s\n' "$1" "${COLUMNS_OF[$i]}"; done
}

case_send_reaches_other_adapter_and_other_channel() {
    # Adapter 0 sends; both channels of adapter 1, in another process, see it.
    start_dump d1 can2 can3
    send can0 "${FRAMES[@]}"
    wait_lines d1.out 12
    stop d1
    grep ' can2 ' d1.out >can2.out
    grep ' can3 ' d1.out >can3.out
    same can2.out "$(expected_on can2)"
    same can3.out "$(expected_on can3)"
    # And back: the second channel of adapter 1 sends, adapter 0 hears it.
    start_dump d0 can0 can1
    send can3 "${FRAMES[@]}"
    wait_lines d0.out 12
    stop d0
    grep ' can0 ' d0.out >can0.out
    grep ' can1 ' d0.out >can1.out
    same can0.out "$(expected_on can0)"
    same can1.out "$(expected_on can1)"
}

case_filters() {
    # id:mask keeps matches (an extended frame with the same low bits too),
    # id~mask drops them, an 8-digit id keeps extended frames only, j joins.
    local frames=(123#01 124#02 12345678#03 223#04 00000123#05 7FF#06 456#07)
    start_dump d can2,123:7FF can3,100~700
    send can0 "${frames[@]}"
    wait_lines d.out 6
    stop d
    grep ' can2 ' d.out >can2.out
    grep ' can3 ' d.out >can3.out
    same can2.out "$(printf '  can2  123   [1]  01\n  can2  00000123   [1]  05')"
    same can3.out "$(printf '  can3  12345678   [1]  03\n  can3  223   [1]  04\n  can3  7FF   [1]  06\n  can3  456   [1]  07')"
    start_dump e can2,00000123:1FFFFFFF can3,400:400,7FF~7FF,j
    send can0 "${frames[@]}"
    wait_lines e.out 3
    stop e
    grep ' can2 ' e.out >can2.out
    grep ' can3 ' e.out >can3.out
    same can2.out '  can2  00000123   [1]  05'
    same can3.out "$(printf '  can3  12345678   [1]  03\n  can3  456   [1]  07')"
}

case_timestamps() {
    # -t z counts from the first frame, -t d from the previous one; the gap
    # between two sends shows in both.
    local mode
    for mode in z d; do
        start_dump "t$mode" can2 -t "$mode"
        send can0 123#01
        wait_lines "t$mode.out" 1
        sleep 0.6
        send can0 123#02 123#03
        wait_lines "t$mode.out" 3
        stop "t$mode"
    done
    awk 'BEGIN { ok = 1 }
        { if ($0 !~ /^ \([0-9][0-9][0-9]\.[0-9][0-9][0-9][0-9][0-9][0-9]\)  can2  123   \[1\]  0[123]$/) ok = 0
          t[NR] = substr($1, 2, 10) + 0 }
        END { if (!ok || NR != 3 || t[1] != 0 || t[2] < 0.4 || t[3] < t[2]) { print "bad -t z"; exit 1 } }' tz.out ||
        fail "-t z columns: $(cat tz.out)"
    awk 'BEGIN { ok = 1 }
        { if ($0 !~ /^ \([0-9][0-9][0-9]\.[0-9][0-9][0-9][0-9][0-9][0-9]\)  can2  123/) ok = 0
          t[NR] = substr($1, 2, 10) + 0 }
        END { if (!ok || NR != 3 || t[1] != 0 || t[2] < 0.4 || t[3] > 0.2) { print "bad -t d"; exit 1 } }' td.out ||
        fail "-t d columns: $(cat td.out)"
    # -t a and -t A give the time of day; the seconds agree with the clock.
    for mode in a A; do
        start_dump "t$mode" can2 -t "$mode"
        send can0 123#01
        wait_lines "t$mode.out" 1
        stop "t$mode"
    done
    local now
    now=$(date +%s)
    awk -v now="$now" '{ s = substr($1, 2, 10) + 0; d = now - s; if (d < 0) d = -d
        if ($0 !~ /^ \([0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9]\)  can2  123   \[1\]  01$/ || d > 120) exit 1 }' ta.out ||
        fail "-t a: $(cat ta.out) (now $now)"
    grep -Eq '^ \([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\)  can2  123   \[1\]  01$' tA.out ||
        fail "-t A: $(cat tA.out)"
}

case_log_replays_the_same() {
    # A mixed log written by dump -L, read back by replay, arrives the same.
    start_dump log -L can0 can1
    "$TOOL" gen --simulate can2 -m -n 40 -g 2 >gen.out 2>gen.err || fail "gen failed"
    wait_lines log.out 80
    stop log
    grep -Evq '^\([0-9]{10}\.[0-9]{6}\) can[01] ([0-9A-F]{3}|[0-9A-F]{8})#(R[1-8]?|([0-9A-F]{2}){0,8})$' log.out &&
        fail "a log line without the log form: $(grep -Ev '^\(' log.out | head -n 1)"
    grep -q '#R' log.out || fail "the mixed frames had no remote frame"
    grep -Eq ' [0-9A-F]{8}#' log.out || fail "the mixed frames had no extended frame"
    # can0's frames go out on can2 (from standard input), can1's are skipped.
    start_dump back -L can0 can1
    "$TOOL" replay --simulate can2=can0 <log.out >replay.out 2>replay.err || fail "replay failed"
    wait_lines back.out 80
    stop back
    grep ' can0 ' log.out | cut -d' ' -f3 >sent.txt
    grep ' can0 ' back.out | cut -d' ' -f3 >got0.txt
    grep ' can1 ' back.out | cut -d' ' -f3 >got1.txt
    diff sent.txt got0.txt >/dev/null || fail "replayed frames on can0 differ: $(diff sent.txt got0.txt | head)"
    diff sent.txt got1.txt >/dev/null || fail "replayed frames on can1 differ"
    [ "$(wc -l <back.out)" -eq 80 ] || fail "replay sent frames of the unmapped interface too"
}

case_replay_timing() {
    # Frames 0.5 s apart go out about 0.5 s apart; with -t at once.
    printf '%s\n' '(1000.000000) can0 101#01' '(1000.500000) can0 102#02' '(1001.000000) can0 103#03' >timed.log
    start_dump t can2 -t z
    "$TOOL" replay --simulate -I timed.log || fail "replay failed"
    wait_lines t.out 3
    stop t
    awk '{ t[NR] = substr($1, 2, 10) + 0 }
        END { if (t[2] < 0.35 || t[2] > 1.2 || t[3] < 0.85 || t[3] > 2.5) exit 1 }' t.out ||
        fail "logged timing not kept: $(cat t.out)"
    start_dump fast can2 -t z
    "$TOOL" replay --simulate -t -l 2 -I timed.log || fail "replay -t failed"
    wait_lines fast.out 6
    stop fast
    awk '{ t[NR] = substr($1, 2, 10) + 0 } END { if (NR != 6 || t[6] > 0.3) exit 1 }' fast.out ||
        fail "-t did not send at once: $(cat fast.out)"
    awk '{ print $3 }' fast.out >fast.ids
    same fast.ids "$(printf '101\n102\n103\n101\n102\n103')"
    # -t -g: a steady gap in place of the logged timing.
    start_dump gap can2 -t z
    "$TOOL" replay --simulate -t -g 200 -I timed.log || fail "replay -t -g failed"
    wait_lines gap.out 3
    stop gap
    awk '{ t[NR] = substr($1, 2, 10) + 0 } END { if (NR != 3 || t[2] < 0.15 || t[3] < 0.35 || t[3] > 1.5) exit 1 }' gap.out ||
        fail "-g 200 did not space the frames: $(cat gap.out)"
}

case_gen_count_and_patterns() {
    start_dump d can2
    "$TOOL" gen --simulate can0 -n 20 -g 1 -e -I i -L 2 -D i -v >gen.out 2>gen.err || fail "gen failed"
    [ "$(wc -l <gen.out)" -eq 20 ] || fail "gen -v printed $(wc -l <gen.out) frames, not 20"
    [ -s gen.err ] && fail "gen wrote to stderr while not on a terminal: $(cat gen.err)"
    "$TOOL" gen --simulate can0 -n 3 -g 0 -R -I 7FF -L 3 >/dev/null || fail "gen -R failed"
    wait_lines d.out 23
    stop d
    local expected="" i
    for i in $(seq 0 19); do
        expected+=$(printf '  can2  %08X   [2]  %02X 00' "$i" "$i")$'\n'
    done
    expected+=$(printf '  can2  7FF   [3]  remote request\n  can2  7FF   [3]  remote request\n  can2  7FF   [3]  remote request')
    same d.out "$expected"
    # The gap paces the frames: 10 frames 100 ms apart take most of a second.
    start_dump p can2 -t z
    "$TOOL" gen --simulate can0 -n 10 -g 100 || fail "gen -g 100 failed"
    wait_lines p.out 10
    stop p
    awk 'END { t = substr($1, 2, 10) + 0; if (NR != 10 || t < 0.7) exit 1 }' p.out || fail "gap not kept: $(tail -n 1 p.out)"
    # On a terminal gen shows its progress; with -v each frame is on a line
    # of its own, the progress line cleared before it (what the terminal
    # shows of a line is what follows its last carriage return).
    if command -v script >/dev/null; then
        script -qec "$TOOL gen --simulate can0 -n 30 -g 10" progress.out >/dev/null || fail "gen under a terminal failed"
        grep -q 'sent 30 of 30 frames' progress.out || fail "no progress on a terminal: $(cat progress.out)"
        script -qec "$TOOL gen --simulate can0 -n 30 -g 10 -v" verbose.out >/dev/null || fail "gen -v under a terminal failed"
        grep -q 'sent 30 of 30 frames' verbose.out || fail "no progress with -v: $(cat verbose.out)"
        [ "$(grep -c 'can0  ' verbose.out)" -eq 30 ] || fail "gen -v on a terminal did not show 30 frames: $(cat -v verbose.out)"
        awk -F '\r' '{ if ($NF ~ /can0  / && $NF ~ /sent [0-9]+ of/) exit 1 }' verbose.out ||
            fail "a frame and the progress share a line: $(cat -v verbose.out | head -n 5)"
    fi
}

case_bit_rate_mismatch_shows_nothing() {
    # A listener at 250k hears nothing sent at 500k, and the 250k frame sent
    # after it, named by rate or by raw key, arrives alone.
    start_dump d can2 --btr 0x011C
    send can0 123#50
    send -b 500k can0 124#50
    send -b 1M can0 125#01
    send -b 250k can0 126#25
    wait_lines d.out 1
    stop d
    same d.out '  can2  126   [1]  25'
    grep -q 'at 250k' d.err || fail "the dump did not say its bit rate: $(cat d.err)"
}

# expect_error STATUS TEXT COMMAND...: fails with STATUS and one line on
# stderr that holds TEXT, nothing on stdout.
expect_error() {
    local status=$1 text=$2 rc
    shift 2
    "$@" >err.out 2>err.err
    rc=$?
    [ "$rc" -eq "$status" ] || fail "'$*' exited with $rc, expected $status"
    [ "$(wc -l <err.err)" -eq 1 ] || fail "'$*' wrote $(wc -l <err.err) lines to stderr: $(cat err.err)"
    grep -qF -- "$text" err.err || fail "'$*' said '$(cat err.err)', expected '$text'"
    [ -s err.out ] && fail "'$*' wrote to stdout: $(cat err.out)"
    return 0
}

# Each failure in one line that says why: arguments, exit status, words.
messages_say_why() {
    mkdir -p adir
    printf '%s\n' '(1.000000) can0 123#11' '(1.100000) can1 124#11' >two.log
    printf '%s\n' '# only a comment' >nothing.log
    local rows=(
        "1|the simulator has adapters 0 and 1 only|send --simulate can9 123#00"
        "1|simulated adapter 1 is in use by another process|send --simulate can3 123#00"
        "2|cannot read 'adir': Is a directory|replay --simulate -I adir"
        "2|cannot read 'missing.log': No such file or directory|replay --simulate -I missing.log"
        "2|mapping can2=vcan9: the log has no interface vcan9 (it has can0 can1)|replay --simulate -I two.log can2=vcan9"
        "2|nothing.log: no frames to send|replay --simulate -I nothing.log"
        "2|bad mapping 'two.log'|replay --simulate two.log"
        "2|(the log file is given with -I FILE)|replay --simulate two.log"
    )
    if [ "$(id -u)" -ne 0 ]; then
        printf '(1.0) can0 123#\n' >locked.log && chmod 000 locked.log
        rows+=("2|cannot read 'locked.log': Permission denied|replay --simulate -I locked.log")
    fi
    # Forgetting --simulate: with our USB host library built beside the tool,
    # no adapter answers and the message names --simulate; a build without
    # USB support says so and how to get it.
    if [ -e "$(dirname "$TOOL")/../ch375/libch375.so" ]; then
        rows+=("1|--simulate uses the simulated adapter|info"
               "1|--simulate uses the simulated adapter|dump can0")
    elif ! ldconfig -p 2>/dev/null | grep -q 'libch375\.so '; then
        rows+=("1|this build has no USB support: libusb-1.0 was missing when it was configured (sudo apt-get install libusb-1.0-0-dev|info")
    fi
    # --simulate before the command is the command's.
    rows+=("1|simulated adapter 1 is in use by another process|--simulate send can3 123#00"
           "2|bad frame '123#XYZ'|--simulate send can0 123#XYZ")
    local row status text args
    for row in "${rows[@]}"; do
        IFS='|' read -r status text args <<<"$row"
        # shellcheck disable=SC2086
        expect_error "$status" "$text" "$TOOL" $args
    done
}

case_bad_input_sends_nothing() {
    start_dump d can2
    printf '%s\n' '(1.000000) can0 123#11' '(1.100000) can0 123#1' >bad.log
    printf '%s\n' '(1.000000) can0 123#11' '(1.100000) vcan5 123#11' >unmapped.log
    expect_error 2 "bad frame '123#XYZ': data is not hexadecimal" "$TOOL" send --simulate can0 123#XYZ
    expect_error 2 "bad frame '1234#00': identifier needs 3" "$TOOL" send --simulate can0 123#00 1234#00
    expect_error 2 "bad frame '123#000102030405060708': more than 8" "$TOOL" send --simulate can0 123#000102030405060708
    expect_error 2 "bad frame '800#00': standard identifier above 7FF" "$TOOL" send --simulate can0 800#00
    expect_error 2 "bad bit rate '333k'" "$TOOL" send --simulate -b 333k can0 123#00
    expect_error 2 "bad timing key '0xZZ'" "$TOOL" send --simulate --btr 0xZZ can0 123#00
    expect_error 2 "needs an interface and at least one frame" "$TOOL" send --simulate can0
    expect_error 2 "bad interface 'vcan0'" "$TOOL" send --simulate vcan0 123#00
    expect_error 2 "unknown option '--frob'" "$TOOL" send --simulate --frob can0 123#00
    expect_error 2 "unknown command 'frobnicate'" "$TOOL" frobnicate
    expect_error 2 "bad interface 'can0,12:XYZ'" "$TOOL" dump --simulate can0,12:XYZ
    expect_error 2 "bad time stamp mode 'q'" "$TOOL" dump --simulate -t q
    expect_error 2 "bad count '0'" "$TOOL" dump --simulate -n 0
    expect_error 2 "option '-n' needs a value" "$TOOL" dump --simulate -n
    expect_error 2 "bad identifier mode 'zz'" "$TOOL" gen --simulate -I zz can0
    expect_error 2 "bad gap 'soon'" "$TOOL" gen --simulate -g soon can0
    expect_error 2 "bad.log:2: data has an odd number of hex digits" "$TOOL" replay --simulate -I bad.log
    expect_error 2 "unmapped.log:2: interface 'vcan5' is not ours" "$TOOL" replay --simulate -I unmapped.log
    expect_error 2 "bad count 'x'" "$TOOL" load --simulate -n x
    messages_say_why
    # Only this frame ever reached the bus.
    send can0 7FF#FF
    wait_lines d.out 1
    stop d
    same d.out '  can2  7FF   [1]  FF'
}

case_help_and_usage() {
    local cmd
    for cmd in info dump send gen replay load; do
        "$TOOL" "$cmd" --help >help.out 2>help.err || fail "$cmd --help failed"
        grep -q "^Usage: dualcan $cmd" help.out || fail "$cmd --help: $(head -n 1 help.out)"
        [ -s help.err ] && fail "$cmd --help wrote to stderr"
    done
    "$TOOL" --help >help.out || fail "--help failed"
    for cmd in info dump send gen replay load; do
        grep -q "^  $cmd " help.out || fail "--help does not list $cmd"
    done
    "$TOOL" >usage.out 2>usage.err && fail "no command should fail"
    grep -q '^Usage: dualcan' usage.err || fail "no usage without a command"
    "$TOOL" --version >version.out || fail "--version failed"
    grep -Eqx 'dualcan [0-9]+\.[0-9]+\.[0-9]+' version.out || fail "--version: $(cat version.out)"
}

case_info_and_load() {
    "$TOOL" info --simulate >info.out || fail "info failed"
    grep -q '^adapter 0 (can0, can1)$' info.out || fail "info lacks adapter 0: $(cat info.out)"
    grep -q '^adapter 1 (can2, can3)$' info.out || fail "info lacks adapter 1"
    [ "$(grep -c '^  channels   2$' info.out)" -eq 2 ] || fail "info does not show 2 channels each"
    grep -qx '  serial     TZ2SIM00000' info.out && grep -qx '  serial     TZ2SIM00001' info.out ||
        fail "info does not show the serials: $(grep serial info.out)"
    # An adapter in use elsewhere does not answer; gen has adapter 1 once it
    # printed its first frame.
    bg busy "$TOOL" gen --simulate can2 -g 0 -v
    wait_lines busy.out 1
    "$TOOL" info --simulate >info2.out || fail "info with one adapter busy failed"
    grep -q '^adapter 0' info2.out || fail "info lacks adapter 0 while adapter 1 is busy"
    grep -q '^adapter 1' info2.out && fail "info shows the busy adapter 1"
    # While gen sends flat out, load shows it on both channels of adapter 0.
    "$TOOL" load --simulate -n 3 >load.out 2>load.err || fail "load failed: $(cat load.err)"
    stop busy
    [ "$(wc -l <load.out)" -eq 6 ] || fail "load -n 3 printed $(wc -l <load.out) lines, not 6"
    grep -Evq '^can[01]  (\[[#.]{10,100}\])? +[0-9]+%  [a-z,-]+  (no errors|[a-z0-9,-]+)  tx [0-9]+ rx [0-9]+$' load.out &&
        fail "load line of the wrong form: $(head -n 2 load.out)"
    awk 'length($0) >= 80 { exit 1 }' load.out || fail "load lines of 80 columns or more: $(cat load.out)"
    awk '{ p = $3; sub("%", "", p); if (p + 0 >= 20) busy[$1]++ } END { if (busy["can0"] < 1 || busy["can1"] < 1) exit 1 }' load.out ||
        fail "load did not show the traffic: $(cat load.out)"
    # An idle bus is 0 %.
    "$TOOL" load --simulate -n 2 can1 >idle.out || fail "idle load failed"
    awk '{ if ($3 != "0%") exit 1 }' idle.out || fail "idle bus not at 0 %: $(cat idle.out)"
    # In a terminal of 50 columns every line fits it (so none wraps), and
    # the redraw moves up by the two lines it wrote.
    if command -v script >/dev/null; then
        script -qec "stty cols 50; $TOOL load --simulate -n 3 can0 can1" narrow.out >/dev/null || fail "load in a terminal failed"
        sed 's/\x1b\[[0-9]*[AKJH]//g; s/\r//g' narrow.out >narrow.txt
        [ "$(grep -c '^can[01]  .*  tx [0-9]* rx [0-9]*$' narrow.txt)" -eq 6 ] || fail "load in a terminal: $(cat narrow.txt)"
        awk '/^can/ && length($0) >= 50 { exit 1 }' narrow.txt || fail "load lines as wide as the terminal: $(cat narrow.txt)"
        [ "$(grep -o $'\x1b\\[2A' narrow.out | wc -l)" -eq 2 ] || fail "load did not redraw its two lines in place: $(cat -v narrow.out)"
    fi
}

case_simulate_before_the_command_and_from_the_environment() {
    start_dump d can2
    "$TOOL" --simulate send can0 123#01 || fail "--simulate before the command failed"
    DUALCAN_SIMULATE=1 "$TOOL" send can0 123#02 || fail "DUALCAN_SIMULATE=1 failed"
    wait_lines d.out 2
    stop d
    same d.out "$(printf '  can2  123   [1]  01\n  can2  123   [1]  02')"
}

case_wrong_bit_rate_says_so_once() {
    # A dump at 250k on a bus at 500k sees bus errors and no frames: after a
    # second it asks about the bit rate, once, on standard error.
    start_dump d -b 250k can2
    local deadline=$((SECONDS + WAIT_S))
    until grep -q 'bus errors and no frames' d.err; do
        [ $SECONDS -lt $deadline ] || fail "no hint about the bit rate: $(cat d.err)"
        send can0 123#01
        sleep 0.2
    done
    send can0 123#02
    sleep 1.5
    send can0 123#03
    stop d
    [ "$(grep -c 'bus errors and no frames' d.err)" -eq 1 ] || fail "the hint more than once: $(cat d.err)"
    grep -qx 'dualcan dump: can2: bus errors and no frames: is the bit rate right? (250k here)' d.err ||
        fail "the hint: $(cat d.err)"
    [ -s d.out ] && fail "frames at another bit rate were shown: $(cat d.out)"
    # At the bus's rate there are frames and no hint.
    start_dump ok can2
    send can0 123#04
    wait_lines ok.out 1
    sleep 1.2
    stop ok
    grep -q 'bus errors' ok.err && fail "a hint at the right bit rate: $(cat ok.err)"
    return 0
}

case_interrupt_closes_device() {
    # Ctrl-C ends dump, gen and load with status 0 and frees the adapter.
    start_dump d can0
    stop d
    send can1 123#01
    bg g "$TOOL" gen --simulate can0 -g 5
    start_dump seen can2
    wait_lines seen.out 5
    stop g
    stop seen
    [ -s g.err ] && fail "gen wrote to stderr while not on a terminal: $(cat g.err)"
    bg l "$TOOL" load --simulate can0
    wait_lines l.out 1
    stop l
    send can0 123#01
    # A dump whose reader went away ends too.
    bg flood "$TOOL" gen --simulate can2 -g 1
    timeout "$WAIT_S" bash -c "'$TOOL' dump --simulate can0 2>/dev/null | head -n 3 >head.out" ||
        fail "dump did not end after its reader left"
    [ "$(wc -l <head.out)" -eq 3 ] || fail "dump | head did not show 3 frames"
    stop flood
    "$TOOL" send --simulate can0 123#01 || fail "adapter 0 not free after the dump whose reader left"
}

case_log2asc_reads_our_log() {
    if ! command -v log2asc >/dev/null; then
        [ -n "${CI:-}" ] && fail "log2asc (Debian can-utils) is not installed"
        echo "log2asc not installed: skipped"
        cd / && rm -rf "$WORK"
        exit 77
    fi
    start_dump log -L can0 can1
    "$TOOL" gen --simulate can2 -m -n 30 -g 2 >/dev/null || fail "gen failed"
    send can2 123#DEADBEEF 12345678#R 7FF#R4 000#
    wait_lines log.out 68
    stop log
    log2asc -I log.out -O log.asc can0 can1 || fail "log2asc failed"
    # Our log, as the fields log2asc must show: time from the first frame,
    # channel number, id (x for extended), d or r, length, data.
    awk '{ split(substr($1, 2, 17), t, ".")
           if (NR == 1) { s0 = t[1]; u0 = t[2] }
           rel = (t[1] - s0) * 1000000 + (t[2] - u0)
           split($3, f, "#"); id = f[1]; ext = (length(id) == 8)
           sub(/^0+/, "", id); if (id == "") id = "0"
           ch = substr($2, 4) + 1
           if (substr(f[2], 1, 1) == "R") { kind = "r"; n = substr(f[2], 2) + 0; data = "" }
           else { kind = "d"; n = length(f[2]) / 2; data = ""
                  for (i = 1; i <= n; i++) data = data " " substr(f[2], 2 * i - 1, 2) }
           printf "%d.%06d %d %s%s %s %d%s\n", int(rel / 1000000), rel % 1000000, ch, id, ext ? "x" : "", kind, n, data }' \
        log.out >ours.txt
    awk '$4 == "Rx" { data = ""; for (i = 7; i <= NF; i++) data = data " " $i
           printf "%s %s %s %s %s%s\n", $1, $2, $3, $5, $6, data }' log.asc >theirs.txt
    [ "$(wc -l <theirs.txt)" -eq 68 ] || fail "log2asc gave $(wc -l <theirs.txt) frames of 68"
    diff ours.txt theirs.txt >asc.diff || fail "log2asc reads our log differently: $(head asc.diff)"
}

# skip_unless TOOL-CHECK MESSAGE: ends the case as skipped (status 77) when
# the check fails, outside CI; in CI a missing tool is a failure.
skip_unless() {
    eval "$1" >/dev/null 2>&1 && return 0
    [ -n "${CI:-}" ] && fail "$2"
    echo "$2: skipped"
    cd / && rm -rf "$WORK"
    exit 77
}

case_replay_plays_other_tools_logs() {
    local py=""
    for py in python3 /usr/bin/python3; do "$py" -c 'import can' 2>/dev/null && break; py=""; done
    skip_unless '[ -n "$py" ]' "python-can (Debian python3-can) is not installed"
    skip_unless 'command -v asc2log' "asc2log (Debian can-utils) is not installed"
    # python-can writes the same frames as a candump log and as an ASC file,
    # which asc2log turns into a candump log; replay plays both frame for
    # frame, from both logged channels onto adapter 1, heard on can0.
    "$py" - <<'PY' || fail "python-can could not write the logs"
import can
frames = [
    can.Message(timestamp=100.0, arbitration_id=0x123, data=b"\xde\xad\xbe\xef", is_extended_id=False, channel="can0"),
    can.Message(timestamp=100.01, arbitration_id=0x18FEF100, data=b"\x01\x02", channel="can1", is_rx=False),
    can.Message(timestamp=100.02, arbitration_id=0x7FF, is_remote_frame=True, dlc=4, is_extended_id=False, channel="can0"),
    can.Message(timestamp=100.03, arbitration_id=0x000, data=b"", is_extended_id=False, channel="can0"),
    can.Message(timestamp=100.04, arbitration_id=0x1FFFFFFF, data=bytes(range(8)), channel="can1"),
]
fd = can.Message(timestamp=100.05, arbitration_id=0x100, is_fd=True, data=bytes(12), channel="can0")
with can.CanutilsLogWriter("py.log") as w:
    for m in frames + [fd]:
        w.on_message_received(m)
with can.ASCWriter("py.asc") as w:
    for m in frames:
        w.on_message_received(m)
PY
    asc2log -I py.asc -O asc.log 2>/dev/null || fail "asc2log failed"
    grep -q ' R$' py.log || fail "python-can's log has no direction marks: $(cat py.log)"
    local log
    for log in py.log asc.log; do
        local name=d_${log%.log}
        start_dump "$name" -L can0
        "$TOOL" replay --simulate -t -I "$log" can2=can0 can3=can1 >"$log.out" 2>"$log.err" ||
            fail "replay of $log failed: $(cat "$log.err")"
        wait_lines "$name.out" 5
        stop "$name"
        cut -d' ' -f2,3 "$name.out" >"$log.got"
        # python-can writes a remote frame without its length; asc2log keeps it.
        local remote=7FF#R4
        [ "$log" = py.log ] && remote=7FF#R
        same "$log.got" "$(printf '%s\n' 'can0 123#DEADBEEF' 'can0 18FEF100#0102' "can0 $remote" 'can0 000#' 'can0 1FFFFFFF#0001020304050607')"
    done
    grep -q 'skipped 1 CAN FD frames' py.log.err || fail "no warning for the CAN FD frame: $(cat py.log.err)"
}

case_dump_log_file_ascii_and_errors() {
    # -l writes candump-DATE_TIME.log in the working directory, nothing on stdout.
    start_dump l -l can2
    send can0 123#41424344 12345678#R
    local file deadline=$((SECONDS + WAIT_S))
    until file=$(ls candump-*.log 2>/dev/null) && [ "$(wc -l <"$file")" -ge 2 ]; do
        [ $SECONDS -lt $deadline ] || fail "no log file with 2 lines: $(ls)"
        sleep 0.05
    done
    stop l
    [[ "$file" =~ ^candump-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.log$ ]] || fail "log file name $file"
    [ -s l.out ] && fail "dump -l wrote to stdout: $(cat l.out)"
    grep -q "logging to '$file'" l.err || fail "dump -l did not say where it logs: $(cat l.err)"
    cut -d' ' -f2,3 "$file" >file.got
    same file.got "$(printf 'can2 123#41424344\ncan2 12345678#R')"
    # -a adds the text of the data.
    start_dump a -a can2
    send can0 123#414200FF 7FF#R2
    wait_lines a.out 2
    stop a
    same a.out "$(printf "  can2  123   [4]  41 42 00 FF               'AB..'\n  can2  7FF   [2]  remote request")"
    # -e: frames at another bit rate are bus errors to a listener at 250k.
    start_dump e -e -b 250k can2
    send -b 500k can0 123#01 124#02
    wait_grep e.out 'ERRORFRAME' "no error frame"
    stop e
    grep -Eq '^  can2  200002[8A]0   \[8\]  00 00 00 00 00 00 00 0[12]   ERRORFRAME .*bus-error' e.out ||
        fail "the error frame: $(cat e.out)"
    grep -q ' 123 ' e.out && fail "a frame at another bit rate was received"
    return 0
}

# tshark_lines CAPTURE: each packet as a -L log line, from tshark's fields:
# "(seconds.micros) can0 123#DEADBEEF"; an error frame as
# "(seconds.micros) can0 error bus-error=1 bytes 5-7: 00 00 01".
tshark_lines() {
    tshark -r "$1" -T fields -e frame.time_epoch -e frame.interface_name -e can.flags.err -e can.id \
        -e can.flags.xtd -e can.flags.rtr -e can.len -e data.data -e can.err.buserror -e can.err.ctrl_specific \
        2>tshark.err | awk -F'\t' '{
            t = substr($1, 1, length($1) - 3)
            if ($3 == 1) { printf "(%s) %s error bus-error=%s bytes 5-7: %s\n", t, $2, $9, $10; next }
            id = ($5 == 1) ? sprintf("%08X", $4) : sprintf("%03X", $4)
            if ($6 == 1) frame = id "#R" ($7 > 0 ? $7 : "")
            else frame = id "#" toupper(substr($8, 1, 2 * $7))
            printf "(%s) %s %s\n", t, $2, frame }'
}

case_capture_for_wireshark() {
    skip_unless 'command -v tshark' "tshark (Debian tshark) is not installed"
    # Both channels at 250k hear a table of frames from adapter 1; a frame
    # sent at 500k then makes bus errors, which -e shows as error frames.
    local frames=(123#DEADBEEF 12345678#00.11.22 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708
        001#11 7FE#1122 00000ABC#1122334455 456#112233445566 0000FFFF#11223344556677 00000100#R)
    start_dump d -L -e -b 250k -w cap.pcapng can0 can1
    send -b 250k can2 "${frames[@]}"
    wait_lines d.out 24
    send -b 500k can2 123#01
    wait_grep d.out ' can1 2000' "no error frame on can1"
    stop d
    grep -Eq '^\([0-9.]+\) can0 2000' d.out || fail "no error frame on can0: $(cat d.out)"
    # tshark reads every frame of the -L log, with the same stamp to the
    # microsecond, on the same interface, as the same frame.
    tshark_lines cap.pcapng >tshark.out || fail "tshark could not read the capture: $(cat tshark.err)"
    awk '{ split($3, f, "#")
           if (f[1] ~ /^2000/) {
               printf "%s %s error bus-error=%d bytes 5-7: %s %s %s\n", $1, $2, substr(f[1], 7, 1) ~ /[89A-F]/,
                   substr(f[2], 11, 2), substr(f[2], 13, 2), substr(f[2], 15, 2) }
           else print }' d.out >expected.out
    [ "$(wc -l <tshark.out)" -ge 26 ] || fail "tshark read $(wc -l <tshark.out) packets: $(cat tshark.err)"
    diff expected.out tshark.out >tshark.diff || fail "tshark reads the capture differently from the -L log: $(head tshark.diff)"
    # Our replay reads the capture too: can0's frames sent on can2 arrive on
    # can0 of another dump as they were captured; the error frames are
    # skipped with a warning.
    start_dump back -L can0
    "$TOOL" replay --simulate -I cap.pcapng can2=can0 >replay.out 2>replay.err || fail "replay of the capture failed: $(cat replay.err)"
    wait_lines back.out 12
    stop back
    grep -q "skipped $(grep -c ' can[01] 2000' d.out) error frames" replay.err ||
        fail "no warning for the error frames: $(cat replay.err)"
    grep ' can0 ' d.out | grep -v ' can0 2000' | cut -d' ' -f3 >captured.txt
    cut -d' ' -f3 back.out >replayed.txt
    same replayed.txt "$(cat captured.txt)"
    same captured.txt "$(printf '%s\n' 123#DEADBEEF 12345678#001122 123#R 7FF#R8 000# 1FFFFFFF#0102030405060708 \
        001#11 7FE#1122 00000ABC#1122334455 456#112233445566 0000FFFF#11223344556677 00000100#R)"
    # -w - writes the capture to standard output, which tshark reads from a pipe.
    start_dump s -w - can0
    send can2 321#0102
    local size_deadline=$((SECONDS + WAIT_S))
    until [ "$(stat -c %s s.out)" -ge 132 ]; do  # 44 + 40 bytes of headers, 48 of the packet
        [ $SECONDS -lt $size_deadline ] || fail "no packet on standard output"
        sleep 0.05
    done
    stop s
    tshark -r - -T fields -e frame.interface_name -e can.id -e data.data <s.out >pipe.out 2>tshark.err ||
        fail "tshark could not read the capture from standard output: $(cat tshark.err)"
    same pipe.out "$(printf 'can0\t801\t0102')"
    expect_error 2 "-w - and -L both write to standard output" "$TOOL" dump --simulate -w - -L can0
}

case_killed_capture_is_readable() {
    skip_unless 'command -v tshark' "tshark (Debian tshark) is not installed"
    # A dump killed while frames stream in leaves whole blocks only: the
    # section header and the interface (their lengths in their second words),
    # then 48 bytes a packet, all of which tshark reads.
    bg flood "$TOOL" gen --simulate can2 -g 0
    start_dump k -w killed.pcapng can0
    local deadline=$((SECONDS + WAIT_S))
    until [ "$(stat -c %s killed.pcapng)" -ge 20000 ]; do
        [ $SECONDS -lt $deadline ] || fail "the capture did not grow: $(stat -c %s killed.pcapng) bytes"
        sleep 0.05
    done
    kill -KILL "$PID_k"
    wait "$PID_k" 2>/dev/null
    stop flood
    local packets whole
    whole=$(capture_packets killed.pcapng)
    tshark -r killed.pcapng -T fields -e frame.number >numbers.out 2>tshark.err ||
        fail "tshark could not read the killed capture: $(cat tshark.err)"
    packets=$(wc -l <numbers.out)
    [ "$packets" -eq "$whole" ] || fail "tshark read $packets packets of $whole"
    return 0
}

# capture_packets FILE: the packets of a dump -w capture, from its size; fails
# unless it is the section header, one interface and whole 48-byte packets.
capture_packets() {
    local size section interface body
    size=$(stat -c %s "$1")
    section=$(od -An -tu4 -j4 -N4 "$1" | tr -d ' ')
    interface=$(od -An -tu4 -j$((section + 4)) -N4 "$1" | tr -d ' ')
    [ "$interface" -eq 40 ] || fail "$1: the interface block has $interface bytes, not 40"
    body=$((size - section - interface))
    [ $((body % 48)) -eq 0 ] || fail "$1: $size bytes end inside a block"
    echo $((body / 48))
}

# expect_write_error TEXT COMMAND...: status 1 and TEXT in its standard error.
expect_write_error() {
    local text=$1 rc
    shift
    "$@" 2>write.err
    rc=$?
    [ "$rc" -eq 1 ] || fail "'$*' exited with $rc on a failed write, expected 1: $(cat write.err)"
    grep -qF -- "$text" write.err || fail "'$*' said '$(cat write.err)', expected '$text'"
    [ "$(grep -c 'cannot write' write.err)" -eq 1 ] || fail "'$*' said it more than once: $(cat write.err)"
}

case_write_failures_end_the_dump() {
    bg flood "$TOOL" gen --simulate can2 -g 0
    # A full disk (/dev/full) under each output: one line says which and why, status 1.
    local full="No space left on device"
    expect_write_error "cannot write standard output: $full" "$TOOL" dump --simulate -L -n 2000 can0 >/dev/full
    expect_write_error "cannot write standard output: $full" "$TOOL" dump --simulate -w - -n 2000 can0 >/dev/full
    expect_write_error "cannot write '/dev/full': $full" "$TOOL" dump --simulate -L -n 2000 -w /dev/full can0 >/dev/null
    # -l in a full directory: every name it may take in the next minute is the full disk.
    local i now
    now=$(date +%s)
    for i in $(seq 0 60); do ln -sf /dev/full "$(date -d "@$((now + i))" +candump-%Y-%m-%d_%H%M%S.log)"; done
    expect_write_error ".log': $full" "$TOOL" dump --simulate -l -n 2000 can0
    rm -f candump-*.log
    # The print fails: the capture file beside it is closed complete.
    expect_write_error "cannot write standard output: $full" "$TOOL" dump --simulate -L -n 2000 -w cap.pcapng can0 >/dev/full
    [ "$(capture_packets cap.pcapng)" -ge 1 ] || fail "the capture beside the failed print is empty"
    # A reader that goes away ends the dump as SIGPIPE ends candump (141),
    # without a word; with a capture file the capture goes on to its end.
    local rc
    timeout "$WAIT_S" bash -o pipefail -c "'$TOOL' dump --simulate -L can0 2>pipe.err | head -c 100 >/dev/null"
    rc=$?
    [ "$rc" -eq 141 ] || fail "dump -L | head exited with $rc, expected 141: $(cat pipe.err)"
    grep -v 'listening on' pipe.err && fail "dump -L | head said more than it listens"
    timeout "$WAIT_S" bash -o pipefail -c "'$TOOL' dump --simulate -w - can0 2>pipe.err | head -c 1000 >/dev/null"
    rc=$?
    [ "$rc" -eq 141 ] || fail "dump -w - | head exited with $rc, expected 141: $(cat pipe.err)"
    timeout "$WAIT_S" bash -o pipefail -c "'$TOOL' dump --simulate -L -n 4000 -w cap.pcapng can0 2>pipe.err | head -c 100 >/dev/null"
    rc=$?
    [ "$rc" -eq 141 ] || fail "dump -L -w FILE | head exited with $rc, expected 141: $(cat pipe.err)"
    grep -q "standard output closed; the capture to 'cap.pcapng' goes on" pipe.err || fail "no word of the capture: $(cat pipe.err)"
    [ "$(capture_packets cap.pcapng)" -eq 4000 ] || fail "the capture has $(capture_packets cap.pcapng) of 4000 packets"
    stop flood
    # Other commands: what they print fails on a full disk too, and gen -v
    # ends with its reader rather than sending its million frames first.
    expect_write_error "dualcan info: cannot write standard output: $full" "$TOOL" info --simulate >/dev/full
    expect_write_error "dualcan: cannot write standard output: $full" "$TOOL" --help >/dev/full
    expect_write_error "dualcan gen: cannot write standard output: $full" "$TOOL" gen --simulate -v -n 1000000 -g 0 can0 >/dev/full
    timeout "$WAIT_S" bash -o pipefail -c "'$TOOL' gen --simulate -v -n 1000000 -g 0 can0 2>pipe.err | head -n 1 >/dev/null"
    rc=$?
    [ "$rc" -eq 141 ] || fail "gen -v | head exited with $rc, expected 141: $(cat pipe.err)"
}

# max_rss_kb COMMAND...: the most memory COMMAND held at once, in kB; its
# status must be 0.
max_rss_kb() {
    python3 -c 'import resource, subprocess, sys
if subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode != 0: sys.exit(1)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}

case_replay_memory_does_not_grow_with_the_log() {
    # One frame on can1 ahead of 500,000 on can0, as a log (14 MB) and as a
    # pcapng capture (24 MB): replay can2=can1 checks all of it before it
    # sends and sends the one frame, holding no more than for a log of one line.
    printf '(1.000000) can1 321#01\n' >small.log
    awk 'BEGIN { print "(1.000000) can1 321#01"
                 for (i = 0; i < 500000; i++) printf "(%d.%06d) can0 123#DEADBEEF\n", 2 + int(i / 100000), i % 100000 }' >big.log
    python3 - big.pcapng <<'PY' || fail "could not write the capture"
import struct, sys
def block(kind, body):
    return struct.pack('<II', kind, len(body) + 12) + body + struct.pack('<I', len(body) + 12)
def name(text):
    return struct.pack('<HH', 2, len(text)) + text + b'\0' * (-len(text) % 4)
out = [block(0x0A0D0D0A, struct.pack('<IHHq', 0x1A2B3C4D, 1, 0, -1)),
       block(1, struct.pack('<HHI', 227, 0, 16) + name(b'can0') + b'\0' * 4),
       block(1, struct.pack('<HHI', 227, 0, 16) + name(b'can1') + b'\0' * 4)]
# 321#01 on can1 at 1 s, then 123#DEADBEEF on can0 every microsecond from 2 s.
out.append(block(6, struct.pack('<IIIII', 1, 0, 1000000, 16, 16) + bytes.fromhex('00000321 01000000 0100000000000000')))
frame = bytes.fromhex('00000123 04000000 DEADBEEF00000000')
packet = [block(6, struct.pack('<IIIII', 0, 0, 2000000 + i, 16, 16) + frame) for i in range(500000)]
open(sys.argv[1], 'wb').write(b''.join(out + packet))
PY
    start_dump d -L can0
    local small big file
    small=$(max_rss_kb "$TOOL" replay --simulate -I small.log can2=can1) || fail "replay of one line failed"
    for file in big.log big.pcapng; do
        big=$(max_rss_kb "$TOOL" replay --simulate -I "$file" can2=can1) || fail "replay of $file failed"
        [ "$big" -lt $((small + 8000)) ] ||
            fail "replay of $file ($(($(stat -c %s "$file") / 1000000)) MB) held $big kB, of a log of one line $small kB"
    done
    wait_lines d.out 3
    stop d
    cut -d' ' -f3 d.out >d.out.ids
    same d.out.ids "$(printf '321#01\n321#01\n321#01')"
}

case_dump_any_is_every_channel() {
    # "any" listens on every channel of every adapter that answers (the
    # simulated ECUs send on the bus); one held by another process is left
    # out, and any's filters apply to each channel.
    export DUALCAN_SIM_ECUS=1
    timeout "$WAIT_S" "$TOOL" dump --simulate any -n 3 >any.out 2>any.err || fail "dump any failed: $(cat any.err)"
    grep -q 'listening on can0 can1 can2 can3 at 500k' any.err || fail "dump any: $(cat any.err)"
    [ "$(wc -l <any.out)" -eq 3 ] || fail "dump any -n 3 printed $(wc -l <any.out) lines"
    start_dump held can3
    timeout "$WAIT_S" "$TOOL" dump --simulate any,0C8:7FF -n 3 >some.out 2>some.err || fail "dump any,0C8:7FF failed: $(cat some.err)"
    stop held
    grep -q 'listening on can0 can1 at 500k' some.err || fail "dump any beside a held adapter: $(cat some.err)"
    [ "$(awk '$2 == "0C8"' some.out | wc -l)" -eq 3 ] || fail "any's filter was not kept: $(cat some.out)"
    expect_error 2 "interface any given twice" "$TOOL" dump --simulate any any
}

case_simulated_bus_is_checked_and_cleaned_up() {
    local prefix=/dev/shm/dualcan-sim-$(id -u)-$DUALCAN_SIM_BUS
    # The last process to leave removes the bus and its locks.
    start_dump d can2
    [ -e "$prefix" ] || fail "no bus segment $prefix while the dump runs"
    [ "$(stat -c %a "$prefix")" = 600 ] || fail "bus segment mode $(stat -c %a "$prefix")"
    send can0 123#01
    wait_lines d.out 1
    cp "$prefix" segment.copy
    stop d
    ls "$prefix"* >/dev/null 2>&1 && fail "left behind: $(ls "$prefix"*)"
    # A segment with another mode, of another version, or of another size is refused.
    install -m 0666 segment.copy "$prefix"
    expect_error 1 "has mode 0666, not 0600" "$TOOL" send --simulate can0 123#00
    printf '\001' | dd of=segment.copy bs=1 seek=68 conv=notrunc 2>/dev/null  # the version field
    install -m 0600 segment.copy "$prefix"
    expect_error 1 "is a bus of simulator version 1, this is version 3" "$TOOL" send --simulate can0 123#00
    head -c 100 /dev/zero >"$prefix"
    expect_error 1 "has 100 bytes" "$TOOL" send --simulate can0 123#00
    if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
        install -m 0600 -o nobody segment.copy "$prefix"
        expect_error 1 "belongs to user $(id -u nobody), not to this user (0)" "$TOOL" send --simulate can0 123#00
    fi
    rm -f "$prefix"
    # A crashed last process leaves the bus; the next one uses it and removes it.
    start_dump c can2
    kill -KILL "$PID_c"
    wait "$PID_c" 2>/dev/null
    [ -e "$prefix" ] || fail "the crashed dump's bus is gone"
    start_dump c2 can2
    send can0 123#02
    wait_lines c2.out 1
    stop c2
    ls "$prefix"* >/dev/null 2>&1 && fail "left behind after a crash and a clean exit: $(ls "$prefix"*)"
    return 0
}

case_bridge_says_why() {
    # The bridge's failures before it runs, in one line each; the
    # interface is a name no machine has.
    expect_error 1 "dcnone0: no such interface (ip link add dev dcnone0 type vcan && ip link set up dcnone0)" \
        "$TOOL" bridge --simulate can0=dcnone0
    expect_error 2 "bad pair 'can0': not a pair ADAPTER_IF=SOCKETCAN_IF" "$TOOL" bridge --simulate can0
    expect_error 2 "vcan0 given twice" "$TOOL" bridge --simulate can0=vcan0 can1=vcan0
    # --reconnect waits for the interface, and SIGTERM ends the wait with status 0.
    bg wait "$TOOL" bridge --simulate --reconnect can0=dcnone0
    wait_grep wait.err "dcnone0: no such interface .*; waiting for it" "bridge --reconnect did not say what it waits for"
    kill -TERM "$PID_wait"
    wait "$PID_wait" || fail "bridge --reconnect exited with $? on SIGTERM"
    grep -q "can0=dcnone0: can0->dcnone0 0 frames" wait.err || fail "no statistics at exit: $(cat wait.err)"
    # The adapter was never opened: another process has it at once.
    send can0 123#01
}

declare -F "case_$CASE" >/dev/null || fail "no such case"
"case_$CASE"
cd / && rm -rf "$WORK"
echo "PASS [$CASE]"
