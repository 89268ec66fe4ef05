#!/usr/bin/env bash
# The Windows part of CI: cross-builds the 32-bit dualcan.dll, its tests, the
# simulated adapter (CH375DLL.DLL) and the dualcan tool with mingw-w64 (preset
# mingw) and runs the tests with ctest under Wine, in a fresh prefix under the
# build tree. Installs nothing: .ci/run does.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n--- %s (%ds)\n' "$1" "$SECONDS"; }

export WINEPREFIX="$PWD/build/mingw/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine set-up in the prefix

step "configure and build (mingw)"
cmake --preset mingw
cmake --build --preset mingw

step "fresh Wine prefix"
if [ -n "$(ls -A "$WINEPREFIX" 2>/dev/null)" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
wineboot -i >/dev/null 2>&1
wineserver -w
# One server and one set of system processes for all test processes, started
# without pipes attached and ended when this script ends.
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine build/mingw/tests/windows/bin/hold_prefix.exe >/dev/null 2>&1 </dev/null &
sleep 2
step "prefix ready"

step "tests under Wine"
ctest --preset mingw

step "Windows part done"
