"""Checks one `vexl-library list -json` document: it validates against the
schema, agrees with the plain listing of the same library, and every size
and file list matches the library's own ELF section table, read here
without the package container.

check_library_listing.py SCHEMA LIBRARY JSON_OUTPUT PLAIN_OUTPUT
Exits 0 when all holds; otherwise prints each difference and exits 1."""

import json
import struct
import sys

import jsonschema

CLANG_IR_SECTIONS = [".qel.clang_ir.fpga64", ".qel.clang_ir.fpga64be", ".qel.clang_ir.x86_64-unknown-linux-gnu",
                     ".qel.clang_ir.x86_64-pc-win32"]
NAME_TABLE = ".shstrtab"


def elf32_sections(image):
    """(name, bytes) of every named section but the name table, in file order."""
    if image[:4] != b"\x7fELF" or image[4] != 1:
        raise ValueError("not a 32-bit ELF file")
    order = "<" if image[5] == 1 else ">"
    shoff, = struct.unpack_from(order + "I", image, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", image, 0x2E)

    def header(index):
        name, kind, _, _, offset, size = struct.unpack_from(order + "IIIIII", image, shoff + index * shentsize)
        return name, kind, offset, size

    _, _, names_offset, _ = header(shstrndx)
    sections = []
    for index in range(1, shnum):
        name_at, kind, offset, size = header(index)
        end = image.index(b"\0", names_offset + name_at)
        name = image[names_offset + name_at:end].decode("utf-8", "replace")
        if name and name != NAME_TABLE:
            sections.append((name, b"" if kind == 8 else image[offset:offset + size]))
    return sections


def package_files(data):
    """The files of a stored package as the document lists them; None when
    the bytes are no package."""
    try:
        return [{"section": name, "size": len(content)} for name, content in elf32_sections(data)]
    except (ValueError, struct.error):
        return None


def plain_listing(text):
    lines = text.split("\n")
    info = {"version": lines[0][len("Library version: "):], "name": lines[1][len("Library name:    "):],
            "vendor": lines[2][len("Library vendor:  "):]}
    assert lines[3] == "Components:" and lines[-1] == "", text
    return info, [tuple(line.split(", ", 1)) for line in lines[4:-1]]


def differences(schema, library, document, plain):
    found = []
    try:
        jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
    except jsonschema.ValidationError as error:
        found.append("schema: %s" % error.message)
    info, components = plain_listing(plain)
    for key, value in info.items():
        if document[key] != value:
            found.append("%s: %r in the document, %r in the listing" % (key, document[key], value))
    listed = [(component["name"], component["type"]) for component in document["components"]]
    if listed != components:
        found.append("components: %r in the document, %r in the listing" % (listed, components))

    sections = dict(elf32_sections(library))
    for component in document["components"]:
        data = sections.get(component["section"])
        size = None if data is None else len(data)
        if component["size"] != size:
            found.append("size of %s: %r, the section holds %r" % (component["name"], component["size"], size))
        if component["type"] == "HDL":
            files = None if data is None else package_files(data)
            if component["files"] != files:
                found.append("files of %s: %r, the package holds %r" % (component["name"], component["files"], files))
    ir = [{"type": name[len(".qel.clang_ir."):], "section": name, "size": len(sections[name])}
          for name in CLANG_IR_SECTIONS if name in sections]
    if document["clang_ir"] != ir:
        found.append("clang_ir: %r, the library holds %r" % (document["clang_ir"], ir))
    return found


def main(schema_path, library_path, json_path, plain_path):
    with open(schema_path, encoding="utf-8") as schema, open(library_path, "rb") as library, \
            open(json_path, "rb") as document, open(plain_path, "rb") as plain:
        text = document.read()
        found = [] if text.endswith(b"}\n") else ["the document does not end with a newline"]
        found += differences(json.load(schema), library.read(), json.loads(text.decode("utf-8")),
                             plain.read().decode("utf-8", "replace"))
    for difference in found:
        print(difference)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
