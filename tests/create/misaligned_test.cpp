// Packages whose ELF structures lie at addresses that are not a multiple of
// their alignment: an embedded component package is read from memory, where
// its section header table can be anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fixtures.h"

namespace qel::test {
namespace {

constexpr size_t SHOFF_AT = 32;
constexpr size_t SHENTSIZE_AT = 46;
constexpr size_t SHNUM_AT = 48;

uint32_t read_le(const std::string& image, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint32_t(uint8_t(image.at(at + i))) << (8 * i);
  return value;
}

// The same package with its section header table copied to the end of the
// file, at an offset whose remainder by 4 is `remainder`.
std::string with_section_headers_at(const std::string& image, size_t remainder) {
  const uint32_t offset = read_le(image, SHOFF_AT, 4);
  const size_t size = read_le(image, SHENTSIZE_AT, 2) * read_le(image, SHNUM_AT, 2);
  std::string moved = image;
  while (moved.size() % 4 != remainder) moved += '\0';
  const uint32_t new_offset = static_cast<uint32_t>(moved.size());
  moved += image.substr(offset, size);
  for (size_t i = 0; i < 4; ++i) moved[SHOFF_AT + i] = char(new_offset >> (8 * i));
  return moved;
}

TEST(MisalignedPackage, EmbeddedPackageWithSectionHeadersAtAnyOffsetGivesItsCModels) {
  for (size_t remainder : {1, 2, 3}) {
    SCOPED_TRACE(remainder);
    TempDir dir;
    write_hdl_package(dir / "aligned.vexo", {"f"}, {{".c_model.f.cpp", "model of f"}});
    const std::string moved = with_section_headers_at(read_file(dir / "aligned.vexo"), remainder);
    ASSERT_EQ(read_le(moved, SHOFF_AT, 4) % 4, remainder);
    write_file(dir / "a.vexo", moved);
    RunOptions options;
    options.cwd = dir.path();
    RunResult created = run({program("vexl-library"), "create", "-o", "lib.vexlib", "a.vexo"}, options);
    ASSERT_EQ(created.status, 0) << created.out << created.err;

    RunResult r = run({program("vexl-library"), "extract_c_models", "lib.vexlib", "."}, options);
    EXPECT_EQ(r.out, "./lib.vexlib_.qel.comp.f_f.cpp\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "lib.vexlib_.qel.comp.f_f.cpp"), "model of f");
  }
}

}  // namespace
}  // namespace qel::test
