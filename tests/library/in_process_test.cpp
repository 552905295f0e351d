// vexl-library run inside a caller's process with the caller's streams: every
// line of the tool lands in them, nothing of its own on descriptors 1 and 2,
// and the lines are those the program prints.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "in_process.h"
#include "library/libedit_exe.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

const std::string INFO_LINES = "Library version: 1.0\nLibrary name:    mylib\nLibrary vendor:  acme\n";
const std::string BAD_TABLE =
    "Error: Library file @/long.vexlib does not have well-formed section .qel.comp_table. It's either empty or "
    "corrupt.\n";
const std::string TOO_LONG = "Error: Section .qel.comp_table lists more than 4096 components\n";
const std::string CREATE_USAGE =
    "Usage: vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>] "
    "[-o <output_file>] [vexo...] [vexlib...]\n";

// "@" stands for the folder of the fixtures.
std::string in_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
    text.replace(at, 1, dir);
  return text;
}

std::string table_of(size_t entries) {
  std::string text;
  for (size_t i = 0; i < entries; ++i) text += "fn" + std::to_string(i) + " HDL .qel.comp.fn0\n";
  return text + "<END_OF_TABLE>";
}

class InProcess : public testing::Test {
 protected:
  void SetUp() override {
    const std::pair<std::string, std::string> info = {".qel.info", "1.0 mylib acme"};
    ASSERT_TRUE(write_package(m_dir / "lib.vexlib", {{".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}, info}));
    ASSERT_TRUE(write_package(m_dir / "noinfo.vexlib", {{".qel.comp_table", "f HDL s\n"}}));
    ASSERT_TRUE(write_package(m_dir / "long.vexlib", {{".qel.comp_table", table_of(4097)}, info}));
    write_file(m_dir / "notes.txt", "1.0 mylib acme\n");
    write_file(m_dir / "spec.xml", "<EFI_SPEC><FUNCTION name=\"f\" module=\"m\" x=\"1\"/></EFI_SPEC>");
    write_file(m_dir / "broken.xml", "<EFI_SPEC><FUNCTION");
  }

  struct Result {
    std::string out;  // the caller's streams
    std::string err;
    Captured descriptors;
    int status = -1;
  };

  Result run_in_process(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"vexl-library"};
    for (const std::string& arg : args) words.push_back(in_dir(arg, m_dir.path()));
    std::vector<char*> argv = argv_of(words);
    StringSinks sinks;
    Result result;
    result.descriptors = capture_output(
        [&] { result.status = libedit_exe_main(static_cast<int>(words.size()), argv.data(), sinks.sinks()); });
    result.out = sinks.out_text.str();
    result.err = sinks.err_text.str();
    return result;
  }

  // The program prints the same lines, the container's own after them on
  // standard error where both write there.
  void expect_as_the_program(const std::vector<std::string>& args, const Result& in_process) {
    std::vector<std::string> argv = {program("vexl-library")};
    for (const std::string& arg : args) argv.push_back(in_dir(arg, m_dir.path()));
    const RunResult program_run = run(argv);
    EXPECT_EQ(in_process.out, program_run.out);
    EXPECT_EQ(in_process.descriptors.err + in_process.err, program_run.err);
    EXPECT_EQ(in_process.status, program_run.status);
  }

  TempDir m_dir;
};

TEST_F(InProcess, FailuresWriteOnlyToTheCallersStreams) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::string container;  // the package container's own diagnostics, on descriptor 2
  } cases[] = {
      {"list usage", {"list"}, "Usage: vexl library list [-json] <library_name>\n", "", ""},
      {"list -json usage", {"list", "-json", "a", "b"}, "", "Usage: vexl library list [-json] <library_name>\n", ""},
      {"list -json of a missing library",
       {"list", "-json", "@/absent.vexlib"},
       "",
       "Error: Cannot open library file @/absent.vexlib\n",
       "Couldn't open @/absent.vexlib: No such file or directory\n"},
      {"list -json without information",
       {"list", "-json", "@/noinfo.vexlib"},
       "",
       "Error: Library file @/noinfo.vexlib does not have well-formed section .qel.info\n",
       ""},
      {"list -json of a table too long", {"list", "-json", "@/long.vexlib"}, "", TOO_LONG + BAD_TABLE, ""},
      {"list of a table too long", {"list", "@/long.vexlib"}, INFO_LINES + TOO_LONG + BAD_TABLE, "", ""},
      {"verify usage", {"verify", "-json", "a", "b"}, "Usage: vexl library verify [-json] <file>\n", "", ""},
      {"verify of a text file",
       {"verify", "@/notes.txt"},
       "@/notes.txt: ELF header: 15 bytes, shorter than an ELF header (52 bytes)\n",
       "",
       ""},
      {"create option without a value",
       {"create", "-name", "-x", "a.vexo"},
       "Error: option -name has value -x, which doesn't look like a valid file name!\n" + CREATE_USAGE,
       "",
       ""},
      {"create with an input twice",
       {"create", "-o", "@/out.vexlib", "@/x.vexo", "@/x.vexo"},
       "Error: supplied source filename @/x.vexo appears more than once!\n",
       "",
       ""},
      {"create from a text file",
       {"create", "-o", "@/out.vexlib", "@/notes.txt"},
       "Error: File @/notes.txt cannot be included into a library! When compiling OpenCL files for inclusion into "
       "a library, make sure to use -shared option.\n",
       "",
       ""},
      {"create with a depfile in a missing folder",
       {"create", "-o", "@/out.vexlib", "-MF", "@/nodir/out.d", "@/lib.vexlib"},
       "Error: Cannot write dependency file @/nodir/out.d: No such file or directory\n",
       "",
       ""},
      {"create with a depfile that is an input",
       {"create", "-o", "@/out.vexlib", "-MF", "@/lib.vexlib", "@/lib.vexlib"},
       "Error: Dependency file @/lib.vexlib is the same file as @/lib.vexlib, which it would overwrite!\n",
       "",
       ""},
      {"hdl-comp-pkg of a specification with errors",
       {"hdl-comp-pkg", "@/spec.xml", "-o", "@/out.vexo"},
       "Errors in HDL component specification file:Error in '@/spec.xml', line 1\nUnexpected attribute 'x'.\n\n",
       "",
       ""},
      {"extract_c_models of a missing component",
       {"extract_c_models", "@/lib.vexlib", "@"},
       "Error: Library file @/lib.vexlib doesn't have component header section .qel.comp.f!\n",
       "",
       ""},
      {"extract_clang_ir of an unknown type",
       {"extract_clang_ir", "@/lib.vexlib", "nosuch", "@"},
       "Specified clang ir type 'nosuch' is invalid!\n"
       "Valid ones are suffixes following '.qel.clang_ir' in the following names:\n"
       "   .qel.clang_ir.fpga64\n"
       "   .qel.clang_ir.fpga64be\n"
       "   .qel.clang_ir.x86_64-unknown-linux-gnu\n"
       "   .qel.clang_ir.x86_64-pc-win32\n"
       "Section .qel.clang_ir.nosuch does not exist in file @/lib.vexlib!\n",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = run_in_process(c.args);
    EXPECT_EQ(result.out, in_dir(c.out, m_dir.path()));
    EXPECT_EQ(result.err, in_dir(c.err, m_dir.path()));
    EXPECT_EQ(result.descriptors.out, "");
    EXPECT_EQ(result.descriptors.err, in_dir(c.container, m_dir.path()));
    EXPECT_EQ(result.status, 1);
    expect_as_the_program(c.args, result);
  }
  EXPECT_FALSE(file_exists(m_dir / "out.vexlib"));
  EXPECT_FALSE(file_exists(m_dir / "out.vexo"));
}

// The loader's own line on a file it cannot parse comes first, in the same stream.
TEST_F(InProcess, TheParseLineOfAnUnreadableSpecificationToo) {
  const std::vector<std::string> args = {"-c", "@/broken.xml", "-o", "@/out.vexo"};
  const Result result = run_in_process(args);
  EXPECT_EQ(result.out.rfind("ERROR FOUND: XML_ERROR_", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\nErrors in HDL component specification file:XML error: XML_ERROR_"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.descriptors.out, "");
  EXPECT_EQ(result.descriptors.err, "");
  expect_as_the_program(args, result);
}

}  // namespace
}  // namespace qel::test
