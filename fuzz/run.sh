#!/bin/sh
# Builds the fuzz preset and runs the uplink target for <seconds> (default
# 60), from seeds the record codec writes. Exits non-zero on any crash,
# sanitizer report or failed check; the input that caused it is left in
# build/fuzz/artifacts/.
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target uplink_fuzz uplink_fuzz_seeds
seeds=build/fuzz/seeds/uplink
work=build/fuzz/corpus/uplink  # grows during the run; the seeds stay as they are
mkdir -p "$seeds" "$work" build/fuzz/artifacts
build/fuzz/fuzz/uplink_fuzz_seeds "$seeds"
exec build/fuzz/fuzz/uplink_fuzz -max_total_time="$seconds" -max_len=40000 -timeout=10 \
    -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 "$work" "$seeds"
