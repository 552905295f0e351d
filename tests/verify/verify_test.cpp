// vexl-library verify: sound packages and libraries give OK; damaged ones,
// corrupted here byte by byte, give one line per problem with its place;
// the JSON document agrees with the lines and with its schema.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Section names and texts shared by the cases. The expected lines below spell the names out again,
// so a wrong constant here shows up as a mismatch.
constexpr char TABLE[] = ".qel.comp_table";
constexpr char INFO[] = ".qel.info";
constexpr char VERSION[] = ".qel.version";
constexpr char HEADER[] = ".comp_header";
// Three words (version, name, vendor) are the fewest that verify accepts here; the catalogue case
// below drops to two to get its error.
constexpr char LIB_INFO[] = "1.0 lib acme";

// Overwrites four bytes in the host's byte order, which has to be little-endian to match the ELF
// data. Nothing checks the range: offset + 4 must not pass the end of the image. The memcpy lets
// the offset be unaligned.
void put32(std::string& image, size_t offset, uint32_t value) { std::memcpy(&image[offset], &value, sizeof value); }

// Offset in the image of a field of the named section's header.
size_t header_field(const std::string& image, const std::string& name, size_t field) {
  // The first section of that name wins. A header is 40 bytes, so sh_offset (byte 16 of a header)
  // of section 5 lies at shoff + 5 * 40 + 16 = shoff + 216.
  const ElfLayout layout = parse_elf32(image);
  for (size_t i = 0; i < layout.sections.size(); ++i)
    if (layout.sections[i].name == name) return layout.shoff + i * sizeof(Elf32_Shdr) + field;
  // Marks the test as failed but lets it run on; the caller then patches offset 0, so later
  // mismatches in the same case are only a consequence of this one.
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// Returns a copy, so it can be called on a temporary layout, as in
// section_of(parse_elf32(package), HEADER). A missing name throws, which ends the test, since no
// usable section could be returned.
ElfSection section_of(const ElfLayout& layout, const std::string& name) {
  for (const ElfSection& section : layout.sections)
    if (section.name == name) return section;
  throw std::runtime_error("no section " + name);
}

// Repeats the program's own wording for a place in a file; the expected lines are built from it,
// so both must change together.
std::string span(uint64_t offset, uint64_t size) {
  return "offset " + std::to_string(offset) + ", size " + std::to_string(size);
}

// A section of a file written by write_raw_elf: its bytes, or `hole` zero
// bytes left as a hole of a sparse file.
struct RawSection {
  std::string name;
  std::string data;
  // Zero means no hole, and the section is as long as its data. Any other value replaces the
  // data's length as the section's size.
  uint64_t hole = 0;
};

// An ELF file laid out by hand: the ELF header, each section's data at a
// multiple of 128, the name table (last section), then the section header
// table. With `extended` the count and the name table's index are only in
// section 0, as files of 65280 sections or more must have them.
void write_raw_elf(const std::string& path, const std::vector<RawSection>& sections, bool extended) {
  // Offset 0 of the name table has to be an empty string, because unnamed sections keep sh_name 0.
  std::string names(1, '\0');
  // Section 0 is the null section that ELF reserves. With `extended` it also carries the count and
  // the name table's index, so it must exist before any section is placed.
  std::vector<Elf32_Shdr> headers(1, Elf32_Shdr{});
  // First byte after everything laid out so far. It is 64 bits wide so that the sum of an offset
  // and a size of several GiB cannot wrap.
  uint64_t end = sizeof(Elf32_Ehdr);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Appends one section: records its name, writes its data at the next free multiple of 128, moves
  // `end` on and adds its header. Headers stay in call order, so a section's index is its place in
  // `headers`.
  auto place = [&](const std::string& name, const std::string& data, uint64_t size, uint32_t type) {
    Elf32_Shdr header = {};
    if (!name.empty()) {
      header.sh_name = static_cast<uint32_t>(names.size());
      names += name + '\0';
    }
    header.sh_type = type;
    // Rounds up to a multiple of 128. The 52-byte ELF header gives (52 + 127) / 128 * 128 = 128
    // for the first section. An empty section leaves `end` where it is, so the next one gets the
    // same offset.
    header.sh_offset = static_cast<uint32_t>((end + 127) / 128 * 128);
    header.sh_size = static_cast<uint32_t>(size);
    header.sh_addralign = 128;
    // Writes the data but not the hole: bytes that are skipped over take no disk space and read as
    // zeros once something is written after them.
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), header.sh_offset), static_cast<ssize_t>(data.size()));
    end = uint64_t{header.sh_offset} + size;
    headers.push_back(header);
  };
  for (const RawSection& section : sections)
    place(section.name, section.data, section.hole ? section.hole : section.data.size(), SHT_PROGBITS);
  // Must be taken before the name table is placed: the current number of headers is the index that
  // the table is about to get.
  const uint32_t name_index = static_cast<uint32_t>(headers.size());
  names += ".shstrtab";
  names += '\0';
  // The table has to contain its own name before its bytes are written, so the name is added by
  // hand and place() gets an empty one; otherwise place() would extend `names` in the middle of
  // using it.
  place("", names, names.size(), SHT_STRTAB);
  // sizeof counts the terminating zero, so this steps back 10 bytes from the end of the table to
  // the start of ".shstrtab".
  headers.back().sh_name = static_cast<uint32_t>(names.size() - sizeof ".shstrtab");

  Elf32_Ehdr ehdr = {};
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_machine = 62;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  ehdr.e_shentsize = sizeof(Elf32_Shdr);
  // The header table starts at a multiple of 4, the alignment of its 32-bit fields: an end of 130
  // becomes 132.
  ehdr.e_shoff = static_cast<uint32_t>((end + 3) / 4 * 4);
  if (extended) {
    // ELF's extended numbering: e_shnum stays 0, which sends readers to sh_size of section 0 for
    // the count, and SHN_XINDEX sends them to its sh_link for the name table's index. The count
    // includes the null section and the name table.
    headers[0].sh_size = static_cast<uint32_t>(headers.size());
    headers[0].sh_link = name_index;
    ehdr.e_shstrndx = SHN_XINDEX;
  } else {
    // Both fields are 16 bits wide, so this branch is for counts below 65280.
    ehdr.e_shnum = static_cast<uint16_t>(headers.size());
    ehdr.e_shstrndx = static_cast<uint16_t>(name_index);
  }
  const size_t table_size = headers.size() * sizeof(Elf32_Shdr);
  ASSERT_EQ(pwrite(fd, headers.data(), table_size, ehdr.e_shoff), static_cast<ssize_t>(table_size));
  ASSERT_EQ(pwrite(fd, &ehdr, sizeof ehdr, 0), static_cast<ssize_t>(sizeof ehdr));
  ASSERT_EQ(close(fd), 0);
}

// Many unnamed empty sections and a component header, so that the count
// needs extended numbering.
std::vector<RawSection> many_sections(size_t count) {
  // These value-initialised entries have no name, no data and no hole. The file ends up with count
  // + 3 headers: the null section, the component header and the name table come on top.
  std::vector<RawSection> sections(count);
  sections.push_back({HEADER, "f HDL\n<END_OF_TABLE>"});
  return sections;
}

class Verify : public ::testing::Test {
 protected:
  // The caller's options are copied and their working folder replaced; other settings, such as an
  // address space limit, are passed on.
  RunResult verify(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv = {program("vexl-library"), "verify"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions in_dir = options;
    in_dir.cwd = m_dir.path();
    return run(argv, in_dir);
  }

  // Verifies the file both ways: the lines must be `expected` and the
  // document must agree with them and with the schema.
  void expect_verdict(const std::string& file, const std::string& expected, const std::string& kind) {
    const RunResult plain = verify({file});
    EXPECT_EQ(plain.out, expected);
    EXPECT_EQ(plain.err, "");
    // The exit status follows from the text: 0 for OK, 1 as soon as there is a problem line.
    EXPECT_EQ(plain.status, expected == "OK\n" ? 0 : 1);
    const RunResult document = verify({"-json", file});
    EXPECT_EQ(document.status, plain.status);
    EXPECT_EQ(document.err, "");
    // Looks for the exact spelling with one blank after the colon, so a change in the JSON layout
    // fails here even if the document stays valid.
    EXPECT_NE(document.out.find("\"kind\": \"" + kind + "\""), std::string::npos) << document.out;
    write_file(m_dir / "verdict.json", document.out);
    write_file(m_dir / "verdict.txt", plain.out);
    // The script compares the two saved outputs and prints nothing when they agree, so whatever it
    // writes becomes the failure message.
    const RunResult check = run({QEL_TEST_PYTHON, source_path("tests/verify/check_verify_document.py"),
                                 source_path("share/schema/library-verify.schema.json"), file, m_dir / "verdict.json",
                                 m_dir / "verdict.txt"});
    EXPECT_EQ(check.out + check.err, "");
    EXPECT_EQ(check.status, 0);
  }

  // Each call overwrites the same scratch file. Calls can still be nested, as when a package is
  // stored in a library, because the inner call has returned its bytes as a string before the
  // outer one writes.
  std::string package_bytes(const std::vector<Section>& sections) {
    write_package(m_dir / "scratch.vexo", sections);
    return read_file(m_dir / "scratch.vexo");
  }

  // A library of one HDL package, written section by section.
  std::vector<Section> library_sections(const std::string& package) {
    // The order matters: several cases replace the component table as sections[1].
    return {{".qel.comp.f", package},
            {TABLE, "f HDL .qel.comp.f\n<END_OF_TABLE>"},
            {INFO, LIB_INFO},
            {VERSION, "18.0.0.614"}};
  }

  // Also uses the scratch file. The package holds components f and g, while the library's table
  // lists just f, which verify does not mind.
  std::string hdl_package() {
    write_hdl_package(m_dir / "scratch.vexo", {"f", "g"}, {{".source.f.v", "module f;\nendmodule\n"}});
    return read_file(m_dir / "scratch.vexo");
  }

  RunResult library_tool(const std::vector<std::string>& args) {
    return run_tool_in("vexl-library", args, m_dir.path());
  }

  TempDir m_dir;
};

TEST_F(Verify, SoundPackagesAndLibrariesAreOk) {
  ASSERT_EQ(run({program("vexl-library"), "hdl-comp-pkg", source_path("examples/hdl_component/hdl_lib.xml"), "-o",
                 m_dir / "comp.vexo"})
                .status,
            0);
  write_package(m_dir / "cl.vexo",
                std::vector<Section>{{FPGA64_IR, "fpga\n"}, {X86_64_LINUX_IR, "define void @k() {\n"}});
  FakeTools tools;
  RunResult created =
      run({program("vexl-library"), "create", "-name", "mixed", "comp.vexo", "cl.vexo"}, tools.options(m_dir.path()));
  ASSERT_EQ(created.status, 0) << created.out;
  // The offline compiler's packages are its own ELF files: objcopy, for one,
  // writes a relocatable file for no machine, which create takes.
  std::string foreign = read_file(m_dir / "cl.vexo");
  foreign[offsetof(Elf32_Ehdr, e_type)] = ET_REL;
  foreign[offsetof(Elf32_Ehdr, e_machine)] = EM_NONE;
  write_file(m_dir / "foreign_cl.vexo", foreign);
  ASSERT_EQ(run({program("vexl-library"), "create", "-name", "foreign", "foreign_cl.vexo"}, tools.options(m_dir.path()))
                .status,
            0);
  write_raw_elf(m_dir / "extended.vexo", many_sections(65290), true);
  write_raw_elf(m_dir / "small_extended.vexo", many_sections(2), true);
  write_package(m_dir / "stored_extended.vexlib", library_sections(read_file(m_dir / "small_extended.vexo")));
  const struct {
    const char* file;
    const char* kind;
  } cases[] = {
      {"comp.vexo", "package"},           {"cl.vexo", "package"},           {"foreign_cl.vexo", "package"},
      {"mixed.vexlib", "library"},        {"extended.vexo", "package"},
      {"small_extended.vexo", "package"}, {"stored_extended.vexlib", "library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    expect_verdict(c.file, "OK\n", c.kind);
  }
  // What verify calls sound, the other commands take.
  ASSERT_EQ(mkdir((m_dir / "out").c_str(), 0755), 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "mixed.vexlib"},
           {"extract_c_models", "mixed.vexlib", "out"},
           {"extract_clang_ir", "mixed.vexlib", "fpga64", "out"},
           {"create", "-o", "again.vexlib", "comp.vexo"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(library_tool(args).status, 0);
  }
  // The stored package's sections are read through its extended numbering.
  const RunResult listed = library_tool({"list", "-json", "stored_extended.vexlib"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\"section\": \".comp_header\""), std::string::npos) << listed.out;
}

// `bytes` builds the damaged file and `expected` gets the result, since some lines quote its size.
// `kind` is "unknown" where the damage keeps the sections from being listed at all.
struct DamageCase {
  const char* name;
  std::function<std::string()> bytes;
  std::function<std::string(const std::string& bytes)> expected;
  const char* kind;
};

TEST_F(Verify, DamagedFilesNameEachProblem) {
  const std::string package = hdl_package();
  const std::string library = package_bytes(library_sections(package));
  // The layout of the undamaged library; expected offsets come from it, so the cases do not depend
  // on where write_package puts things.
  const ElfLayout layout = parse_elf32(library);
  const ElfSection info = section_of(layout, INFO);
  const uint64_t table_size = layout.sections.size() * sizeof(Elf32_Shdr);
  const std::string past_file = " bytes)\n";

  // The lambdas refer to the locals above, so they may run only while this test's frame exists, as
  // they do in the loop below.
  const std::vector<DamageCase> cases = {
      {"truncated", [&] { return library.substr(0, 1000); },
       [&](const std::string&) {
         return "lib.vexlib: section header table: " + span(layout.shoff, table_size) +
                ", ends past the end of the file (1000 bytes)\n";
       },
       "unknown"},
      {"shorter than an ELF header", [&] { return library.substr(0, 30); },
       [](const std::string&) {
         // The 30 bytes include the magic number, so it is the length check and not the magic
         // check that must answer.
         return std::string("lib.vexlib: ELF header: 30 bytes, shorter than an ELF header (52 bytes)\n");
       },
       "unknown"},
      {"not an ELF file", [] { return std::string(100, 'x'); },
       [](const std::string&) {
         return std::string("lib.vexlib: ELF header: not an ELF file (no ELF magic number)\n");
       },
       "unknown"},
      {"64-bit class",
       [&] {
         std::string bytes = library;
         bytes[EI_CLASS] = ELFCLASS64;
         return bytes;
       },
       [](const std::string&) { return std::string("lib.vexlib: ELF header: not a 32-bit ELF file (class 2)\n"); },
       "unknown"},
      {"a section past the end",
       [&] {
         std::string bytes = library;
         // Starts 4 bytes before the end of the file, and the text is longer than that. One line
         // is expected: a section that cannot be read is not also called missing or short of
         // words.
         put32(bytes, header_field(bytes, INFO, offsetof(Elf32_Shdr, sh_offset)),
               static_cast<uint32_t>(bytes.size() - 4));
         return bytes;
       },
       [&](const std::string& bytes) {
         return "lib.vexlib: section .qel.info: " + span(bytes.size() - 4, info.size) +
                ", ends past the end of the file (" + std::to_string(bytes.size()) + past_file;
       },
       "library"},
      // The version then reads the first ten bytes of the information.
      {"overlapping sections",
       [&] {
         std::string bytes = library;
         put32(bytes, header_field(bytes, VERSION, offsetof(Elf32_Shdr, sh_offset)), info.offset);
         return bytes;
       },
       [&](const std::string&) {
         // Both sections now start at the same offset. The ten bytes read as the version are "1.0
         // lib ac", hence the second line.
         return "lib.vexlib: section .qel.info: " + span(info.offset, info.size) + ", overlaps section .qel.version (" +
                span(info.offset, 10) + ")\n" + "lib.vexlib: section .qel.version: does not hold 18.0.0.614\n";
       },
       "library"},
      {"a section over the section header table",
       [&] {
         std::string bytes = library;
         put32(bytes, header_field(bytes, VERSION, offsetof(Elf32_Shdr, sh_offset)), layout.shoff + 4);
         return bytes;
       },
       [&](const std::string&) {
         // The table begins with the null section's 40 zero bytes, so ten bytes from offset 4 are
         // all zero. That gives three problems for one change: the overlap, the zero byte at the
         // start, and a text that is not the version.
         return "lib.vexlib: section .qel.version: " + span(layout.shoff + 4, 10) +
                ", overlaps section header table (" + span(layout.shoff, table_size) + ")\n" +
                "lib.vexlib: section .qel.version: zero byte at offset 0 of the text, where readers stop\n" +
                "lib.vexlib: section .qel.version: does not hold 18.0.0.614\n";
       },
       "library"},
      {"a table naming a missing section",
       [&] {
         std::vector<Section> sections = library_sections(package);
         sections[1].data = "f HDL .qel.comp.f\ng HDL .qel.comp.g\n<END_OF_TABLE>";
         return package_bytes(sections);
       },
       [](const std::string&) {
         return std::string(
             "lib.vexlib: section .qel.comp_table: line 2: names section .qel.comp.g, which does not exist\n");
       },
       "library"},
      {"every catalogue problem at once",
       [&] {
         return package_bytes({{TABLE,
                                "f HDL .qel.comp.f\n\nf HDL .qel.comp.f\nk LLVM_IR <clang_ir>\nx\n"
                                "m LLVM_IR .qel.clang_ir.fpga64\nv VHDL .qel.comp.v\n<END_OF_TABLE>\nnot read"},
                               {INFO, "1.0  lib"}});
       },
       [](const std::string&) {
         const std::string table = "lib.vexlib: section .qel.comp_table: line ";
         // Problems are expected in this order: the missing version, the information, then the
         // table from top to bottom. Two blanks in "1.0  lib" do not make a third word.
         return std::string("lib.vexlib: section .qel.version: missing\n") +
                "lib.vexlib: section .qel.info: fewer than three words (version, name, vendor)\n" + table +
                "1: names section .qel.comp.f, which does not exist\n" + table +
                "3: component f is listed more than once\n" + table +
                "3: names section .qel.comp.f, which does not exist\n" + table +
                "4: names <clang_ir>, but section .qel.clang_ir.x86_64-unknown-linux-gnu does not exist\n" + table +
                "5: fewer than three words (name, type, section)\n" + table +
                "6: names section .qel.clang_ir.fpga64, not <clang_ir>\n" + table +
                "7: type VHDL is neither HDL nor LLVM_IR\n";
       },
       "library"},
      {"more components than the readers take",
       [&] {
         std::vector<Section> sections = library_sections(package);
         sections[1].data.clear();
         // Runs from f0 to f4096, which is 4097 entries, one above the limit. The names differ and
         // the section exists, so that no other problem hides the one being tested.
         for (int i = 0; i <= 4096; ++i) sections[1].data += "f" + std::to_string(i) + " HDL .qel.comp.f\n";
         return package_bytes(sections);
       },
       [](const std::string&) {
         return std::string(
             "lib.vexlib: section .qel.comp_table: line 4097: more than 4096 components, more than the readers take\n");
       },
       "library"},
      {"a zero byte in the table",
       [&] {
         std::vector<Section> sections = library_sections(package);
         // The length is explicit because the text contains a zero byte: 18 bytes for the first
         // line, 1 for the zero and 18 for the second line make 37. The zero is therefore at
         // offset 18, and the missing .qel.comp.g behind it is not reported.
         sections[1].data = std::string("f HDL .qel.comp.f\n\0g HDL .qel.comp.g\n", 37);
         return package_bytes(sections);
       },
       [](const std::string&) {
         return std::string(
             "lib.vexlib: section .qel.comp_table: zero byte at offset 18 of the text, where readers stop\n");
       },
       "library"},
      {"a name outside the name table",
       [&] {
         std::string bytes = library;
         put32(bytes, header_field(bytes, INFO, offsetof(Elf32_Shdr, sh_name)), 999999);
         return bytes;
       },
       [&](const std::string&) {
         // Without a readable name the section is called by its index, and since nothing is then
         // known as .qel.info, that section counts as missing too.
         return "lib.vexlib: section 5: name offset 999999 lies outside the name table (" +
                std::to_string(layout.name_table.size()) + " bytes)\n" + "lib.vexlib: section .qel.info: missing\n";
       },
       "library"},
      {"a name table index that is no section",
       [&] {
         std::string bytes = library;
         const uint16_t index = 99;
         // Not put32: the field is 16 bits wide and is the last in the 52-byte ELF header, so four
         // bytes would run into whatever follows.
         std::memcpy(&bytes[offsetof(Elf32_Ehdr, e_shstrndx)], &index, sizeof index);
         return bytes;
       },
       [&](const std::string&) {
         return "lib.vexlib: ELF header: section-name table index 99 is not a section (" +
                std::to_string(layout.sections.size()) + " sections)\n";
       },
       "unknown"},
      {"a component header without a type",
       [&] {
         std::vector<Section> stored = {{".source.f.v", "module f;\nendmodule\n"},
                                        {HEADER, "f\ng HDL\n<END_OF_TABLE>"}};
         return package_bytes(library_sections(package_bytes(stored)));
       },
       [](const std::string&) {
         // Problems in a stored package carry two places: the library's section first, then the
         // section inside the package.
         return std::string(
             "lib.vexlib: section .qel.comp.f: section .comp_header: line 1: no function name and type\n");
       },
       "library"},
      {"a stored package cut short", [&] { return package_bytes(library_sections(package.substr(0, 500))); },
       [&](const std::string&) {
         // Taken from the whole package, because the 500 bytes left no longer contain the header
         // table that the message describes.
         const ElfLayout stored = parse_elf32(package);
         return "lib.vexlib: section .qel.comp.f: section header table: " +
                span(stored.shoff, stored.sections.size() * sizeof(Elf32_Shdr)) +
                ", ends past the end of the package (500 bytes)\n";
       },
       "library"},
      // Inside the library's file, but past the end of the stored package.
      {"a stored package's section past its end",
       [&] {
         std::string stored = package;
         put32(stored, header_field(stored, HEADER, offsetof(Elf32_Shdr, sh_offset)),
               static_cast<uint32_t>(stored.size() - 2));
         return package_bytes(library_sections(stored));
       },
       [&](const std::string&) {
         const ElfSection header = section_of(parse_elf32(package), HEADER);
         // The offset counts from the start of the stored package, not from the start of the
         // library file.
         return "lib.vexlib: section .qel.comp.f: section .comp_header: " + span(package.size() - 2, header.size) +
                ", ends past the end of the package (" + std::to_string(package.size()) + " bytes)\n";
       },
       "library"},
      {"a package with neither header nor compiler IR",
       [&] {
         return package_bytes({{".source.f.v", "module f;\n"}});
       },
       [](const std::string&) { return std::string("lib.vexlib: section .comp_header: missing\n"); }, "package"},
      {"a package header that lists nothing",
       [&] {
         // The blank line is no component, and the entry after the end mark does not count, so the
         // list is empty although it contains "f HDL".
         return package_bytes({{HEADER, "\n<END_OF_TABLE>\nf HDL\n"}});
       },
       [](const std::string&) { return std::string("lib.vexlib: section .comp_header: lists no components\n"); },
       "package"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built once and used twice, for the file and for the expected text, so that the sizes quoted
    // match what was written.
    const std::string bytes = c.bytes();
    write_file(m_dir / "lib.vexlib", bytes);
    expect_verdict("lib.vexlib", c.expected(bytes), c.kind);
  }
}

// A file that another command refuses. The command is run on it too, so
// that each problem is shown to be one that the command meets.
struct RefusedCase {
  const char* name;
  std::function<void(const std::string& path)> write;
  std::string expected;
  const char* kind;
  std::vector<std::string> command;  // empty: no command refuses it
  std::string refusal;               // in the command's standard output
};

// Patches a field of the named section's header in the file at `path`.
void patch_header(const std::string& path, const std::string& section, size_t field, uint32_t value) {
  std::string bytes = read_file(path);
  put32(bytes, header_field(bytes, section, field), value);
  write_file(path, bytes);
}

TEST_F(Verify, WhatTheOtherCommandsRefuseIsNamed) {
  const std::string where = "lib.vexlib: section .qel.comp.f: ";
  const std::vector<std::string> extract = {"extract_c_models", "lib.vexlib", "out"};
  const std::vector<std::string> create = {"create", "-o", "new.vexlib", "lib.vexlib"};
  auto stored = [&](const std::vector<std::string>& functions, const std::vector<Section>& extra) {
    write_hdl_package(m_dir / "stored.vexo", functions, extra);
    return read_file(m_dir / "stored.vexo");
  };
  auto library_of = [&](const std::string& package) {
    return [this, package](const std::string& path) { write_package(path, library_sections(package)); };
  };
  auto package_of = [&](const std::vector<std::string>& functions, const std::vector<Section>& extra) {
    return [&, functions, extra](const std::string& path) { write_hdl_package(path, functions, extra); };
  };
  const std::string long_function(240, 'f');
  const std::string long_section = ".qel.comp." + long_function;
  std::string many_components;
  for (int i = 0; i <= 4096; ++i) many_components += "f" + std::to_string(i) + " HDL\n";

  // Names of sections that share the bytes of one long name: a short name
  // table, but a list of names longer than extract_c_models reads.
  const size_t long_name = 6000;
  uint64_t name_list = 1 + (1 + long_name) + (1 + std::strlen(HEADER));
  for (size_t i = 1; i < long_name; ++i) name_list += 1 + long_name - i;
  auto package_of_many_names = [&]() {
    std::vector<RawSection> sections(long_name);
    sections[0].name = std::string(long_name, 'n');
    sections.push_back({HEADER, "f HDL\n<END_OF_TABLE>"});
    write_raw_elf(m_dir / "stored.vexo", sections, false);
    std::string bytes = read_file(m_dir / "stored.vexo");
    const uint32_t shoff = parse_elf32(bytes).shoff;
    for (uint32_t i = 2; i <= long_name; ++i)
      put32(bytes, shoff + i * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_name), i);
    return bytes;
  };

  const std::vector<RefusedCase> cases = {
      {"C model names that name no file",
       library_of(stored(
           {"f"}, {{".c_model.", "a"}, {".c_model.models/", "b"}, {".c_model..", "c"}, {".c_model.models/..", "d"}})),
       where + "section .c_model.: C model name does not name a file\n" + where +
           "section .c_model.models/: C model name does not name a file\n" + where +
           "section .c_model..: C model name does not name a file\n" + where +
           "section .c_model.models/..: C model name does not name a file\n",
       "library", extract, "does not name a file!"},
      {"a '/' in a component's name",
       [&](const std::string& path) {
         write_package(path, std::vector<Section>{{".qel.comp.a/b", stored({"a/b"}, {{".c_model.m.c", "int m;\n"}})},
                                                  {TABLE, "a/b HDL .qel.comp.a/b\n<END_OF_TABLE>"},
                                                  {INFO, LIB_INFO},
                                                  {VERSION, "18.0.0.614"}});
       },
       "lib.vexlib: section .qel.comp_table: line 1: section name .qel.comp.a/b holds a '/'\n"
       "lib.vexlib: section .qel.comp.a/b: section .comp_header: line 1: component name a/b holds a '/'\n",
       "library", extract, "holds a '/'; not writing its C models!"},
      {"a line break in a name", library_of(stored({"f"}, {{".c_model.a\nb.c", "int a;\n"}})),
       where + "section .c_model.a\\nb.c: name holds a line break\n", "library", extract,
       "Cannot write section .c_model.a to file"},
      {"a C model name too long for any file",
       [&](const std::string& path) {
         write_package(path,
                       std::vector<Section>{{long_section, stored({long_function}, {{".c_model.m.c", "int m;\n"}})},
                                            {TABLE, long_function + " HDL " + long_section + "\n<END_OF_TABLE>"},
                                            {INFO, LIB_INFO},
                                            {VERSION, "18.0.0.614"}});
       },
       "lib.vexlib: section " + long_section +
           ": section .c_model.m.c: C model file name of at least 256 bytes, longer than a file name can be (255 "
           "bytes)\n",
       "library", extract, "Cannot write section .c_model.m.c to file"},
      {"a C model without data",
       [&](const std::string& path) {
         write_package(path, library_sections(stored({"f"}, {{".c_model.m.c", "int m;\n"}})));
         const ElfSection package = section_of(parse_elf32(read_file(path)), ".qel.comp.f");
         std::string bytes = read_file(path);
         const std::string inside = bytes.substr(package.offset, package.size);
         put32(bytes, package.offset + header_field(inside, ".c_model.m.c", offsetof(Elf32_Shdr, sh_type)), SHT_NOBITS);
         write_file(path, bytes);
       },
       where + "section .c_model.m.c: has no data in the package (type no-bits)\n", "library", extract,
       "Cannot write section .c_model.m.c to file"},
      {"more section names than extract_c_models lists", library_of(package_of_many_names()),
       where + "section header table: names of the sections take " + std::to_string(name_list) +
           " bytes as a list, more than the 16777216 bytes extract_c_models reads\n",
       "library", extract, "Couldn't read internals of section .qel.comp.f"},
      {"compiler IR without data",
       [&](const std::string& path) {
         std::vector<Section> sections = library_sections(hdl_package());
         sections.insert(sections.begin() + 1, {FPGA64_IR, "fpga\n"});
         write_package(path, sections);
         patch_header(path, FPGA64_IR, offsetof(Elf32_Shdr, sh_type), SHT_NOBITS);
       },
       "lib.vexlib: section .qel.clang_ir.fpga64: has no data in the file (type no-bits)\n",
       "library",
       {"extract_clang_ir", "lib.vexlib", "fpga64", "out"},
       "Section .qel.clang_ir.fpga64 does not exist"},
      {"a function listed twice by a package", package_of({"f", "g", "f"}, {}),
       "lib.vexlib: section .comp_header: line 3: component f is listed more than once\n", "package", create,
       "Have more than one definition of component named f!"},
      {"control bytes in names",
       [&](const std::string& path) {
         write_package(path, std::vector<Section>{{HEADER, "f\x01 HDL\nf\x01 HDL\ng V\rHDL\n<END_OF_TABLE>"}});
       },
       "lib.vexlib: section .comp_header: line 2: component f\\x01 is listed more than once\n"
       "lib.vexlib: section .comp_header: line 3: type V\\rHDL, not HDL\n",
       "package", create, "Have more than one definition"},
      {"more components than a library holds",
       [&](const std::string& path) {
         write_package(path, std::vector<Section>{{HEADER, many_components + "<END_OF_TABLE>"}});
       },
       "lib.vexlib: section .comp_header: line 4097: more than 4096 components, more than the readers take\n",
       "package", create, "A library holds at most 4096 components"},
      {"a package larger than a library section",
       [&](const std::string& path) {
         write_raw_elf(path, {{HEADER, "f HDL\n<END_OF_TABLE>"}}, false);
         ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 32) + 1), 0);
       },
       "lib.vexlib: file: 4294967297 bytes, more than a library section can hold (4294967295 bytes)\n", "package",
       create, "Cannot add component section package file lib.vexlib"},
      // What no command refuses, but no package made here has.
      {"another file type and machine",
       [&](const std::string& path) {
         write_package(path, std::vector<Section>{{HEADER, "f HDL\n<END_OF_TABLE>"}});
         std::string bytes = read_file(path);
         bytes[offsetof(Elf32_Ehdr, e_type)] = ET_EXEC;
         bytes[offsetof(Elf32_Ehdr, e_machine)] = EM_386;
         write_file(path, bytes);
       },
       "lib.vexlib: ELF header: file type 2, not 0 (none)\nlib.vexlib: ELF header: machine 3, not 62\n",
       "package",
       {},
       ""},
      {"a repeated section name",
       [&](const std::string& path) {
         write_raw_elf(path, {{".source.a", "a"}, {".source.a", "b"}, {HEADER, "f HDL\n<END_OF_TABLE>"}}, false);
       },
       "lib.vexlib: section .source.a: repeats the name of section 1, the one readers find\n",
       "package",
       {},
       ""},
      {"a component package the table does not name",
       [&](const std::string& path) {
         std::vector<Section> sections = library_sections(hdl_package());
         sections.push_back({".qel.comp.h", sections[0].data});
         write_package(path, sections);
       },
       "lib.vexlib: section .qel.comp.h: component package that .qel.comp_table does not name\n",
       "library",
       {},
       ""},
      {"a component in two packages of a library",
       [&](const std::string& path) {
         const std::string first = stored({"f", "g"}, {});
         write_package(path, std::vector<Section>{
                                 {".qel.comp.f", first},
                                 {".qel.comp.h", stored({"h", "g"}, {})},
                                 {TABLE, "f HDL .qel.comp.f\ng HDL .qel.comp.f\nh HDL .qel.comp.h\n<END_OF_TABLE>"},
                                 {INFO, LIB_INFO},
                                 {VERSION, "18.0.0.614"}});
       },
       "lib.vexlib: section .qel.comp.h: section .comp_header: line 2: component g is also listed by section "
       ".qel.comp.f\n",
       "library",
       {},
       ""},
      // The name table is then read from the information text: no name can
      // be trusted, so none is read.
      {"a name table index that points at data",
       [&](const std::string& path) {
         write_package(path, library_sections(hdl_package()));
         std::string bytes = read_file(path);
         const uint16_t info_index = 5;
         std::memcpy(&bytes[offsetof(Elf32_Ehdr, e_shstrndx)], &info_index, sizeof info_index);
         write_file(path, bytes);
       },
       "lib.vexlib: section 5: section-name table is not a string table (type 1)\n",
       "unknown",
       {},
       ""},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_dir / "out");
    std::filesystem::remove_all(m_dir / ".emu_models");
    ASSERT_EQ(mkdir((m_dir / "out").c_str(), 0755), 0);
    c.write(m_dir / "lib.vexlib");
    expect_verdict("lib.vexlib", c.expected, c.kind);
    if (c.command.empty()) continue;
    const RunResult refused = library_tool(c.command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find(c.refusal), std::string::npos) << refused.out;
  }
  std::filesystem::remove(m_dir / "lib.vexlib");
}

// Each section is compared with the one reaching furthest before it, not
// only with its neighbour: the last of three sections inside a big one is
// caught too.
TEST_F(Verify, SectionsInsideABigOneAllOverlapIt) {
  const std::string bytes = package_bytes(
      {{".big", std::string(1000, 'x')}, {".a", "aaaa"}, {".b", "bbbb"}, {HEADER, "f HDL\n<END_OF_TABLE>"}});
  const ElfSection big = section_of(parse_elf32(bytes), ".big");
  std::string damaged = bytes;
  // Moves .a to bytes 100 to 104 of .big and .b to bytes 600 to 604. When .b is reached, .a has
  // long ended, so a check against the neighbour alone would find nothing.
  put32(damaged, header_field(bytes, ".a", offsetof(Elf32_Shdr, sh_offset)), big.offset + 100);
  put32(damaged, header_field(bytes, ".b", offsetof(Elf32_Shdr, sh_offset)), big.offset + 600);
  write_file(m_dir / "p.vexo", damaged);
  const std::string over_big = ", overlaps section .big (" + span(big.offset, 1000) + ")\n";
  expect_verdict("p.vexo",
                 "p.vexo: section .a: " + span(big.offset + 100, 4) + over_big +
                     "p.vexo: section .b: " + span(big.offset + 600, 4) + over_big,
                 "package");
}

TEST_F(Verify, ExtendedNumberingIsReadFromSectionZero) {
  const size_t count = 65290 + 3;  // the null section, the header and the name table
  const std::string path = m_dir / "p.vexo";
  write_raw_elf(path, many_sections(65290), true);
  std::string bytes = read_file(path);
  Elf32_Ehdr ehdr;
  // Needed for e_shoff: section 0 is the first entry of the table, so a field's offset within a
  // header can be added to it directly.
  std::memcpy(&ehdr, bytes.data(), sizeof ehdr);
  const std::string where = "p.vexo: section header table: ";
  const struct {
    const char* name;
    size_t field;
    uint32_t value;
    std::string expected;
  } cases[] = {
      {"a count past the end", offsetof(Elf32_Shdr, sh_size), 70000,
       where + span(ehdr.e_shoff, 70000 * sizeof(Elf32_Shdr)) + ", ends past the end of the file (" +
           std::to_string(bytes.size()) + " bytes)\n"},
      {"a count of zero", offsetof(Elf32_Shdr, sh_size), 0, where + "holds no sections\n"},
      {"a name table index past the count", offsetof(Elf32_Shdr, sh_link), 70000,
       "p.vexo: ELF header: section-name table index 70000 is not a section (" + std::to_string(count) +
           " sections)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the sound bytes each time, so that damage does not add up over the cases.
    std::string damaged = bytes;
    put32(damaged, ehdr.e_shoff + c.field, c.value);
    write_file(path, damaged);
    expect_verdict("p.vexo", c.expected, "unknown");
  }
}

// A section of 3 GiB in a sparse file: offsets past 2 GiB are read right on
// 32 bits, and only headers and texts are read, so the check runs in a small
// address space (where a limit binds the program itself: not under
// AddressSanitizer's shadow memory or an emulator).
bool address_limit_binds_the_program() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Tested in a nested #if because a compiler without __has_feature could not parse it in the same
  // condition as the defined() check.
  return false;
#endif
#endif
  return emulator().empty();
}

TEST_F(Verify, AHugeSectionIsNotRead) {
  // The 3 GiB are a hole, so the file takes little disk space while the sections after it get
  // offsets above 2 GiB.
  write_raw_elf(m_dir / "big.vexo", {{".source.big.v", "", 3ULL << 30}, {HEADER, "f HDL\n<END_OF_TABLE>"}}, false);
  RunOptions small;
  // With 64 MiB of address space, reading or mapping the whole section would fail.
  if (address_limit_binds_the_program()) small.address_space_limit = 64ULL << 20;
  const RunResult result = verify({"big.vexo"}, small);
  EXPECT_EQ(result.out, "OK\n");
  EXPECT_EQ(result.status, 0);

  // Grown to 3.75 GiB, the section reaches past the end of the file.
  const int fd = open((m_dir / "big.vexo").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  Elf32_Ehdr ehdr;
  ASSERT_EQ(pread(fd, &ehdr, sizeof ehdr, 0), static_cast<ssize_t>(sizeof ehdr));
  const uint32_t size = 0xF0000000;
  // Section 1, the big one, has its header 40 bytes into the table. The table itself lies beyond 3
  // GiB, so off_t must be wide enough for that.
  const off_t size_field = off_t{ehdr.e_shoff} + sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_size);
  ASSERT_EQ(pwrite(fd, &size, sizeof size, size_field), static_cast<ssize_t>(sizeof size));
  const off_t file_size = lseek(fd, 0, SEEK_END);
  ASSERT_EQ(close(fd), 0);
  const RunResult grown = verify({"big.vexo"}, small);
  // The section starts at 128, the first free multiple. It now also covers the sections behind it,
  // but a section that passes the end of the file is expected to give that line alone, without
  // overlaps.
  EXPECT_EQ(grown.out, "big.vexo: section .source.big.v: " + span(128, size) + ", ends past the end of the file (" +
                           std::to_string(file_size) + " bytes)\n");
  EXPECT_EQ(grown.status, 1);
}

TEST_F(Verify, CommandLines) {
  write_package(m_dir / "-json", std::vector<Section>{{HEADER, "f HDL\n<END_OF_TABLE>"}});
  ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0644), 0);
  const std::string usage = "Usage: vexl library verify [-json] <file>\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {"no file", {}, usage, 1},
      {"two files", {"-json", "a", "b"}, usage, 1},
      {"option after the file", {"x.vexo", "-json"}, usage, 1},
      {"the option without a file", {"-json"}, usage, 1},
      {"a file named like the option", {"./-json"}, "OK\n", 0},
      {"a pipe", {"fifo"}, "fifo: file: not a regular file\n", 1},
      {"a device", {"/dev/null"}, "/dev/null: file: not a regular file\n", 1},
      {"a missing file", {"absent.vexo"}, "absent.vexo: file: cannot be opened: No such file or directory\n", 1},
      {"a folder", {"."}, ".: file: cannot be opened: Is a directory\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = verify(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
  }
  // A script gets a document even for a file that cannot be opened.
  const RunResult missing = verify({"-json", "absent.vexo"});
  EXPECT_EQ(missing.out,
            "{\n  \"file\": \"absent.vexo\",\n  \"kind\": \"unknown\",\n  \"problems\": [\n    {\n"
            "      \"where\": \"file\",\n      \"problem\": \"cannot be opened: No such file or directory\"\n"
            "    }\n  ]\n}\n");
  EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace qel::test
