#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0 OR MIT
"""Writes the driver as it would be posted to linux-can (make mainline).

    mainline.py DEST MODULE SOURCE... [--ksrc TREE_OR_TARBALL]

DEST/drivers/net/can/usb/dualcan_usb/ gets the module's sources (as Kbuild
lists them) with the shared protocol headers they include copied in beside
them, and its Makefile; DEST/Kconfig and DEST/Makefile hold the entry and the
line for drivers/net/can/usb/; DEST/MAINTAINERS the section; DEST/commit-message
the draft. With the kernel's sources (a tree or Debian's linux-source tarball)
DEST/0001-can-dualcan_usb-add-driver.patch is all of it as one patch, ready for
scripts/checkpatch.pl and git am.

The copies are in the kernel's style, mechanically: includes of
"protocol/x.h" become "x.h"; MODULE_VERSION (an out-of-tree module's, which
mainline does without) goes; of the shared files' #ifdef __KERNEL__ and
__cplusplus branches only the kernel's stay; the C99 fixed-width types become
the kernel's; clang-format lays them out with the kernel's .clang-format (when
clang-format and the kernel's sources are there); block comments take the
networking form and a .c file's SPDX line the // form.
"""
import os
import re
import subprocess
import sys
import shutil
import tarfile
import tempfile
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
SUBDIR = "drivers/net/can/usb/dualcan_usb"
SYMBOL = "CAN_DUALCAN_USB"
COLUMNS = 80
AUTHOR = "dualcan maintainers <maintainers@users.noreply.c-seed-6fd89161.example>"

KCONFIG = """\
config CAN_DUALCAN_USB
	tristate "dualcan two-channel USB-to-CAN adapters"
	depends on USB && CAN_DEV
	help
	  This driver supports the dualcan USB-to-CAN adapters, which have
	  two classic CAN channels behind one USB full-speed interface. Each
	  adapter gives two CAN network devices (dev_port 0 and 1), with
	  bit timing set through the CAN netlink interface, hardware receive
	  time stamps, bus state and error counters.

	  To compile this driver as a module, choose M here: the module
	  will be called dualcan_usb.
"""

MAINTAINERS = """\
DUALCAN USB-TO-CAN ADAPTER DRIVER
M:	{author}
L:	linux-can@vger.kernel.org
S:	Maintained
F:	{subdir}/
""".format(author=AUTHOR, subdir=SUBDIR)

COMMIT = """\
can: dualcan_usb: add driver for dualcan two-channel USB-to-CAN adapters

Add a SocketCAN driver for the dualcan USB-to-CAN adapters. An adapter
has two classic CAN channels behind one full-speed USB interface: bulk
OUT takes packets of a header byte and up to four 13-byte frames (a
command is a one-frame packet with the header's top bit set), bulk IN
carries 16-byte records, CAN frames of either channel and device
messages (identity, state, status with error counters, time base).
Each adapter registers two CAN network devices, dev_port 0 and 1.

Bit timing comes from the CAN netlink interface: the rates of the
adapter's timing table go as the table's row, any other timing as its
BTR0/BTR1 pair at the adapter's 8 MHz CAN clock; CAN FD is refused.
Received frames carry the adapter's 32-bit microsecond time stamps,
extended to 64 bits, as hardware time stamps through rx-offload. Status
reports become CAN state changes and error frames with the error
counters in data bytes 6 and 7; a channel leaves bus-off by a restart
(ip link ... restart, or restart-ms).

The adapter reports no transmit completion: it takes a packet over USB
and sends its frames when the bus lets it. The driver therefore echoes
a frame (can_get_echo_skb()) and counts it in tx_packets when the USB
write that carried it completes, that is when the adapter has taken the
frame, not when a receiver acknowledged it on the bus. A frame no node
acknowledges is echoed all the same; the error counters, the error
frames and the state tell the user about it.

The adapters enumerate with the vendor and product IDs of the generic
USB interface chip they are built on, which other devices built on that
chip may share. Matching those IDs claims no other device: probe sends
the adapter's identification request and refuses (-ENODEV) a device
that does not answer with the adapter's identity records within about
half a second.

Signed-off-by: {author}
""".format(author=AUTHOR)


def fail(msg):
    sys.exit("mainline: " + msg)


def find(name):
    """A Kbuild path (relative to kernel/, or protocol/... of the top)."""
    for base in (HERE, TOP):
        p = os.path.join(base, name)
        if os.path.isfile(p):
            return p
    fail("%s: not found beside kernel/ or at the top" % name)


def header(name):
    for base in (os.path.join(TOP, "protocol"), HERE):
        p = os.path.join(base, os.path.basename(name))
        if os.path.isfile(p):
            return p
    return None


def reflow(lines):
    """Moves trailing comments that overflow onto their own lines, wraps
    long one-line comments; code itself is left alone."""
    out = []
    for line in lines:
        width = len(line.expandtabs(8))
        alone = re.match(r"^(\s*)/\*\s*(.*?)\s*\*/\s*$", line)
        m = alone or re.match(r"^(\s*)(\S.*?)\s*/\*\s*(.*?)\s*\*/\s*$", line)
        if width <= COLUMNS or not m or "/*" in m.groups()[-1]:
            out.append(line)
            continue
        indent, code, text = (alone.group(1), "", alone.group(2)) if alone else m.groups()
        room = COLUMNS - len(indent.expandtabs(8)) - 3
        if len(text) + 6 <= COLUMNS - len(indent.expandtabs(8)):
            out.append("%s/* %s */" % (indent, text))
        else:
            out.append(indent + "/*")
            out += ["%s * %s" % (indent, t) for t in textwrap.wrap(text, room)]
            out.append(indent + " */")
        if code:
            out.append(indent + code)
    return out


def kernel_branches(lines):
    """Keeps what the kernel compiles of #ifdef __KERNEL__ / __cplusplus."""
    out = []
    stack = []  # per open #if: None (not ours), or whether its current branch is kept
    for line in lines:
        d = re.match(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b\s*(.*)$", line)
        kept = all(k is not False for k in stack)
        if d:
            word, cond = d.group(1), d.group(2).strip()
            ours = re.fullmatch(r"(defined\s*\(?\s*)?(__KERNEL__|__cplusplus)\s*\)?", cond)
            if word in ("if", "ifdef", "ifndef"):
                if word != "if" or ours:
                    if ours:
                        name = ours.group(2)
                        keep = (name == "__KERNEL__") != (word == "ifndef")
                        stack.append(keep)
                        continue
                stack.append(None)
            elif word == "else" and stack and stack[-1] is not None:
                stack[-1] = not stack[-1]
                continue
            elif word == "endif" and stack:
                if stack.pop() is not None:
                    continue
        if kept:
            out.append(line)
    return out


def clang_format(text, style):
    """The kernel's layout; unchanged without clang-format or its style."""
    tool = next((t for t in ("clang-format", "clang-format-14") if shutil.which(t)), None)
    if tool is None or style is None:
        return text
    style = style + "\nPenaltyBreakBeforeFirstCallParameter: 10000\nSeparateDefinitionBlocks: Always\n"
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, ".clang-format"), "w") as f:
            f.write(re.sub(r"^(---|\.\.\.)$", "", style, flags=re.M))
        r = subprocess.run([tool, "--style=file", "--assume-filename=" + os.path.join(d, "x.c")], input=text,
                           capture_output=True, text=True)
    if r.returncode != 0:
        fail("clang-format: " + r.stderr)
    return r.stdout


def networking_comments(lines):
    """Block comments as drivers/net has them: text from the first line on,
    each * under the opening one, the closing */ on a line of its own."""
    out = []
    block = False
    indent = ""
    for line in lines:
        text = line.strip()
        if not block:
            block = text.startswith("/*") and "*/" not in text
            indent = line[:len(line) - len(line.lstrip())]
            out.append(line)
            continue
        if out[-1].strip() == "/*" and text.startswith("* "):
            out[-1] = indent + "/* " + text[2:]
            line = None
        elif text.endswith("*/") and text != "*/":
            out.append(indent + " " + text[:-2].rstrip())
            line = indent + " */"
        else:
            line = indent + " " + text if text.startswith("*") else line
        if text.endswith("*/"):
            block = False
        if line is not None:
            out.append(line)
    return out


def transform(text, name, style):
    text = re.sub(r'#include "protocol/([^"]+)"', r'#include "\1"', text)
    text = re.sub(r"^MODULE_VERSION\(.*\);\n", "", text, flags=re.M)
    text = re.sub(r"\b(u?)int(8|16|32|64)_t\b", lambda m: ("u" if m.group(1) else "s") + m.group(2), text)
    lines = kernel_branches(text.split("\n"))
    text = clang_format("\n".join(reflow(lines)), style)
    lines = blank_after_definitions(networking_comments(rewrap_comments(text.split("\n"))))
    if name.endswith(".c"):
        lines[0] = re.sub(r"^/\* (SPDX-License-Identifier: .*\S) \*/$", r"// \1", lines[0])
    return "\n".join(lines)


def macro_defs(text):
    """#define NAME(PARAMS) BODY (continuations joined): name -> (params, body, whole text)."""
    defs = {}
    for m in re.finditer(r"^#define (\w+)\(([^)]*)\)[ \t]*((?:[^\n]*\\\n)*[^\n]*)\n", text, flags=re.M):
        body = re.sub(r"\s*\\\n\s*", " ", m.group(3)).strip()
        defs[m.group(1)] = ([p.strip() for p in m.group(2).split(",")], body, m.group(0))
    return defs


def expand_x_macros(texts):
    """Tables written as X-macros (NAME(ROW) expanding to ROW(...) ROW(...)),
    which checkpatch refuses, become what their uses expand to; the tables'
    and the local macros' definitions go."""
    tables = {}
    for text in texts.values():
        for name, (params, body, whole) in macro_defs(text).items():
            if len(params) == 1 and re.fullmatch(r"(\s*%s\([^()]*\))+\s*" % re.escape(params[0]), body):
                tables[name] = ([a for a in re.findall(r"%s\(([^()]*)\)" % re.escape(params[0]), body)], whole)
    if not tables:
        return texts
    out = {}
    for fname, text in texts.items():
        local = macro_defs(text)
        for name, (rows, whole) in tables.items():
            for m in list(re.finditer(r"\b%s\((\w+)\)" % name, text)):
                if m.group(1) not in local:
                    continue
                params, body, mwhole = local[m.group(1)]
                parts = []
                for row in rows:
                    args = [a.strip() for a in row.split(",")]
                    e = body
                    for p_, a in zip(params, args):
                        e = re.sub(r"\b%s\b" % re.escape(p_), a, e)
                    parts.append(e)
                text = text.replace(m.group(0), "\n".join(parts), 1)
                text = text.replace(mwhole, "")
                text = re.sub(r"^#undef %s\n" % m.group(1), "", text, flags=re.M)
        out[fname] = text
    for fname, text in out.items():
        for name, (rows, whole) in tables.items():
            if whole in text and not any(re.search(r"\b%s\(" % name, t.replace(whole, "")) for t in out.values()):
                text = re.sub(r"(^/\*[^\n]*\*/\n)?" + re.escape(whole), "", text, flags=re.M)
        out[fname] = text
    return out


def rewrap_comments(lines):
    """Block comments with a line beyond 80 columns, rewrapped paragraph by paragraph."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^(\s*)/\* ?(.*)$", line)
        if not m or "*/" in line:
            out.append(line)
            i += 1
            continue
        j = i + 1
        while j < len(lines) and "*/" not in lines[j]:
            j += 1
        block = lines[i:j + 1]
        if j >= len(lines) or all(len(b.expandtabs(8)) <= COLUMNS for b in block):
            out += block
            i = j + 1
            continue
        indent = m.group(1)
        texts = [m.group(2)] + [re.sub(r"^\s*\*( |$)", "", b) for b in lines[i + 1:j]]
        last = re.sub(r"^\s*\*?\s?", "", lines[j].split("*/")[0]).rstrip()
        if last:
            texts.append(last)
        paragraphs, cur = [], []
        for t in texts:
            if t.strip():
                cur.append(t.strip())
            elif cur:
                paragraphs.append(cur)
                cur = []
        if cur:
            paragraphs.append(cur)
        room = COLUMNS - len(indent.expandtabs(8)) - 3
        new = []
        for k, para in enumerate(paragraphs):
            if k:
                new.append(indent + " *")
            for t in textwrap.wrap(" ".join(para), room, break_on_hyphens=False):
                new.append(indent + (" * " if new else "/* ") + t)
        out += new + [indent + " */"]
        i = j + 1
    return out


def blank_after_definitions(lines):
    """A blank line after a top-level }; as checkpatch asks."""
    out = []
    for k, line in enumerate(lines):
        out.append(line)
        if line == "};" and k + 1 < len(lines) and lines[k + 1].strip():
            out.append("")
    return out


def copy_tree(dest, module, sources, style):
    out = os.path.join(dest, SUBDIR)
    os.makedirs(out, exist_ok=True)
    todo = [find(s) for s in sources]
    done = {}
    while todo:
        path = todo.pop(0)
        name = os.path.basename(path)
        if name in done:
            continue
        with open(path) as f:
            text = f.read()
        done[name] = text
        for inc in re.findall(r'^#include "([^"]+)"', text, flags=re.M):
            h = header(inc)
            if h is None:
                fail("%s includes %s, found nowhere" % (name, inc))
            todo.append(h)
    for name, text in expand_x_macros(done).items():
        with open(os.path.join(out, name), "w") as f:
            f.write(transform(text, name, style))
    objects = [os.path.basename(s)[:-2] + ".o" for s in sources]
    with open(os.path.join(out, "Makefile"), "w") as f:
        f.write("# SPDX-License-Identifier: GPL-2.0\n")
        f.write("obj-$(CONFIG_%s) += %s.o\n" % (SYMBOL, module))
        if objects != [module + ".o"]:
            f.write("%s-y := %s\n" % (module, " ".join(objects)))
    return sorted(["%s/%s" % (SUBDIR, n) for n in list(done) + ["Makefile"]])


def kernel_file(ksrc, name):
    """A file of the kernel's sources: a tree, or Debian's tarball."""
    if os.path.isdir(ksrc):
        with open(os.path.join(ksrc, name)) as f:
            return f.read()
    with tarfile.open(ksrc) as t:
        for member in t:
            if member.name.split("/", 1)[-1] == name:
                return t.extractfile(member).read().decode()
    fail("%s: not in %s" % (name, ksrc))


def insert_sorted(text, start, key, block, is_entry, gap):
    """Puts block (and a blank line when gap) before the first entry (lines
    where is_entry) from start on whose key sorts after key."""
    lines = text.split("\n")
    at = None
    for i in range(start, len(lines)):
        k = is_entry(lines[i])
        if k is not None and k > key:
            at = i
            break
    if at is None:
        fail("no place for %s" % key)
    return "\n".join(lines[:at] + block.rstrip("\n").split("\n") + ([""] if gap else []) + lines[at:])


def kconfig_entry(line):
    m = re.match(r"^config (CAN_\w+)", line)
    return m.group(1) if m else None


def makefile_entry(line):
    m = re.match(r"^obj-\$\(CONFIG_(CAN_\w+)\)", line)
    return m.group(1) if m else None


def maint_title(line):
    return line if re.match(r"^[A-Z0-9][A-Z0-9 ()/,._-]+$", line) else None


def diffstat(diffs):
    """git's summary of a patch: a line per file, then the totals."""
    rows, files, plus, minus = [], 0, 0, 0
    for d in diffs:
        name = re.match(r"diff --git a/\S+ b/(\S+)", d).group(1)
        lines = d.split("\n")
        p = sum(1 for x in lines if x.startswith("+") and not x.startswith("+++"))
        m = sum(1 for x in lines if x.startswith("-") and not x.startswith("---"))
        rows.append((name, p, m))
        files, plus, minus = files + 1, plus + p, minus + m
    width = max(len(r[0]) for r in rows)
    out = "".join(" %-*s | %4d %s\n" % (width, n, p + m, ("+" * min(p, 40)) + ("-" * min(m, 40))) for n, p, m in rows)
    return out + " %d files changed, %d insertions(+), %d deletions(-)\n" % (files, plus, minus)


def patch(dest, new_files, ksrc):
    """One patch: the new files, then the Kconfig, Makefile and MAINTAINERS hunks."""
    work = os.path.join(dest, ".patch")
    subprocess.run(["rm", "-rf", work], check=True)
    a, b = os.path.join(work, "a"), os.path.join(work, "b")
    olds = {}
    for name in ("drivers/net/can/usb/Kconfig", "drivers/net/can/usb/Makefile", "MAINTAINERS"):
        olds[name] = kernel_file(ksrc, name)
    news = {
        "drivers/net/can/usb/Kconfig": insert_sorted(olds["drivers/net/can/usb/Kconfig"], 0, SYMBOL,
                                                     KCONFIG, kconfig_entry, True),
        "drivers/net/can/usb/Makefile": insert_sorted(olds["drivers/net/can/usb/Makefile"], 0, SYMBOL,
                                                      "obj-$(CONFIG_%s) += dualcan_usb/\n" % SYMBOL, makefile_entry, False),
    }
    m = olds["MAINTAINERS"]
    first = m.split("\n").index("3C59X NETWORK DRIVER")  # the first section, after the preface
    news["MAINTAINERS"] = insert_sorted(m, first, MAINTAINERS.split("\n")[0], MAINTAINERS, maint_title, True)
    body = []
    for name in sorted(new_files + list(olds)):  # as git orders them: MAINTAINERS first
        for root, text in ((a, olds.get(name)), (b, news.get(name))):
            if text is None and root == b:
                with open(os.path.join(dest, name)) as f:
                    text = f.read()
            if text is not None:
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
        d = subprocess.run(["diff", "-u", "--label", "a/" + name if name in olds else "/dev/null",
                            "--label", "b/" + name,
                            os.path.join(a, name) if name in olds else "/dev/null", os.path.join(b, name)],
                           capture_output=True, text=True)
        if d.returncode > 1:
            fail(d.stderr)
        head = "diff --git a/%s b/%s\n" % (name, name)
        if name not in olds:
            head += "new file mode 100644\n"
        body.append(head + d.stdout)
    subprocess.run(["rm", "-rf", work], check=True)
    subject, rest = COMMIT.split("\n", 1)
    text = "From: %s\nSubject: [PATCH] %s\n%s---\n%s\n%s" % (AUTHOR, subject, rest, diffstat(body), "".join(body))
    with open(os.path.join(dest, "0001-can-dualcan_usb-add-driver.patch"), "w") as f:
        f.write(text + "-- \n2.39.5\n")


def main():
    args = sys.argv[1:]
    ksrc = None
    if "--ksrc" in args:
        i = args.index("--ksrc")
        ksrc = args[i + 1]
        del args[i:i + 2]
    if len(args) < 3:
        fail("usage: mainline.py DEST MODULE SOURCE... [--ksrc TREE_OR_TARBALL]")
    dest, module, sources = args[0], args[1], args[2:]
    style = kernel_file(ksrc, ".clang-format") if ksrc else None
    files = copy_tree(dest, module, sources, style)
    with open(os.path.join(dest, "Kconfig"), "w") as f:
        f.write(KCONFIG)
    with open(os.path.join(dest, "Makefile"), "w") as f:
        f.write("obj-$(CONFIG_%s) += dualcan_usb/\n" % SYMBOL)
    with open(os.path.join(dest, "MAINTAINERS"), "w") as f:
        f.write(MAINTAINERS)
    with open(os.path.join(dest, "commit-message"), "w") as f:
        f.write(COMMIT)
    print("mainline: %s/ (%s), Kconfig, Makefile, MAINTAINERS, commit-message" % (os.path.join(dest, SUBDIR),
                                                                              ", ".join(os.path.basename(n) for n in files)))
    if ksrc:
        patch(dest, files, ksrc)
        print("mainline: %s/0001-can-dualcan_usb-add-driver.patch" % dest)


if __name__ == "__main__":
    main()
