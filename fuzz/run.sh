#!/bin/sh
# Builds the fuzz preset and runs the uplink target for <seconds> (default
# 60). Exits non-zero on any crash, sanitizer report or failed check; the
# input that caused it is left in build/fuzz/artifacts/.
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target uplink_fuzz
work=build/fuzz/corpus/uplink  # grows during the run; the seeds stay as they are
mkdir -p "$work" build/fuzz/artifacts
exec build/fuzz/fuzz/uplink_fuzz -max_total_time="$seconds" -max_len=40000 -timeout=10 \
    -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 "$work" fuzz/corpus/uplink
