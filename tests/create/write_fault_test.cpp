// create with each system call of the library's write and commit failing in
// turn: the run fails with the system's reason and removes its output, as
// every failed create does, and leaves no other file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace qel::test {
namespace {

TEST(CreateWriteFaults, EachFailedCallFailsTheRunAndRemovesTheOutput) {
  const struct {
    const char* error;
    const char* reason;
  } errors[] = {{"ENOSPC", "No space left on device"}, {"EIO", "Input/output error"}};
  for (const auto& e : errors) {
    SCOPED_TRACE(e.error);
    TempDir dir;
    write_hdl_package(dir / "a.vexo", {"f"});
    write_hdl_package(dir / "b.vexo", {"g"});
    const std::vector<std::string> create = {program("vexl-library"), "create", "-o", "out.vexlib", "a.vexo", "b.vexo"};
    RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(run(create, options).status, 0);
    const std::string complete = read_file(dir / "out.vexlib");
    int run_number = 0;
    const int failed = run_failing_each_call(create, options, e.error, 60, [&](const RunResult& r) {
      SCOPED_TRACE("run " + std::to_string(++run_number));
      if (r.status == 0) {
        EXPECT_EQ(read_file(dir / "out.vexlib"), complete);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error: Cannot write library file out.vexlib!\n");
        EXPECT_NE(r.err.find(e.reason), std::string::npos) << r.err;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.vexo", "b.vexo"}));
      }
      write_file(dir / "out.vexlib", "old library");
    });
    // The size, the header, each section and its zeros, the header table, the
    // flush, the close and the rename can each fail.
    EXPECT_GE(failed, 10);
    EXPECT_LT(failed, 60) << "no run succeeded";
  }
}

}  // namespace
}  // namespace qel::test
