// vexl-library list on libraries made with the container, on malformed ones,
// and on one made by binutils.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Runs the list command in a process of its own on files built for the purpose and compares both
// streams and the exit status. Libraries given as section lists mostly go through run_list_cases,
// which writes them and puts their path into the expected texts; a text file, a directory and an
// object made by objcopy are set up in their own tests. The expected texts also fix the order of
// work: the information is printed before the table is read, so a library with a bad table still
// shows its information ahead of the error.
struct ListCase {
  const char* name;
  SectionList sections;  // of the library; none: no file is written
  std::string out;       // "@" stands for the library's path
  std::string err;
  int status;
};

// The search resumes behind the inserted path, so an @ inside the path isn't replaced again, which
// would never end. With the path /t/a@b put in at position 3, it goes on at 3 + 6 = 9. The text is
// taken by value, so the case keeps its @.
std::string with_path(std::string text, const std::string& path) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

// Each case has its own directory. A wrong result lets the loop go on, but a library that can't be
// written ends the function and skips the remaining cases.
void run_list_cases(const std::vector<ListCase>& cases) {
  for (const auto& c : cases) {
    TempDir dir;
    // The space in the name checks that the path arrives as one argument and comes back whole in
    // the messages.
    std::string library = dir / "my lib.vexlib";
    if (!c.sections.empty()) {
      ASSERT_TRUE(write_package(library, c.sections)) << c.name;
    }
    RunResult result = run({program("vexl-library"), "list", library});
    EXPECT_EQ(result.out, with_path(c.out, library)) << c.name;
    EXPECT_EQ(result.err, with_path(c.err, library)) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
  }
}

// Belongs to a .qel.info section of "1.0 mylib acme"; a case that expects these lines has to carry
// that text.
const std::string INFO_LINES =
    "Library version: 1.0\n"
    "Library name:    mylib\n"
    "Library vendor:  acme\n";

// Components appear in table order with name and type; the section word isn't shown. Nor does it
// have to exist: the later rows list f although they hold no .qel.comp.f. Placeholder words such
// as no_version are printed like any other value.
TEST(ListCommand, PrintsInformationAndComponents) {
  run_list_cases({
      {"hdl and opencl components",
       {{".qel.comp.f", "package f"},
        {".qel.comp.h", "package h"},
        {".qel.clang_ir.x86_64-unknown-linux-gnu", "IR"},
        {".qel.comp_table",
         "f HDL .qel.comp.f\ng HDL .qel.comp.f\nh HDL .qel.comp.h\nk LLVM_IR <clang_ir>\nm LLVM_IR <clang_ir>\n"
         "<END_OF_TABLE>"},
        {".qel.info", "1.0 mylib acme"},
        {".qel.version", "18.0.0.614"}},
       INFO_LINES + "Components:\nf, HDL\ng, HDL\nh, HDL\nk, LLVM_IR\nm, LLVM_IR\n",
       "",
       0},
      {"values not given",
       {{".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}, {".qel.info", "no_version no_lib_name no_vendor"}},
       "Library version: no_version\nLibrary name:    no_lib_name\nLibrary vendor:  no_vendor\nComponents:\nf, HDL\n",
       "",
       0},
      {"opencl only",
       {{".qel.comp_table", "k LLVM_IR <clang_ir>\nm LLVM_IR <clang_ir>\n<END_OF_TABLE>"}, {".qel.info", "1.0 mylib acme"}},
       INFO_LINES + "Components:\nk, LLVM_IR\nm, LLVM_IR\n",
       "",
       0},
      {"table without end marker",
       {{".qel.comp_table", "f HDL .qel.comp.f\ng HDL .qel.comp.f"}, {".qel.info", "1.0 mylib acme"}},
       INFO_LINES + "Components:\nf, HDL\ng, HDL\n",
       "",
       0},
      {"blank lines and extra words",
       {{".qel.comp_table", "\nf HDL .qel.comp.f extra words\n\n\ng HDL .qel.comp.f\n<END_OF_TABLE>"},
        {".qel.info", "1.0 mylib acme"}},
       INFO_LINES + "Components:\nf, HDL\ng, HDL\n",
       "",
       0},
      {"empty table", {{".qel.comp_table", ""}, {".qel.info", "1.0 mylib acme"}}, INFO_LINES + "Components:\n", "", 0},
  });
}

// The first problem ends the command: the component package has neither of the two sections, yet
// only .qel.info is named. These errors go to standard output, and the error stream carries only
// what a failed open reports.
TEST(ListCommand, MalformedLibrariesAreRefused) {
  const std::string no_info = "Error: Library file @ does not have well-formed section .qel.info\n";
  const std::string bad_table =
      "Error: Library file @ does not have well-formed section .qel.comp_table. It's either empty or corrupt.\n";
  run_list_cases({
      {"component package",
       {{".dir_container", ""}, {".source.f.v", "module f;\nendmodule\n"}, {".xml_spec.spec.xml", "<x/>"},
        {".comp_header", "f HDL\n<END_OF_TABLE>"}},
       no_info,
       "",
       1},
      {"information of two words", {{".qel.comp_table", "f HDL s\n"}, {".qel.info", "1.0 mylib"}}, no_info, "", 1},
      {"no component table", {{".qel.info", "1.0 mylib acme"}}, INFO_LINES + bad_table, "", 1},
      {"short table line",
       {{".qel.comp_table", "f HDL s\ng HDL\n<END_OF_TABLE>"}, {".qel.info", "1.0 mylib acme"}},
       INFO_LINES + bad_table,
       "",
       1},
      {"missing file", {}, "Error: Cannot open library file @\n", "Couldn't open @: No such file or directory\n", 1},
  });

  // A plain text file gets past the open and fails at the first section looked for, with the same
  // message as a package without information. Its text would be valid information, but it isn't
  // inside a section.
  TempDir dir;
  write_file(dir / "notes.txt", "1.0 mylib acme\n");
  RunResult result = run({program("vexl-library"), "list", dir / "notes.txt"});
  EXPECT_EQ(result.out, "Error: Library file " + (dir / "notes.txt") + " does not have well-formed section .qel.info\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);

  // A directory already fails in the open. Only the beginning of the error text is fixed here;
  // rfind with position 0 can match nowhere but at the start, so the rest may vary.
  result = run({program("vexl-library"), "list", dir.path()});
  EXPECT_EQ(result.out, "Error: Cannot open library file " + dir.path() + "\n");
  EXPECT_EQ(result.err.rfind("elf_begin failed: ", 0), 0u) << result.err;
  EXPECT_EQ(result.status, 1);
}

// For 2 entries this gives a line for fn0, a line for fn1 and the marker. The marker doesn't count
// as a component, so 4096 entries are exactly at the limit.
std::string table_of(size_t entries) {
  std::string text;
  for (size_t i = 0; i < entries; ++i) text += "fn" + std::to_string(i) + " HDL .qel.comp.fn0\n";
  return text + "<END_OF_TABLE>";
}

// One component too many suppresses the whole listing, even the "Components:" heading, so the
// table has to be read to its end before any of it is printed. Two errors follow each other: the
// first gives the limit, the second is the general one for a bad table.
TEST(ListCommand, TableLongerThanTheLimitIsRefused) {
  std::string listed = INFO_LINES + "Components:\n";
  for (size_t i = 0; i < 4096; ++i) listed += "fn" + std::to_string(i) + ", HDL\n";
  run_list_cases({
      {"4096 components", {{".qel.comp_table", table_of(4096)}, {".qel.info", "1.0 mylib acme"}}, listed, "", 0},
      {"4097 components",
       {{".qel.comp_table", table_of(4097)}, {".qel.info", "1.0 mylib acme"}},
       INFO_LINES +
           "Error: Section .qel.comp_table lists more than 4096 components\n"
           "Error: Library file @ does not have well-formed section .qel.comp_table. It's either empty or corrupt.\n",
       "",
       1},
  });
}

// Covers the switch absent, before, between, after and given twice. It must not be counted as an
// argument, and it leaves the output of list unchanged.
TEST(ListCommand, VerboseSwitchMayStandAnywhere) {
  TempDir dir;
  std::string library = dir / "lib.vexlib";
  ASSERT_TRUE(write_package(library, {{".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}, {".qel.info", "1.0 mylib acme"}}));
  const std::string listed = INFO_LINES + "Components:\nf, HDL\n";
  const std::vector<std::vector<std::string>> argvs = {
      {"list", library}, {"-v", "list", library}, {"list", "-v", library}, {"list", library, "-v"}, {"-v", "list", "-v", library}};
  for (const auto& args : argvs) {
    std::vector<std::string> argv = {program("vexl-library")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = run(argv);
    EXPECT_EQ(result.out, listed) << args.size();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Sections have to be found by name in any ELF file that carries them, here a 32-bit object that
// the package writer had no part in.
TEST(ListCommand, LibraryMadeByObjcopyIsListed) {
  TempDir dir;
  write_file(dir / "raw.bin", "raw");
  write_file(dir / "info.txt", "3.1 foreign maker");
  write_file(dir / "table.txt", "f HDL .qel.comp.f\nk LLVM_IR <clang_ir>\n<END_OF_TABLE>");
  // objcopy needs an object to add sections to, so a raw file is wrapped into one first; its
  // content plays no part in the listing.
  RunResult made = run({"objcopy", "-I", "binary", "-O", "elf32-i386", dir / "raw.bin", dir / "object.o"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Each --add-section takes a name and a file, whose bytes become the section as they are.
  // Neither text ends in a newline or a null, so the readers must go by the section's size to find
  // its end.
  made = run({"objcopy", "--add-section", ".qel.info=" + (dir / "info.txt"), "--add-section",
              ".qel.comp_table=" + (dir / "table.txt"), dir / "object.o", dir / "foreign.vexlib"});
  ASSERT_EQ(made.status, 0) << made.err;

  RunResult result = run({program("vexl-library"), "list", dir / "foreign.vexlib"});
  EXPECT_EQ(result.out,
            "Library version: 3.1\nLibrary name:    foreign\nLibrary vendor:  maker\nComponents:\nf, HDL\nk, LLVM_IR\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace qel::test
