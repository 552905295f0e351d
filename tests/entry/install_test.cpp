// `cmake --install` of this build into a throw-away prefix, then the SDK's
// tools run through the installed front end and the script it ships.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "test_support.h"

using qel::entry_test::canonical;
using qel::entry_test::expected_arch;
using qel::entry_test::system_perl;
using qel::test::RunOptions;
using qel::test::RunResult;
using qel::test::TempDir;

namespace {

// Compared byte for byte with the script's output, so a changed space or line there must be
// changed here too.
const char kHelp[] =
    "Usage: vexl [--perl <path>] [--standalone] <command> [<arguments>...]\n"
    "\n"
    "Commands:\n"
    "  library    Manage OpenCL libraries (vexl-library)\n"
    "  boardspec  Query a board specification (vexl-boardspec)\n"
    "  program    Program the FPGA with a kernel image (fpga-program)\n"
    "  help       Show this list\n";

bool is_executable_file(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a program counts; only the owner's execute bit is
  // looked at.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The example board files, sorted, or none yet.
std::vector<std::string> example_boards() {
  std::vector<std::string> boards;
  std::error_code error;
  // With an error_code a missing directory does not throw: the loop is not entered and the list
  // stays empty, on which the board test skips itself.
  std::filesystem::recursive_directory_iterator it(qel::test::source_path("examples/boards"), error), end;
  for (; !error && it != end; it.increment(error))
    if (it->path().filename() == "board_spec.xml") boards.push_back(it->path().string());
  // Directory order is unspecified; sorting makes boards[0] the same board on each run over the
  // same tree.
  std::sort(boards.begin(), boards.end());
  return boards;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, so the paths built from root hold no symbolic links and can be compared as
    // text.
    root = canonical(tmp.path());
    arch = expected_arch();
    RunResult r = qel::test::run({QEL_CMAKE_COMMAND, "--install", qel::test::build_dir(), "--prefix", root});
    // A failed install ends SetUp here, and GoogleTest then leaves out the test body.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Both vexl() and direct() pass these options, so the two sides of a comparison start from the
    // same environment.
    environment.clear_env = true;
    environment.set_env = {{"PATH", "/usr/bin:/bin"}};
    // The host's Perl starts the tools; an ARM install needs the emulator for that.
    std::vector<std::string> emulator = qel::test::emulator();
    if (emulator.size() > 1) GTEST_SKIP() << "the shipped script takes an emulator without arguments";
    if (!emulator.empty()) environment.set_env.push_back({"VEXL_TOOL_EMULATOR", emulator[0]});
  }

  RunResult vexl(std::vector<std::string> args) {
    // The arguments are a copy, so inserting here leaves the caller's list alone: {"library"}
    // becomes bin/vexl --perl <perl> library. The Perl is looked up along this process's own PATH,
    // not the one in `environment`.
    args.insert(args.begin(), {root + "/bin/vexl", "--perl", system_perl()});
    return qel::test::run(args, environment);
  }
  RunResult direct(const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    return qel::test::run(args, environment);
  }

  TempDir tmp;
  std::string root;
  std::string arch;
  RunOptions environment;
};

// The directories must exist whichever tools were built; a tool's own file is checked only when
// its macro says that it is installed.
TEST_F(Installed, LaysOutTheSdkTree) {
  EXPECT_TRUE(is_executable_file(root + "/bin/vexl"));
  EXPECT_TRUE(is_directory(root + "/" + arch + "/bin"));
  EXPECT_TRUE(is_directory(root + "/" + arch + "/lib"));
  EXPECT_TRUE(is_directory(root + "/host/" + arch + "/lib"));
  EXPECT_TRUE(qel::test::file_exists(root + "/share/lib/perl/qel/vexl.pl"));
#ifdef QEL_INSTALLS_VEXL_LIBRARY
  EXPECT_TRUE(is_executable_file(root + "/" + arch + "/bin/vexl-library"));
#endif
#ifdef QEL_INSTALLS_VEXL_BOARDSPEC
  EXPECT_TRUE(is_executable_file(root + "/" + arch + "/bin/vexl-boardspec"));
#endif
#ifdef QEL_INSTALLS_FPGA_PROGRAM
  EXPECT_TRUE(is_executable_file(root + "/host/" + arch + "/bin/fpga-program"));
#endif
  // The emulated board runtime stays in the build tree.
  EXPECT_EQ(qel::test::list_dir(root + "/host/" + arch + "/lib"), std::vector<std::string>{});
}

TEST_F(Installed, ScriptListsItsCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"help"}, kHelp, 0},
      {{}, kHelp, 0},
      {{"--standalone", "help"}, kHelp, 0},
      {{"--help"}, kHelp, 0},
      {{"-h"}, kHelp, 0},
      {{"--version"}, "vexl " VEXL_VERSION "\n", 0},
      {{"--standalone", "--version"}, "vexl " VEXL_VERSION "\n", 0},
      {{"Library"}, "vexl: Unknown command 'Library'. Run 'vexl help' for the list of commands.\n", 1},
  };
  for (const auto& c : cases) {
    RunResult r = vexl(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// A tool missing from the tree is reported, not passed over in silence.
TEST_F(Installed, ReportsAToolThatCannotRun) {
  const std::string tool = root + "/" + arch + "/bin/vexl-boardspec";
  std::remove(tool.c_str());  // absent too when the tool is not built
  // The tool itself is started, not an emulator that would report it.
  environment.set_env = {{"PATH", "/usr/bin:/bin"}};
  RunResult r = vexl({"boardspec", "board_spec.xml", "name"});
  EXPECT_EQ(r.out, "vexl: Could not run " + tool + ": No such file or directory\n");
  EXPECT_EQ(r.err, "");
  // Status 2 tells a tool that could not be started from an unknown command, which gives 1.
  EXPECT_EQ(r.status, 2);
}

// Through the front end a tool prints and exits exactly as when run directly.
void expect_same_run(const RunResult& through, const RunResult& direct) {
  // These checks are not fatal, so one run shows every difference in output and status.
  EXPECT_EQ(through.out, direct.out);
  EXPECT_EQ(through.err, direct.err);
  EXPECT_EQ(through.status, direct.status);
}

TEST_F(Installed, RunsTheLibraryTool) {
#ifndef QEL_INSTALLS_VEXL_LIBRARY
  // GTEST_SKIP returns from the test, so the code below is still compiled but not run.
  GTEST_SKIP() << "vexl-library is not built yet";
#endif
  const std::string tool = root + "/" + arch + "/bin/vexl-library";
  // The direct run is the reference. It is checked by itself first, since two runs that both print
  // nothing would also be equal.
  RunResult help = direct(tool, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out, "");
  expect_same_run(vexl({"library"}), help);

  // A failing call shows that the front end hands on the tool's error text and non-zero status.
  RunResult failed = direct(tool, {"list", root + "/no-such.vexlib"});
  EXPECT_NE(failed.status, 0);
  expect_same_run(vexl({"library", "list", root + "/no-such.vexlib"}), failed);
}

TEST_F(Installed, RunsTheBoardQueryTool) {
#ifndef QEL_INSTALLS_VEXL_BOARDSPEC
  GTEST_SKIP() << "vexl-boardspec is not built yet";
#endif
  std::vector<std::string> boards = example_boards();
  if (boards.empty()) GTEST_SKIP() << "no example board under examples/boards yet";
  const std::string tool = root + "/" + arch + "/bin/vexl-boardspec";
  RunResult name = direct(tool, {boards[0], "name"});
  EXPECT_EQ(name.status, 0) << name.out;
  EXPECT_NE(name.out, "");
  // The name comes without a line end, so a caller can use the output as the value itself.
  EXPECT_EQ(name.out.find('\n'), std::string::npos);
  expect_same_run(vexl({"boardspec", boards[0], "name"}), name);

  // Differs from the query above only in case, which is enough to make it unknown.
  RunResult unknown = direct(tool, {boards[0], "Name"});
  EXPECT_EQ(unknown.status, 1);
  expect_same_run(vexl({"boardspec", boards[0], "Name"}), unknown);
}

TEST_F(Installed, RunsTheProgrammingTool) {
#ifndef QEL_INSTALLS_FPGA_PROGRAM
  GTEST_SKIP() << "fpga-program is not built yet";
#endif
  const std::string tool = root + "/host/" + arch + "/bin/fpga-program";
  RunResult usage = direct(tool, {});
  // The board's runtime is loaded only once there is a board to program.
  EXPECT_EQ(usage.err.find("error while loading shared libraries"), std::string::npos) << usage.err;
  // 127 is the status with which the dynamic loader gives up on a missing library, and a shell on
  // a missing command.
  EXPECT_NE(usage.status, 127);
  expect_same_run(vexl({"program"}), usage);
}

}  // namespace
