"""Writes a package of N one-byte sections in shuffled order, with extended
section numbering, for measuring vexl-library verify against the count.

many_sections.py N OUTPUT"""

import random
import struct
import sys

HEADER_TEXT = b"f HDL\n<END_OF_TABLE>"
NAMES = b"\0.comp_header\0.shstrtab\0"


def section_header(name, kind, offset, size, link=0):
    return struct.pack("<10I", name, kind, 0, 0, offset, size, link, 0, 1, 0)


def package(count):
    body = HEADER_TEXT + NAMES + b"x" * count
    body += b"\0" * (-(52 + len(body)) % 4)
    data_start = 52 + len(HEADER_TEXT) + len(NAMES)
    total = count + 3
    # With extended numbering section 0 holds the count and the name table's index.
    headers = [struct.pack("<10I", 0, 0, 0, 0, 0, total, total - 1, 0, 0, 0)]
    order = list(range(count))
    random.Random(1).shuffle(order)
    headers += [section_header(0, 1, data_start + i, 1) for i in order]
    headers.append(section_header(1, 1, 52, len(HEADER_TEXT)))
    headers.append(section_header(14, 3, 52 + len(HEADER_TEXT), len(NAMES)))
    ident = b"\x7fELF\x01\x01\x01" + b"\0" * 9
    elf_header = ident + struct.pack("<HHIIIIIHHHHHH", 0, 62, 1, 0, 0, 52 + len(body), 0, 52, 0, 0, 40, 0, 0xFFFF)
    return elf_header + body + b"".join(headers)


if __name__ == "__main__":
    with open(sys.argv[2], "wb") as out:
        out.write(package(int(sys.argv[1])))
