// hdl-comp-pkg with each system call of the package's write and commit
// failing in turn: the run fails with the system's reason, the output is the
// old file, or the complete new package when only the flush of its folder
// failed, and no other file is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec_cases.h"
#include "test_support.h"

using namespace qel::test;
using namespace qel::test::efi_cases;

namespace {

TEST(HdlCompPkgWriteFaults, EachFailedCallLeavesTheOldOutputOrTheNewOne) {
  TempDir dir;
  write_case(dir.path(), {"valid", component()});
  const std::vector<std::string> command = {program("vexl-library"), "hdl-comp-pkg", "spec.xml", "-o", "out.vexo"};
  RunOptions options;
  options.cwd = dir.path();
  ASSERT_EQ(run(command, options).status, 0);
  const std::string complete = read_file(dir / "out.vexo");
  const std::vector<std::string> files = list_dir(dir.path());
  write_file(dir / "out.vexo", "old package");
  int run_number = 0;
  const int failed = run_failing_each_call(command, options, "ENOSPC", 60, [&](const RunResult& r) {
    SCOPED_TRACE("run " + std::to_string(++run_number));
    const std::string left = read_file(dir / "out.vexo");
    if (r.status == 0) {
      EXPECT_EQ(left, complete);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      EXPECT_TRUE(left == "old package" || (left == complete && r.err.find("folder") != std::string::npos))
          << left.size() << " bytes: " << r.err;
    }
    EXPECT_EQ(list_dir(dir.path()), files);
    write_file(dir / "out.vexo", "old package");
  });
  EXPECT_GE(failed, 8);
  EXPECT_LT(failed, 60) << "no run succeeded";
}

}  // namespace
