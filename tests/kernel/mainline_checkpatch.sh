#!/usr/bin/env bash
# The driver's mainline form (make -C kernel mainline) against the kernel's
# own checks: scripts/checkpatch.pl --strict at 80 columns finds no error,
# warning or check in the patch; the patch applies to the kernel's sources;
# the copied files build as a module against installed headers. The copies
# are laid out by clang-format with the kernel's .clang-format.
#
#   mainline_checkpatch.sh SOURCE_DIR WORK_DIR
#
# The kernel's sources come from Debian's linux-source-6.1 (KSRC names
# another tarball or tree); without them the test skips (77), or fails
# when CI is set.
set -u
SRC=${1:?usage: mainline_checkpatch.sh SOURCE_DIR WORK_DIR}
WORK=${2:?usage: mainline_checkpatch.sh SOURCE_DIR WORK_DIR}/mainline
KSRC=${KSRC:-/usr/src/linux-source-6.1.tar.xz}
fail() { echo "FAIL [mainline]: $*" >&2; exit 1; }
command -v clang-format >/dev/null || command -v clang-format-14 >/dev/null ||
  { [ -n "${CI:-}" ] && fail "clang-format missing (apt-get install clang-format-14)"
    echo "SKIP [mainline]: clang-format missing (apt-get install clang-format-14)"; exit 77; }
if [ ! -e "$KSRC" ]; then
  [ -n "${CI:-}" ] && fail "$KSRC missing (apt-get install linux-source-6.1)"
  echo "SKIP [mainline]: $KSRC missing (apt-get install linux-source-6.1)"; exit 77
fi

# The few files of the kernel's sources the check needs, extracted once.
TREE=$WORK/linux
FILES=".clang-format scripts/checkpatch.pl scripts/spelling.txt scripts/const_structs.checkpatch
       drivers/net/can/usb/Kconfig drivers/net/can/usb/Makefile MAINTAINERS"
if [ -d "$KSRC" ]; then
  TREE=$KSRC
elif [ "$(cat "$TREE/.from" 2>/dev/null)" != "$(stat -c '%n %s %Y' "$KSRC") $FILES" ]; then
  rm -rf "$TREE" && mkdir -p "$TREE"
  top=$(tar -tJf "$KSRC" | head -n1 | cut -d/ -f1)
  # shellcheck disable=SC2046
  tar -xJf "$KSRC" -C "$TREE" --strip-components=1 $(for f in $FILES; do echo "$top/$f"; done) ||
    fail "cannot extract $FILES from $KSRC"
  echo "$(stat -c '%n %s %Y' "$KSRC") $FILES" >"$TREE/.from"
fi

OUT=$WORK/out
rm -rf "$OUT"
make -s -C "$SRC/kernel" mainline DEST="$OUT" KSRC="$TREE" || fail "make mainline failed"
PATCH=$OUT/0001-can-dualcan_usb-add-driver.patch
[ -s "$PATCH" ] || fail "no patch written"
for f in Kconfig Makefile MAINTAINERS commit-message drivers/net/can/usb/dualcan_usb/Makefile; do
  [ -s "$OUT/$f" ] || fail "$f not written"
done
grep -q 'depends on USB && CAN_DEV' "$OUT/Kconfig" || fail "the Kconfig entry does not depend on USB and CAN_DEV"
grep -q "^MODULE_AUTHOR(" "$OUT"/drivers/net/can/usb/dualcan_usb/*.c || fail "no MODULE_AUTHOR"
grep -q "Copyright" "$OUT"/drivers/net/can/usb/dualcan_usb/*.c || fail "no copyright line"
! grep -q 'MODULE_VERSION\|#include "protocol/' "$OUT"/drivers/net/can/usb/dualcan_usb/* ||
  fail "the copies keep MODULE_VERSION or protocol/ includes"

report=$(cd "$TREE" && perl scripts/checkpatch.pl --strict --no-tree --max-line-length=80 "$PATCH" 2>&1)
total=$(echo "$report" | grep '^total:')
echo "checkpatch --strict at 80 columns: $total"
case $total in
  "total: 0 errors, 0 warnings, 0 checks,"*) ;;
  *) echo "$report" | grep -A3 -E '^(ERROR|WARNING|CHECK):' | head -60; fail "checkpatch: $total" ;;
esac

# It applies where it belongs.
APPLY=$WORK/apply
rm -rf "$APPLY" && mkdir -p "$APPLY/drivers/net/can/usb"
cp "$TREE/MAINTAINERS" "$APPLY/" && cp "$TREE"/drivers/net/can/usb/{Kconfig,Makefile} "$APPLY/drivers/net/can/usb/"
(cd "$APPLY" && patch -s -p1 --dry-run <"$PATCH") || fail "the patch does not apply to the kernel's files"

# The copies build as they stand, against the headers of a kernel that is here.
KVER=${KVER:-$(ls /usr/src | sed -n 's/^linux-headers-\(.*-amd64\)$/\1/p' | head -n1)}
if [ -n "$KVER" ] && [ -e "/usr/src/linux-headers-$KVER/Makefile" ]; then
  make -s -C "/usr/src/linux-headers-$KVER" M="$OUT/drivers/net/can/usb/dualcan_usb" CONFIG_CAN_DUALCAN_USB=m modules \
    2>&1 | grep -v 'Skipping BTF' | grep . && fail "the mainline copies build with messages (above)"
  [ -e "$OUT/drivers/net/can/usb/dualcan_usb/dualcan_usb.ko" ] || fail "the mainline copies do not build"
  echo "built against linux-headers-$KVER"
fi
echo "PASS [mainline]"
