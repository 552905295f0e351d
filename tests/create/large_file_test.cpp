// A 3 GiB source file through every command: packaged, stored in a library,
// listed and its component's C models extracted. On the board's 32-bit ARM
// processor such a file fits in neither memory nor a 32-bit file offset, so
// this shows that sizes and offsets are 64-bit and that no command holds a
// file. The file is sparse and its holes stay holes in the copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "test_support.h"

using namespace qel::test;

namespace {

// 3,221,225,472 bytes, above the 2,147,483,647 that a signed 32-bit offset can reach.
constexpr unsigned long long BIG_SIZE = 3ULL << 30;
// The package and the library each carry the 3 GiB source, which makes 6 GiB if their holes were
// filled, with 1 GiB to spare. The source itself is written sparse.
constexpr unsigned long long NEEDED_DISK = 7ULL << 30;
// HEAD and TAIL are the only bytes written to the big file, so finding both at the computed
// offsets shows that the two ends of a copy are in place.
const std::string HEAD = "module m(a, r);\n";
const std::string TAIL = "// end of m\n";

// The file names must match those the test writes beside the spec. The function name f comes back
// in the section name .qel.comp.f and in the library listing.
const std::string SPEC =
    "<EFI_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n<ATTRIBUTES>\n"
    "  <IS_STALL_FREE value=\"no\"/>\n  <IS_FIXED_LATENCY value=\"yes\"/>\n  <EXPECTED_LATENCY value=\"2\"/>\n"
    "  <HAS_SIDE_EFFECTS value=\"no\"/>\n  <ALLOW_MERGING value=\"yes\"/>\n</ATTRIBUTES>\n<INTERFACE>\n"
    "  <ONDREL port=\"clock\" type=\"clock\"/>\n  <ONDREL port=\"resetn\" type=\"resetn\"/>\n"
    "  <ONDREL port=\"ivalid\" type=\"ivalid\"/>\n  <ONDREL port=\"iready\" type=\"iready\"/>\n"
    "  <ONDREL port=\"ovalid\" type=\"ovalid\"/>\n  <ONDREL port=\"oready\" type=\"oready\"/>\n"
    "  <INPUT port=\"a\" width=\"32\"/>\n  <OUTPUT port=\"r\" width=\"32\"/>\n</INTERFACE>\n"
    "<REQUIREMENTS><FILE name=\"big.v\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"
    "</FUNCTION>\n</EFI_SPEC>\n";
const std::string MODEL = "int f(int a);\n";

struct Row {
  unsigned long long offset = 0;
  unsigned long long size = 0;
};

// The offset and size of a section as `readelf -S -W` shows them.
Row readelf_row(const std::string& path, const std::string& name) {
  // -W keeps each section on one line, which the parsing below relies on.
  RunResult listing = run({"readelf", "-S", "-W", path});
  EXPECT_EQ(listing.status, 0) << listing.err;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // The index is cut off before splitting into fields because it may be padded: "[ 3]" would
    // count as two words and shift the columns after it.
    const size_t close = line.find("] ");
    if (line.find("  [") != 0 || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string section, type, address, offset, size;
    fields >> section >> type >> address >> offset >> size;
    // Offset and size are printed in hexadecimal. They are converted only after the name matches,
    // so the column heading, which also starts with "  [", never reaches stoull.
    if (section == name) return {std::stoull(offset, nullptr, 16), std::stoull(size, nullptr, 16)};
  }
  ADD_FAILURE() << "no section " << name << " in " << listing.out;
  return {};
}

std::string bytes_at(const std::string& path, unsigned long long offset, size_t size) {
  std::string bytes(size, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return "";
  // Reads just the wanted bytes, so the test does not load the big file either. A short or failed
  // read shortens the string below, so missing bytes cannot pass as the zeros it was filled with.
  ssize_t got = pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

unsigned long long file_size(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return static_cast<unsigned long long>(info.st_size);
}

// Writes 16 bytes at offset 0 and 12 bytes at 3,221,225,460, so that the file ends exactly at
// BIG_SIZE. The range between is never written and reads as zeros. The function returns void
// because the ASSERT macros require it.
void write_sparse_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, HEAD.data(), HEAD.size(), 0), static_cast<ssize_t>(HEAD.size()));
  ASSERT_EQ(pwrite(fd, TAIL.data(), TAIL.size(), static_cast<off_t>(BIG_SIZE - TAIL.size())),
            static_cast<ssize_t>(TAIL.size()));
  ASSERT_EQ(close(fd), 0);
}

RunResult library_tool(const std::vector<std::string>& args, const std::string& cwd) {
  return run_tool_in("vexl-library", args, cwd);
}

// Each command works on the result of an earlier one: spec.xml becomes f.vexo, f.vexo becomes
// lib.vexlib, and listing and extraction both read that library. The ASSERTs on status stop the
// test where later steps would have no input.
TEST(LargeFiles, ThreeGibSourceIsPackagedStoredListedAndItsModelsExtracted) {
  struct statvfs disk;
  ASSERT_EQ(statvfs(build_dir().c_str(), &disk), 0);
  // The cast widens the block count before the multiplication, which could otherwise overflow
  // where these types have 32 bits.
  if (static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize < NEEDED_DISK)
    GTEST_SKIP() << "needs 7 GiB free beside the build, should the holes be written out";
  // In the build's file system, not a /tmp that may live in memory.
  setenv("TMPDIR", build_dir().c_str(), 1);
  // Must come after TMPDIR is set, or the folder would not follow it.
  TempDir dir;
  write_file(dir / "spec.xml", SPEC);
  write_file(dir / "model.cl", MODEL);
  write_sparse_file(dir / "big.v");

  RunResult packaged = library_tool({"hdl-comp-pkg", "spec.xml", "-o", "f.vexo"}, dir.path());
  ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
  const Row source = readelf_row(dir / "f.vexo", ".source.big.v");
  EXPECT_EQ(source.size, BIG_SIZE);
  EXPECT_EQ(bytes_at(dir / "f.vexo", source.offset, HEAD.size()), HEAD);
  EXPECT_EQ(bytes_at(dir / "f.vexo", source.offset + BIG_SIZE - TAIL.size(), TAIL.size()), TAIL);

  RunResult created = library_tool({"create", "-o", "lib.vexlib", "f.vexo"}, dir.path());
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  // The largest of the programs run so far: neither command holds the file.
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // The limit is 65,536 KiB, or 64 MiB, a 48th of the source's size. It covers children already
  // waited for, which include readelf.
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident set in KiB";
  const Row component = readelf_row(dir / "lib.vexlib", ".qel.comp.f");
  EXPECT_EQ(component.size, file_size(dir / "f.vexo"));
  // The component section holds the package file, so offsets add up: component in library, source
  // in package, tail in source. With a component at 4096 and a source at 64, the tail would be at
  // 4096 + 64 + 3,221,225,460 = 3,221,229,620.
  const unsigned long long tail_in_library = component.offset + source.offset + BIG_SIZE - TAIL.size();
  EXPECT_EQ(bytes_at(dir / "lib.vexlib", tail_in_library, TAIL.size()), TAIL);

  RunResult listed = library_tool({"list", "lib.vexlib"}, dir.path());
  EXPECT_EQ(listed.status, 0);
  // create was given no name, version or vendor, so the listing shows its placeholders.
  EXPECT_EQ(listed.out,
            "Library version: no_version\nLibrary name:    no_lib_name\nLibrary vendor:  no_vendor\n"
            "Components:\nf, HDL\n");

  make_dirs(dir / "models");
  RunResult extracted = library_tool({"extract_c_models", "lib.vexlib", "models"}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  // The file name joins the library's file name, the component's section name and the model's name
  // with underscores, and the path stays relative like the folder argument.
  EXPECT_EQ(extracted.out, "models/lib.vexlib_.qel.comp.f_model.cl\n");
  EXPECT_EQ(read_file(dir / "models/lib.vexlib_.qel.comp.f_model.cl"), MODEL);
}

}  // namespace
