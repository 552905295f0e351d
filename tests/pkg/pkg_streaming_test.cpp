// Section bytes that stay in files: sections added from files and copied into
// place at close, sections of a read-only package read from its file, and
// packages embedded in another package's section.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int CREATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR;
constexpr int READ_MODE = QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR;

using Package = std::unique_ptr<qel_pkg_file, int (*)(qel_pkg_file*)>;

Package open_package(const std::string& path, int mode) {
  return Package(qel_pkg_open_file(path.c_str(), mode), &qel_pkg_close_file);
}

int close_package(Package& pkg) { return qel_pkg_close_file(pkg.release()); }

// Bytes that differ from one offset to the next, so a misplaced copy shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251 + i / 65521);
  return bytes;
}

// Where two byte strings first differ, for a message that says where.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "none";
  return "offset " + std::to_string(i) + " (sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size()) + ")";
}

// The section's bytes through qel_pkg_read_section, or a marker of the failure.
std::string section_text(qel_pkg_file* pkg, const char* name) {
  size_t size = 0;
  if (!qel_pkg_section_exists(pkg, name, &size)) return "<missing>";
  std::string buffer(size + 1, '\xff');
  if (!qel_pkg_read_section(pkg, name, buffer.data(), buffer.size())) return "<unreadable>";
  buffer.pop_back();
  return buffer;
}

std::string names_of(qel_pkg_file* pkg) {
  std::vector<char> buffer(4096);
  if (!qel_pkg_section_names(pkg, buffer.data(), buffer.size())) return "<failed>";
  return buffer.data();
}

// The packages in tests/pkg/expected were written by the fixture writer with
// the container as it was when every file was read into memory first.
TEST(PackageBytes, SameAsWhenFilesWereReadIntoMemory) {
  TempDir dir;
  RunResult written = run({build_dir() + "/tests/qel-pkg-fixture-writer", dir.path()});
  ASSERT_EQ(written.status, 0) << written.err;
  const std::string expected_dir = source_path("tests/pkg/expected");
  const std::vector<std::string> expected = list_dir(expected_dir);
  ASSERT_EQ(expected.size(), 6u);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(first_difference(read_file(dir / name), read_file(expected_dir + "/" + name)), "none");
  }
}

// A created package writes the sections it was given without libelf unless
// something reads or changes them before the close; either way the file is
// the same, and reads in between see every section added so far.
TEST(PackageBytes, ReadingBeforeTheCloseChangesNoByte) {
  struct Case {
    const char* name;
    std::function<void(qel_pkg_file*)> between;
  };
  const Case cases[] = {
      {"nothing read", [](qel_pkg_file*) {}},
      {"sizes asked",
       [](qel_pkg_file* pkg) {
         size_t size = 0;
         EXPECT_EQ(qel_pkg_section_exists(pkg, "from_file", &size), 1);
         EXPECT_EQ(size, 70000u);
         EXPECT_EQ(qel_pkg_section_exists(pkg, "held", &size), 1);
         EXPECT_EQ(size, 5u);
         EXPECT_EQ(qel_pkg_section_exists(pkg, "later", nullptr), 0);
       }},
      {"bytes read",
       [](qel_pkg_file* pkg) {
         EXPECT_EQ(section_text(pkg, "from_file"), pattern(70000));
         EXPECT_EQ(section_text(pkg, "held"), "bytes");
       }},
      {"names listed", [](qel_pkg_file* pkg) { EXPECT_EQ(names_of(pkg), "from_file\nheld"); }},
  };
  TempDir dir;
  write_file(dir / "first.bin", pattern(70000));
  write_file(dir / "second.bin", pattern(300));
  std::string baseline;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".vexo");
    Package pkg = open_package(path, CREATE_MODE);
    ASSERT_TRUE(pkg);
    ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "from_file", (dir / "first.bin").c_str()), 1);
    ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "held", "bytes", 5), 1);
    c.between(pkg.get());
    ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "later", (dir / "second.bin").c_str()), 1);
    ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "last", "", 0), 1);
    EXPECT_EQ(qel_pkg_add_data_section(pkg.get(), "held", "again", 5), 0);
    ASSERT_EQ(close_package(pkg), 1);
    const std::string written = read_file(path);
    if (baseline.empty()) baseline = written;
    EXPECT_EQ(first_difference(written, baseline), "none");
    Package reread = open_package(path, READ_MODE);
    ASSERT_TRUE(reread);
    EXPECT_EQ(names_of(reread.get()), "from_file\nheld\nlater\nlast");
    EXPECT_EQ(section_text(reread.get(), "later"), pattern(300));
  }
}

TEST(PackageFiles, FileChangedBeforeTheCloseFailsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> change;
    std::string message;  // with PATH for the input's path
  };
  const Case cases[] = {
      {"grown", [](const std::string& path, const std::string&) { write_file(path, "123456"); },
       "File PATH of section 'data' changed size after it was added: 5 bytes then, 6 now\n"},
      {"shrunk", [](const std::string& path, const std::string&) { write_file(path, ""); },
       "File PATH of section 'data' changed size after it was added: 5 bytes then, 0 now\n"},
      {"replaced by a file of the same size",
       [](const std::string& path, const std::string& folder) {
         write_file(folder + "/other", "abcde");
         ASSERT_EQ(std::rename((folder + "/other").c_str(), path.c_str()), 0);
       },
       "File PATH of section 'data' was replaced by another file after it was added\n"},
      {"removed", [](const std::string& path, const std::string&) { ASSERT_EQ(unlink(path.c_str()), 0); },
       "Couldn't open file PATH for reading\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir / "input";
    write_file(input, "12345");
    // Errors are not asked for: a failed close is reported all the same.
    Package pkg = open_package(dir / "p.vexo", QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
    ASSERT_TRUE(pkg);
    ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "data", input.c_str()), 1);
    c.change(input, dir.path());
    int closed = 1;
    Captured output = capture_output([&] { closed = close_package(pkg); });
    EXPECT_EQ(closed, 0);
    std::string message = c.message;
    message.replace(message.find("PATH"), 4, input);
    EXPECT_EQ(output.err, message);
    EXPECT_EQ(output.out, "");
  }
}

// Between two file systems copy_file_range is refused (EXDEV), so the bytes go
// through reads and writes, both into a package and out of one.
TEST(PackageFiles, CopiesBetweenFileSystemsGoThroughReadsAndWrites) {
  struct stat info;
  if (stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode)) GTEST_SKIP() << "no /dev/shm";
  char shm_template[] = "/dev/shm/qel-pkg-test-XXXXXX";
  ASSERT_NE(mkdtemp(shm_template), nullptr);
  const std::string shm = shm_template;
  const std::string contents = pattern((3 << 20) + 5);
  write_file(shm + "/input", contents);

  TempDir dir;
  Package pkg = open_package(dir / "p.vexo", CREATE_MODE);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "big", (shm + "/input").c_str()), 1);
  EXPECT_EQ(close_package(pkg), 1);
  Package again = open_package(dir / "p.vexo", READ_MODE);
  ASSERT_TRUE(again);
  EXPECT_EQ(qel_pkg_read_section_into_file(again.get(), "big", (shm + "/output").c_str()), 1);
  EXPECT_EQ(first_difference(read_file(shm + "/output"), contents), "none");
  EXPECT_EQ(first_difference(section_text(again.get(), "big"), contents), "none");
  unlink((shm + "/input").c_str());
  unlink((shm + "/output").c_str());
  rmdir(shm.c_str());
}

// Holes of a sparse input stay holes, or zeros, wherever they fall: the
// package is written over a longer file of other bytes, so a hole left
// unwritten would show them.
TEST(PackageFiles, HolesOfASparseFileReadAsZeros) {
  TempDir dir;
  const std::string input = dir / "sparse";
  const size_t size = 6 << 20;
  std::string expected(size, '\0');
  {
    FILE* file = std::fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Data in the middle, a hole before it, a hole after it up to the end.
    const std::string middle = pattern(100000);
    ASSERT_EQ(std::fseek(file, 2 << 20, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(middle.data(), 1, middle.size(), file), middle.size());
    expected.replace(2 << 20, middle.size(), middle);
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(size)), 0);
  }
  write_file(dir / "p.vexo", std::string(8 << 20, '\xff'));
  Package pkg = open_package(dir / "p.vexo", CREATE_MODE);
  ASSERT_TRUE(pkg);
  ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg.get(), "sparse", input.c_str()), 1);
  ASSERT_EQ(qel_pkg_add_data_section(pkg.get(), "after", "xyz", 3), 1);
  ASSERT_EQ(close_package(pkg), 1);

  const std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);
  ASSERT_EQ(layout.sections.size(), 5u);
  EXPECT_EQ(first_difference(section_bytes(image, layout.sections[3]), expected), "none");
  EXPECT_EQ(section_bytes(image, layout.sections[4]), "xyz");
  Package again = open_package(dir / "p.vexo", READ_MODE);
  ASSERT_TRUE(again);
  write_file(dir / "out", std::string(size + 10, '\xff'));
  ASSERT_EQ(qel_pkg_read_section_into_file(again.get(), "sparse", (dir / "out").c_str()), 1);
  EXPECT_EQ(first_difference(read_file(dir / "out"), expected), "none");
}

// A read-only package's sections are read from its file when asked for;
// sections larger than one copy chunk come back whole by every read.
TEST(PackageInPlace, EveryReadGivesTheBytesOfTheFile) {
  TempDir dir;
  const std::string big = pattern((2 << 20) + 77);
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"small", "abc"}, {"big", big}, {"empty", ""}}));
  Package pkg = open_package(dir / "p.vexo", READ_MODE);
  ASSERT_TRUE(pkg);
  size_t size = 0;
  EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "big", &size), 1);
  EXPECT_EQ(size, big.size());
  EXPECT_EQ(first_difference(section_text(pkg.get(), "big"), big), "none");
  EXPECT_EQ(section_text(pkg.get(), "small"), "abc");
  EXPECT_EQ(section_text(pkg.get(), "empty"), "");
  const char* data = nullptr;
  ASSERT_EQ(qel_pkg_read_section_transient(pkg.get(), "big", &data), 1);
  EXPECT_EQ(first_difference(std::string(data, big.size()), big), "none");
  ASSERT_EQ(qel_pkg_read_section_into_file(pkg.get(), "big", (dir / "out").c_str()), 1);
  EXPECT_EQ(first_difference(read_file(dir / "out"), big), "none");
  ASSERT_EQ(qel_pkg_read_section_into_file(pkg.get(), "empty", (dir / "out").c_str()), 1);
  EXPECT_EQ(read_file(dir / "out"), "");
  Captured listing = capture_output([&] { EXPECT_EQ(qel_pkg_list_file_sections(pkg.get()), 1); });
  EXPECT_EQ(listing.out, "Sections in package file:\n  small, 3 bytes\n  big, 2097229 bytes\n  empty, 0 bytes\n");
}

// A header that places a section past the end of the file, as a damaged or
// cut package does: the section has no data for any read.
TEST(PackageInPlace, SectionPastTheEndOfTheFileHasNoData) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "12345"}, {"b", "xyz"}}));
  std::string image = read_file(dir / "p.vexo");
  ElfLayout layout = parse_elf32(image);
  ASSERT_EQ(layout.sections.back().name, "b");
  // sh_size of the last section, 20 bytes into its header.
  const size_t size_field = layout.shoff + (layout.sections.size() - 1) * 40 + 20;
  const uint32_t huge = static_cast<uint32_t>(image.size());
  std::memcpy(&image[size_field], &huge, sizeof huge);
  write_file(dir / "p.vexo", image);

  Package pkg = open_package(dir / "p.vexo", READ_MODE);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(section_text(pkg.get(), "a"), "12345");
  Captured output = capture_output([&] {
    EXPECT_EQ(qel_pkg_section_exists(pkg.get(), "b", nullptr), 0);
    char buffer[16];
    EXPECT_EQ(qel_pkg_read_section(pkg.get(), "b", buffer, sizeof buffer), 0);
    EXPECT_EQ(qel_pkg_read_section_into_file(pkg.get(), "b", (dir / "out").c_str()), 0);
  });
  EXPECT_EQ(output.err,
            "No data for section.\n"
            "No data for section.\nNo data for section 'b'.\n"
            "No data for section 'b'.\n");
  EXPECT_FALSE(file_exists(dir / "out"));
}

// A library-like package whose section "inner" holds a whole package.
class PackageEmbedded : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_package(m_dir / "inner.vexo", {{".c_model.m.cl", "int f(int a);\n"},
                                                     {".source.big.v", m_big},
                                                     {"empty", ""}}));
    Package outer = open_package(m_dir / "outer.vexo", CREATE_MODE);
    ASSERT_TRUE(outer);
    ASSERT_EQ(qel_pkg_add_data_section(outer.get(), "before", "xyz", 3), 1);
    ASSERT_EQ(qel_pkg_add_data_section_from_file(outer.get(), "inner", (m_dir / "inner.vexo").c_str()), 1);
    ASSERT_EQ(qel_pkg_add_data_section(outer.get(), "text", "not a package", 13), 1);
    ASSERT_EQ(qel_pkg_add_data_section(outer.get(), "nothing", "", 0), 1);
    ASSERT_EQ(close_package(outer), 1);
  }

  // What every way of reaching the embedded package must find in it.
  void expect_inner_package(qel_pkg_file* inner) {
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(names_of(inner), ".c_model.m.cl\n.source.big.v\nempty");
    EXPECT_EQ(section_text(inner, ".c_model.m.cl"), "int f(int a);\n");
    EXPECT_EQ(first_difference(section_text(inner, ".source.big.v"), m_big), "none");
    EXPECT_EQ(section_text(inner, "empty"), "");
    ASSERT_EQ(qel_pkg_read_section_into_file(inner, ".source.big.v", (m_dir / "out").c_str()), 1);
    EXPECT_EQ(first_difference(read_file(m_dir / "out"), m_big), "none");
    EXPECT_EQ(qel_pkg_add_data_section(inner, "new", "x", 1), 0);
    EXPECT_EQ(qel_pkg_close_file(inner), 1);
  }

  TempDir m_dir;
  const std::string m_big = pattern((1 << 20) + 300);
};

TEST_F(PackageEmbedded, ReadFromThePackageFile) {
  Package outer = open_package(m_dir / "outer.vexo", READ_MODE);
  ASSERT_TRUE(outer);
  expect_inner_package(qel_pkg_open_embedded_package(outer.get(), "inner", QEL_PKG_SHOW_ERROR));
  // The outer package is not disturbed by the inner one's reads.
  EXPECT_EQ(section_text(outer.get(), "text"), "not a package");
}

TEST_F(PackageEmbedded, ReadFromMemoryAndFromTheFileNotYetCopied) {
  std::string image = read_file(m_dir / "outer.vexo");
  Package in_memory(qel_pkg_open_file_from_memory(image.data(), image.size(), QEL_PKG_SHOW_ERROR),
                    &qel_pkg_close_file);
  ASSERT_TRUE(in_memory);
  expect_inner_package(qel_pkg_open_embedded_package(in_memory.get(), "inner", QEL_PKG_SHOW_ERROR));

  Package created = open_package(m_dir / "created.vexo", CREATE_MODE);
  ASSERT_TRUE(created);
  ASSERT_EQ(qel_pkg_add_data_section_from_file(created.get(), "inner", (m_dir / "inner.vexo").c_str()), 1);
  expect_inner_package(qel_pkg_open_embedded_package(created.get(), "inner", QEL_PKG_SHOW_ERROR));
  EXPECT_EQ(close_package(created), 1);
}

TEST_F(PackageEmbedded, SectionsThatHoldNoPackageAreRefused) {
  std::string image = read_file(m_dir / "inner.vexo");
  // The section header table moved past the end of the package.
  std::string headers_outside = image;
  const uint32_t past_end = static_cast<uint32_t>(image.size());
  std::memcpy(&headers_outside[32], &past_end, sizeof past_end);
  write_file(m_dir / "headers_outside.vexo", headers_outside);
  // A name-table index that names no section: no names to find.
  std::string no_names = image;
  const uint16_t no_index = 0;
  std::memcpy(&no_names[50], &no_index, sizeof no_index);
  write_file(m_dir / "no_names.vexo", no_names);
  // A 64-bit class byte.
  std::string wide = image;
  wide[4] = 2;
  write_file(m_dir / "wide.vexo", wide);
  {
    Package outer = open_package(m_dir / "damaged.vexo", CREATE_MODE);
    ASSERT_TRUE(outer);
    for (const char* name : {"headers_outside", "no_names", "wide"})
      ASSERT_EQ(qel_pkg_add_data_section_from_file(outer.get(), name, (m_dir / name + ".vexo").c_str()), 1);
    ASSERT_EQ(close_package(outer), 1);
  }
  struct Case {
    const char* file;
    const char* section;
    int mode;
    std::string err;
  };
  const Case cases[] = {
      {"outer.vexo", "text", QEL_PKG_SHOW_ERROR, "Embedded package is not a little-endian 32-bit ELF file\n"},
      {"outer.vexo", "text", 0, ""},
      {"outer.vexo", "nothing", QEL_PKG_SHOW_ERROR, ""},
      {"outer.vexo", "missing", QEL_PKG_SHOW_ERROR, ""},
      {"outer.vexo", "inner", QEL_PKG_SHOW_ERROR | QEL_PKG_READ_ONLY,
       "Invalid mode 257 for opening an embedded package\n"},
      {"damaged.vexo", "headers_outside", QEL_PKG_SHOW_ERROR,
       "Section headers of the embedded package lie outside it\n"},
      {"damaged.vexo", "wide", QEL_PKG_SHOW_ERROR, "Embedded package is not a little-endian 32-bit ELF file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.section);
    // The outer package's own lookup messages follow its show mode: off here.
    Package outer = open_package(m_dir / c.file, QEL_PKG_READ_ONLY);
    ASSERT_TRUE(outer);
    Captured output = capture_output(
        [&] { EXPECT_EQ(qel_pkg_open_embedded_package(outer.get(), c.section, c.mode), nullptr); });
    EXPECT_EQ(output.err, c.err);
  }
  Package outer = open_package(m_dir / "damaged.vexo", READ_MODE);
  ASSERT_TRUE(outer);
  qel_pkg_file* inner = qel_pkg_open_embedded_package(outer.get(), "no_names", QEL_PKG_SHOW_ERROR);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(names_of(inner), "");
  EXPECT_EQ(qel_pkg_section_exists(inner, ".c_model.m.cl", nullptr), 0);
  EXPECT_EQ(qel_pkg_close_file(inner), 1);
}

}  // namespace
}  // namespace qel::test
