// Closing a created or updated package with each call of its write and
// commit failing in turn: the close reports the system's reason, and the output is the old
// file or the complete new one, with nothing left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/qel_syscall.h"
#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int CREATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR;

// Creates the package with a section held in memory and one copied from a
// file, failing the `call`-th system call of the close with `error`.
int create_failing_at(const std::string& dir, unsigned long call, int error) {
  qel_pkg_file* pkg = qel_pkg_open_file((dir + "/p.vexo").c_str(), CREATE_MODE);
  if (!pkg) return -1;
  if (!qel_pkg_add_data_section(pkg, "held", "held bytes", 10) ||
      !qel_pkg_add_data_section_from_file(pkg, "copied", (dir + "/source.bin").c_str())) {
    qel_pkg_close_file(pkg);
    return -1;
  }
  qel_sys_fail_call(call, error);
  int closed = qel_pkg_close_file(pkg);
  qel_sys_fail_call(0, 0);
  return closed;
}

// Updates the package read-write, a section added from a file and one
// changed, failing the `call`-th system call of the close with `error`.
int update_failing_at(const std::string& dir, unsigned long call, int error) {
  qel_pkg_file* pkg = qel_pkg_open_file((dir + "/p.vexo").c_str(), QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR);
  if (!pkg) return -1;
  if (!qel_pkg_add_data_section_from_file(pkg, "copied", (dir + "/source.bin").c_str()) ||
      !qel_pkg_update_section(pkg, "kept", "changed", 7)) {
    qel_pkg_close_file(pkg);
    return -1;
  }
  qel_sys_fail_call(call, error);
  int closed = qel_pkg_close_file(pkg);
  qel_sys_fail_call(0, 0);
  return closed;
}

using Closing = int (*)(const std::string& dir, unsigned long call, int error);

// Closes with call 1, 2, ... failing until a close gets through.
void fail_each_call(Closing closing, const std::string& old_package) {
  const std::string source(300000, 's');
  std::string new_image;
  {
    TempDir dir;
    write_file(dir / "source.bin", source);
    write_file(dir / "p.vexo", old_package);
    ASSERT_EQ(closing(dir.path(), 0, 0), 1);
    new_image = read_file(dir / "p.vexo");
  }
  for (int error : {ENOSPC, EIO, EDQUOT, EINTR}) {
    SCOPED_TRACE(std::strerror(error));
    int failures = 0;
    unsigned long call = 1;
    for (; call < 100; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      TempDir dir;
      write_file(dir / "source.bin", source);
      write_file(dir / "p.vexo", old_package);
      int closed = -1;
      Captured said = capture_output([&] { closed = closing(dir.path(), call, error); });
      ASSERT_NE(closed, -1);
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"p.vexo", "source.bin"}));
      const std::string left = read_file(dir / "p.vexo");
      if (closed == 1) {
        EXPECT_EQ(said.err, "");
        EXPECT_EQ(left, new_image);
        // Interruptions are retried; any other failure ends the close.
        if (error != EINTR) break;
        continue;
      }
      ++failures;
      EXPECT_NE(said.err.find(std::strerror(error)), std::string::npos) << said.err;
      EXPECT_TRUE(left == old_package || left == new_image) << left.size() << " bytes";
      if (error == EINTR && said.err.find("flush") == std::string::npos &&
          said.err.find("close") == std::string::npos)
        ADD_FAILURE() << "an interrupted write or copy was not retried: " << said.err;
    }
    if (error != EINTR) {
      EXPECT_LT(call, 100u) << "the close never succeeded";
      // Size, header, zeros, sections, zeros, header table, flush, close, rename...
      EXPECT_GE(failures, 8);
    }
  }
}

TEST(PackageCloseFaults, EachFailedCallLeavesTheOldFileOrTheNewOne) {
  SCOPED_TRACE("created");
  fail_each_call(create_failing_at, "old package");
}

TEST(PackageCloseFaults, EachFailedCallOfAnUpdateLeavesTheOldPackageOrTheNewOne) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"kept", "kept bytes"}, {"other", std::string(5000, 'o')}}));
  fail_each_call(update_failing_at, read_file(dir / "p.vexo"));
}

// libelf lays such a package out; the container's writer writes it.
TEST(PackageCloseFaults, EachFailedCallOfAnUpdateOfAnotherShapeLeavesTheOldPackageOrTheNewOne) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"kept", "kept bytes"}, {"other", std::string(5000, 'o')}}));
  fail_each_call(update_failing_at, with_note_section(read_file(dir / "p.vexo"), 4));
}

TEST(PackageCloseFaults, FailedWriteGivesTheSystemsReason) {
  TempDir dir;
  write_file(dir / "source.bin", "x");
  Captured said = capture_output([&] { EXPECT_EQ(create_failing_at(dir.path(), 2, ENOSPC), 0); });
  EXPECT_EQ(said.err, " elf_update ()  failed : No space left on device.");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"source.bin"});
}

}  // namespace
}  // namespace qel::test
