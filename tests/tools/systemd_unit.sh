#!/usr/bin/env bash
# The bridge's systemd unit as installed: its ExecStart names the program
# under the prefix given at install time, the example instance comes with
# it, and systemd accepts the unit and rates its sandbox at an exposure of
# 3.0 or less.
#
#   systemd_unit.sh BUILD_DIR WORK_DIR
set -u
BUILD=${1:?usage: systemd_unit.sh BUILD_DIR WORK_DIR}
WORK=${2:?usage: systemd_unit.sh BUILD_DIR WORK_DIR}/systemd_unit.$$
fail() { echo "FAIL [systemd_unit]: $*" >&2; exit 1; }
rm -rf "$WORK" && mkdir -p "$WORK" || exit 1

unit=lib/systemd/system/dualcan-bridge@.service
cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1 || fail "install: $(tail -n 5 "$WORK/install.log")"
grep -qx "ExecStart=$WORK/prefix/bin/dualcan bridge --reconnect \$BRIDGE_PAIRS \$BRIDGE_OPTIONS" "$WORK/prefix/$unit" ||
    fail "ExecStart under --prefix $WORK/prefix: $(grep ExecStart= "$WORK/prefix/$unit")"
grep -q '^BRIDGE_PAIRS="can0=vcan0' "$WORK/prefix/etc/dualcan/bridge-example.conf" || fail "no example configuration under the prefix"
# A package's staging: prefix /usr, the example instance in /etc.
DESTDIR="$WORK/stage" cmake --install "$BUILD" --prefix /usr >"$WORK/stage.log" 2>&1 || fail "staged install: $(tail -n 5 "$WORK/stage.log")"
grep -q '^ExecStart=/usr/bin/dualcan bridge ' "$WORK/stage/usr/$unit" || fail "ExecStart under /usr: $(grep ExecStart= "$WORK/stage/usr/$unit")"
[ -f "$WORK/stage/etc/dualcan/bridge-example.conf" ] || fail "no /etc/dualcan/bridge-example.conf in the staged install"
serve_unit=lib/systemd/system/dualcan-serve@.service
grep -qx "ExecStart=$WORK/prefix/bin/dualcan serve \$SERVE_CHANNELS \$SERVE_OPTIONS" "$WORK/prefix/$serve_unit" ||
    fail "serve's ExecStart under --prefix $WORK/prefix: $(grep ExecStart= "$WORK/prefix/$serve_unit")"
[ -f "$WORK/stage/etc/dualcan/serve-example.conf" ] || fail "no /etc/dualcan/serve-example.conf in the staged install"

if ! command -v systemd-analyze >/dev/null; then
    [ -n "${CI:-}" ] && fail "systemd-analyze (Debian systemd) is not installed"
    echo "systemd-analyze not installed: unit not verified"
    rm -rf "$WORK"
    exit 77
fi
for name in bridge serve; do
    instance="$WORK/dualcan-$name@example.service"
    cp "$WORK/prefix/lib/systemd/system/dualcan-$name@.service" "$instance"
    systemd-analyze verify "$instance" >"$WORK/verify.log" 2>&1 || fail "$name: systemd-analyze verify: $(cat "$WORK/verify.log")"
    systemd-analyze security --offline=yes --threshold=30 "$instance" >"$WORK/security.log" 2>&1 ||
        fail "$name: exposure above 3.0: $(grep -i 'exposure' "$WORK/security.log")"
    grep -i 'overall exposure' "$WORK/security.log"
done
rm -rf "$WORK"
echo "PASS [systemd_unit]"
