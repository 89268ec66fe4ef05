#!/usr/bin/env bash
# The Windows part of CI: cross-builds dualcan.dll for 32-bit Windows (preset
# mingw, cmake/toolchain-mingw-i686.cmake) and for x64 (preset mingw64,
# cmake/toolchain-mingw-x86_64.cmake) with mingw-w64, each with its tests, its
# simulated adapter (CH375DLL.DLL, CH375DLL64.DLL) and the dualcan tool, and
# runs both suites with ctest in one fresh 64-bit (wine64) Wine prefix under
# the build tree, which runs programs of either bitness (one prefix starts
# faster than two). The suites run one after the other: side by side on two
# cores, the timing-bound cases of the first missed their bounds. Then the two
# tools share a simulated bus, each Wireshark extcap captures into a named
# pipe, and the two ZIPs are packed and checked. Installs nothing: .ci/run does.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n--- %s (%ds)\n' "$1" "$SECONDS"; }

export WINEPREFIX="$PWD/build/wineprefix"  # the test presets' prefix too
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser engine set-up in the prefix

for preset in mingw mingw64; do
  step "configure and build ($preset)"
  cmake --preset $preset
  cmake --build --preset $preset
done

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
wine build/mingw64/tests/windows/bin/hold_prefix.exe >/dev/null 2>&1 </dev/null &
sleep 2
step "prefix ready"

step "tests under Wine (32-bit)"
ctest --preset mingw

step "tests under Wine (x64)"
ctest --preset mingw64

step "the 32-bit tool and the x64 tool on one simulated bus"
WINE=wine DUALCAN=$PWD/build/mingw/tools/dualcan.exe DUALCAN_SENDER=$PWD/build/mingw64/tools/dualcan.exe \
    bash tests/windows/tool_round_trip.sh

step "the Wireshark extcap writing to a named pipe (32-bit and x64)"
WINE=wine EXTCAP=$PWD/build/mingw/tools/dualcan-extcap.exe READER=$PWD/build/mingw/tests/windows/bin/extcap_pipe_reader.exe \
    DUALCAN_SENDER=$PWD/build/mingw64/tools/dualcan.exe bash tests/windows/extcap_pipe.sh
WINE=wine EXTCAP=$PWD/build/mingw64/tools/dualcan-extcap.exe READER=$PWD/build/mingw64/tests/windows/bin/extcap_pipe_reader.exe \
    DUALCAN_SENDER=$PWD/build/mingw/tools/dualcan.exe bash tests/windows/extcap_pipe.sh

step "ZIPs"
cpack --preset zip >/dev/null
cpack --preset zip64 >/dev/null
WINE=wine bash tests/windows/check_package_zips.sh build/mingw/packages/dualcan-*-windows-x86.zip \
    build/mingw64/packages/dualcan-*-windows-x64.zip

step "Windows part done"
