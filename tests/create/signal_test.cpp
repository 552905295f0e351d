// Runs that end early leave nothing behind: a file-size limit fails the run
// like any write that fails, and an interrupt reaches the tool that create
// is running, which is gone by the time create has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "spec_cases.h"

namespace qel::test {
namespace {

std::vector<std::string> library_tool(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// With SIGXFSZ at its default, as a user's `ulimit -f` leaves it, a write
// past the limit would have killed the run and left its hidden file.
TEST(FileSizeLimit, FailsTheRunWithItsMessageAndLeavesNoHiddenFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool output_existed;
    std::string out;
  };
  const Case cases[] = {
      {"create, new output", {"create", "-o", "x.vexlib", "h.vexo"}, false,
       "Error: Cannot write library file x.vexlib!\n"},
      {"create, existing output", {"create", "-o", "x.vexlib", "h.vexo"}, true,
       "Error: Cannot write library file x.vexlib!\n"},
      {"hdl-comp-pkg, new output", {"hdl-comp-pkg", "spec.xml", "-o", "x.vexlib"}, false, ""},
      {"hdl-comp-pkg, existing output", {"hdl-comp-pkg", "spec.xml", "-o", "x.vexlib"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_hdl_package(dir / "h.vexo", {"f"}, {{".c_model.f.cpp", std::string(1 << 20, 'c')}});
    write_file(dir / "spec.xml", efi_cases::component());
    write_file(dir / "model.cl", "int f(int a);\n");
    write_file(dir / "top.v", "module m(a, r);\n" + std::string(1 << 20, '\n'));
    if (c.output_existed) write_file(dir / "x.vexlib", "an older library");
    const std::vector<std::string> before = list_dir(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    options.file_size_limit = 256 << 10;
    options.file_size_signal = true;
    RunResult r = run(library_tool(c.args), options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err, "");
    std::vector<std::string> after = before;
    // A failed create removes its output, old or new.
    if (c.output_existed && c.args[0] == "create") after.erase(std::find(after.begin(), after.end(), "x.vexlib"));
    EXPECT_EQ(list_dir(dir.path()), after);
    if (c.output_existed && c.args[0] != "create") {
      EXPECT_EQ(read_file(dir / "x.vexlib"), "an older library");
    }
  }
}

// A tool that writes its process id and then waits, as a long link or
// listing does, until a signal ends it.
constexpr char WAITING_TOOL[] =
    "#!/bin/sh\n"
    "echo $$ > \"$TOOL_PID.tmp\"\n"
    "mv \"$TOOL_PID.tmp\" \"$TOOL_PID\"\n"
    "exec sleep 60\n";
// The same, deaf to the interrupts.
constexpr char IGNORING_TOOL[] =
    "#!/bin/sh\n"
    "trap '' HUP INT TERM\n"
    "echo $$ > \"$TOOL_PID.tmp\"\n"
    "mv \"$TOOL_PID.tmp\" \"$TOOL_PID\"\n"
    "exec sleep 60\n";
// A vexl-link that writes an empty module to the file after -o.
constexpr char QUICK_LINK[] =
    "#!/bin/sh\n"
    "for last; do :; done\n"
    ": > \"$last\"\n";

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

TEST(InterruptedCreate, ReachesTheRunningToolAndWaitsForItBeforeItEnds) {
  struct Case {
    const char* name;
    const char* link;
    const char* opt;
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM during vexl-link", WAITING_TOOL, nullptr, SIGTERM},
      {"SIGINT during vexl-link", WAITING_TOOL, nullptr, SIGINT},
      {"SIGHUP during vexl-link", WAITING_TOOL, nullptr, SIGHUP},
      {"SIGTERM during vexl-opt", QUICK_LINK, WAITING_TOOL, SIGTERM},
      {"SIGINT during vexl-opt", QUICK_LINK, WAITING_TOOL, SIGINT},
      // Killed once its few seconds are over.
      {"SIGTERM during a vexl-link that ignores it", IGNORING_TOOL, nullptr, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, tools;
    make_dirs(tools / "bin");
    // The tool reads its own status: a shell blocks signals for a moment as it
  // starts a command.
  write_executable(tools / "bin/vexl-link", c.link);
    if (c.opt) write_executable(tools / "bin/vexl-opt", c.opt);
    write_package(dir / "cl.vexo", {{X86_64_LINUX_IR, "define void @g() {\n"}});
    write_hdl_package(dir / "h.vexo", {"f"});
    RunOptions options;
    options.cwd = dir.path();
    options.set_env = {{"PATH", (tools / "bin") + ":" + std::getenv("PATH")}, {"TOOL_PID", tools / "pid"}};

    Started started(library_tool({"create", "-o", "x.vexlib", "h.vexo", "cl.vexo"}), options);
    ASSERT_TRUE(wait_for([&] { return file_exists(tools / "pid"); }, 60));
    const pid_t tool = static_cast<pid_t>(std::stol(read_file(tools / "pid")));
    started.send(c.signal);
    EXPECT_EQ(started.wait(), 128 + c.signal);
    const bool outlived = process_exists(tool);
    EXPECT_FALSE(outlived) << "the tool outlived create";
    if (outlived) kill(tool, SIGKILL);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cl.vexo", "h.vexo"}));
  }
}

// The signal dispositions and mask that create changes for itself are not
// the tool's: a tool past the file-size limit ends as it would have, and an
// interrupt reaches it at once.
TEST(CreateTools, StartWithTheSignalsCreateWasGiven) {
  TempDir dir, tools;
  make_dirs(tools / "bin");
  write_executable(tools / "bin/vexl-link",
                   "#!/bin/sh\nexec grep -E '^Sig(Ign|Blk):' /proc/self/status > \"$TOOL_STATUS\"\n");
  write_package(dir / "cl.vexo", {{X86_64_LINUX_IR, "define void @g() {\n"}});
  RunOptions options;
  options.cwd = dir.path();
  options.set_env = {{"PATH", (tools / "bin") + ":" + std::getenv("PATH")}, {"TOOL_STATUS", tools / "status"}};
  options.file_size_limit = 64 << 20;
  options.file_size_signal = true;
  EXPECT_EQ(run(library_tool({"create", "-o", "x.vexlib", "cl.vexo"}), options).status, 1);
  const std::string status = read_file(tools / "status");
  const auto mask = [&status](const std::string& name) {
    const size_t at = status.find(name + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
  };
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(mask("SigIgn") & bit(SIGXFSZ), 0u) << status;
  EXPECT_EQ(mask("SigBlk") & (bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP)), 0u) << status;
}

}  // namespace
}  // namespace qel::test
