// A package of more sections than the ELF header can count: the count then
// lies in section 0, and the bytes are those libelf writes for the same
// sections. The C interface cannot make one (its name table holds about
// 43,000 names, and an add that finds no room leaves nothing behind), so the
// test hands the writer nameless sections through the container's own
// section list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/pkg_private.h"
#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr size_t TABLE_CAPACITY = QEL_PKG_STRING_TABLE_SIZE;
// Bytes of the name table at creation: a zero byte, ".shstrtab", and the
// empty name of the reserved section.
constexpr size_t CREATED_TABLE = 12;
// Nameless sections: enough to pass the 65,280 that the header can count.
constexpr size_t NAMELESS = 65300;
constexpr size_t RESERVED_SIZE = TABLE_CAPACITY;

// The last section, which makes the package one that verify accepts.
const std::string HEADER_NAME = ".comp_header";
const std::string HEADER = "f HDL\n<END_OF_TABLE>";

// The long name leaves just the room for the header's name and its zero
// byte, none for a longer name.
const std::string& long_name() {
  static const std::string name(TABLE_CAPACITY - CREATED_TABLE - (HEADER_NAME.size() + 2) - 1, 'n');
  return name;
}

char nameless_byte(size_t i) { return static_cast<char>('a' + i % 26); }

// Creates the package with the container's writer: the long name, then
// NAMELESS sections of one byte with name offset 0, then the header.
void create_with_container(const std::string& path) {
  static std::vector<char> bytes(NAMELESS);
  for (size_t i = 0; i < NAMELESS; ++i) bytes[i] = nameless_byte(i);
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(qel_pkg_add_data_section(pkg, long_name().c_str(), "long", 4), 1);
  for (size_t i = 0; i < NAMELESS; ++i) qel_pkg_detail::new_pending_section(pkg, 0, &bytes[i], 1, false);
  EXPECT_EQ(qel_pkg_add_data_section(pkg, HEADER_NAME.c_str(), HEADER.data(), HEADER.size()), 1);
  ASSERT_EQ(qel_pkg_close_file(pkg), 1);
}

uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A new section of `elf` with one data block of `bytes`, as the container
// makes it; its header, or null.
Elf32_Shdr* new_libelf_section(Elf* elf, const void* bytes, size_t size) {
  Elf_Scn* scn = elf_newscn(elf);
  Elf_Data* data = scn ? elf_newdata(scn) : nullptr;
  Elf32_Shdr* shdr = scn ? elf32_getshdr(scn) : nullptr;
  if (!data || !shdr) return nullptr;
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = QEL_PKG_SECTION_ALIGN;
  data->d_version = EV_CURRENT;
  shdr->sh_type = SHT_PROGBITS;
  return shdr;
}

// The same sections written by libelf, at the offsets the container's layout
// gives: the sections after the ELF header in index order, each at a multiple
// of 128, then the section header table at a multiple of 4.
void create_with_libelf(const std::string& path) {
  ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Elf* elf = elf_begin(fd, ELF_C_WRITE, nullptr);
  ASSERT_TRUE(elf);
  Elf32_Ehdr* ehdr = elf32_newehdr(elf);
  ASSERT_TRUE(ehdr);
  ehdr->e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr->e_type = ET_NONE;
  ehdr->e_machine = 62;
  ehdr->e_version = EV_CURRENT;
  ehdr->e_shstrndx = 1;
  elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);

  std::string names("\0.shstrtab\0\0", CREATED_TABLE);
  names += long_name() + '\0' + HEADER_NAME + '\0';
  const std::vector<char> reserved(RESERVED_SIZE, 0);
  std::vector<char> nameless(NAMELESS);
  for (size_t i = 0; i < NAMELESS; ++i) nameless[i] = nameless_byte(i);

  uint32_t end = sizeof(Elf32_Ehdr);
  auto add = [&](uint32_t name, uint32_t type, uint32_t flags, const void* bytes, size_t size) {
    Elf32_Shdr* shdr = new_libelf_section(elf, bytes, size);
    ASSERT_TRUE(shdr);
    shdr->sh_name = name;
    shdr->sh_type = type;
    shdr->sh_flags = flags;
    shdr->sh_offset = align_up(end, QEL_PKG_SECTION_ALIGN);
    shdr->sh_size = static_cast<uint32_t>(size);
    shdr->sh_addralign = QEL_PKG_SECTION_ALIGN;
    end = shdr->sh_offset + shdr->sh_size;
  };
  add(1, SHT_STRTAB, SHF_STRINGS, names.data(), names.size());
  add(CREATED_TABLE - 1, SHT_PROGBITS, 0, reserved.data(), reserved.size());
  add(CREATED_TABLE, SHT_PROGBITS, 0, "long", 4);
  for (size_t i = 0; i < NAMELESS; ++i) add(0, SHT_PROGBITS, 0, &nameless[i], 1);
  add(static_cast<uint32_t>(CREATED_TABLE + long_name().size() + 1), SHT_PROGBITS, 0, HEADER.data(), HEADER.size());
  ehdr->e_shoff = align_up(end, 4);
  EXPECT_GT(elf_update(elf, ELF_C_WRITE), 0) << elf_errmsg(-1);
  elf_end(elf);
  close(fd);
}

// Where two images first differ, for the failure message.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

class PackageExtended : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    create_with_container(*s_dir / "ours.vexo");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static std::string ours() { return *s_dir / "ours.vexo"; }

  static TempDir* s_dir;
};

TempDir* PackageExtended::s_dir = nullptr;

// Null, name table, reserved, long, the nameless ones, the header.
constexpr size_t SECTIONS = 1 + 3 + NAMELESS + 1;

TEST_F(PackageExtended, BytesAreThoseLibelfWrites) {
  TempDir dir;
  create_with_libelf(dir / "libelf.vexo");
  const std::string expected = read_file(dir / "libelf.vexo");
  const std::string image = read_file(ours());
  EXPECT_EQ(image.size(), expected.size());
  EXPECT_TRUE(image == expected) << "first difference at byte " << first_difference(image, expected);

  // Independently of libelf: the header counts no section, section 0 holds the count.
  ElfLayout layout = parse_elf32(image);
  EXPECT_EQ(layout.shnum, 0u);
  EXPECT_EQ(layout.shstrndx, 1u);
  ASSERT_EQ(layout.sections.size(), SECTIONS);
  EXPECT_EQ(layout.sections[0].size, SECTIONS);
  EXPECT_EQ(section_bytes(image, layout.sections[4]), "a");
  EXPECT_EQ(section_bytes(image, layout.sections[SECTIONS - 2]), std::string(1, nameless_byte(NAMELESS - 1)));
  EXPECT_EQ(layout.sections[SECTIONS - 1].name, HEADER_NAME);
}

TEST_F(PackageExtended, ReadOnlyOpenSeesEverySection) {
  qel_pkg_file* pkg = qel_pkg_open_file(ours().c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  ASSERT_TRUE(pkg);
  std::vector<char> last(HEADER.size() + 1);
  EXPECT_EQ(qel_pkg_read_section(pkg, HEADER_NAME.c_str(), last.data(), last.size()), 1);
  EXPECT_EQ(std::string(last.data()), HEADER);
  size_t size = 0;
  EXPECT_EQ(qel_pkg_section_exists(pkg, long_name().c_str(), &size), 1);
  EXPECT_EQ(size, 4u);
  Captured listing = capture_output([&] { EXPECT_EQ(qel_pkg_list_file_sections(pkg), 1); });
  EXPECT_EQ(listing.out, "Sections in package file:\n  " + long_name() + ", 4 bytes\n  " + HEADER_NAME + ", " +
                             std::to_string(HEADER.size()) + " bytes\n");
  EXPECT_EQ(listing.err, "");
  EXPECT_EQ(qel_pkg_close_file(pkg), 1);
}

TEST_F(PackageExtended, ReadelfAndVerifyReadTheCount) {
  RunResult header = run({"readelf", "-h", "-W", ours()});
  EXPECT_EQ(header.status, 0) << header.err;
  EXPECT_NE(header.out.find("Number of section headers:         0 (" + std::to_string(SECTIONS) + ")\n"),
            std::string::npos)
      << header.out;
  RunResult sections = run({"readelf", "-S", "-W", ours()});
  EXPECT_EQ(sections.status, 0) << sections.err;
  EXPECT_EQ(sections.err, "");
  EXPECT_NE(sections.out.find("There are " + std::to_string(SECTIONS) + " section headers"), std::string::npos)
      << sections.out.substr(0, 200);

  RunResult verified = run({program("vexl-library"), "verify", ours()});
  EXPECT_EQ(verified.out, "OK\n");
  EXPECT_EQ(verified.err, "");
  EXPECT_EQ(verified.status, 0);
}

// An update of such a package: the long-named section changed.
const std::string CHANGED = "changed";

void update_with_container(const std::string& path) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR);
  ASSERT_TRUE(pkg);
  EXPECT_EQ(qel_pkg_update_section(pkg, long_name().c_str(), CHANGED.data(), CHANGED.size()), 1);
  ASSERT_EQ(qel_pkg_close_file(pkg), 1);
}

// The same update made with libelf alone, in place.
void update_with_libelf(const std::string& path) {
  ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Elf* elf = elf_begin(fd, ELF_C_RDWR, nullptr);
  ASSERT_TRUE(elf);
  // The long-named section is the first one added.
  Elf_Data* changed = elf_getdata(elf_getscn(elf, 3), nullptr);
  ASSERT_TRUE(changed) << elf_errmsg(-1);
  changed->d_buf = const_cast<char*>(CHANGED.data());
  changed->d_size = CHANGED.size();
  elf_flagdata(changed, ELF_C_SET, ELF_F_DIRTY);
  const off_t size = elf_update(elf, ELF_C_WRITE);
  EXPECT_GT(size, 0) << elf_errmsg(-1);
  elf_end(elf);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// Such a package is not of the container's own shape, so libelf writes the
// update; the bytes must be those of libelf's update of the same file.
TEST_F(PackageExtended, UpdateIsLibelfsUpdate) {
  TempDir dir;
  write_file(dir / "ours.vexo", read_file(ours()));
  write_file(dir / "libelf.vexo", read_file(ours()));
  update_with_container(dir / "ours.vexo");
  update_with_libelf(dir / "libelf.vexo");
  const std::string image = read_file(dir / "ours.vexo");
  const std::string expected = read_file(dir / "libelf.vexo");
  EXPECT_EQ(image.size(), expected.size());
  EXPECT_TRUE(image == expected) << "first difference at byte " << first_difference(image, expected);

  ElfLayout layout = parse_elf32(image);
  ASSERT_EQ(layout.sections.size(), SECTIONS);
  EXPECT_EQ(layout.shnum, 0u);
  EXPECT_EQ(layout.sections[0].size, SECTIONS);
  EXPECT_EQ(section_bytes(image, layout.sections[3]), CHANGED);
  RunResult verified = run({program("vexl-library"), "verify", dir / "ours.vexo"});
  EXPECT_EQ(verified.out, "OK\n");
  EXPECT_EQ(verified.status, 0);
}

}  // namespace
}  // namespace qel::test
