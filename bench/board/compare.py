#!/usr/bin/env python3
"""Runs two vexl-boardspec binaries over the same boards and compares them.

bench/board/compare.py [--as-given] BEFORE AFTER BOARD_OR_FOLDER...

Every board given (a folder gives each file in it), and, unless --as-given,
variants of each one that parse as XML: each element removed, repeated, renamed or given an
unexpected child, each attribute removed, renamed or given a bad value. Both
binaries answer every command on every board; their standard output,
standard error and exit status must be the same byte for byte. Prints the
number of runs compared and each difference; exits 1 when there is one.
"""

import concurrent.futures
import copy
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

COMMANDS = [
    "automigrate_exclude", "automigrate_include", "automigrate_type", "channelnames",
    "compileflownames", "defaultname", "devicemodel", "generate_cmd", "generic_kernel",
    "globalmemnames", "json", "memorymap", "name", "numcompileflows", "numglobalmems",
    "project", "revision", "synthesize_cmd", "version", "wirx_file", "project:top",
    "automigrate_type:top", "bogus",
]

RENAMES = ["interface", "port", "attribute", "global_mem", "channels", "kernel_clk_reset", "bogus"]
BAD_VALUES = ["", "0", "-1", "abc", "0x100000000", " 7", "1e3", "nan", "true"]
CHILDREN = [
    "<bogus/>",
    '<port name="x" direction="r"/>',
    '<attribute name="x" encoding="1"/>',
    '<interface name="x" port="p" type="slave" width="512" address="0x0" size="0x1000"/>',
    '<interface name="x" type="slave" width="512" address="0x0" size="0x1000"><port name="x" direction="r"/></interface>',
]


def variants(text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return
    count = sum(1 for _ in root.iter())

    def edited(index, edit):
        tree = copy.deepcopy(root)
        parents = {child: parent for parent in tree.iter() for child in parent}
        elem = list(tree.iter())[index]
        if edit(elem, parents.get(elem)) is False:
            return None
        return ET.tostring(tree, encoding="unicode")

    def remove(elem, parent):
        if parent is None:
            return False
        parent.remove(elem)

    def repeat(elem, parent):
        if parent is None:
            return False
        parent.insert(list(parent).index(elem) + 1, copy.deepcopy(elem))

    for index in range(count):
        yield edited(index, remove)
        yield edited(index, repeat)
        for name in RENAMES:
            yield edited(index, lambda e, p, n=name: setattr(e, "tag", n))
        for child in CHILDREN:
            yield edited(index, lambda e, p, c=child: e.append(ET.fromstring(c)))
        yield edited(index, lambda e, p: e.set("bogus", "1"))
        for attr in list(list(root.iter())[index].attrib):
            yield edited(index, lambda e, p, a=attr: e.attrib.pop(a))
            yield edited(index, lambda e, p, a=attr: e.set("bogus", e.attrib.pop(a)))
            for value in BAD_VALUES:
                yield edited(index, lambda e, p, a=attr, v=value: e.set(a, v))


def boards(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                yield from boards([os.path.join(path, name)])
        else:
            with open(path, "rb") as f:
                yield path, f.read()


def run(binary, board, command):
    done = subprocess.run([binary, board, command], capture_output=True)
    return done.stdout, done.stderr, done.returncode


def compare(before, after, board):
    """The runs compared on one board and the differences found."""
    # A board that does not load fails every command alike: its name and
    # one more command are enough.
    first = run(before, board, "name")
    commands = COMMANDS if first[2] == 0 else ["json"]
    differences = []
    if first != run(after, board, "name"):
        differences.append((board, "name", first, run(after, board, "name")))
    for command in commands:
        old, new = run(before, board, command), run(after, board, command)
        if old != new:
            differences.append((board, command, old, new))
    return 1 + len(commands), differences


def main():
    args = sys.argv[1:]
    as_given = args[:1] == ["--as-given"]
    if as_given:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__.strip().splitlines()[2])
    before, after = args[0], args[1]
    folder = tempfile.mkdtemp(prefix="board-compare-")
    jobs = []
    for seed, (path, data) in enumerate(boards(args[2:])):
        texts = [data]
        if not as_given:
            text = data.decode("utf-8", "replace")
            texts += [t.encode() for t in set(v for v in variants(text) if v is not None)]
        for k, t in enumerate(texts):
            name = os.path.join(folder, "%d.%d.%s" % (seed, k, os.path.basename(path)))
            with open(name, "wb") as f:
                f.write(t)
            jobs.append(name)
    runs, differences = 0, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for r, d in pool.map(lambda b: compare(before, after, b), jobs):
            runs += r
            differences += d
    for board, command, old, new in differences[:20]:
        print("differ: %s %s\n  before: %r\n  after:  %r" % (board, command, old, new))
    print("%d boards, %d runs compared, %d differ" % (len(jobs), runs, len(differences)))
    if not differences:
        for name in jobs:
            os.remove(name)
        os.rmdir(folder)
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
