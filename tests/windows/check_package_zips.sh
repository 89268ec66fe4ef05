#!/usr/bin/env bash
# The two Windows ZIPs as a user gets them: unpacked into one folder, each
# architecture's folder holds exactly its files, and its dualcan.exe runs
# with the DLL and the simulated adapter beside it (under Wine).
#
#   WINE=wine bash check_package_zips.sh dualcan-V-windows-x86.zip dualcan-V-windows-x64.zip
set -u
WINE=${WINE:?WINE must name the wine program}
[ $# -eq 2 ] || { echo "usage: $0 X86_ZIP X64_ZIP" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/dualcan-zips.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for zip in "$@"; do
  archive=$(realpath "$zip") || fail "no $zip"
  (cd "$WORK" && cmake -E tar xf "$archive") || fail "cannot unpack $zip"
done
top=$(ls "$WORK")
[ -n "$top" ] && [ "$(echo "$top" | wc -l)" -eq 1 ] || fail "the ZIPs unpack into '$top', expected one folder"

export DUALCAN_SIM_BUS="zip-check-$$" DUALCAN_SIM_ECUS=0
for arch in x86 x64; do
  host=CH375DLL.DLL
  [ $arch = x64 ] && host=CH375DLL64.DLL
  expected="README.txt dualcan-extcap.exe dualcan.def dualcan.dll dualcan.exe dualcan.h libdualcan.dll.a sim/$host"
  found=$(cd "$WORK/$top/$arch" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  [ "$found" = "$expected " ] || fail "$top/$arch holds '$found', expected '$expected'"
  grep -q "for Windows, $arch" "$WORK/$top/$arch/README.txt" || fail "$arch/README.txt is not the $arch one"
  said=$(cd "$WORK/$top/$arch" && timeout 60 "$WINE" ./dualcan.exe info --simulate </dev/null 2>&1)
  echo "$said" | grep -q "type       DCSIM" || fail "$arch/dualcan.exe info --simulate said: $said"
  said=$(cd "$WORK/$top/$arch" && DUALCAN_SIMULATE=1 timeout 60 "$WINE" ./dualcan-extcap.exe --extcap-interfaces </dev/null 2>&1)
  echo "$said" | grep -q "^interface {value=dualcan-sim-can3}" || fail "$arch/dualcan-extcap.exe listed: $said"
done
echo "both ZIPs hold their files and their tools run ($top)"
