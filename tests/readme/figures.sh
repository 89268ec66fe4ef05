#!/usr/bin/env bash
# The README's figures, each from a run of what it describes:
#
#   figures.sh sample BUILD        the main job's output: the dump of the simulated ECUs
#   figures.sh example BUILD       what examples/send_and_receive prints on the simulated adapter
#   figures.sh bus-size BUILD      the size of a simulated bus's shared-memory object
#   figures.sh build-times         the main job's build and the full build, from scratch on two cores
#   figures.sh check BUILD         the README agrees with the first three (a test runs this)
#
# BUILD is a build tree of the default preset (build/default). The VM guests
# print their figures as "figure:" lines (ctest --preset usb-vm -V), and
# .ci/run prints the time at the start of each of its steps.
set -u
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
WHAT=${1:?usage: figures.sh sample|example|bus-size|build-times|check [BUILD]}
BUILD=${2:-$SOURCE/build/default}
BUILD=$(cd "$BUILD" 2>/dev/null && pwd) || { echo "no build tree $2" >&2; exit 1; }
export DUALCAN_SIM_BUS="readme-figures-$$"
trap 'rm -f /dev/shm/dualcan-sim-"$(id -u)"-"$DUALCAN_SIM_BUS"*' EXIT
fail() { echo "FAIL [readme figures]: $*" >&2; exit 1; }

# The main job's command, and the block of the README that shows its output:
# the first lines of a run, "...", and its last lines.
sample() {
    local out
    out=$("$BUILD/tools/dualcan" dump --simulate -n 40 2>&1) || fail "the main job's dump failed: $out"
    printf '%s\n' "$out" | head -n 8
    echo "  ..."
    printf '%s\n' "$out" | tail -n 2
}

example() {
    LD_LIBRARY_PATH="$BUILD/sim" "$BUILD/examples/send_and_receive"
}

bus_size() {
    DUALCAN_SIM_ECUS=0 "$BUILD/tools/dualcan" dump --simulate can0 >/dev/null 2>&1 &
    local pid=$! object=/dev/shm/dualcan-sim-$(id -u)-$DUALCAN_SIM_BUS deadline=$((SECONDS + 30))
    until [ -s "$object" ]; do
        [ $SECONDS -lt $deadline ] || { kill -INT $pid; fail "no bus object $object"; }
        sleep 0.05
    done
    stat -c %s "$object"
    kill -INT $pid
    wait $pid
}

build_times() {
    local scratch
    scratch=$(mktemp -d)
    cmake -S "$SOURCE" -B "$scratch/main" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure"
    local t0=$SECONDS
    taskset -c 0,1 cmake --build "$scratch/main" --target tool_and_libraries >/dev/null || fail "the main job's build"
    echo "main job's build on two cores: $((SECONDS - t0)) s"
    cmake -S "$SOURCE" -B "$scratch/full" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure"
    t0=$SECONDS
    taskset -c 0,1 cmake --build "$scratch/full" >/dev/null || fail "the full build"
    echo "full build on two cores: $((SECONDS - t0)) s"
    rm -rf "$scratch"
}

# The lines of the README's indented block that follows the line holding TEXT.
readme_block() {
    awk -v text="$1" 'found && /^    / { print substr($0, 5); shown = 1; next }
                      found && shown { exit }
                      index($0, text) { found = 1 }' "$SOURCE/README.md"
}

check() {
    # The sample: a run's first line, frame lines as dump prints them, a cut
    # marked "...", and no more 0C8 frames between its first and last lines
    # than a run of 40 frames holds (the ECU counts them in data byte 2).
    local block run
    block=$(readme_block "What a user sees")
    [ -n "$block" ] || fail "no sample block after 'What a user sees'"
    run=$("$BUILD/tools/dualcan" dump --simulate -n 40 2>&1) || fail "the main job's dump failed: $run"
    [ "$(printf '%s\n' "$block" | head -n 1)" = "$(printf '%s\n' "$run" | head -n 1)" ] ||
        fail "the sample's first line is not the run's: $(printf '%s\n' "$run" | head -n 1)"
    [ "$(printf '%s\n' "$run" | grep -c '^  can[01]  ')" -eq 40 ] || fail "the main job's run has not 40 frames: $run"
    printf '%s\n' "$block" | tail -n +2 | grep -Ev '^  \.\.\.$|^  can[01]  ([0-9A-F]{3}   |[0-9A-F]{8}   )\[[0-8]\](  [0-9A-F]{2}( [0-9A-F]{2})*)?$' &&
        fail "sample lines that dump does not print"
    grep -qx '  ...' <<<"$block" || fail "the sample leaves lines out without '...'"
    local counts first last
    counts=$(printf '%s\n' "$block" | awk '$2 == "0C8" { print $6 }')
    first=$((16#$(head -n 1 <<<"$counts"))) last=$((16#$(tail -n 1 <<<"$counts")))
    [ $(((last - first + 256) % 256)) -lt 40 ] || fail "the sample's 0C8 frames span more than 40 frames"
    # The example: ECU frames and the three sent, the count last, as a run prints it.
    block=$(readme_block "What it prints")
    run=$(example) || fail "the example failed: $run"
    [ "$(printf '%s\n' "$block" | tail -n 1)" = "$(printf '%s\n' "$run" | tail -n 1)" ] ||
        fail "the example's last line: $(printf '%s\n' "$run" | tail -n 1)"
    [ "$(printf '%s\n' "$block" | grep -c '] CA 0[0-2]$')" -eq 3 ] || fail "the example's sample lacks the three frames"
    printf '%s\n' "$block" | grep -Ev '^\.\.\.$|^channel 1  ([0-9A-F]{3}|[0-9A-F]{8})  \[[0-8]\]( [0-9A-F]{2})*$|^3 of 3 frames received$' &&
        fail "example lines that it does not print"
    # The bus object's size.
    local size
    size=$(bus_size) || exit 1
    size=$(sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$size")  # 197,032
    grep -q "($size bytes, mode 0600)" "$SOURCE/README.md" || fail "the README does not give the bus object's size, $size bytes"
    echo "PASS [readme figures]"
}

case "$WHAT" in
    sample) sample ;;
    example) example ;;
    bus-size) bus_size ;;
    build-times) build_times ;;
    check) check ;;
    *) fail "no such figure: $WHAT" ;;
esac
