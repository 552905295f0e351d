// vexl-library list -json: on the example library and on libraries with HDL
// and OpenCL components the document validates, agrees with the plain
// listing and with the library's section table (checked by a script that
// reads the ELF file itself); a failure writes the plain listing's messages
// on standard error and nothing on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace qel::test {
namespace {

// The section that lists the components, one to a line as name, type and section, up to the line
// <END_OF_TABLE>.
constexpr char TABLE[] = ".qel.comp_table";
// The section with three words: version, library name and vendor, in that order.
constexpr char INFO[] = ".qel.info";

// Each test gets a fixture of its own and with it an empty folder. The tool runs inside that
// folder, so libraries are given by bare names and the messages repeat those names unchanged.
class LibraryListing : public ::testing::Test {
 protected:
  // Passes the arguments on in the order given, because the place of -json decides whether it is
  // an option or a file name.
  RunResult list(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program("vexl-library"), "list"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions in_dir;
    in_dir.cwd = m_dir.path();
    return run(argv, in_dir);
  }

  // Lists the library both ways and has the checker compare them. The
  // container reports a stored package it cannot read on standard error.
  void expect_document_agrees(const std::string& library, const std::string& err = "") {
    // The assertions here end only this helper on failure; the calling test goes on with its next
    // step.
    const RunResult plain = list({library});
    const RunResult document = list({"-json", library});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(document.status, 0) << document.out;
    // Compared as a whole, so an unexpected message fails the test just as a missing one does.
    EXPECT_EQ(document.err, err);
    write_file(m_dir / "listing.json", document.out);
    write_file(m_dir / "listing.txt", plain.out);
    // The checker gets the schema, the library itself and both listings, so it can compare the
    // document with the ELF file and not just with the tool's other output. It counts as agreement
    // when it prints nothing and ends with 0.
    const RunResult check = run({QEL_TEST_PYTHON, source_path("tests/json/check_library_listing.py"),
                                 source_path("share/schema/library-list.schema.json"), m_dir / library,
                                 m_dir / "listing.json", m_dir / "listing.txt"});
    EXPECT_EQ(check.out + check.err, "");
    EXPECT_EQ(check.status, 0);
  }

  // Unlike list, create runs with the options of the fake tools, which the caller has to keep
  // alive for the length of the call.
  RunResult create(const std::vector<std::string>& args, const FakeTools& tools) {
    std::vector<std::string> argv = {program("vexl-library"), "create"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, tools.options(m_dir.path()));
  }

  TempDir m_dir;
};

TEST_F(LibraryListing, ExampleLibrary) {
  const std::string spec = source_path("examples/hdl_component/hdl_lib.xml");
  // This run sets no working folder, so the output is given with its full path. The create call
  // below runs in the test's folder and can use the bare name.
  ASSERT_EQ(run({program("vexl-library"), "hdl-comp-pkg", spec, "-o", m_dir / "comp.vexo"}).status, 0);
  FakeTools tools;
  ASSERT_EQ(create({"-name", "hdl_lib", "-vendor", "qel", "-version", "2.0", "-o", "hdl.vexlib", "comp.vexo"}, tools).status, 0);
  expect_document_agrees("hdl.vexlib");
  const std::string document = list({"-json", "hdl.vexlib"}).out;
  // Checked here as well, so that the listing is known to name the component's stored source file
  // and not just to be consistent.
  EXPECT_NE(document.find("\"section\": \".source.rtl/popcount32.v\""), std::string::npos) << document;
}

TEST_F(LibraryListing, HdlAndOpenclComponents) {
  write_hdl_package(m_dir / "two.vexo", {"f", "g"}, {{".source.rtl/f.v", "module f;\nendmodule\n"}});
  write_hdl_package(m_dir / "one.vexo", {"h"});
  write_package(m_dir / "cl1.vexo", {{FPGA64_IR, "fpga one\n"}, {X86_64_LINUX_IR, "define i32 @zeta(i32 %x) {\n"}});
  write_package(m_dir / "cl2.vexo", {{X86_64_LINUX_IR, "define void @alpha() {\n"}, {X86_64_WIN32_IR, "win\n"}});
  FakeTools tools;
  // HDL and OpenCL packages alternate on the command line, so a listing that depended on them
  // coming in groups would show.
  ASSERT_EQ(create({"-o", "mixed.vexlib", "two.vexo", "cl1.vexo", "one.vexo", "cl2.vexo"}, tools).status, 0);
  ASSERT_EQ(create({"-o", "opencl.vexlib", "cl1.vexo", "cl2.vexo"}, tools).status, 0);
  for (const char* library : {"mixed.vexlib", "opencl.vexlib"}) {
    SCOPED_TRACE(library);
    expect_document_agrees(library);
    // alpha is defined only in the last package given to both libraries, so its line shows that
    // the listing went through to the end.
    EXPECT_NE(list({library}).out.find("alpha, LLVM_IR\n"), std::string::npos);
  }
}

// Libraries written here: the table may name sections that are missing or
// that hold no package, and the information may be the stand-ins.
TEST_F(LibraryListing, TablesThatNameMissingOrDamagedSections) {
  write_hdl_package(m_dir / "p.vexo", {"p"});
  // The whole package file is used as the content of a component section in the last case.
  const std::string package = read_file(m_dir / "p.vexo");
  const struct {
    const char* name;
    std::vector<Section> sections;
    // What the tool is to write on standard error while still succeeding. A section that is
    // missing is passed over in silence, whereas one that is there but holds no ELF file gives a
    // message.
    std::string err;
  } cases[] = {
      {"missing component section", {{TABLE, "f HDL .qel.comp.f\n<END_OF_TABLE>"}, {INFO, "1 n v"}}, ""},
      {"component section that is no package",
       {{".qel.comp.f", "not an ELF file"}, {TABLE, "f HDL .qel.comp.f\n<END_OF_TABLE>"}, {INFO, "1 n v"}},
       "Memory image is not a 32-bit ELF file\n"},
      {"stand-in information and an empty table",
       {{TABLE, "<END_OF_TABLE>"}, {INFO, "no_version no_lib_name no_vendor"}}, ""},
      {"other types and a table without its end marker",
       {{".qel.comp.p", package}, {TABLE, "p HDL .qel.comp.p\nk LLVM_IR <clang_ir>\nx VHDL .qel.comp.p\n"},
        {INFO, "1 n v"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_package(m_dir / "lib.vexlib", c.sections);
    expect_document_agrees("lib.vexlib", c.err);
  }
}

// A script reads standard output as the document: a failure leaves it
// empty, with the plain listing's messages on standard error instead.
TEST_F(LibraryListing, FailuresLeaveStandardOutputEmpty) {
  write_hdl_package(m_dir / "comp.vexo", {"f"});
  write_package(m_dir / "two_words.vexlib", {{TABLE, "<END_OF_TABLE>"}, {INFO, "1.0 mylib"}});
  write_package(m_dir / "no_table.vexlib", {{INFO, "1.0 mylib acme"}});
  write_package(m_dir / "bad_table.vexlib", {{TABLE, "f HDL\n<END_OF_TABLE>"}, {INFO, "1.0 mylib acme"}});
  std::string too_many;
  // The loop runs from 0 to 4096 inclusive and writes 4097 lines, one more than the limit that the
  // expected message names.
  for (int i = 0; i <= 4096; ++i) too_many += "f" + std::to_string(i) + " HDL .qel.comp.f\n";
  write_package(m_dir / "too_many.vexlib", {{TABLE, too_many + "<END_OF_TABLE>"}, {INFO, "1.0 mylib acme"}});
  write_file(m_dir / "not_elf.vexlib", "not an ELF file\n");
  const std::string usage = "Usage: vexl library list [-json] <library_name>\n";
  const std::string table_error = " does not have well-formed section .qel.comp_table. It's either empty or corrupt.\n";
  // Both streams are compared in full, because which stream a message goes to is the point of the
  // test. Every case ends with status 1.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {"missing file", {"-json", "absent.vexlib"}, "",
       "Couldn't open absent.vexlib: No such file or directory\nError: Cannot open library file absent.vexlib\n"},
      {"a folder", {"-json", "."}, "",
       "elf_begin failed: invalid file descriptor\nError: Cannot open library file .\n"},
      {"no ELF file", {"-json", "not_elf.vexlib"}, "",
       "Error: Library file not_elf.vexlib does not have well-formed section .qel.info\n"},
      {"component package", {"-json", "comp.vexo"}, "",
       "Error: Library file comp.vexo does not have well-formed section .qel.info\n"},
      {"information of two words", {"-json", "two_words.vexlib"}, "",
       "Error: Library file two_words.vexlib does not have well-formed section .qel.info\n"},
      // No information lines before the error, as the plain listing has.
      {"no table", {"-json", "no_table.vexlib"}, "", "Error: Library file no_table.vexlib" + table_error},
      {"table line of two words", {"-json", "bad_table.vexlib"}, "",
       "Error: Library file bad_table.vexlib" + table_error},
      {"table longer than the limit", {"-json", "too_many.vexlib"}, "",
       "Error: Section .qel.comp_table lists more than 4096 components\n"
       "Error: Library file too_many.vexlib" + table_error},
      {"two libraries", {"-json", "comp.vexo", "comp.vexo"}, "", usage},
      // Without the option in its place these are plain listings, which
      // keep every message on standard output.
      {"option alone names a file", {"-json"}, "Error: Cannot open library file -json\n",
       "Couldn't open -json: No such file or directory\n"},
      {"option after the library", {"comp.vexo", "-json"}, usage, ""},
      {"option in other case", {"-JSON", "comp.vexo"}, usage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = list(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
  }
  // The counterpart without the option: the plain listing has already printed the three
  // information lines when it finds the table missing, and the error follows them on standard
  // output.
  const RunResult plain = list({"no_table.vexlib"});
  EXPECT_EQ(plain.out, "Library version: 1.0\nLibrary name:    mylib\nLibrary vendor:  acme\n"
                       "Error: Library file no_table.vexlib" + table_error);
  EXPECT_EQ(plain.err, "");
}

TEST_F(LibraryListing, ALibraryNamedLikeTheOption) {
  write_package(m_dir / "-json", {{TABLE, "<END_OF_TABLE>"}, {INFO, "1 n v"}});
  // A single argument is the library's name even when it reads -json, so this gives the plain
  // listing of that file.
  const RunResult plain = list({"-json"});
  EXPECT_EQ(plain.out, "Library version: 1\nLibrary name:    n\nLibrary vendor:  v\nComponents:\n");
  EXPECT_EQ(plain.status, 0);
  // Only the first -json is the option. The one after it is a file name, with or without a folder
  // in front.
  for (const char* name : {"./-json", "-json"}) {
    SCOPED_TRACE(name);
    const RunResult document = list({"-json", name});
    // rfind with position 0 matches only at the very start, so this checks that nothing comes
    // before the document.
    EXPECT_EQ(document.out.rfind("{\n  \"version\": \"1\",\n  \"name\": \"n\",\n  \"vendor\": \"v\",\n", 0), 0u)
        << document.out;
    EXPECT_EQ(document.status, 0);
  }
}

}  // namespace
}  // namespace qel::test
