// The create command with OpenCL inputs, run against stand-ins for vexl-link
// and vexl-opt: which tools run with which arguments, what the library gets,
// kernels refused, and no intermediate file left on any path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"

namespace qel::test {
namespace {

// The tests run the library tool in a temporary folder, with FakeTools in place of the linker and
// the IR lister, and then check its output, exit status, tool log, library sections and folder
// listing. The fixture writes four small packages, and the create helper runs the command on them.
// An intermediate file is named after the package or library it belongs to, followed by the
// section name and ".bc", so the two suffixes here are enough to build the names expected in logs,
// traces and error messages.
const std::string X86_TEMP = std::string(X86_64_LINUX_IR) + ".bc";
const std::string FPGA_TEMP = std::string(FPGA64_IR) + ".bc";

// The list is taken by value, so the insertion leaves the caller's arguments alone. The program
// path has to be the first element, ahead of the subcommand.
std::vector<std::string> with_tool(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// The x86-64 IR of the packages is the listing the stand-in vexl-opt prints.
class CreateOpencl : public ::testing::Test {
 protected:
  // cl1 and cl2 hold the same two section types in opposite order, and zeta comes in cl1 while
  // alpha comes in cl2. A library that merely followed the order inside the packages would
  // therefore differ from the expected one. The HDL names are also out of alphabetical order, to
  // show that these are not sorted.
  void SetUp() override {
    write_package(m_dir / "cl1.vexo", {{FPGA64_IR, "fpga one\n"}, {X86_64_LINUX_IR, "define i32 @zeta(i32 %x) {\n"}});
    write_package(m_dir / "cl2.vexo", {{X86_64_LINUX_IR, "define void @alpha() {\n"}, {FPGA64_IR, "fpga two\n"}});
    write_package(m_dir / "only86.vexo", {{X86_64_LINUX_IR, "define void @beta(i8* %p) {\n"}});
    write_hdl_package(m_dir / "h.vexo", {"zz_hdl", "aa_hdl"});
  }

  // Prepends the subcommand and runs in the fixture's folder, so the tests can pass bare file
  // names. A test that needs extra environment variables builds its RunOptions itself and calls
  // run directly.
  RunResult create(const std::vector<std::string>& args, const FakeTools& tools, bool only_these = false) {
    std::vector<std::string> full = {"create"};
    full.insert(full.end(), args.begin(), args.end());
    return run(with_tool(full), tools.options(m_dir.path(), only_these));
  }

  // The expected lists are written in name order, and a single leftover file is enough to make the
  // comparison fail.
  std::vector<std::string> files() const { return list_dir(m_dir.path()); }

  // Googletest builds a new fixture object for each test, so no test sees files written by
  // another.
  TempDir m_dir;
  // Exactly the packages SetUp writes, in name order. A package added there has to be added here
  // too, or the listings compared with it no longer match.
  const std::vector<std::string> m_inputs = {"cl1.vexo", "cl2.vexo", "h.vexo", "only86.vexo"};
};

// The expected library was written by create when it still read whole input
// packages and linked modules into memory, from the same inputs (the HDL
// package as hdl-comp-pkg wrote it then).
TEST_F(CreateOpencl, LibraryIsByteForByteTheOneWrittenWhenInputsWereHeld) {
  // This input is copied from a stored file rather than made by write_hdl_package, so its bytes
  // stay fixed along with the expected library's.
  write_file(m_dir / "two_components.vexo",
             read_file(source_path("tests/hdl_comp_pkg/expected/two_components.vexo")));
  FakeTools tools;
  // The name, vendor and version are all given here. When they are left out, the .qel.info section
  // holds "no_version no_lib_name no_vendor", as the next test expects.
  auto r = create({"-name", "lib", "-vendor", "acme", "-version", "2.0", "-o", "hdl_and_opencl.vexlib",
                   "two_components.vexo", "cl2.vexo", "cl1.vexo"},
                  tools);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string written = read_file(m_dir / "hdl_and_opencl.vexlib");
  const std::string expected = read_file(source_path("tests/create/expected/hdl_and_opencl.vexlib"));
  EXPECT_EQ(written.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files. The size
  // check before it gives numbers to start from.
  EXPECT_TRUE(written == expected);
}

// cl2 is given before cl1, yet both link commands are expected to name cl1 first: the link order
// does not follow the command line.
TEST_F(CreateOpencl, LinksEachIrTypeOnceAndListsTheX86Module) {
  FakeTools tools;
  auto r = create({"-o", "lib.vexlib", "h.vexo", "cl2.vexo", "cl1.vexo"}, tools);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The log puts each argument in brackets, which makes the argument boundaries visible. There is
  // one link per IR type, and only the x86-64 module goes on to vexl-opt, because the function
  // names are read from its listing.
  EXPECT_EQ(tools.log(),
            "vexl-link [cl1.vexo" + FPGA_TEMP + "] [cl2.vexo" + FPGA_TEMP + "] [-o] [lib.vexlib" + FPGA_TEMP + "]\n" +
                "vexl-link [cl1.vexo" + X86_TEMP + "] [cl2.vexo" + X86_TEMP + "] [-o] [lib.vexlib" + X86_TEMP + "]\n" +
                "vexl-opt [-S] [lib.vexlib" + X86_TEMP + "]\n");
  // HDL packages come first, then the linked modules, then the table and the two information
  // sections. Both HDL components point to the one section named after the first of them, zz_hdl,
  // and keep their package order. The OpenCL functions are sorted instead: the module has zeta
  // before alpha, the table alpha before zeta.
  std::vector<Section> expected = {
      {".qel.comp.zz_hdl", read_file(m_dir / "h.vexo")},
      {FPGA64_IR, "fpga one\nfpga two\n"},
      {X86_64_LINUX_IR, "define i32 @zeta(i32 %x) {\ndefine void @alpha() {\n"},
      {".qel.comp_table",
       "zz_hdl HDL .qel.comp.zz_hdl\naa_hdl HDL .qel.comp.zz_hdl\n"
       "alpha LLVM_IR <clang_ir>\nzeta LLVM_IR <clang_ir>\n<END_OF_TABLE>"},
      {".qel.info", "no_version no_lib_name no_vendor"},
      {".qel.version", "18.0.0.614"},
  };
  EXPECT_EQ(read_package(m_dir / "lib.vexlib"), expected);
  // No name ending in ".bc" may remain, neither the files extracted from the inputs nor the linked
  // modules.
  EXPECT_EQ(files(), (std::vector<std::string>{"cl1.vexo", "cl2.vexo", "h.vexo", "lib.vexlib", "only86.vexo"}));
}

// The count of 3 includes the HDL package, whose components are traced before any link although
// cl1.vexo precedes it on the command line. Definitions are shown in listing order, zeta before
// alpha, and not in the sorted order of the component table.
TEST_F(CreateOpencl, VerboseShowsCommandsStatusesAndDefinitions) {
  FakeTools tools;
  auto r = create({"-v", "-o", "lib.vexlib", "cl1.vexo", "h.vexo", "cl2.vexo"}, tools);
  EXPECT_EQ(r.out,
            "library create called with 3 component files\n"
            "File h.vexo, function zz_hdl, section .qel.comp.zz_hdl\n"
            "File h.vexo, function aa_hdl, section .qel.comp.zz_hdl\n"
            "Executing cmd: vexl-link \"cl1.vexo" + FPGA_TEMP + "\" \"cl2.vexo" + FPGA_TEMP + "\" -o \"lib.vexlib" +
                FPGA_TEMP + "\"\n"
                "Return code is 0\n"
                "Executing cmd: vexl-link \"cl1.vexo" + X86_TEMP + "\" \"cl2.vexo" + X86_TEMP + "\" -o \"lib.vexlib" +
                X86_TEMP + "\"\n"
                "Return code is 0\n"
                "Executing cmd: vexl-opt -S \"lib.vexlib" + X86_TEMP + "\"\n"
                "Found function definitions: \n"
                "   define i32 @zeta(i32 %x) {\n"
                "   define void @alpha() {\n");
  EXPECT_EQ(r.status, 0);
}

// Without -o the output is named after -name, here solo.vexlib. An IR type that no input has is
// skipped altogether: no link is run for it and no empty section is written.
TEST_F(CreateOpencl, PackageWithOnlyX86IrGivesOnlyThatSection) {
  FakeTools tools;
  auto r = create({"-name", "solo", "only86.vexo"}, tools);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tools.log(), "vexl-link [only86.vexo" + X86_TEMP + "] [-o] [solo.vexlib" + X86_TEMP + "]\n" +
                             "vexl-opt [-S] [solo.vexlib" + X86_TEMP + "]\n");
  EXPECT_EQ(section_names(read_package(m_dir / "solo.vexlib")),
            (std::vector<std::string>{X86_64_LINUX_IR, ".qel.comp_table", ".qel.info", ".qel.version"}));
  EXPECT_EQ(section_data(read_package(m_dir / "solo.vexlib"), ".qel.comp_table"),
            "beta LLVM_IR <clang_ir>\n<END_OF_TABLE>");
}

// The package stores its four sections in the reverse of the expected order, so neither the links
// nor the library's sections can be following the input.
TEST_F(CreateOpencl, EveryIrTypeIsLinkedInTableOrder) {
  write_package(m_dir / "all.vexo", {{X86_64_WIN32_IR, "win\n"},
                                     {X86_64_LINUX_IR, "define void @all() {\n"},
                                     {FPGA64BE_IR, "be\n"},
                                     {FPGA64_IR, "le\n"}});
  FakeTools tools;
  ASSERT_EQ(create({"-o", "all.vexlib", "all.vexo"}, tools).status, 0);
  const std::string log = tools.log();
  std::vector<std::string> linked;
  // Picks the output name out of each link line. The search text is 6 characters long, so the name
  // starts at `at + 6` and its length is the position of the next bracket minus `at + 6`. Lines of
  // vexl-opt have no -o and are passed over.
  for (size_t at = log.find("[-o] ["); at != std::string::npos; at = log.find("[-o] [", at + 1))
    linked.push_back(log.substr(at + 6, log.find(']', at + 6) - at - 6));
  const std::string out = "all.vexlib";
  EXPECT_EQ(linked, (std::vector<std::string>{out + FPGA64_IR + ".bc", out + FPGA64BE_IR + ".bc",
                                              out + X86_64_LINUX_IR + ".bc", out + X86_64_WIN32_IR + ".bc"}));
  EXPECT_EQ(section_names(read_package(m_dir / "all.vexlib")),
            (std::vector<std::string>{FPGA64_IR, FPGA64BE_IR, X86_64_LINUX_IR, X86_64_WIN32_IR, ".qel.comp_table",
                                      ".qel.info", ".qel.version"}));
}

// The first run makes a library with both HDL and OpenCL content, and the second takes that
// library as an input. Its HDL section and the two HDL table lines must not reappear.
TEST_F(CreateOpencl, LibraryAsInputGivesItsIrButNotItsHdlComponents) {
  FakeTools tools;
  ASSERT_EQ(create({"-o", "mixed.vexlib", "h.vexo", "cl1.vexo"}, tools).status, 0);
  auto r = create({"-o", "again.vexlib", "mixed.vexlib", "only86.vexo"}, tools);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  auto library = read_package(m_dir / "again.vexlib");
  EXPECT_EQ(section_names(library),
            (std::vector<std::string>{FPGA64_IR, X86_64_LINUX_IR, ".qel.comp_table", ".qel.info", ".qel.version"}));
  EXPECT_EQ(section_data(library, ".qel.comp_table"),
            "beta LLVM_IR <clang_ir>\nzeta LLVM_IR <clang_ir>\n<END_OF_TABLE>");
  // only86.vexo has no section of this type, so the text from cl1.vexo must come through both
  // links unchanged.
  EXPECT_EQ(section_data(library, FPGA64_IR), "fpga one\n");
}

// A shell would expand $HOME, $(echo x) and the backquotes even inside double quotes, and would
// end the command at an unquoted semicolon. The log must show all of these characters literally.
TEST_F(CreateOpencl, NamesWithBlanksQuotesAndDollarsReachTheToolsUnchanged) {
  const std::string folder = "dir with 'blanks'";
  const std::string input = folder + "/cl \"1\" $HOME.vexo";
  const std::string output = "out $(echo x) `y`;.vexlib";
  make_dirs(m_dir / folder);
  write_package(m_dir / input, {{X86_64_LINUX_IR, "define void @odd() {\n"}});
  FakeTools tools;
  auto r = create({"-o", output, input}, tools);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tools.log(), "vexl-link [" + input + X86_TEMP + "] [-o] [" + output + X86_TEMP + "]\n" +
                             "vexl-opt [-S] [" + output + X86_TEMP + "]\n");
  EXPECT_EQ(section_data(read_package(m_dir / output), ".qel.comp_table"), "odd LLVM_IR <clang_ir>\n<END_OF_TABLE>");
  // The intermediate file of an input is written beside that input, here in a subfolder, so the
  // clean-up has to be checked there as well.
  EXPECT_EQ(list_dir(m_dir / folder), (std::vector<std::string>{"cl \"1\" $HOME.vexo"}));
}

// Every failure: status 1, and only the inputs remain.
TEST_F(CreateOpencl, FailuresLeaveOnlyTheInputs) {
  // Only k is referenced from the kernel metadata: the named node points to !0, whose first
  // operand is @k. aux is an ordinary function in the same module, and the message must not list
  // it.
  write_package(m_dir / "kernel.vexo",
                {{X86_64_LINUX_IR,
                  "define void @aux() {\n"
                  "define void @k(i32 addrspace(1)* %out) {\n"
                  "!qel.opencl.kernels = !{!0}\n"
                  "!0 = metadata !{void (i32 addrspace(1)*)* @k, metadata !\"name\", metadata !\"k\"}\n"}});
  // cl1.vexo defines an OpenCL function that is also called zeta, which gives the clash between
  // HDL and OpenCL definitions.
  write_hdl_package(m_dir / "hdl_zeta.vexo", {"zeta"});
  const std::string kernel_message =
      "Error: The following functions are OpenCL kernels:\n"
      "   k\n"
      "Adding OpenCL kernels to the library would cause these kernels to be instantiated in every user design that "
      "links to this library, with no control from the user!\n";
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::pair<std::string, std::string>> env;
    bool link = true, opt = true;
    std::string out;
    std::string log;
  };
  const Case cases[] = {
      {"a kernel", {"cl1.vexo", "kernel.vexo"}, {}, true, true, kernel_message, ""},
      {"the link fails", {"cl1.vexo"}, {{"FAKE_LINK_STATUS", "1"}}, true, true, "",
       "vexl-link [cl1.vexo" + FPGA_TEMP + "] [-o] [x.vexlib" + FPGA_TEMP + "]\n"},
      {"a function both HDL and OpenCL", {"hdl_zeta.vexo", "cl1.vexo"}, {}, true, true,
       "Error: Have more than one definition of component named zeta!\n", ""},
      {"no vexl-link", {"cl1.vexo"}, {}, false, true, "Error: Cannot run vexl-link: No such file or directory\n", ""},
      {"no vexl-opt", {"only86.vexo"}, {}, true, false,
       "Error: Failed to run command to extract OpenCL helper function names!\n",
       "vexl-link [only86.vexo" + X86_TEMP + "] [-o] [x.vexlib" + X86_TEMP + "]\n"},
      {"the link tool succeeds without writing", {"cl1.vexo"}, {{"FAKE_LINK_NO_OUTPUT", "1"}}, true, true,
       "Error: Cannot add linked OpenCL section package file x.vexlib" + FPGA_TEMP + " to the library!\n",
       "vexl-link [cl1.vexo" + FPGA_TEMP + "] [-o] [x.vexlib" + FPGA_TEMP + "]\n"},
      {"a missing input after an OpenCL one", {"cl1.vexo", "zz_missing.vexo"}, {}, true, true,
       "Error: Cannot open component package file zz_missing.vexo!\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools(c.link, c.opt);
    RunOptions options = tools.options(m_dir.path(), true);
    options.set_env.insert(options.set_env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> args = {"create", "-o", "x.vexlib"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    auto r = run(with_tool(args), options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    if (!c.log.empty()) {
      EXPECT_EQ(tools.log(), c.log);
    }
    // All cases share one folder, so a file left by one case would also fail the cases after it.
    EXPECT_EQ(files(), (std::vector<std::string>{"cl1.vexo", "cl2.vexo", "h.vexo", "hdl_zeta.vexo", "kernel.vexo",
                                                 "only86.vexo"}));
  }
}

// The trace prints the raw wait status, which holds the exit code in its second byte: 2 becomes 2
// * 256 = 512. The trace ends there, with no vexl-opt command, and create itself exits with 1.
TEST_F(CreateOpencl, FailedLinkIsTracedWithItsWaitStatus) {
  FakeTools tools;
  RunOptions options = tools.options(m_dir.path());
  options.set_env.push_back({"FAKE_LINK_STATUS", "2"});
  auto r = run(with_tool({"create", "-v", "-o", "x.vexlib", "only86.vexo"}), options);
  EXPECT_EQ(r.out, "library create called with 1 component files\n"
                   "Executing cmd: vexl-link \"only86.vexo" + X86_TEMP + "\" -o \"x.vexlib" + X86_TEMP + "\"\n" +
                   "Return code is 512\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CreateOpencl, TemporaryFileThatCannotBeWrittenIsReported) {
  // A folder where the temporary file goes: it must survive the clean-up.
  make_dirs(m_dir / ("cl1.vexo" + X86_TEMP));
  FakeTools tools;
  auto r = create({"-o", "x.vexlib", "cl1.vexo"}, tools);
  EXPECT_EQ(r.out, "Error: Couldn't write section " + std::string(X86_64_LINUX_IR) + " into a new file cl1.vexo" +
                       X86_TEMP + "!\n");
  EXPECT_EQ(r.err, "Couldn't open file for writing: Is a directory\n");
  EXPECT_EQ(r.status, 1);
  // No tool is started when an input's section cannot be extracted.
  EXPECT_EQ(tools.log(), "");
  std::vector<std::string> after = m_inputs;
  // The folder's name is "cl1.vexo" with more text after it, so it sorts directly behind that file
  // and before cl2.vexo.
  after.insert(after.begin() + 1, "cl1.vexo" + X86_TEMP);
  EXPECT_EQ(files(), after);
}

// An intermediate file named like an input would overwrite it and then be
// deleted with it.
TEST_F(CreateOpencl, IntermediateFilesNeverReplaceAnInput) {
  // In each case the victim is itself an input whose name equals that of an intermediate file,
  // which is why the message shows one name twice. The first clashes with a file extracted from
  // cl1.vexo, the second with the linked module of x.vexlib.
  struct Case {
    const char* name;
    std::string victim;
    std::string out;
  };
  const Case cases[] = {
      {"a temporary IR file", "cl1.vexo" + FPGA_TEMP,
       "Error: Temporary file cl1.vexo" + FPGA_TEMP + " would overwrite cl1.vexo" + FPGA_TEMP + "!\n"},
      {"a linked file", "x.vexlib" + X86_TEMP,
       "Error: Temporary file x.vexlib" + X86_TEMP + " would overwrite x.vexlib" + X86_TEMP + "!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_hdl_package(m_dir / c.victim, {"victim"});
    std::string before = read_file(m_dir / c.victim);
    FakeTools tools;
    auto r = create({"-o", "x.vexlib", "cl1.vexo", c.victim}, tools);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(m_dir / c.victim), before);
    EXPECT_FALSE(file_exists(m_dir / "x.vexlib"));
    // Removing the victim restores the folder to the fixture's inputs, both for the listing below
    // and for the next case.
    unlink((m_dir / c.victim).c_str());
    EXPECT_EQ(files(), m_inputs);
  }
}

}  // namespace
}  // namespace qel::test
