"""vexl-boardspec json and memorymap on the example boards and on small boards
written here: the document validates against its schema and agrees with
every plain answer, and the memory map is an SVG that renders."""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.dom.minidom

import jsonschema

ARGS = None

PLAIN_COMMANDS = [
    "automigrate_exclude", "automigrate_include", "automigrate_type", "channelnames", "compileflownames",
    "defaultname", "devicemodel", "generate_cmd", "generic_kernel", "globalmemnames", "name", "numcompileflows",
    "numglobalmems", "project", "revision", "synthesize_cmd", "version", "wirx_file",
]
FLOW_COMMANDS = [
    "project", "revision", "wirx_file", "generic_kernel", "generate_cmd", "synthesize_cmd", "automigrate_type",
    "automigrate_include", "automigrate_exclude",
]

BOARD_HEAD = (b'<board version="17.1" name="b">\n'
              b'<compile name="top" project="p" revision="r" wirx_file="w.wirx" generic_kernel="0">'
              b'<generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>\n'
              b'<device device_model="dm.xml"><used_resources><alms num="1"/><ffs num="2"/><dsps num="3"/>'
              b'<rams num="4"/></used_resources></device>\n')
BOARD_TAIL = (b'<host><kernel_config start="0" size="0x1000"/></host>\n'
              b'<interfaces><interface name="k" port="cra" type="slave" width="64"/>'
              b'<kernel_clk_reset clk="c" reset="r"/></interfaces>\n</board>\n')

# Names with quotes, backslashes, ", ", control characters and bytes that are
# no UTF-8; the expected JSON strings beside them.
TRICKY_BOARD = (
    b'<board version="17.1" name="q&quot;uo\\te, \t\x01\x1f&#10;end \xc3\xa9 \xff\xc3(">\n'
    b'<compile name="top\\flow" project="p, q" revision="&lt;r&gt; &amp; \x7f" wirx_file="w.wirx" generic_kernel="1">'
    b'<generate cmd="g &quot;$@&quot;"/><synthesize cmd="s\\n"/><auto_migrate platform_type="none"/></compile>\n'
    b'<compile name="second" project="p2" revision="r2" wirx_file="w2.wirx" generic_kernel="0">'
    b'<generate cmd="g2"/><synthesize cmd="s2"/><auto_migrate platform_type="none"/></compile>\n'
    b'<device device_model="dm\x02.xml"><used_resources><alms num="1"/><ffs num="2"/><dsps num="3"/>'
    b'<rams num="4"/></used_resources></device>\n'
    b'<global_mem name="a, b" max_bandwidth="100">'
    b'<interface name="m" port="p&quot;1" type="slave" width="512" address="0" size="0x1000"/></global_mem>\n'
    b'<global_mem name="c&quot;d\\" max_bandwidth="100" default="1">'
    b'<interface name="m" port="p&lt;2&gt;" type="slave" width="512" address="0x1000" size="0x1000"/></global_mem>\n'
    b'<channels><interface name="ch" port="s" type="streamsource" width="8" chan_id="x, y"/>'
    b'<interface name="ch" port="t" type="streamsink" width="8" chan_id="z\\&quot;"/></channels>\n'
    + BOARD_TAIL)
TRICKY_EXPECTED = {
    "name": 'q"uo\\te, \t\x01\x1f\nend \u00e9 \ufffd\ufffd(',
    "flows": ["top\\flow", "second"],
    "project": "p, q",
    "revision": "<r> & \x7f",
    "generate_cmd": 'g "$@"',
    "devicemodel": "dm\x02.xml",
    "memories": ['c"d\\', "a, b"],
    "channels": ["x, y", 'z\\"'],
}

# Every optional field, three memories of very different sizes (one of them
# interleaved, one of a width that is no whole number of bytes) and an
# unbounded bandwidth.
EVERY_FIELD_BOARD = (
    BOARD_HEAD
    + b'<global_mem name="banks" max_bandwidth="25600.5" interleaved_bytes="2048" type="shared virtual"'
      b' config_addr="0x40">'
      b'<interface name="m" type="slave" width="512" maxburst="4" address="0x40000000" size="0x20000000"'
      b' latency="120" latency_type="fixed" waitrequest="2" addpipe="1" enable="en" clock="clk0" misc="7"'
      b' sampling_rate="0.25">'
      b'<port name="bank0_r" direction="r"/>'
      b'<port name="bank0_w" direction="w" hazard_free_attributes="false" attribute_width="4">'
      b'<attribute name="qos" encoding="9"/><attribute name="burst" encoding="15"/></port></interface>'
      b'<interface name="m" port="bank1" type="slave" width="512" maxburst="4" address="0x60000000"'
      b' size="0x20000000"/></global_mem>\n'
    + b'<global_mem name="scratch" max_bandwidth="inf" type="device private">'
      b'<interface name="s" port="tiny" type="slave" width="36" address="0xfffffff0" size="0x10"/></global_mem>\n'
    + b'<global_mem name="split" max_bandwidth="0">'
      b'<interface name="t" port="lo" type="slave" width="64" address="0x1000" size="0x1000"/>'
      b'<interface name="t" port="hi" type="slave" width="64" address="0x3000" size="0x1000"/></global_mem>\n'
    + BOARD_TAIL)


def many_interfaces_board(interfaces, memories):
    """A board of `interfaces` interfaces over `memories` memories, of sizes
    from one byte to 8 MiB with gaps between some, every seventh with a
    read and a write port."""
    sizes = [1, 0x10, 0x1000, 0x100000, 0x800000]
    parts = [BOARD_HEAD]
    for memory in range(memories):
        count = interfaces // memories + (1 if memory < interfaces % memories else 0)
        address = memory * 0x6000000
        parts.append(b'<global_mem name="mem%d" max_bandwidth="100"%s>' % (memory, b' interleaved_bytes="0x400"' if memory % 2 else b''))
        for bank in range(count):
            size = sizes[bank % len(sizes)]
            name = b"mem%d_bank%d" % (memory, bank)
            if bank % 7 == 6:
                parts.append(b'<interface name="m" type="slave" width="512" address="0x%x" size="0x%x">'
                             b'<port name="%s_r" direction="r"/><port name="%s_w" direction="w"/></interface>'
                             % (address, size, name, name))
            else:
                parts.append(b'<interface name="m" port="%s" type="slave" width="512" address="0x%x" size="0x%x"/>'
                             % (name, address, size))
            address += size + (0x1000 if bank % 5 == 4 else 0)
        parts.append(b'</global_mem>\n')
    return b"".join(parts) + BOARD_TAIL


def run(argv):
    command = ARGS.emulator + argv if ARGS.emulator else argv
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)


def load_schema(name):
    with open(os.path.join(ARGS.source, "share", "schema", name), encoding="utf-8") as schema:
        return json.load(schema)


def plain_float(value):
    """A version as the plain answer writes it: six significant digits."""
    return "<unknown>(0)" if value == 0 else "%g" % value


def expected_plain_answers(document, flow):
    memories = [memory["name"] for memory in document["global_memories"]]
    channels = document["channels"]["interfaces"] if document["channels"] else []
    answers = {
        "name": document["name"],
        "version": plain_float(document["version"]),
        "devicemodel": document["device"]["model_file"],
        "defaultname": document["default_compile_flow"],
        "numglobalmems": str(len(memories)),
        "numcompileflows": str(len(document["compile_flows"])),
        "compileflownames": ", ".join(sorted(flow["name"] for flow in document["compile_flows"])),
        "globalmemnames": ", ".join(memories),
        "channelnames": ", ".join(channel["chan_id"] for channel in channels),
    }
    for command in FLOW_COMMANDS:
        value = flow[command]
        answers[command] = ("1" if value else "0") if command == "generic_kernel" else value
    return answers


class BoardFiles:
    """The example boards and the boards written here, as paths."""

    def __init__(self, directory):
        self.paths = [os.path.join(ARGS.source, "examples", "boards", name, "board_spec.xml")
                      for name in ("qel_dualmem", "qel_legacy")]
        for name, content in (("tricky.xml", TRICKY_BOARD), ("every_field.xml", EVERY_FIELD_BOARD)):
            path = os.path.join(directory, name)
            with open(path, "wb") as board:
                board.write(content)
            self.paths.append(path)


class BoardDocumentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.boards = BoardFiles(cls.directory.name).paths
        cls.validator = jsonschema.Draft202012Validator(load_schema("boardspec.schema.json"))

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def query(self, board, command):
        result = run([ARGS.program, board, command])
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def document(self, board, command="json"):
        text = self.query(board, command)
        self.assertTrue(text.endswith(b"}\n"), text[-20:])
        return json.loads(text.decode("utf-8"))

    def test_every_document_validates(self):
        for board in self.boards:
            with self.subTest(board=board):
                self.validator.validate(self.document(board))

    def test_document_agrees_with_every_plain_answer_of_every_flow(self):
        for board in self.boards:
            document = self.document(board)
            flows = {flow["name"]: flow for flow in document["compile_flows"]}
            default = flows[document["default_compile_flow"]]
            self.assertTrue(default["default"])
            self.assertEqual(sum(flow["default"] for flow in flows.values()), 1)
            expected = expected_plain_answers(document, default)
            for command in PLAIN_COMMANDS:
                with self.subTest(board=board, command=command):
                    self.assertEqual(self.query(board, command).decode("utf-8", "replace"), expected[command])
            for name, flow in flows.items():
                expected = expected_plain_answers(document, flow)
                for command in FLOW_COMMANDS:
                    with self.subTest(board=board, command=command, flow=name):
                        answer = self.query(board, command + ":" + name)
                        self.assertEqual(answer.decode("utf-8", "replace"), expected[command])

    def test_a_flow_part_is_validated_then_ignored(self):
        board = self.boards[0]
        plain = self.query(board, "json")
        for command in ("json:flat", "json:top", "memorymap:flat"):
            with self.subTest(command=command):
                self.assertEqual(self.query(board, command), self.query(board, command.split(":")[0]))
        self.assertNotEqual(plain, b"")
        for command in ("json:nosuch", "memorymap:nosuch"):
            with self.subTest(command=command):
                result = run([ARGS.program, board, command])
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"error Could not find the BSP nosuch in board_spec.xml!\n")
                self.assertEqual(result.returncode, 1)

    def test_a_failed_load_gives_the_plain_error_lines_on_standard_error(self):
        broken = os.path.join(self.directory.name, "broken.xml")
        with open(broken, "wb") as board:
            board.write(b'<board version="17.1" name="b">\n<host/>\n</board>\n')
        plain = run([ARGS.program, broken, "name"])
        for command in ("json", "memorymap", "json:top"):
            with self.subTest(command=command):
                result = run([ARGS.program, broken, command])
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, plain.stdout)
                self.assertTrue(result.stderr.endswith(b"error Failed to load board spec file: " + broken.encode() + b"\n"))
                self.assertEqual(result.returncode, 1)

    def test_every_board_here_that_is_xml_is_valid_against_the_xml_schema(self):
        """The tricky board holds bytes that are no UTF-8 and control
        characters: the reader takes it, but it is no XML for a validator."""
        schema = os.path.join(ARGS.source, "share", "schema", "xml", "board_spec.xsd")
        boards = list(self.boards)
        for name, content in (("many.xml", many_interfaces_board(100, 4)), ("narrow.xml", NARROW_AND_LONG_BOARD)):
            boards.append(os.path.join(self.directory.name, name))
            with open(boards[-1], "wb") as board:
                board.write(content)
        checked = 0
        for board in boards:
            with self.subTest(board=board):
                self.assertEqual(run([ARGS.program, board, "name"]).returncode, 0)
                if subprocess.run([ARGS.xmllint, "--noout", board], capture_output=True).returncode != 0:
                    continue
                result = subprocess.run([ARGS.xmllint, "--noout", "--schema", schema, board], capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                checked += 1
        self.assertEqual(checked, len(boards) - 1)

    def test_names_with_quotes_backslashes_commas_and_control_characters(self):
        document = self.document(self.boards[2])
        expected = TRICKY_EXPECTED
        flow = document["compile_flows"][0]
        checks = [
            ("name", document["name"], expected["name"]),
            ("flows", [f["name"] for f in document["compile_flows"]], expected["flows"]),
            ("project", flow["project"], expected["project"]),
            ("revision", flow["revision"], expected["revision"]),
            ("generate_cmd", flow["generate_cmd"], expected["generate_cmd"]),
            ("devicemodel", document["device"]["model_file"], expected["devicemodel"]),
            ("memories", [m["name"] for m in document["global_memories"]], expected["memories"]),
            ("channels", [c["chan_id"] for c in document["channels"]["interfaces"]], expected["channels"]),
        ]
        for what, value, wanted in checks:
            with self.subTest(what=what):
                self.assertEqual(value, wanted)

    def test_every_field_and_the_derived_values(self):
        document = self.document(self.boards[3])
        banks, scratch, split = document["global_memories"]
        first, second = banks["interfaces"]
        checks = [
            ("bandwidth", banks["max_bandwidth"], 25600.5),
            ("unbounded bandwidth", scratch["max_bandwidth"], None),
            ("type", banks["type"], "shared virtual"),
            ("configuration address", banks["configuration_address"], 0x40),
            ("raw interleaving", banks["raw_interleaved_bytes"], 2048),
            ("interleaving", banks["interleaved_bytes"], 2048),
            ("interleaving without a given one", split["interleaved_bytes"], 0x1000),
            ("width in bytes", banks["data_width_bytes"], 64),
            ("width of no whole bytes", scratch["data_width_bytes"], None),
            ("burst", banks["max_burst_count"], 4),
            ("first address", split["min_byte_address"], 0x1000),
            ("last address", split["max_byte_address"], 0x3FFF),
            ("last address at the top", scratch["max_byte_address"], 0xFFFFFFFF),
            ("latency", first["latency"], 120),
            ("latency type", first["latency_type"], "fixed"),
            ("default latency", second["latency"], 240),
            ("waitrequest", first["waitrequest"], 2),
            ("addpipe", first["addpipe"], 1),
            ("enable", first["enable"], "en"),
            ("clock", first["clock"], "clk0"),
            ("misc", first["misc"], 7),
            ("sampling rate", first["sampling_rate"], 0.25),
            ("first port", first["port"], "bank0_r"),
            ("separate ports", first["separate_rw_ports"], True),
            ("one port", second["separate_rw_ports"], False),
            ("port directions", [p["direction"] for p in first["ports"]], ["r", "w"]),
            ("port attributes", first["ports"][1]["attributes"], {"burst": 15, "qos": 9}),
            ("attribute width", first["ports"][1]["attribute_width"], 4),
            ("hazard free", [p["hazard_free_attributes"] for p in first["ports"]], [True, False]),
            ("used resources", document["device"]["used_resources"],
             {"les": 2, "ffs": 2, "rams": 4, "dsps": 3, "mlabs": 0}),
            ("host", document["host"], {"kernel_config_start": 0, "kernel_config_size": 0x1000}),
            ("no channels", document["channels"], None),
            ("kernel clock", document["kernel_interfaces"]["kernel_clk_reset"],
             {"clk": "c", "clk2x": "", "reset": "r"}),
        ]
        for what, value, wanted in checks:
            with self.subTest(what=what):
                self.assertEqual(value, wanted)


# DejaVu Sans Mono, the font of a block's labels, advances 1233/2048 em.
MONO_ADVANCE_EM = 0.602
MAX_PICTURE_SIDE = 4000
# No text of a map is drawn smaller than this many pixels.
MIN_LEGIBLE_TEXT = 8
OVERLAP_COLOUR = "#cc0000"

LONG_PORT = b"p" * 200
LONG_MEMORY = b"m" * 40
# A block of one byte, whose range label is wider than its size makes it,
# and names longer than any block or lane header is wide.
NARROW_AND_LONG_BOARD = (
    BOARD_HEAD
    + b'<global_mem name="' + LONG_MEMORY + b'" max_bandwidth="1">'
      b'<interface name="i" port="one_byte" type="slave" width="8" address="0x10" size="1"/>'
      b'<interface name="i" port="' + LONG_PORT + b'" type="slave" width="8" address="0x20" size="2"/></global_mem>\n'
    + BOARD_TAIL)


def memories_board(memories):
    """One memory per entry of `memories`: (name, [(port, address, size)...])."""
    parts = [BOARD_HEAD]
    for name, interfaces in memories:
        parts.append(b'<global_mem name="%s" max_bandwidth="1">' % name.encode())
        for port, address, size in interfaces:
            parts.append(b'<interface name="i" port="%s" type="slave" width="8" address="0x%x" size="0x%x"/>'
                         % (port.encode(), address, size))
        parts.append(b'</global_mem>\n')
    return b"".join(parts) + BOARD_TAIL


def svg_texts(element):
    return [node.firstChild.data if node.firstChild else "" for node in element.getElementsByTagName("text")]


def png_size(path):
    with open(path, "rb") as png:
        head = png.read(24)
    return struct.unpack(">II", head[16:24])


class MemoryMapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.boards = BoardFiles(cls.directory.name).paths
        cls.large_boards = []
        for interfaces, memories in ((100, 1), (100, 4), (500, 1), (500, 10)):
            path = os.path.join(cls.directory.name, "many%d_%d.xml" % (interfaces, memories))
            with open(path, "wb") as board:
                board.write(many_interfaces_board(interfaces, memories))
            cls.large_boards.append(path)
        cls.narrow_and_long = os.path.join(cls.directory.name, "narrow_and_long.xml")
        with open(cls.narrow_and_long, "wb") as board:
            board.write(NARROW_AND_LONG_BOARD)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def memory_map(self, board):
        result = run([ARGS.program, board, "memorymap"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.endswith(b"</svg>\n"))
        svg = xml.dom.minidom.parseString(result.stdout)
        self.assertEqual(svg.documentElement.tagName, "svg")
        return result.stdout, svg

    def test_every_map_is_well_formed_renders_and_shows_its_labels(self):
        for index, board in enumerate(self.boards + self.large_boards):
            with self.subTest(board=board):
                document = json.loads(run([ARGS.program, board, "json"]).stdout.decode("utf-8"))
                picture, svg = self.memory_map(board)
                texts = svg_texts(svg)
                self.assert_labels(document, texts)
                self.assert_renders(picture, os.path.join(self.directory.name, "map%d" % index))

    def test_large_boards_render_about_square_within_the_largest_size(self):
        """Within the largest size, unless that would make the text too small
        to read: then at the smallest legible scale."""
        for index, board in enumerate(self.large_boards):
            with self.subTest(board=board):
                picture, svg = self.memory_map(board)
                width, height = self.assert_renders(picture, os.path.join(self.directory.name, "large%d" % index))
                smallest_text = self.assert_legible(svg, width)
                if max(width, height) > MAX_PICTURE_SIDE:
                    self.assertLess(smallest_text, MIN_LEGIBLE_TEXT + 0.01, (width, height))
                self.assertLessEqual(max(width, height), 3 * min(width, height), (width, height))
                texts = svg_texts(svg)
                self.assertIn("1 byte, 512 bits", texts)
                self.assertFalse([text for text in texts if text.startswith("1 bytes")])

    def test_every_port_of_an_interface_is_shown(self):
        for board in self.boards + self.large_boards:
            with self.subTest(board=board):
                document = json.loads(run([ARGS.program, board, "json"]).stdout.decode("utf-8"))
                texts = set(svg_texts(self.memory_map(board)[1]))
                for memory in document["global_memories"]:
                    for intf in memory["interfaces"]:
                        for port in intf["ports"]:
                            self.assertTrue(port["name"] in texts, port["name"])

    def test_labels_stay_inside_their_blocks(self):
        for board in self.boards + self.large_boards + [self.narrow_and_long]:
            with self.subTest(board=board):
                svg = self.memory_map(board)[1]
                blocks = [group for group in svg.getElementsByTagName("g")
                          if group.getElementsByTagName("title") and group.getElementsByTagName("rect")]
                self.assertTrue(blocks)
                for block in blocks:
                    rect = block.getElementsByTagName("rect")[0]
                    right = float(rect.getAttribute("x")) + float(rect.getAttribute("width"))
                    for text in block.getElementsByTagName("text"):
                        content = text.firstChild.data
                        size = float(text.getAttribute("font-size") or 12)
                        end = float(text.getAttribute("x")) + len(content) * MONO_ADVANCE_EM * size
                        self.assertLessEqual(end, right, content)

    def test_a_name_too_long_for_its_place_is_cut_and_whole_in_the_tooltip(self):
        svg = self.memory_map(self.narrow_and_long)[1]
        titles = [title.firstChild.data for title in svg.getElementsByTagName("title")]
        cut = {text.firstChild.data: text for text in svg.getElementsByTagName("text")
               if text.firstChild.data.endswith("\u2026")}
        self.assertEqual(len(cut), 2)
        for name in (LONG_PORT.decode(), LONG_MEMORY.decode()):
            with self.subTest(name=name[:8]):
                self.assertTrue(any(name.startswith(text[:-1]) for text in cut))
                self.assertTrue(any(name in title for title in titles))
        header = next(element for text, element in cut.items() if text.startswith("m"))
        header_size = float(header.getAttribute("font-size"))
        header_end = float(header.getAttribute("x")) + len(header.firstChild.data) * MONO_ADVANCE_EM * header_size
        first_block = min(float(rect.getAttribute("x")) for rect in svg.getElementsByTagName("rect")
                          if rect.getAttribute("stroke") == "#333333")
        self.assertLessEqual(header_end, first_block)
        self.assertIn("1 byte, 8 bits", svg_texts(svg))

    def map_of(self, name, content):
        path = os.path.join(self.directory.name, name + ".xml")
        with open(path, "wb") as board:
            board.write(content)
        return self.memory_map(path)

    def assert_legible(self, svg, width):
        """Every text at MIN_LEGIBLE_TEXT pixels or more in a picture
        rendered `width` pixels wide; returns the smallest size."""
        scale = width / float(svg.documentElement.getAttribute("viewBox").split()[2])
        sizes = [float(text.getAttribute("font-size") or 12) for text in svg.getElementsByTagName("text")]
        sizes += [float(group.getAttribute("font-size")) for group in svg.getElementsByTagName("g")
                  if group.getAttribute("font-size")]
        smallest = min(sizes) * scale
        self.assertGreaterEqual(smallest + 0.01, MIN_LEGIBLE_TEXT, scale)
        return smallest

    def test_text_stays_legible_however_many_memories_and_interfaces(self):
        one_memory = memories_board([("m", [("p%d" % n, n * 0x1000, 0x1000) for n in range(1000)])])
        many_memories = memories_board([("mem%d" % n, [("p%d" % n, n * 0x1000, 0x1000)]) for n in range(1000)])
        for name, content in (("one_memory", one_memory), ("many_memories", many_memories)):
            with self.subTest(board=name):
                picture, svg = self.map_of(name, content)
                width, height = self.assert_renders(picture, os.path.join(self.directory.name, name))
                self.assert_legible(svg, width)
                self.assertLessEqual(max(width, height), 3 * min(width, height), (width, height))
                self.assertIn("p999", svg_texts(svg))

    def test_alike_long_names_are_cut_to_labels_that_still_differ(self):
        """Lane headers and block labels: names that part at the end, in the
        middle, or that one name begins the other."""
        middle = "controller_" * 10 + "%s" + "_channel" * 12
        cases = [
            ("memories parting at the end", [("memory_bank_with_a_really_long_name_%d" % n, [("p%d" % n, n * 0x1000, 0x1000)])
                                             for n in range(15)], "13"),
            ("memories of two-byte characters parting at the end",
             [("\u03c8" * 40 + "_%d" % n, [("p%d" % n, n * 0x1000, 0x1000)]) for n in range(12)], "13"),
            ("ports parting in the middle", [("m", [(middle % tag, n * 0x1000, 0x1000)
                                                    for n, tag in enumerate(("north", "south", "east", "west"))])], None),
            ("ports parting at the end", [("m", [("bank_" * 20 + tag, n * 0x1000, 0x1000)
                                                 for n, tag in enumerate(("0", "1", "10", "11"))])], None),
        ]
        for label, memories, font_size in cases:
            with self.subTest(case=label):
                svg = self.map_of("alike", memories_board(memories))[1]
                names = [memory[0] for memory in memories] if font_size else [
                    port for memory in memories for port, _, _ in memory[1]]
                # Lane headers are set at their own size, block labels in their block's group.
                shown = [text.firstChild.data for text in svg.getElementsByTagName("text")
                         if text.getAttribute("font-weight") == "bold"
                         and (text.getAttribute("font-size") == font_size if font_size
                              else "Mono" in text.parentNode.getAttribute("font-family"))]
                self.assertEqual(len(shown), len(names))
                self.assertEqual(len(set(shown)), len(names), shown)
                for text, name in zip(shown, names):
                    self.assertIn("\u2026", text)
                    self.assert_pieces_in_order(text.split("\u2026"), name)

    def assert_pieces_in_order(self, pieces, name):
        self.assertTrue(name.startswith(pieces[0]), (pieces, name))
        position = len(pieces[0])
        for piece in pieces[1:]:
            position = name.find(piece, position)
            self.assertGreaterEqual(position, 0, (pieces, name))
            position += len(piece)

    def blocks_by_port(self, svg):
        blocks = {}
        for group in svg.getElementsByTagName("g"):
            titles = group.getElementsByTagName("title")
            if titles and group.getElementsByTagName("rect"):
                port = titles[0].firstChild.data.split(": ")[0].split(" ")[-1]
                rect = group.getElementsByTagName("rect")[0]
                box = [float(rect.getAttribute(a)) for a in ("x", "y", "width", "height")]
                blocks[port] = (box, titles[0].firstChild.data)
        return blocks

    def test_overlapping_interfaces_each_stay_visible_and_the_overlap_is_marked(self):
        """(ports with address and size, the ports that overlap, the overlaps
        as address ranges)."""
        cases = [
            ("one inside another", [("c", 0x5, 8), ("a", 0x7, 5), ("d", 0x20, 8)], {"a", "c"}, [(0x7, 0xc)]),
            ("three over one stretch", [("x", 0, 0x100), ("y", 0x10, 0x20), ("z", 0x18, 0x100)], {"x", "y", "z"},
             [(0x10, 0x100)]),
            ("touching, not overlapping", [("lo", 0, 0x10), ("hi", 0x10, 0x10)], set(), []),
        ]
        for label, ports, overlapping, overlaps in cases:
            with self.subTest(case=label):
                picture, svg = self.map_of("overlap", memories_board([("m", ports)]))
                self.assert_renders(picture, os.path.join(self.directory.name, "overlap"))
                blocks = self.blocks_by_port(svg)
                self.assertEqual(set(blocks), {port for port, _, _ in ports})
                for first in blocks:
                    for second in blocks:
                        if first < second:
                            self.assertFalse(self.boxes_meet(blocks[first][0], blocks[second][0]), (first, second))
                marked = {port for port, (_, title) in blocks.items() if "overlaps another interface" in title}
                self.assertEqual(marked, overlapping)
                frames = [rect for rect in svg.getElementsByTagName("rect")
                          if rect.getAttribute("stroke") == OVERLAP_COLOUR]
                self.assertEqual(["Interfaces overlap: 0x%08x \u2013 0x%08x" % (start, end - 1) for start, end in overlaps],
                                 [frame.getElementsByTagName("title")[0].firstChild.data for frame in frames])
                for frame in frames:
                    box = [float(frame.getAttribute(a)) for a in ("x", "y", "width", "height")]
                    inside = [port for port, (block, _) in blocks.items() if self.boxes_meet(box, block)]
                    self.assertTrue(set(inside) >= overlapping and len(inside) >= 2, inside)

    @staticmethod
    def boxes_meet(a, b):
        return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]

    def test_addresses_and_sizes_of_4_gib_and_more_are_shown_whole(self):
        board = memories_board([("m", [("lo", 0xfffff000, 0x1000), ("hi", 0x100000000, 0x1000),
                                       ("huge", 0x200000000, 0x100000010)])])
        picture, svg = self.map_of("high", board)
        self.assert_renders(picture, os.path.join(self.directory.name, "high"))
        texts = svg_texts(svg)
        for shown in ("0xfffff000 \u2013 0xffffffff", "0x100000000 \u2013 0x100000fff",
                      "0x200000000 \u2013 0x30000000f", "4294967312 bytes, 8 bits", "0x300000010"):
            self.assertIn(shown, texts)
        # One that would end past the last 64-bit address stops there.
        top = memories_board([("m", [("top", 0xffffffffffffff00, 0x1000)])])
        picture, svg = self.map_of("top", top)
        self.assert_renders(picture, os.path.join(self.directory.name, "top"))
        self.assertIn("0xffffffffffffff00 \u2013 0xfffffffffffffffe", svg_texts(svg))
        # The other documents still give the low 32 bits the model keeps.
        document = json.loads(run([ARGS.program, os.path.join(self.directory.name, "high.xml"), "json"]).stdout)
        self.assertEqual([intf["address"] for intf in document["global_memories"][0]["interfaces"]],
                         [0xfffff000, 0, 0])

    def assert_labels(self, document, texts):
        shown = "\n".join(texts)
        self.assertIn("Global memory map of " + document["name"].replace("\x01", "\ufffd")
                      .replace("\x1f", "\ufffd"), shown)
        self.assertEqual(texts.count("\u2605 default memory"), 1)
        for memory in document["global_memories"]:
            self.assertIn(memory["name"] or "(unnamed)", texts)
            for intf in memory["interfaces"]:
                label = intf["port"] or intf["name"]
                last = intf["address"] + intf["size"] - 1
                self.assertIn(label, texts)
                self.assertIn("0x%08x \u2013 0x%08x" % (intf["address"], last), texts)
                self.assertTrue(any(text.endswith(", %d bits" % intf["data_width"]) for text in texts))
        default = document["global_memories"][0]["name"] or "(unnamed)"
        self.assertEqual(texts[texts.index("\u2605 default memory") - 1], default)

    def assert_renders(self, svg, stem):
        """Renders the picture at its own size; returns that size."""
        with open(stem + ".svg", "wb") as picture:
            picture.write(svg)
        converted = subprocess.run([ARGS.rsvg_convert, stem + ".svg", "-o", stem + ".png"], capture_output=True)
        self.assertEqual(converted.returncode, 0, converted.stderr)
        with open(stem + ".png", "rb") as png:
            self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        return png_size(stem + ".png")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--rsvg-convert", default="rsvg-convert")
    parser.add_argument("--xmllint", default="xmllint")
    parser.add_argument("--emulator", action="append", default=[])
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
