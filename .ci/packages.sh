#!/usr/bin/env bash
# The Debian packages, on a throwaway machine only (it installs into /usr):
# builds them, checks them with lintian, installs them with dpkg -i, uses what
# they installed from /usr (the tool, the example built with pkg-config
# against the -dev package, python-can with the packaged interface), then
# removes and purges them and checks that no file they listed is left.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PACKAGES=(libdualcan0 libdualcan-dev dualcan python3-can-dualcan qt6-canbus-dualcan)
WORK=$(mktemp -d)
export DUALCAN_SIM_BUS="ci-packages-$$"
trap 'rm -rf "$WORK"; rm -f /dev/shm/dualcan-sim-"$(id -u)"-"$DUALCAN_SIM_BUS"*' EXIT

cmake --preset package && cmake --build --preset package && cpack --preset deb
DEBS=(build/package/packages/*.deb)
[ "${#DEBS[@]}" -eq "${#PACKAGES[@]}" ] || { echo "expected ${#PACKAGES[@]} packages: ${DEBS[*]}"; exit 1; }
lintian --fail-on error "${DEBS[@]}"
# cpack with a package directory of its own (-B) finds the runtime
# package's library in its staging tree there too.
(cd build/package && cpack -G DEB -B "$WORK/elsewhere" >"$WORK/elsewhere.log") || { cat "$WORK/elsewhere.log"; exit 1; }
[ "$(ls "$WORK"/elsewhere/*.deb | wc -l)" -eq "${#PACKAGES[@]}" ]

# What was on the disk before: paths of the packages that existed already
# (directories such as /usr/lib) must still be there after the purge.
for deb in "${DEBS[@]}"; do dpkg-deb -c "$deb"; done | awk '{ sub("^\\.", "", $6); sub("/$", "", $6); print $6 }' |
    sort -u >"$WORK/contents"
while read -r path; do [ -e "$path" ] && echo "$path"; done <"$WORK/contents" >"$WORK/before" || true
$SUDO dpkg -i "${DEBS[@]}"
dpkg -L "${PACKAGES[@]}" | sort -u >"$WORK/listed"
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The tool from /usr/bin, its library and simulator from the packages.
[ "$(command -v dualcan)" = /usr/bin/dualcan ]
dualcan --version
dualcan dump --simulate -n 3   # the simulated ECUs' traffic

# The example against the installed -dev package, found by pkg-config; run
# on the simulated adapter, which LD_PRELOAD puts before the USB host library.
# dualcan.pc names the prefix /usr, whose directories pkg-config leaves out.
[ "$(pkg-config --variable=prefix dualcan)" = /usr ]
[ "$(pkg-config --cflags --libs dualcan | xargs)" = -ldualcan ]
cc examples/send_and_receive.c $(pkg-config --cflags --libs dualcan) -o "$WORK/send_and_receive"
DUALCAN_SIM_ECUS=0 LD_PRELOAD=/usr/lib/$MULTIARCH/dualcan/libch375.so "$WORK/send_and_receive" |
    tee "$WORK/example.out"
grep -qx '3 of 3 frames received' "$WORK/example.out"

# tshark finds the extcap in Wireshark's system folder and captures a frame
# from the simulated adapter through it.
[ -x "/usr/lib/$MULTIARCH/wireshark/extcap/dualcan-extcap" ]
listed=$(DUALCAN_SIMULATE=1 tshark -D 2>/dev/null)
grep -q 'dualcan-sim-can0 ' <<<"$listed" || { echo "tshark -D lists no dualcan-sim-can0: $listed"; exit 1; }
DUALCAN_SIMULATE=1 DUALCAN_SIM_ECUS=0 tshark -i dualcan-sim-can0 -c 1 -a duration:30 -T fields -e can.id -e data.data \
    >"$WORK/extcap.out" 2>"$WORK/extcap.err" &
extcap_capture=$!
while kill -0 "$extcap_capture" 2>/dev/null; do
    DUALCAN_SIM_ECUS=0 dualcan send --simulate can2 123#DEADBEEF
    sleep 0.5
done
wait "$extcap_capture"
grep -qx "$(printf '291\tdeadbeef')" "$WORK/extcap.out" || { cat "$WORK/extcap.out" "$WORK/extcap.err"; exit 1; }
echo "tshark through the packaged extcap: $(cat "$WORK/extcap.out")"

# A Qt application finds the packaged plugin in Qt's own plugin folder, and
# the plugin the packaged simulated adapter (the check program of the
# default build, if there is one).
[ -f "/usr/lib/$MULTIARCH/qt6/plugins/canbus/libqtdualcanbus.so" ]
if [ -x build/default/tests/qt/qt_canbus_check ]; then
    (cd "$WORK" && env -u QT_PLUGIN_PATH DUALCAN_SIMULATE=1 DUALCAN_SIM_ECUS=0 "$OLDPWD/build/default/tests/qt/qt_canbus_check" frames)
    echo "Qt through the packaged plugin: frames each way"
fi

# python-can finds the packaged interface by its entry point. No byte code is
# written: files dpkg does not know would stay behind after the removal.
(cd "$WORK" && PYTHONDONTWRITEBYTECODE=1 DUALCAN_SIM_ECUS=0 /usr/bin/python3 - <<'PY')
import can, can_dualcan
assert can_dualcan.__file__.startswith("/usr/lib/python3/dist-packages/"), can_dualcan.__file__
with can.Bus(interface="dualcan", channel="can0", bitrate=500000, simulate=True) as tx, \
     can.Bus(interface="dualcan", channel="can2", bitrate=500000, simulate=True) as rx:
    tx.send(can.Message(arbitration_id=0x123, data=[0x11, 0x22, 0x33], is_extended_id=False))
    got = rx.recv(timeout=5.0)
    assert got is not None and got.arbitration_id == 0x123 and bytes(got.data) == b"\x11\x22\x33", got
    print("python-can through the packaged interface:", got)
PY

# Removal, then purge: every path the packages listed that was not on the
# disk before is gone again.
$SUDO dpkg -r "${PACKAGES[@]}"
$SUDO dpkg --purge "${PACKAGES[@]}"
left=0
while read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    grep -qxF "$path" "$WORK/before" && continue
    echo "left behind: $path $(ls -A "$path" 2>/dev/null | tr '\n' ' ')"
    left=1
done <"$WORK/listed"
[ "$left" -eq 0 ]
if dpkg -l "${PACKAGES[@]}" 2>/dev/null | grep -q '^[ir]'; then
    echo "still known to dpkg:"; dpkg -l "${PACKAGES[@]}"; exit 1
fi
echo "packages: built, clean under lintian, installed, used, removed without a trace"
