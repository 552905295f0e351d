// The package container: file layout, every operation and its messages, the
// show modes, and what closing reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

// The show-error bit is part of this mode, so the tests can compare the messages on standard error
// as well as the results. In numbers it is 0x106: 0x2 for read-write, 0x4 for create and 0x100 for
// showing errors.
constexpr int CREATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR;
constexpr int READ_MODE = QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR;
// Without the create bit a missing file is an error, and an existing package keeps its sections.
constexpr int UPDATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR;
// Limit on the bytes of the section-name table. The unnamed section of zeros in a new package has
// the same size, so 131072 also appears in the layout tests.
constexpr size_t NAME_TABLE_CAPACITY = 131072;

// Closes a handle the test still holds when an assertion ends it early.
class Handle {
 public:
  // Takes ownership of the package. A null from a failed open is accepted too, and the tests check
  // get() before they go on.
  explicit Handle(qel_pkg_file* pkg) : m_pkg(pkg) {}
  // The result of the close is dropped here, so a test that depends on the file being written
  // calls close() and checks what it returns. After close() this passes null, which
  // qel_pkg_close_file ignores.
  ~Handle() { qel_pkg_close_file(m_pkg); }
  // A copy would close the same package a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  qel_pkg_file* get() const { return m_pkg; }
  int close() {
    qel_pkg_file* pkg = m_pkg;
    // Cleared before the close, so the destructor has nothing left to close; get() returns null
    // from here on.
    m_pkg = nullptr;
    return qel_pkg_close_file(pkg);
  }

 private:
  qel_pkg_file* m_pkg;
};

// Asks for the size first and then reads into a buffer one byte larger, because the read puts a
// zero byte after the data. The two markers keep a section that is not found apart from one that
// is found but cannot be read.
std::string read_section(qel_pkg_file* pkg, const char* name) {
  size_t size = 0;
  if (!qel_pkg_section_exists(pkg, name, &size)) return "<missing>";
  // Filled with 0xff so that the zero checked at the end must have been written by the read. For a
  // section of 4 bytes the buffer has 5.
  std::string buffer(size + 1, '\xff');
  if (!qel_pkg_read_section(pkg, name, buffer.data(), buffer.size())) return "<unreadable>";
  EXPECT_EQ(buffer.back(), '\0');
  // Drops the terminator, so the result has exactly the section's size even when the data itself
  // contains zero bytes.
  buffer.pop_back();
  return buffer;
}

// Gives the names as one string with a newline between them, in section order. A list that does
// not fit into 4096 bytes comes back as "<failed>", so this helper suits packages with few or
// short names.
std::string section_names(qel_pkg_file* pkg) {
  std::vector<char> buffer(4096);
  if (!qel_pkg_section_names(pkg, buffer.data(), buffer.size())) return "<failed>";
  return buffer.data();
}

// Takes the names from the parsed headers instead of the library. Unlike section_names, the result
// includes the null section at index 0, .shstrtab and the unnamed section, so a package with one
// added section gives four names.
std::vector<std::string> names_of(const ElfLayout& layout) {
  std::vector<std::string> names;
  for (const auto& section : layout.sections) names.push_back(section.name);
  return names;
}

// A call that must fail on a package, and what it prints on standard error.
struct FailingCall {
  const char* name;
  std::function<int(qel_pkg_file*)> call;
  // The whole text expected on standard error, compared for equality, so an extra or repeated line
  // fails the case.
  const char* expected_err;
};

// Runs the calls one after another on the same package, so a call must leave it usable for those
// that follow. Each must return 0 and print exactly its expected text.
void expect_failures(qel_pkg_file* pkg, const std::vector<FailingCall>& calls) {
  for (const auto& c : calls) {
    Captured output = capture_output([&] { EXPECT_EQ(c.call(pkg), 0) << c.name; });
    EXPECT_EQ(output.err, c.expected_err) << c.name;
  }
}

TEST(PackageLayout, NewPackageHoldsNameTableAndUnnamedZeroSection) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {}));
  std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);

  // Class 1 and data 1 are the ELF codes for a 32-bit, little-endian file.
  EXPECT_EQ(layout.ident_class, 1);
  EXPECT_EQ(layout.ident_data, 1);
  EXPECT_EQ(layout.type, 0);
  // 62 is the ELF machine number for x86-64, used here together with the 32-bit class.
  EXPECT_EQ(layout.machine, 62);
  EXPECT_EQ(layout.version, 1u);
  EXPECT_EQ(layout.phnum, 0);
  EXPECT_EQ(layout.shstrndx, 1);
  // The null section that ELF requires at index 0, the name table at 1 and the unnamed section at
  // 2. Sections added by a caller therefore start at index 3, which the later tests count on.
  ASSERT_EQ(layout.sections.size(), 3u);

  const ElfSection& names = layout.sections[1];
  EXPECT_EQ(names.name, ".shstrtab");
  // Offset 0 of the table holds a zero byte, so the first real name starts at 1.
  EXPECT_EQ(names.name_offset, 1u);
  EXPECT_EQ(names.type, 3u);
  // 0x20 is the ELF flag for a section of zero-terminated strings, and type 3 above is a string
  // table.
  EXPECT_EQ(names.flags, 0x20u);
  EXPECT_EQ(names.entsize, 0u);
  EXPECT_EQ(names.align, 128u);
  // The length is passed because the literal begins with a zero byte. 1 zero byte, 9 characters,
  // their terminator and the unnamed section's empty name make 12 bytes.
  EXPECT_EQ(layout.name_table, std::string("\0.shstrtab\0\0", 12));

  const ElfSection& unnamed = layout.sections[2];
  // ".shstrtab" fills offsets 1 to 9 and its terminator is at 10, so the empty name gets a zero
  // byte of its own at 11.
  EXPECT_EQ(unnamed.name_offset, 11u);
  EXPECT_EQ(unnamed.type, 1u);
  EXPECT_EQ(unnamed.flags, 0u);
  EXPECT_EQ(unnamed.entsize, 0u);
  EXPECT_EQ(unnamed.align, 128u);
  EXPECT_EQ(section_bytes(image, unnamed), std::string(131072, '\0'));
  // Starts at 1 because the null section has no data to align.
  for (size_t i = 1; i < layout.sections.size(); ++i) EXPECT_EQ(layout.sections[i].offset % 128, 0u) << i;

  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  // The name table and the unnamed section exist in the file, but the listing of names leaves both
  // out.
  EXPECT_EQ(section_names(pkg.get()), "");
}

TEST(PackageLayout, SectionsFollowInCallOrderWithTheirExactBytes) {
  TempDir dir;
  // A zero byte, a byte above 127 and a newline: data that a copy working on text would cut short
  // or change.
  std::string binary("\0\x01\xff\n", 4);
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "xyz"}, {"b", ""}, {".source.hw/../f.v", binary}}));
  std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);

  // The name with slashes and dots is stored as it was given; nothing treats it as a path.
  EXPECT_EQ(names_of(layout), (std::vector<std::string>{"", ".shstrtab", "", "a", "b", ".source.hw/../f.v"}));
  // Each name takes its length plus a zero byte. "a" starts at 12 after the 12 bytes made at
  // creation, "b" at 14, and the 17-character name at 16, which ends the table at 16 + 18 = 34.
  EXPECT_EQ(layout.sections[3].name_offset, 12u);
  EXPECT_EQ(layout.sections[4].name_offset, 14u);
  EXPECT_EQ(layout.sections[5].name_offset, 16u);
  EXPECT_EQ(layout.name_table, std::string("\0.shstrtab\0\0a\0b\0.source.hw/../f.v\0", 34));
  const std::vector<std::string> contents = {"xyz", "", binary};
  for (size_t i = 3; i < layout.sections.size(); ++i) {
    const ElfSection& section = layout.sections[i];
    EXPECT_EQ(section.type, 1u) << section.name;
    EXPECT_EQ(section.flags, 0u) << section.name;
    EXPECT_EQ(section.entsize, 0u) << section.name;
    EXPECT_EQ(section.align, 128u) << section.name;
    EXPECT_EQ(section.offset % 128, 0u) << section.name;
    // Added sections begin at index 3, so section i holds contents[i - 3].
    EXPECT_EQ(section_bytes(image, section), contents[i - 3]) << section.name;
  }
}

TEST(PackageLayout, TwoNamesFillTheNameTableToSixteenBytes) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "1"}, {"b", "2"}}));
  ElfLayout layout = parse_elf32(read_file(dir / "p.vexo"));
  ASSERT_EQ(layout.sections.size(), 5u);
  EXPECT_EQ(layout.sections[3].name_offset, 12u);
  EXPECT_EQ(layout.sections[4].name_offset, 14u);
  // 12 bytes from creation plus 2 for "a" and 2 for "b". The size counts the bytes in use and not
  // the capacity of the table.
  EXPECT_EQ(layout.sections[1].size, 16u);
}

TEST(PackageLayout, SameCallsGiveByteIdenticalFiles) {
  TempDir dir;
  // The 70000-byte section makes the data span many alignment units, and the info text has a
  // length that is not a multiple of 128, so there is padding between sections to compare.
  const SectionList sections = {{"a", "alpha"}, {".qel.info", "1.0 lib vendor"}, {"big", std::string(70000, 'q')}};
  ASSERT_TRUE(write_package(dir / "one.vexo", sections));
  ASSERT_TRUE(write_package(dir / "second-name.vexo", sections));
  std::string first = read_file(dir / "one.vexo");
  // The two paths differ in name and length, so equality also shows that nothing of the path gets
  // into the file.
  EXPECT_EQ(first, read_file(dir / "second-name.vexo"));

  // Every byte outside the headers and the section data is a zero byte.
  ElfLayout layout = parse_elf32(first);
  std::vector<bool> covered(first.size(), false);
  // Marks a byte range as accounted for. The bound is checked before the loop because an index
  // past the end of the vector would be undefined behaviour; a failed ASSERT leaves just this
  // lambda.
  auto cover = [&](size_t from, size_t size) {
    ASSERT_LE(from + size, first.size());
    for (size_t i = from; i < from + size; ++i) covered[i] = true;
  };
  // A 32-bit ELF file header is 52 bytes long and each section header 40.
  cover(0, 52);
  cover(layout.shoff, layout.sections.size() * 40);
  for (const auto& section : layout.sections) cover(section.offset, section.size);
  size_t stray = 0;
  for (size_t i = 0; i < first.size(); ++i)
    if (!covered[i] && first[i] != '\0') ++stray;
  // What remains uncovered is padding, such as the gaps up to the next multiple of 128. Leftover
  // memory in there would make equal calls give different files.
  EXPECT_EQ(stray, 0u);
}

TEST(PackageLayout, CreateOverLongerFileLeavesNoStaleBytes) {
  TempDir dir;
  const SectionList sections = {{"a", "short"}};
  ASSERT_TRUE(write_package(dir / "fresh.vexo", sections));
  std::string old_contents(1 << 20, 'J');
  // The old file is 1 MiB, far longer than the new package, which is little more than its 131072
  // bytes of zeros. Comparing with a package written to a fresh path checks the length along with
  // the bytes.
  write_file(dir / "reused.vexo", old_contents);

  Handle pkg(qel_pkg_open_file((dir / "reused.vexo").c_str(), CREATE_MODE));
  ASSERT_TRUE(pkg.get());
  // Opening does not empty the file; only the write replaces it.
  EXPECT_EQ(read_file(dir / "reused.vexo"), old_contents);
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "short", 5), 1);
  ASSERT_EQ(pkg.close(), 1);
  EXPECT_EQ(read_file(dir / "reused.vexo"), read_file(dir / "fresh.vexo"));
}

TEST(PackageLayout, ShrunkPackageLeavesNoStaleBytes) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}, {"big", std::string(300000, 'B')}}));
  size_t old_size = read_file(dir / "p.vexo").size();
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), UPDATE_MODE));
  ASSERT_TRUE(pkg.get());
  // The section shrinks from 300000 to 5 bytes, so the data after it moves and the end of the old
  // file has to go.
  ASSERT_EQ(qel_pkg_update_section(pkg.get(), "big", "small", 5), 1);
  ASSERT_EQ(pkg.close(), 1);

  std::string image = read_file(dir / "p.vexo");
  // The data is 299995 bytes smaller; asking for 290000 leaves room for changes in padding and
  // headers.
  EXPECT_LT(image.size(), old_size - 290000);
  EXPECT_EQ(image.find("BBBB"), std::string::npos);
  Handle again(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(again.get());
  EXPECT_EQ(read_section(again.get(), "big"), "small");
  EXPECT_EQ(read_section(again.get(), "a"), "alpha");
}

struct OpenModeCase {
  const char* name;
  // Raw bits, so that combinations the named constants would not suggest can be tried: 0x1
  // read-only, 0x2 read-write, 0x4 create, 0x100 show errors, 0x200 show information.
  int mode;
  const char* expected_err;
};

TEST(PackageOpen, ModesOutsideTheRulesAreRefused) {
  // 0x107 breaks no rule about creation, since read-write is set, but is refused for having both
  // access bits. 0x203 breaks the same rule and prints nothing, because the information bit alone
  // does not turn error messages on.
  const OpenModeCase cases[] = {
      {"both", 0x103, "Binary package open mode 0x103 cannot include both read-only and read-write\n"},
      {"neither", 0x100, "Binary package open mode 0x100 must include either read-only or read-write\n"},
      {"create read-only", 0x105, "Binary package creation flag can only be used with read-write mode.\n"},
      {"create both", 0x107, "Binary package open mode 0x107 cannot include both read-only and read-write\n"},
      {"both quiet", 0x3, ""},
      {"neither quiet", 0x0, ""},
      {"create read-only quiet", 0x5, ""},
      {"only info shown", 0x203, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir / "p.vexo";
    qel_pkg_file* pkg = nullptr;
    Captured output = capture_output([&] { pkg = qel_pkg_open_file(path.c_str(), c.mode); });
    EXPECT_EQ(pkg, nullptr) << c.name;
    // Does nothing when the open was refused as expected, and releases the package if it was not.
    qel_pkg_close_file(pkg);
    EXPECT_EQ(output.err, c.expected_err) << c.name;
    EXPECT_EQ(output.out, "") << c.name;
    // The path did not exist before, so this shows that the mode is rejected before a file is
    // created, even with the create bit set.
    EXPECT_FALSE(file_exists(path)) << c.name;
  }
}

TEST(PackageOpen, MissingFileOrNameIsReported) {
  TempDir dir;
  std::string missing = dir / "missing.vexo";
  qel_pkg_file* pkg = nullptr;
  Captured output = capture_output([&] { pkg = qel_pkg_open_file(missing.c_str(), READ_MODE); });
  EXPECT_EQ(pkg, nullptr);
  EXPECT_EQ(output.err, "Couldn't open " + missing + ": No such file or directory\n");

  // Read-write without the create bit behaves like read-only here: the same message, and no file
  // made as a side effect.
  output = capture_output([&] { pkg = qel_pkg_open_file(missing.c_str(), UPDATE_MODE); });
  EXPECT_EQ(pkg, nullptr);
  EXPECT_EQ(output.err, "Couldn't open " + missing + ": No such file or directory\n");
  EXPECT_FALSE(file_exists(missing));

  output = capture_output([&] { pkg = qel_pkg_open_file(nullptr, READ_MODE); });
  EXPECT_EQ(pkg, nullptr);
  EXPECT_EQ(output.err, "No filename specified\n");

  // The same failure without the show-error bit, so the null result is the sole sign of it.
  output = capture_output([&] { pkg = qel_pkg_open_file(missing.c_str(), QEL_PKG_READ_ONLY); });
  EXPECT_EQ(pkg, nullptr);
  EXPECT_EQ(output.err, "");
}

// A pipe that nothing writes to or reads from: opening it must not wait for
// the other end. The alarm ends a test that waits all the same.
TEST(PackageOpen, PipeIsRefusedInEveryModeWithoutWaiting) {
  TempDir dir;
  std::string pipe = dir / "pipe.vexo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (int mode : {READ_MODE, UPDATE_MODE, CREATE_MODE}) {
    qel_pkg_file* pkg = nullptr;
    // If the open blocks, SIGALRM ends the process after 20 seconds. alarm(0) takes the pending
    // alarm back, so that it cannot strike a later test.
    alarm(20);
    Captured output = capture_output([&] { pkg = qel_pkg_open_file(pipe.c_str(), mode); });
    alarm(0);
    EXPECT_EQ(pkg, nullptr) << mode;
    qel_pkg_close_file(pkg);
    EXPECT_EQ(output.err, "Couldn't open " + pipe + ": a pipe cannot hold a package\n") << mode;
  }
  // An arbitrary value that must survive: on failure the size is left as the caller set it.
  size_t size = 7;
  alarm(20);
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_read_file_into_buffer(pipe.c_str(), &size), nullptr); });
  alarm(0);
  EXPECT_EQ(output.err, "Couldn't open file " + pipe + " for reading\n");
  EXPECT_EQ(size, 7u);
}

// A device reads without end (/dev/zero) or as an empty file (/dev/null):
// neither is a package or an input file. As an output a device still opens.
TEST(PackageOpen, DeviceIsRefusedAsAnInputButTakesAnOutput) {
  for (const std::string device : {"/dev/zero", "/dev/null"}) {
    qel_pkg_file* pkg = nullptr;
    Captured output = capture_output([&] { pkg = qel_pkg_open_file(device.c_str(), READ_MODE); });
    EXPECT_EQ(pkg, nullptr) << device;
    qel_pkg_close_file(pkg);
    EXPECT_EQ(output.err, "Couldn't open " + device + ": not a regular file\n");
    size_t size = 7;
    output = capture_output([&] { EXPECT_EQ(qel_pkg_read_file_into_buffer(device.c_str(), &size), nullptr); });
    EXPECT_EQ(output.err, "Couldn't open file " + device + " for reading\n");
    EXPECT_EQ(size, 7u);
  }
  // The package is closed unchanged, so this covers opening the device for output and not writing
  // a package to it.
  qel_pkg_file* pkg = qel_pkg_open_file("/dev/null", UPDATE_MODE);
  EXPECT_NE(pkg, nullptr);
  qel_pkg_close_file(pkg);
}

TEST(PackageOpen, FileWithoutNameTableHasNoSections) {
  TempDir dir;
  write_file(dir / "text.vexo", "this is not an ELF file\n");
  write_file(dir / "empty.vexo", "");
  for (const char* file : {"text.vexo", "empty.vexo"}) {
    std::string path = dir / file;
    Handle pkg(qel_pkg_open_file(path.c_str(), READ_MODE | QEL_PKG_SHOW_INFO));
    // Opening succeeds although there is no ELF content; it is the later lookups that find
    // nothing. Tests for a valid package therefore cannot rest on the handle alone.
    ASSERT_TRUE(pkg.get()) << file;
    Captured output = capture_output([&] {
      EXPECT_EQ(qel_pkg_section_exists(pkg.get(), ".qel.info", nullptr), 0);
      EXPECT_EQ(qel_pkg_section_exists(pkg.get(), ".qel.comp_table", nullptr), 0);
      EXPECT_EQ(section_names(pkg.get()), "");
      EXPECT_EQ(qel_pkg_list_file_sections(pkg.get()), 1);
    });
    EXPECT_EQ(output.out, "Sections in package file:\n") << file;
    // One line for each of the four calls above, in order: two lookups, the names and the listing.
    // The last two still count as successful, with an empty result.
    EXPECT_EQ(output.err,
              "No string table section\nNo string table section\n"
              "No string table section\nNo string table section\n")
        << file;
    output = capture_output([&] { EXPECT_EQ(pkg.close(), 1); });
    // There is no line about a dirty package, so closing does not rewrite the file.
    EXPECT_EQ(output.out, "qel_pkg_close_file: Pkg fd is live\n") << file;
  }
}

TEST(PackageSections, ExistingNameCannotBeAddedAgain) {
  // The second and third names belong to the sections made at creation. They are taken from the
  // start, though the caller did not add them.
  for (const char* name : {"a", ".shstrtab", ""}) {
    TempDir dir;
    Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), CREATE_MODE));
    ASSERT_TRUE(pkg.get());
    ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "first", 5), 1);
    Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), name, "second", 6), 0); });
    EXPECT_EQ(output.err, std::string("Section '") + name + "' already exists.\n");
    ASSERT_EQ(pkg.close(), 1);

    std::string image = read_file(dir / "p.vexo");
    ElfLayout layout = parse_elf32(image);
    EXPECT_EQ(names_of(layout), (std::vector<std::string>{"", ".shstrtab", "", "a"})) << name;
    EXPECT_EQ(section_bytes(image, layout.sections[3]), "first");
    // 12 bytes from creation and 2 for "a\0". A refused add must not leave its name in the table
    // either.
    EXPECT_EQ(layout.sections[1].size, 14u);
  }
}

TEST(PackageSections, ReadOnlyPackageRefusesEveryChange) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "data"}}));
  write_file(dir / "input", "file data");
  std::string before = read_file(dir / "p.vexo");
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  std::string input_path = dir / "input";
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "new", "x", 1), 0);
    EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "new", input_path.c_str()), 0);
    EXPECT_EQ(qel_pkg_update_section(pkg.get(), "a", "x", 1), 0);
    EXPECT_EQ(qel_pkg_update_section_from_file(pkg.get(), "a", input_path.c_str()), 0);
  });
  // The updates share the message of the adds, so all four lines are the same. The access check
  // comes before the existence of the section matters: "new" does not exist, "a" does.
  EXPECT_EQ(output.err,
            "Cannot add section to read-only binary\n"
            "Cannot add section to read-only binary\n"
            "Cannot add section to read-only binary\n"
            "Cannot add section to read-only binary\n");
  EXPECT_EQ(pkg.close(), 1);
  EXPECT_EQ(read_file(dir / "p.vexo"), before);
}

TEST(PackageSections, ReadSectionNeedsOneByteMoreThanTheData) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "abcd"}, {"empty", ""}}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());

  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  // The data would fit into 4 bytes, but its terminator would not, so the call is refused.
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_read_section(pkg.get(), "a", buffer, 4), 0); });
  EXPECT_EQ(output.err, "Target buffer for section 'a' is too small.\n");
  EXPECT_EQ(qel_pkg_read_section(pkg.get(), "a", buffer, 5), 1);
  // Six bytes are compared: the four of data, the terminator, and one untouched 'Z' that shows the
  // read stopped at the size it was given.
  EXPECT_EQ(std::string(buffer, 6), std::string("abcd\0Z", 6));

  // An empty section still needs one byte for the terminator.
  output = capture_output([&] { EXPECT_EQ(qel_pkg_read_section(pkg.get(), "empty", buffer, 0), 0); });
  EXPECT_EQ(output.err, "Target buffer for section 'empty' is too small.\n");
  EXPECT_EQ(qel_pkg_read_section(pkg.get(), "empty", buffer, 1), 1);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(PackageSections, SectionExistsGivesTheSizeWhenAsked) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "abcd"}, {"empty", ""}}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  size_t size = 99;
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "a", &size), 1);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "empty", &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "a", nullptr), 1);
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), ".shstrtab", &size), 1);
  // 12 bytes from creation, 2 for "a\0" and 6 for "empty\0" make 20.
  EXPECT_EQ(size, 20u);
  // The empty string is a real name here and finds the unnamed section of zeros.
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "", &size), 1);
  EXPECT_EQ(size, 131072u);
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "b", &size), 0);
    // "ab" begins with the name of an existing section; a lookup matches whole names.
    EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "ab", nullptr), 0);
    EXPECT_EQ(qel_pkg_section_exists(pkg.get(), nullptr, nullptr), 0);
  });
  // A miss is an ordinary answer for this call and prints nothing, even with errors shown. A null
  // name counts as a miss too.
  EXPECT_EQ(output.err, "");
}

TEST(PackageSections, LookupFailuresAreReportedOnlyWithShowErrors) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "abcd"}}));
  std::string out_path = dir / "out";
  char buffer[16];
  const char* data = nullptr;
  // The lambdas capture by reference and build their paths when called, so the pipe may be made
  // after this list but must exist before the first call runs.
  const std::vector<FailingCall> cases = {
      {"read into null buffer", [&](qel_pkg_file* p) { return qel_pkg_read_section(p, "a", nullptr, 16); },
       "Buffer argument is NULL\n"},
      {"read missing", [&](qel_pkg_file* p) { return qel_pkg_read_section(p, "zz", buffer, sizeof buffer); },
       "Couldn't find section with name 'zz'.\n"},
      {"read null name", [&](qel_pkg_file* p) { return qel_pkg_read_section(p, nullptr, buffer, sizeof buffer); },
       "Couldn't find section with name '(null)'.\n"},
      {"transient into null", [&](qel_pkg_file* p) { return qel_pkg_read_section_transient(p, "a", nullptr); },
       "Buffer pointer argument is NULL\n"},
      {"transient missing", [&](qel_pkg_file* p) { return qel_pkg_read_section_transient(p, "zz", &data); },
       "Couldn't find section with name 'zz'.\n"},
      {"into file missing", [&](qel_pkg_file* p) { return qel_pkg_read_section_into_file(p, "zz", out_path.c_str()); },
       "Couldn't find section with name 'zz'.\n"},
      {"into unopenable file",
       [&](qel_pkg_file* p) { return qel_pkg_read_section_into_file(p, "a", (dir / "no/such/dir").c_str()); },
       "Couldn't open file for writing: No such file or directory\n"},
      // Nothing reads this pipe: the write is refused instead of waiting.
      {"into pipe without reader",
       [&](qel_pkg_file* p) {
         // As a guard against a blocking open, SIGALRM would end the process after 20 seconds.
         alarm(20);
         int result = qel_pkg_read_section_into_file(p, "a", (dir / "pipe").c_str());
         alarm(0);
         return result;
       },
       "Couldn't open file for writing: No such device or address\n"},
  };
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  // The same calls run twice on one handle, first with messages and then without. The results must
  // stay 0 in both rounds; the show mode changes the output and nothing else.
  expect_failures(pkg.get(), cases);
  qel_pkg_set_show_mode(pkg.get(), 0);
  for (const auto& c : cases) {
    Captured output = capture_output([&] { EXPECT_EQ(c.call(pkg.get()), 0) << c.name; });
    EXPECT_EQ(output.err, "") << c.name << " (quiet)";
  }
  // The call with a missing section was given this path twice. The section is looked up before the
  // file is opened, so a failed lookup creates no empty file.
  EXPECT_FALSE(file_exists(out_path));
}

TEST(PackageSections, TransientReadPointsAtTheData) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "abcd"}, {"b", "second"}}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  const char* data = nullptr;
  // The call hands out a pointer and no size. The length has to come from the caller, here the 6
  // characters of "second", or from qel_pkg_section_exists.
  ASSERT_EQ(qel_pkg_read_section_transient(pkg.get(), "b", &data), 1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 6), "second");
}

TEST(PackageSections, SectionIntoFileWritesExactBytesOverAnyOldFile) {
  TempDir dir;
  std::string binary("bin\0ary\n", 8);
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", binary}, {"empty", ""}}));
  // Longer than the 8 bytes of the section, so that old bytes would show at the end if the file
  // were not cut.
  write_file(dir / "out", std::string(1000, 'o'));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  EXPECT_EQ(qel_pkg_read_section_into_file(pkg.get(), "a", (dir / "out").c_str()), 1);
  EXPECT_EQ(read_file(dir / "out"), binary);
  // An empty section still creates its file.
  EXPECT_EQ(qel_pkg_read_section_into_file(pkg.get(), "empty", (dir / "empty").c_str()), 1);
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(PackageSections, SectionIntoAFullDeviceIsAShortWrite) {
  struct stat info;
  // /dev/full accepts an open and then fails each write for lack of space, which is the way to
  // reach a failure after the file was opened. Systems without the device skip the test.
  if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "abcd"}}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE | QEL_PKG_SHOW_INFO));
  ASSERT_TRUE(pkg.get());
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_read_section_into_file(pkg.get(), "a", "/dev/full"), 0); });
  // The message has no newline at its end, and the comparison includes that. Information is
  // switched on as well, so the empty standard output below shows that no success line is printed.
  EXPECT_EQ(output.err, "Wrote only 0 out of 4 bytes into /dev/full for writing");
  EXPECT_EQ(output.out, "");
}

TEST(PackageSections, SectionNamesMustFitWithSeparatorAndEnd) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "one.vexo", {{"abc", "1"}}));
  ASSERT_TRUE(write_package(dir / "two.vexo", {{"abc", "1"}, {"de", "2"}}));
  struct Case {
    const char* file;
    size_t size;
    int result;
    const char* text;
  };
  // Sizes on both sides of the limit: the single name "abc" is refused at 4 bytes and taken at 5,
  // and the pair "abc\nde" is refused at 6 and taken at 7. A size of 0 is refused as well.
  const Case cases[] = {
      {"one.vexo", 5, 1, "abc"}, {"one.vexo", 4, 0, nullptr}, {"two.vexo", 7, 1, "abc\nde"},
      {"two.vexo", 6, 0, nullptr}, {"one.vexo", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    Handle pkg(qel_pkg_open_file((dir / c.file).c_str(), READ_MODE));
    ASSERT_TRUE(pkg.get());
    // One byte more than the call is told about; it must still be 'Z' after a successful call.
    std::vector<char> buffer(c.size + 1, 'Z');
    EXPECT_EQ(qel_pkg_section_names(pkg.get(), buffer.data(), c.size), c.result) << c.file << " " << c.size;
    if (c.text) {
      EXPECT_EQ(std::string(buffer.data()), c.text);
      EXPECT_EQ(buffer[c.size], 'Z') << "wrote past the buffer";
    }
  }
}

TEST(PackageSections, ListingSkipsNameTableAndUnnamedSection) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "xyz"}, {".c_model.m.cpp", std::string(300, 'm')}, {"e", ""}}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_list_file_sections(pkg.get()), 1); });
  // Lines come in the order in which the sections were added, and an empty section is listed with
  // 0 bytes.
  EXPECT_EQ(output.out, "Sections in package file:\n  a, 3 bytes\n  .c_model.m.cpp, 300 bytes\n  e, 0 bytes\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(section_names(pkg.get()), "a\n.c_model.m.cpp\ne");
  // A null package is a failure for the listing, while the same null counts as success when
  // closing.
  EXPECT_EQ(qel_pkg_list_file_sections(nullptr), 0);
}

TEST(PackageSections, UpdatedDataIsWrittenAtClose) {
  TempDir dir;
  write_file(dir / "input", "from a file");
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), CREATE_MODE));
  ASSERT_TRUE(pkg.get());
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "old", 3), 1);
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "b", "old b", 5), 1);
  // The new data is longer than the old, 10 bytes against 3, so an update replaces the size along
  // with the bytes.
  EXPECT_EQ(qel_pkg_update_section(pkg.get(), "a", "much newer", 10), 1);
  EXPECT_EQ(qel_pkg_update_section_from_file(pkg.get(), "b", (dir / "input").c_str()), 1);
  // Read through the same handle before the close: an update is visible at once, though the file
  // is written later.
  EXPECT_EQ(read_section(pkg.get(), "a"), "much newer");
  Captured output = capture_output([&] {
    // An update does not create a section. The missing name is reported for the form that takes a
    // file too, although that file is readable.
    EXPECT_EQ(qel_pkg_update_section(pkg.get(), "zz", "x", 1), 0);
    EXPECT_EQ(qel_pkg_update_section_from_file(pkg.get(), "zz", (dir / "input").c_str()), 0);
  });
  EXPECT_EQ(output.err, "Section 'zz' does not exist.\nSection 'zz' does not exist.\n");
  ASSERT_EQ(pkg.close(), 1);

  Handle again(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(again.get());
  EXPECT_EQ(read_section(again.get(), "a"), "much newer");
  EXPECT_EQ(read_section(again.get(), "b"), "from a file");
}

TEST(PackageSections, LookupsFollowAReplacedNameTable) {
  // The names of sections 3 and 4 swapped.
  const std::string swapped("\0.shstrtab\0\0b\0a\0", 16);
  // Run once on a package still being created and once on one reopened from its file, since the
  // sections reach the handle in different ways.
  for (bool reopened : {false, true}) {
    TempDir dir;
    std::string path = dir / "p.vexo";
    qel_pkg_file* opened = nullptr;
    if (reopened) {
      ASSERT_TRUE(write_package(path, {{"a", "alpha"}, {"b", "beta"}}));
      opened = qel_pkg_open_file(path.c_str(), UPDATE_MODE);
    } else {
      opened = qel_pkg_open_file(path.c_str(), CREATE_MODE);
    }
    Handle pkg(opened);
    ASSERT_TRUE(pkg.get()) << reopened;
    if (!reopened) {
      ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "alpha", 5), 1);
      ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "b", "beta", 4), 1);
    }
    // This lookup comes first on purpose of the check that follows: an answer remembered from here
    // must not be given again once the name table has changed.
    EXPECT_EQ(read_section(pkg.get(), "a"), "alpha") << reopened;
    // The name table can be updated like another section. Section 3 keeps its bytes "alpha" but is
    // called "b" afterwards, and section 4 is called "a".
    ASSERT_EQ(qel_pkg_update_section(pkg.get(), ".shstrtab", swapped.data(), swapped.size()), 1) << reopened;
    EXPECT_EQ(read_section(pkg.get(), "a"), "beta") << reopened;
    EXPECT_EQ(read_section(pkg.get(), "b"), "alpha") << reopened;
    // The new name is appended to the replaced table, so the file ends up with "b", "a" and "c",
    // and the two swapped names must survive the add.
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "c", "gamma", 5), 1) << reopened;
    ASSERT_EQ(pkg.close(), 1) << reopened;

    Handle again(qel_pkg_open_file(path.c_str(), READ_MODE));
    ASSERT_TRUE(again.get()) << reopened;
    EXPECT_EQ(section_names(again.get()), "b\na\nc") << reopened;
    EXPECT_EQ(read_section(again.get(), "a"), "beta") << reopened;
    EXPECT_EQ(read_section(again.get(), "c"), "gamma") << reopened;
  }
}

// Enough sections for the name lookups to outgrow their first tables, with
// names that are prefixes of one another; every one is found while sections
// are still being added (from memory and from files), after a reopening, and
// when two sections come to share a name the first one wins.
TEST(PackageSections, LookupsFindEverySectionOfALargePackage) {
  TempDir dir;
  std::string path = dir / "p.vexo";
  write_file(dir / "input", "from a file");
  const int count = 600;
  // One to seven letters 'n' followed by the number: 0 gives "n0", 1 gives "nn1", 7 gives "n7" and
  // 70 gives "n70", which begins with "n7". The number keeps the names distinct.
  auto name_of = [](int i) { return std::string(static_cast<size_t>(i % 7 + 1), 'n') + std::to_string(i); };
  // Odd sections come from the input file and even ones from memory, which makes the two kinds
  // alternate.
  auto bytes_of = [](int i) { return i % 2 ? std::string("from a file") : "data " + std::to_string(i); };
  // Sized before the loop and declared outside the handle's scope, so the bytes handed to an add
  // stay at their address until the close has written them.
  std::vector<std::string> data(count);
  {
    Handle pkg(qel_pkg_open_file(path.c_str(), CREATE_MODE));
    ASSERT_TRUE(pkg.get());
    for (int i = 0; i < count; ++i) {
      const std::string name = name_of(i);
      data[i] = bytes_of(i);
      int added = i % 2 ? qel_pkg_add_data_section_from_file(pkg.get(), name.c_str(), (dir / "input").c_str())
                        : qel_pkg_add_data_section(pkg.get(), name.c_str(), data[i].data(), data[i].size());
      ASSERT_EQ(added, 1) << name;
      EXPECT_EQ(read_section(pkg.get(), name.c_str()), data[i]) << name;
      // Looks back at an older section in each round, so one lost while the tables grow is noticed
      // near the add that lost it.
      EXPECT_EQ(read_section(pkg.get(), name_of(i / 2).c_str()), bytes_of(i / 2)) << name;
      // The next name has not been added yet. In the last round this asks for number 600, which
      // the package does not get at all.
      EXPECT_EQ(read_section(pkg.get(), name_of(i + 1).c_str()), "<missing>") << name;
    }
    ASSERT_EQ(pkg.close(), 1);
  }
  // Bytes handed to an update must outlive the handle.
  std::string renamed;
  Handle again(qel_pkg_open_file(path.c_str(), UPDATE_MODE));
  ASSERT_TRUE(again.get());
  for (int i = 0; i < count; ++i) EXPECT_EQ(read_section(again.get(), name_of(i).c_str()), bytes_of(i)) << i;
  // All 600 names begin with this letter, but none consists of it alone.
  EXPECT_EQ(read_section(again.get(), "n"), "<missing>");

  // The name table with the name of the second section written over the
  // third's (both are as long).
  const char* table = nullptr;
  size_t table_size = 0;
  ASSERT_EQ(qel_pkg_section_exists(again.get(), ".shstrtab", &table_size), 1);
  // The pointer belongs to the package and the table is about to be replaced, so the bytes are
  // copied into renamed before they are edited.
  ASSERT_EQ(qel_pkg_read_section_transient(again.get(), ".shstrtab", &table), 1);
  renamed.assign(table, table_size);
  // Both numbers are multiples of 7, so each name has a single letter: "n14" and "n21". Equal
  // lengths let one overwrite the other without moving the offsets of the names behind it.
  const std::string first = name_of(14), second = name_of(21);
  ASSERT_EQ(first.size(), second.size());
  // The zero bytes on both sides restrict the match to the whole name. Without them "n21" could
  // also match inside "nn211" or "n210".
  const size_t at = renamed.find(std::string(1, '\0') + second + '\0');
  ASSERT_NE(at, std::string::npos);
  // at is the position of the leading zero byte, so the name itself starts one further on.
  renamed.replace(at + 1, second.size(), first);
  ASSERT_EQ(qel_pkg_update_section(again.get(), ".shstrtab", renamed.data(), renamed.size()), 1);
  // Two sections are now called "n14". The one with the lower index answers, with "data 14", and
  // "n21" is gone.
  EXPECT_EQ(read_section(again.get(), first.c_str()), bytes_of(14));
  EXPECT_EQ(read_section(again.get(), second.c_str()), "<missing>");
  // The last section, far behind the edited name, shows that the lookups cover the whole table
  // again after the change.
  EXPECT_EQ(read_section(again.get(), name_of(count - 1).c_str()), bytes_of(count - 1));
  EXPECT_EQ(again.close(), 1);
}

TEST(PackageSections, ReadWritePackageKeepsOldSectionsAndTakesNewOnes) {
  TempDir dir;
  std::string big(200000, 'B');
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}, {"big", big}, {"c", "gamma"}}));
  {
    Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), UPDATE_MODE));
    ASSERT_TRUE(pkg.get());
    EXPECT_EQ(qel_pkg_update_section(pkg.get(), "a", "ALPHA!", 6), 1);
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "d", "delta", 5), 1);
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "e", "epsilon", 7), 1);
    // A name that came from the file is as taken as one added through this handle.
    Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "c", "x", 1), 0); });
    EXPECT_EQ(output.err, "Section 'c' already exists.\n");
    ASSERT_EQ(pkg.close(), 1);
  }
  std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);
  // Old sections keep their places and new ones follow in call order. The refused second "c"
  // leaves no trace.
  EXPECT_EQ(names_of(layout), (std::vector<std::string>{"", ".shstrtab", "", "a", "big", "c", "d", "e"}));
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  EXPECT_EQ(read_section(pkg.get(), "a"), "ALPHA!");
  EXPECT_EQ(read_section(pkg.get(), "big"), big);
  EXPECT_EQ(read_section(pkg.get(), "c"), "gamma");
  EXPECT_EQ(read_section(pkg.get(), "d"), "delta");
  EXPECT_EQ(read_section(pkg.get(), "e"), "epsilon");
  for (size_t i = 1; i < layout.sections.size(); ++i) EXPECT_EQ(layout.sections[i].offset % 128, 0u) << i;
}

// A copy of a package in which one section is of type no-bits: its header
// remains, but the file holds none of its bytes.
std::string without_bytes_of_section(const std::string& image, size_t index) {
  ElfLayout layout = parse_elf32(image);
  std::string patched = image;
  const uint32_t no_bits = 8;
  // The type field lies 4 bytes into a 40-byte section header. For index 3 that is 3 * 40 + 4 =
  // 124 bytes past the start of the header table. 8 is the ELF code for a section without bytes in
  // the file.
  std::memcpy(&patched[layout.shoff + index * 40 + 4], &no_bits, sizeof no_bits);
  return patched;
}

// A copy of a package whose header names no section-name table (index 0).
std::string without_name_table_index(const std::string& image) {
  std::string patched = image;
  const uint16_t undefined = 0;
  // In a 32-bit ELF header the index of the name table is the 16-bit field at offset 50.
  std::memcpy(&patched[50], &undefined, sizeof undefined);
  return patched;
}

TEST(PackageSections, SectionWithoutBytesHasNoData) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}, {"b", "beta"}}));
  // Index 3 is "a", the first section after the null section, the name table and the unnamed one.
  write_file(dir / "no-bits.vexo", without_bytes_of_section(read_file(dir / "p.vexo"), 3));
  std::string out_path = dir / "out";
  char buffer[16];
  const char* data = nullptr;
  // The expected texts differ in length: a read and a transient read print a general line and then
  // one with the section's name, writing into a file prints just the named line, and the lookup
  // and the update just the general one.
  const std::vector<FailingCall> cases = {
      {"exists", [&](qel_pkg_file* p) { return qel_pkg_section_exists(p, "a", nullptr); }, "No data for section.\n"},
      {"read", [&](qel_pkg_file* p) { return qel_pkg_read_section(p, "a", buffer, sizeof buffer); },
       "No data for section.\nNo data for section 'a'.\n"},
      {"transient", [&](qel_pkg_file* p) { return qel_pkg_read_section_transient(p, "a", &data); },
       "No data for section.\nNo data for section 'a'.\n"},
      {"into file", [&](qel_pkg_file* p) { return qel_pkg_read_section_into_file(p, "a", out_path.c_str()); },
       "No data for section 'a'.\n"},
      {"update", [&](qel_pkg_file* p) { return qel_pkg_update_section(p, "a", "x", 1); }, "No data for section.\n"},
  };
  Handle pkg(qel_pkg_open_file((dir / "no-bits.vexo").c_str(), UPDATE_MODE));
  ASSERT_TRUE(pkg.get());
  expect_failures(pkg.get(), cases);
  EXPECT_FALSE(file_exists(out_path));
  // The neighbour keeps its data, so one section without bytes does not spoil the package.
  EXPECT_EQ(read_section(pkg.get(), "b"), "beta");
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_list_file_sections(pkg.get()), 1); });
  // The listing leaves "a" out, reports it on standard error and still returns success.
  EXPECT_EQ(output.out, "Sections in package file:\n  b, 4 bytes\n");
  EXPECT_EQ(output.err, "No data for section.\n");
}

TEST(PackageSections, FileWithoutNameTableTakesNoSections) {
  TempDir dir;
  write_file(dir / "text", "plain text, not ELF\n");
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}}));
  write_file(dir / "no-bits", without_bytes_of_section(read_file(dir / "p.vexo"), 1));
  write_file(dir / "index-zero", without_name_table_index(read_file(dir / "p.vexo")));
  // Three ways to have no usable name table: no ELF file at all, a table at index 1 whose bytes
  // are missing, and a header that points to no table.
  for (const char* file : {"text", "no-bits", "index-zero"}) {
    std::string before = read_file(dir / file);
    Handle pkg(qel_pkg_open_file((dir / file).c_str(), UPDATE_MODE));
    ASSERT_TRUE(pkg.get()) << file;
    Captured output = capture_output([&] {
      EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "a", nullptr), 0) << file;
      EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "b", "x", 1), 0) << file;
      EXPECT_EQ(section_names(pkg.get()), "") << file;
    });
    // Three calls are captured but one line is expected: in this mode the lookup and the names
    // give their empty answers silently, and the add reports why it cannot work.
    EXPECT_EQ(output.err, "Cannot add a section to a file without a section-name table\n") << file;
    EXPECT_EQ(pkg.close(), 1) << file;
    EXPECT_EQ(read_file(dir / file), before) << file;
  }
}

TEST(PackageSections, NameTableCapacityIsEnforcedWithoutLeavingASection) {
  TempDir dir;
  // 12 bytes are used at creation; a name and its zero byte must keep the
  // total below the capacity.
  std::string longest(NAME_TABLE_CAPACITY - 12 - 2, 'n');
  std::string too_long(NAME_TABLE_CAPACITY - 12 - 1, 'n');
  const std::string exceeded = "String table size of 131072 bytes is exceeded.\n";

  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), CREATE_MODE));
  ASSERT_TRUE(pkg.get());
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), too_long.c_str(), "x", 1), 0); });
  EXPECT_EQ(output.err, exceeded);
  // Fits exactly, so it also proves that the refused name before it took no room in the table.
  EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), longest.c_str(), "fits", 4), 1);
  // Even a name of one character needs 2 bytes, and the table has no room left for them.
  output = capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "b", "x", 1), 0); });
  EXPECT_EQ(output.err, exceeded);
  ASSERT_EQ(pkg.close(), 1);

  std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);
  // The null section, the name table, the unnamed section and the one that fitted. Neither refused
  // add left a section behind.
  ASSERT_EQ(layout.sections.size(), 4u);
  EXPECT_EQ(layout.sections[3].name, longest);
  EXPECT_EQ(section_bytes(image, layout.sections[3]), "fits");
  EXPECT_EQ(layout.sections[1].size, NAME_TABLE_CAPACITY - 1);
}

TEST(PackageFiles, SectionFromFileHoldsTheWholeFile) {
  TempDir dir;
  // 15 bytes with a zero in the middle; the length is given so that the literal is not cut there.
  std::string contents("line 1\n\0line 2\n", 15);
  write_file(dir / "input.v", contents);
  write_file(dir / "empty.v", "");
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), CREATE_MODE));
  ASSERT_TRUE(pkg.get());
  EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), ".source.input.v", (dir / "input.v").c_str()), 1);
  EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), ".source.empty.v", (dir / "empty.v").c_str()), 1);
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), ".source.input.v", (dir / "input.v").c_str()), 0);
  });
  EXPECT_EQ(output.err, "Section '.source.input.v' already exists.\n");
  ASSERT_EQ(pkg.close(), 1);

  Handle again(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(again.get());
  EXPECT_EQ(read_section(again.get(), ".source.input.v"), contents);
  EXPECT_EQ(read_section(again.get(), ".source.empty.v"), "");
}

TEST(PackageFiles, UnreadableInputIsReportedWhateverTheShowMode) {
  TempDir dir;
  std::string missing = dir / "missing.v";
  // Opened without show bits, yet the messages below are expected: a failure to read an input file
  // is printed regardless.
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE));
  ASSERT_TRUE(pkg.get());
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "x", 1), 1);
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "m", missing.c_str()), 0);
    EXPECT_EQ(qel_pkg_update_section_from_file(pkg.get(), "a", missing.c_str()), 0);
    size_t size = 7;
    EXPECT_EQ(qel_pkg_read_file_into_buffer(missing.c_str(), &size), nullptr);
    EXPECT_EQ(size, 7u);
  });
  std::string message = "Couldn't open file " + missing + " for reading\n";
  // One identical line from each of the three calls: the add, the update and the plain read.
  EXPECT_EQ(output.err, message + message + message);
  output = capture_output([&] {
    // A directory is refused as an input file with the same message as a missing one.
    EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "d", dir.path().c_str()), 0);
  });
  EXPECT_EQ(output.err, "Couldn't open file " + dir.path() + " for reading\n");
  EXPECT_EQ(output.out, "");
  ASSERT_EQ(pkg.close(), 1);
  Handle again(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  // The failed adds left no sections "m" or "d", and the close before still succeeded.
  EXPECT_EQ(section_names(again.get()), "a");
}

TEST(PackageFiles, ReadFileIntoBufferTakesEveryByte) {
  TempDir dir;
  std::string contents(100000, '\0');
  // Multiplying by 7 and keeping the low 8 bits runs through all 256 byte values before it
  // repeats, zero included.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  write_file(dir / "data", contents);
  write_file(dir / "empty", "");
  size_t size = 0;
  char* buffer = qel_pkg_read_file_into_buffer((dir / "data").c_str(), &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, size), contents);
  // The buffer belongs to the caller and is released with free, not delete.
  std::free(buffer);
  size = 99;
  buffer = qel_pkg_read_file_into_buffer((dir / "empty").c_str(), &size);
  // An empty file gives a buffer that is not null and a size of 0, which keeps it apart from a
  // failure, where the result is null.
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(buffer);
}

TEST(PackageShowMode, InfoModePrintsProgressLines) {
  TempDir dir;
  std::string pkg_path = dir / "p.vexo";
  std::string input = dir / "input";
  std::string out = dir / "out";
  write_file(input, "12345");
  Captured output = capture_output([&] {
    qel_pkg_file* pkg = qel_pkg_open_file(pkg_path.c_str(), CREATE_MODE | QEL_PKG_SHOW_INFO);
    ASSERT_TRUE(pkg);
    EXPECT_EQ(qel_pkg_add_data_section(pkg, "a", "abc", 3), 1);
    EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg, "f", input.c_str()), 1);
    EXPECT_EQ(qel_pkg_update_section(pkg, "a", "xy", 2), 1);
    EXPECT_EQ(qel_pkg_update_section_from_file(pkg, "f", input.c_str()), 1);
    // Comes after the update and before the close, so the file gets the 2 new bytes "xy" and not
    // the 3 old ones.
    EXPECT_EQ(qel_pkg_read_section_into_file(pkg, "a", out.c_str()), 1);
    EXPECT_EQ(qel_pkg_close_file(pkg), 1);
  });
  // The first line, with an empty name, is the unnamed section being added while the package is
  // opened. Operations that take a file print two lines, one from the function that handles the
  // bytes and one of their own naming the file. Changing the order of these messages breaks the
  // comparison.
  EXPECT_EQ(output.out,
            "qel_pkg_add_data_section: Added section  with 131072 bytes\n"
            "qel_pkg_add_data_section: Added section a with 3 bytes\n"
            "qel_pkg_add_data_section: Added section f with 5 bytes\n"
            "Read 5 bytes from file " + input + " and created new section 'f'.\n"
            "qel_pkg_update_section: Updating section a with 2 bytes of new data\n"
            "qel_pkg_update_section: Updating section f with 5 bytes of new data\n"
            "Read 5 bytes from file " + input + " and updated section 'f'.\n"
            "Wrote 2 bytes from section 'a' to file " + out + "\n"
            "qel_pkg_close_file: Pkg fd is live\n"
            "qel_pkg_close_file: Pkg is dirty\n"
            "qel_pkg_close_file: Pkg update is ok\n");
  EXPECT_EQ(output.err, "");

  // A package that was only read is not written again.
  output = capture_output([&] {
    qel_pkg_file* pkg = qel_pkg_open_file(pkg_path.c_str(), UPDATE_MODE | QEL_PKG_SHOW_INFO);
    ASSERT_TRUE(pkg);
    EXPECT_EQ(qel_pkg_section_exists(pkg, "a", nullptr), 1);
    EXPECT_EQ(qel_pkg_close_file(pkg), 1);
  });
  // No "dirty" line and no "update is ok" line: a lookup alone does not mark the package for
  // writing, even in read-write mode.
  EXPECT_EQ(output.out, "qel_pkg_close_file: Pkg fd is live\n");
}

TEST(PackageShowMode, ShowModeCanBeChangedOnAnOpenPackage) {
  TempDir dir;
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE));
  ASSERT_TRUE(pkg.get());
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "x", 1), 1);
  // Repeats an add that must fail and returns what it printed, so the same refusal can be compared
  // under each show mode.
  auto add_again = [&] {
    return capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "a", "x", 1), 0); });
  };
  EXPECT_EQ(add_again().err, "");
  // The read-only bit is passed along on purpose of the later add of "b", which still succeeds:
  // changing the show mode does not change the access mode.
  qel_pkg_set_show_mode(pkg.get(), QEL_PKG_SHOW_ERROR | QEL_PKG_READ_ONLY);
  EXPECT_EQ(add_again().err, "Section 'a' already exists.\n");
  // Replaces the earlier show bits instead of adding to them, so errors are silent again below.
  qel_pkg_set_show_mode(pkg.get(), QEL_PKG_SHOW_INFO);
  Captured output = capture_output([&] { EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "b", "yz", 2), 1); });
  EXPECT_EQ(output.out, "qel_pkg_add_data_section: Added section b with 2 bytes\n");
  EXPECT_EQ(add_again().err, "");
  // A null package is accepted and ignored.
  qel_pkg_set_show_mode(nullptr, QEL_PKG_SHOW_INFO);
  qel_pkg_set_show_mode(pkg.get(), 0);
  EXPECT_EQ(pkg.close(), 1);
}

TEST(PackageMemory, ImageInMemoryIsReadOnly) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}, {"b", "beta"}}));
  std::string image = read_file(dir / "p.vexo");

  // The image is declared before the handle, so it is still there when the handle's last use of it
  // ends.
  Handle pkg(qel_pkg_open_file_from_memory(image.data(), image.size(), QEL_PKG_SHOW_ERROR | QEL_PKG_SHOW_INFO));
  ASSERT_TRUE(pkg.get());
  EXPECT_EQ(read_section(pkg.get(), "b"), "beta");
  EXPECT_EQ(section_names(pkg.get()), "a\nb");
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "c", "x", 1), 0);
    EXPECT_EQ(qel_pkg_update_section(pkg.get(), "a", "x", 1), 0);
    EXPECT_EQ(pkg.close(), 1);
  });
  EXPECT_EQ(output.err, "Cannot add section to read-only binary\nCannot add section to read-only binary\n");
  // Information is shown in this mode, yet the close prints no line about a live file descriptor,
  // since a package in memory has none.
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(read_file(dir / "p.vexo"), image);
}

TEST(PackageMemory, OnlyShowBitsAreAcceptedAsMode) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "alpha"}}));
  std::string image = read_file(dir / "p.vexo");
  struct Case {
    const void* data;
    size_t size;
    int mode;
    const char* expected_err;
  };
  // The access bits are refused here even when they look harmless: 0x101 is 257, read-only with
  // errors shown. Null data and a size of 0 fail without a message although errors are shown. The
  // 20-byte case cuts the image inside its 52-byte header, so it passes the first check and is
  // refused by libelf.
  const Case cases[] = {
      {image.data(), image.size(), 0x101, "Invalid mode 257 for opening a binary in memory\n"},
      {image.data(), image.size(), 0x102, "Invalid mode 258 for opening a binary in memory\n"},
      {image.data(), image.size(), 0x1, ""},
      {nullptr, image.size(), 0x100, ""},
      {image.data(), 0, 0x100, ""},
      {"not an ELF image", 16, 0x100, "Memory image is not a 32-bit ELF file\n"},
      {image.data(), 20, 0x100, "elf_memory failed: invalid ELF file data\n"},
      {"not an ELF image", 16, 0x200, ""},
  };
  for (const auto& c : cases) {
    qel_pkg_file* pkg = nullptr;
    Captured output = capture_output([&] { pkg = qel_pkg_open_file_from_memory(c.data, c.size, c.mode); });
    EXPECT_EQ(pkg, nullptr) << c.mode;
    qel_pkg_close_file(pkg);
    EXPECT_EQ(output.err, c.expected_err) << c.mode;
  }
}

// Handle's destructor depends on this after close(), and so do the tests that close the result of
// a refused open.
TEST(PackageClose, NullHandleIsIgnored) { EXPECT_EQ(qel_pkg_close_file(nullptr), 1); }

struct WriteLimitCase {
  const char* name;
  // Largest file size in bytes that the child process may write.
  unsigned long long limit;
  size_t section_size;
};

TEST(PackageClose, FailedWriteIsReportedAndReturnsZero) {
  // The package is at least 131072 bytes of zeros plus the section.
  const WriteLimitCase cases[] = {
      {"nothing may be written", 0, 10},
      {"the limit falls in the zero section", 65536, 10},
      {"the limit falls in the added section", 200000, 200000},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunOptions options;
    options.file_size_limit = c.limit;
    // A separate program does the writing, so the limit on file size does not apply to the test
    // process itself.
    RunResult result = run({build_dir() + "/tests/qel-pkg-write-probe", dir / "p.vexo", std::to_string(c.section_size)},
                           options);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "close returned 0\n") << c.name;
    // Just the start of the message is fixed, because the reason after it comes from the library.
    // The checks below ask for at least one character of reason, a full stop at the end and no
    // newline.
    const std::string prefix = " elf_update ()  failed : ";
    EXPECT_EQ(result.err.compare(0, prefix.size(), prefix), 0) << c.name << ": " << result.err;
    EXPECT_GT(result.err.size(), prefix.size() + 1) << c.name;
    EXPECT_EQ(result.err.back(), '.') << c.name;
    EXPECT_EQ(result.err.find('\n'), std::string::npos) << c.name;
  }

  TempDir dir;
  RunOptions roomy;
  // 4 MiB, well above the roughly 331000 bytes that the zeros and the 200000-byte section need.
  // The same probe succeeding here shows that the failures above come from the limit.
  roomy.file_size_limit = 1ull << 22;
  RunResult result = run({build_dir() + "/tests/qel-pkg-write-probe", dir / "p.vexo", "200000"}, roomy);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "close returned 1\n");
  EXPECT_EQ(result.err, "");
  Handle pkg(qel_pkg_open_file((dir / "p.vexo").c_str(), READ_MODE));
  ASSERT_TRUE(pkg.get());
  EXPECT_EQ(read_section(pkg.get(), "data"), std::string(200000, 'x'));
}

}  // namespace
}  // namespace qel::test
