// Packages and the standard ELF tools, both ways: what the container writes
// is read by binutils, and what binutils writes is read by the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Packages are written by one side and read by the other: readelf and objcopy examine files from
// the container, and the container opens files that objcopy or a cross compiler produced. Section
// names, sizes and bytes are compared on both sides, with readelf's table parsed into rows by
// name. This helper expects status 0 and puts the command line in the failure text, but it goes on
// after a failure, so callers check standard error and the results themselves.
RunResult run_tool(const std::vector<std::string>& argv) {
  RunResult result = run(argv);
  std::string command;
  for (const auto& arg : argv) command += arg + " ";
  EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
  return result;
}

// One line of the table, with offset and size read as hexadecimal and the alignment as decimal,
// the way readelf prints them.
struct ReadelfRow {
  std::string type;
  unsigned long offset = 0;
  unsigned long size = 0;
  std::string flags;
  unsigned long align = 0;
};

// The rows of `readelf -S -W` by section name, without the null section (the
// unnamed data section is "").
std::map<std::string, ReadelfRow> readelf_sections(const std::string& listing) {
  // A first word found in this list means that the name column is empty. A section whose type is
  // not listed still parses if it has a name.
  static const std::vector<std::string> types = {"NULL", "PROGBITS", "STRTAB", "NOBITS", "SYMTAB", "REL"};
  std::map<std::string, ReadelfRow> rows;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    size_t open = line.find('[');
    size_t close = line.find(']');
    // Skips the text around the table and its heading, whose first column is "[Nr]".
    if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos) continue;
    // Reading starts after the bracket because small numbers are padded, as in "[ 1]", and would
    // otherwise split into two words.
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.empty()) continue;
    std::string name;
    if (std::find(types.begin(), types.end(), words[0]) == types.end()) {
      name = words[0];
      words.erase(words.begin());
    }
    // type, address, offset, size, entry size, [flags], link, info, alignment
    if (words.size() < 8) continue;
    ReadelfRow row;
    row.type = words[0];
    row.offset = std::stoul(words[2], nullptr, 16);
    row.size = std::stoul(words[3], nullptr, 16);
    // The flags column is blank for a section without flags, so once the name is removed there are
    // nine words with flags and eight without.
    row.flags = words.size() == 9 ? words[5] : "";
    row.align = std::stoul(words.back());
    // The null section has no name either and would take the "" key from the unnamed data section,
    // since emplace keeps the first row of a name.
    if (row.type != "NULL") rows.emplace(name, row);
  }
  return rows;
}

const SectionList& sample_sections() {
  // The explicit length 16 keeps the two zero bytes inside the model text: 5 + 1 + 4 + 1 + 5.
  // Without it the string would end after "bytes".
  static const SectionList sections = {
      {".dir_container", "hw/"},
      {".source.hw/adder.v", "module adder(input a, input b, output c);\nendmodule\n"},
      {".c_model.model.cl", std::string("bytes\0with\0zeros", 16)},
      {".comp_header", "adder HDL\n<END_OF_TABLE>"},
      {"large", std::string(200000, 'L')},
  };
  return sections;
}

TEST(PackageBinutils, ReadelfListsEverySectionAsWritten) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", sample_sections()));

  RunResult header = run_tool({"readelf", "-h", "-W", dir / "p.vexo"});
  // readelf can warn and still return 0, so an empty standard error is checked apart from the
  // status.
  EXPECT_EQ(header.err, "");
  // Each string includes the column spacing and the newline, so the whole value has to match and
  // not just its start.
  for (const char* expected : {"Class:                             ELF32\n",
                               "Data:                              2's complement, little endian\n",
                               "Type:                              NONE (None)\n",
                               "Machine:                           Advanced Micro Devices X86-64\n",
                               "Number of program headers:         0\n",
                               "Section header string table index: 1\n"})
    EXPECT_NE(header.out.find(expected), std::string::npos) << expected << header.out;

  RunResult listing = run_tool({"readelf", "-S", "-W", dir / "p.vexo"});
  EXPECT_EQ(listing.err, "");
  auto rows = readelf_sections(listing.out);
  ASSERT_EQ(rows.count(".shstrtab"), 1u) << listing.out;
  EXPECT_EQ(rows[".shstrtab"].type, "STRTAB");
  EXPECT_EQ(rows[".shstrtab"].flags, "S");
  ASSERT_EQ(rows.count(""), 1u) << listing.out;
  EXPECT_EQ(rows[""].type, "PROGBITS");
  EXPECT_EQ(rows[""].size, 131072u);
  for (const auto& [name, data] : sample_sections()) {
    ASSERT_EQ(rows.count(name), 1u) << name << "\n" << listing.out;
    const ReadelfRow& row = rows[name];
    EXPECT_EQ(row.type, "PROGBITS") << name;
    EXPECT_EQ(row.size, data.size()) << name;
    EXPECT_EQ(row.align, 128u) << name;
    // The recorded alignment alone would not show that the data really starts at a multiple of 128
    // in the file.
    EXPECT_EQ(row.offset % 128, 0u) << name;
    EXPECT_EQ(row.flags, "") << name;
  }
}

TEST(PackageBinutils, ObjcopyDumpsTheExactBytesAndItsCopyReadsBack) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", sample_sections()));
  std::vector<std::string> argv = {"objcopy"};
  // Dumps are numbered rather than named after their sections, since a name such as
  // ".source.hw/adder.v" contains a slash. The loop below counts again in the same order.
  int n = 0;
  for (const auto& section : sample_sections())
    argv.insert(argv.end(), {"--dump-section", section.first + "=" + (dir / ("dump" + std::to_string(n++)))});
  // With a second file name objcopy writes its result there and leaves the package as it was.
  argv.insert(argv.end(), {dir / "p.vexo", dir / "copy.vexo"});
  RunResult result = run_tool(argv);
  EXPECT_EQ(result.err, "");
  n = 0;
  for (const auto& [name, data] : sample_sections())
    EXPECT_EQ(read_file(dir / ("dump" + std::to_string(n++))), data) << name;

  // objcopy's rewrite of the package is a package made by binutils.
  qel_pkg_file* pkg = qel_pkg_open_file((dir / "copy.vexo").c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  ASSERT_TRUE(pkg);
  for (const auto& [name, data] : sample_sections()) {
    // One byte more than the data, as the read also stores a terminator. The 0xff filling makes
    // bytes that were never written show up in the comparison.
    std::string buffer(data.size() + 1, '\xff');
    EXPECT_EQ(qel_pkg_read_section(pkg, name.c_str(), buffer.data(), buffer.size()), 1) << name;
    EXPECT_EQ(buffer.substr(0, data.size()), data) << name;
  }
  EXPECT_EQ(qel_pkg_close_file(pkg), 1);
}

struct ForeignObjectCase {
  const char* name;
  std::vector<std::string> make;  // writes "object.o" in the test folder
  // The objcopy that understands the object's machine, used both to add sections and to dump them.
  std::string objcopy;
  std::string data_section;       // the .data the object was made with
  // Whether the object has a .bss, which the container must report as absent.
  bool has_bss;
};

TEST(PackageBinutils, SectionsAddedByObjcopyToAnElf32ObjectAreRead) {
  TempDir dir;
  write_file(dir / "data.bin", "abc");
  // counter has no initial value and goes to .bss. start goes to .data, where the little-endian
  // bytes of 0x64636261 are 61 62 63 64, which is "abcd".
  write_file(dir / "unit.c", "int counter;\nint start = 0x64636261;\nint next(void) { return counter + start; }\n");
  const ForeignObjectCase cases[] = {
      {"ARM object from the cross compiler",
       {"arm-linux-gnueabihf-gcc", "-c", dir / "unit.c", "-o", dir / "object.o"},
       "arm-linux-gnueabihf-objcopy",
       "abcd",
       true},
      {"i386 object made from raw bytes",
       {"objcopy", "-I", "binary", "-O", "elf32-i386", dir / "data.bin", dir / "object.o"},
       "objcopy",
       "abc",
       false},
  };
  const std::string info = "2.0 foreign vendor";
  // 20 bytes: 17 of text, a newline, a zero and an "x". The byte after the zero shows whether a
  // read stops at the first zero instead of at the section's size.
  const std::string table("f HDL .qel.comp.f\n\0x", 20);
  write_file(dir / "info.txt", info);
  write_file(dir / "table.txt", table);
  for (const auto& c : cases) {
    run_tool(c.make);
    run_tool({c.objcopy, "--add-section", ".qel.info=" + (dir / "info.txt"), "--add-section",
              ".qel.comp_table=" + (dir / "table.txt"), dir / "object.o", dir / "added.o"});

    qel_pkg_file* pkg = qel_pkg_open_file((dir / "added.o").c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
    ASSERT_TRUE(pkg) << c.name;
    // The messages are captured so that they can be compared exactly below. A failed ASSERT inside
    // the lambda leaves only the lambda, not the test.
    Captured output = capture_output([&] {
      size_t size = 0;
      EXPECT_EQ(qel_pkg_section_exists(pkg, ".qel.info", &size), 1) << c.name;
      EXPECT_EQ(size, info.size()) << c.name;
      std::string buffer(64, '\xff');
      EXPECT_EQ(qel_pkg_read_section(pkg, ".qel.comp_table", buffer.data(), buffer.size()), 1) << c.name;
      // 21 bytes are compared: the table and the terminator after it, which must have replaced a
      // 0xff.
      EXPECT_EQ(buffer.substr(0, table.size() + 1), table + '\0') << c.name;
      const char* data = nullptr;
      // An ASSERT, because the next line reads through the pointer.
      ASSERT_EQ(qel_pkg_read_section_transient(pkg, ".data", &data), 1) << c.name;
      EXPECT_EQ(std::string(data, c.data_section.size()), c.data_section) << c.name;
      EXPECT_EQ(qel_pkg_read_section_into_file(pkg, ".qel.info", (dir / "info.out").c_str()), 1) << c.name;
      std::vector<char> names(4096);
      ASSERT_EQ(qel_pkg_section_names(pkg, names.data(), names.size()), 1);
      // A newline on both sides lets each search match a whole name, so ".rel.data" would not pass
      // for ".data".
      std::string listed = std::string("\n") + names.data() + "\n";
      for (const char* name : {"\n.data\n", "\n.symtab\n", "\n.qel.info\n", "\n.qel.comp_table\n"})
        EXPECT_NE(listed.find(name), std::string::npos) << c.name << ": " << name << " in " << listed;
      if (c.has_bss) {
        // .bss takes up memory but has no bytes in the file, so it counts as not there, and the
        // query prints the message expected below.
        EXPECT_EQ(qel_pkg_section_exists(pkg, ".bss", &size), 0) << c.name;
      }
    });
    // The .bss query accounts for the one message of the ARM case; the other calls, and the whole
    // i386 case, must be silent.
    EXPECT_EQ(output.err, c.has_bss ? "No data for section.\n" : "") << c.name;
    EXPECT_EQ(read_file(dir / "info.out"), info) << c.name;
    EXPECT_EQ(qel_pkg_close_file(pkg), 1) << c.name;

    // A section added to the foreign file is seen by binutils beside the old ones.
    pkg = qel_pkg_open_file((dir / "added.o").c_str(), QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR);
    ASSERT_TRUE(pkg) << c.name;
    const std::string extra = "added by the container";
    EXPECT_EQ(qel_pkg_add_data_section(pkg, ".qel.version", extra.data(), extra.size()), 1) << c.name;
    // Closed before readelf runs, so that the tool does not look at a file still open for writing.
    EXPECT_EQ(qel_pkg_close_file(pkg), 1) << c.name;
    RunResult listing = run_tool({"readelf", "-S", "-W", dir / "added.o"});
    EXPECT_EQ(listing.err, "") << c.name;
    auto rows = readelf_sections(listing.out);
    EXPECT_EQ(rows.count(".qel.version"), 1u) << c.name << "\n" << listing.out;
    // The object's own symbol table must survive the rewrite.
    EXPECT_EQ(rows.count(".symtab"), 1u) << c.name << "\n" << listing.out;
    // Both the section added by the container and the ones that were there before must come out
    // through objcopy with their bytes intact.
    run_tool({c.objcopy, "--dump-section", ".qel.version=" + (dir / "version.out"), "--dump-section",
              ".qel.info=" + (dir / "info.out"), "--dump-section", ".data=" + (dir / "data.out"), dir / "added.o",
              dir / "copy.o"});
    EXPECT_EQ(read_file(dir / "version.out"), extra) << c.name;
    EXPECT_EQ(read_file(dir / "info.out"), info) << c.name;
    // Only the start is compared, so a .data section that is longer than the known bytes passes
    // too.
    EXPECT_EQ(read_file(dir / "data.out").substr(0, c.data_section.size()), c.data_section) << c.name;
  }
}

}  // namespace
}  // namespace qel::test
