// Hidden files of writers that are gone: a writer killed between naming its
// new file and renaming it leaves the file, which the next writer of the
// same output removes; the files of writers still running stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace qel::test {
namespace {

// The names in `dir` that start with a dot.
std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : list_dir(dir))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

TEST(AbandonedTemporaryFiles, KilledWriterLeavesOneTheNextRunRemoves) {
  TempDir dir;
  // Hidden names of another output, and one not of the writers' shape.
  const std::vector<std::string> strangers = {".other.vexo.abcdef", ".out.vexo.abc"};
  for (const std::string& name : strangers) write_file(dir / name, "not ours");
  const std::vector<std::string> package = {program("vexl-library"), "hdl-comp-pkg",
                                            source_path("examples/hdl_component/hdl_lib.xml"), "-o", dir / "out.vexo"};
  int left = 0;
  run_failing_each_call(package, {}, "SIGKILL", 100, [&](const RunResult& killed) {
    if (killed.status == 0 || hidden_files(dir.path()).size() == strangers.size()) return;
    ++left;
    const RunResult next = run(package);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(hidden_files(dir.path()), strangers);
  });
  // Some call of the commit falls in the window.
  EXPECT_GT(left, 0);
}

// A writer stopped at each call between naming its new file and renaming it,
// while a second writer of the same output runs: the second leaves the first
// one's file alone, and both succeed.
TEST(AbandonedTemporaryFiles, WriterStillRunningKeepsItsFile) {
  TempDir dir;
  const std::vector<std::string> package = {program("vexl-library"), "hdl-comp-pkg",
                                            source_path("examples/hdl_component/hdl_lib.xml"), "-o", dir / "out.vexo"};
  // The calls at which a killed run leaves its hidden file.
  std::vector<int> window;
  int call = 0;
  run_failing_each_call(package, {}, "SIGKILL", 100, [&](const RunResult& killed) {
    ++call;
    const std::vector<std::string> left = hidden_files(dir.path());
    for (const std::string& name : left) unlink((dir / name).c_str());
    if (killed.status != 0 && !left.empty()) window.push_back(call);
  });
  ASSERT_FALSE(window.empty());
  for (int stop : window) {
    SCOPED_TRACE("stopped at call " + std::to_string(stop));
    RunOptions stopped;
    stopped.set_env = {{"VEXL_TEST_FAIL_CALL", std::to_string(stop) + ":SIGSTOP"}};
    Started first(package, stopped);
    for (int waited = 0; hidden_files(dir.path()).empty() && waited < 10000; ++waited) usleep(1000);
    const std::vector<std::string> held = hidden_files(dir.path());
    ASSERT_EQ(held.size(), 1u);
    const RunResult second = run(package);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(hidden_files(dir.path()), held);
    first.send(SIGCONT);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(run({program("vexl-library"), "verify", dir / "out.vexo"}).status, 0);
  }
}

}  // namespace
}  // namespace qel::test
