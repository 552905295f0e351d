// The crash-safe commit as a plain writer of bytes uses it: the output holds
// the old contents or the new ones, whichever step fails or however the
// process ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/qel_output.h"
#include "base/qel_syscall.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

bool write_all(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool folder_offers_unnamed_files(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return access("/proc/self/fd", X_OK) == 0;
}

TEST(OutputCommit, CommitReplacesAndAbandonKeepsTheOldContents) {
  TempDir dir;
  write_file(dir / "out.d", "old\n");
  ASSERT_EQ(chmod((dir / "out.d").c_str(), 0640), 0);

  qel_output* output = qel_output_open((dir / "out.d").c_str());
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(qel_output_replaces(output));
  ASSERT_TRUE(write_all(qel_output_fd(output), "abandoned\n"));
  qel_output_abandon(output);
  EXPECT_EQ(read_file(dir / "out.d"), "old\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.d"});

  output = qel_output_open((dir / "out.d").c_str());
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(write_all(qel_output_fd(output), "new\n"));
  EXPECT_EQ(read_file(dir / "out.d"), "old\n");
  EXPECT_EQ(qel_output_commit(output, "test", 1), 1);
  EXPECT_EQ(read_file(dir / "out.d"), "new\n");
  struct stat info {};
  ASSERT_EQ(stat((dir / "out.d").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.d"});
}

TEST(OutputCommit, KilledWriterLeavesNoTemporaryFile) {
  TempDir dir;
  if (!folder_offers_unnamed_files(dir.path())) GTEST_SKIP() << "no unnamed temporary files here";
  write_file(dir / "out.d", "old\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    qel_output* output = qel_output_open((dir / "out.d").c_str());
    if (output) write_all(qel_output_fd(output), "half written");
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(dir / "out.d"), "old\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.d"});
}

// Each call of the commit fails in turn: the output keeps its old contents,
// no other file is left, and the message names the step.
TEST(OutputCommit, FailedStepLeavesTheOldContents) {
  struct Case {
    const char* name;
    unsigned long call;
    int error;
    bool committed;
  };
  const bool unnamed = [] {
    TempDir probe;
    return folder_offers_unnamed_files(probe.path());
  }();
  // The calls in order: fsync, then (unnamed file) linkat, then close,
  // rename, and the folder's fsync.
  const unsigned long first_after_link = unnamed ? 3 : 2;
  const Case cases[] = {
      {"flush fails", 1, EIO, false},
      {"flush is interrupted", 1, EINTR, false},
      {"close fails", first_after_link, EIO, false},
      {"rename fails", first_after_link + 1, ENOSPC, false},
      {"folder flush fails after the rename", first_after_link + 2, EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "out.d", "old\n");
    qel_output* output = qel_output_open((dir / "out.d").c_str());
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(write_all(qel_output_fd(output), "new\n"));
    qel_sys_fail_call(c.call, c.error);
    Captured said = capture_output([&] { EXPECT_EQ(qel_output_commit(output, "test", 1), 0); });
    qel_sys_fail_call(0, 0);
    EXPECT_EQ(said.err.rfind("test: Failed to ", 0), 0u) << said.err;
    EXPECT_NE(said.err.find(std::string(": ") + std::strerror(c.error) + "\n"), std::string::npos) << said.err;
    EXPECT_EQ(read_file(dir / "out.d"), c.committed ? "new\n" : "old\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.d"});
  }
}

}  // namespace
}  // namespace qel::test
