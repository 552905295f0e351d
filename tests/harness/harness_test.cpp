// The runner is what every command-line test stands on: check that it keeps
// the two streams apart, reports statuses and signals, and applies options.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>

using qel::test::run;
using qel::test::RunOptions;

namespace {

// Runs short shell scripts through run() and compares the captured output, status and signal with
// what each script must produce. Limits and environment reach the child through RunOptions, and
// the shell reports them back. The last test covers TempDir, which the others use for scratch
// files.
const std::string kShell = "/bin/sh";

TEST(Runner, KeepsStreamsApartAndReportsStatus) {
  auto r = run({kShell, "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
}

TEST(Runner, ReportsSignal) {
  auto r = run({kShell, "-c", "kill -TERM $$"});
  EXPECT_EQ(r.signal, 15);
  // Death by a signal shows twice: 15 in signal, and 128 + 15 = 143 in status, as shells report
  // it.
  EXPECT_EQ(r.status, 128 + 15);
}

TEST(Runner, AppliesEnvironmentDirectoryAndInput) {
  qel::test::TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.set_env = {{"QEL_PROBE", "a b"}};
  options.unset_env = {"HOME"};
  options.stdin_text = "typed";
  // The input has no newline, so echo continues on cat's line. ${HOME-unset} gives "unset" for a
  // missing HOME, not for an empty one.
  auto r = run({kShell, "-c", "cat; echo \" $QEL_PROBE ${HOME-unset} $(pwd)\""}, options);
  EXPECT_EQ(r.out, "typed a b unset " + dir.path() + "\n");
}

TEST(Runner, LargeOutputOnBothStreamsDoesNotBlock) {
  auto r = run({kShell, "-c", "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                              "echo e0123456789012345678901234567890123456789 >&2; i=$((i+1)); done"});
  // 40 digits and a newline make 41 bytes, 42 with the "e". Over 80000 bytes per stream exceed a
  // default Linux pipe's 65536, so draining one stream before the other would block.
  EXPECT_EQ(r.out.size(), 2000u * 41);
  EXPECT_EQ(r.err.size(), 2000u * 42);
}

TEST(Runner, FileSizeLimitMakesWritesFail) {
  qel::test::TempDir dir;
  RunOptions options;
  options.file_size_limit = 100;
  auto r = run({kShell, "-c", "head -c 1000 /dev/zero > " + (dir / "big") + "; echo $?"}, options);
  EXPECT_NE(r.out, "0\n");
  EXPECT_EQ(qel::test::read_file(dir / "big").size(), 100u);
}

TEST(Runner, TimeLimitEndsAProgramThatHangs) {
  RunOptions options;
  options.time_limit_seconds = 1;
  // exec puts sleep in the shell's place, so the alarm ends sleep itself.
  auto r = run({kShell, "-c", "exec sleep 30"}, options);
  EXPECT_EQ(r.signal, SIGALRM);
}

TEST(Runner, AppliesDescriptorLimit) {
  RunOptions options;
  options.descriptor_limit = 16;
  auto r = run({kShell, "-c", "ulimit -n"}, options);
  EXPECT_EQ(r.out, "16\n");
}

TEST(Runner, AppliesAddressSpaceLimit) {
  // qemu-arm keeps an address space limit for itself instead of passing it on.
  if (!qel::test::emulator().empty()) GTEST_SKIP() << "the emulator does not pass the limit on";
  RunOptions options;
  options.address_space_limit = 64ull << 20;
  auto r = run({kShell, "-c", "ulimit -v"}, options);
  // ulimit -v counts KiB: 67108864 / 1024 = 65536.
  EXPECT_EQ(r.out, "65536\n");
}

TEST(TempDir, RemovesItsTree) {
  std::string path;
  {
    // The inner scope destroys dir before the check below.
    qel::test::TempDir dir;
    path = dir.path();
    qel::test::make_dirs(dir / "a/b/c");
    qel::test::write_file(dir / "a/b/c/f", "x");
    EXPECT_EQ(qel::test::list_dir(dir / "a/b/c"), std::vector<std::string>{"f"});
  }
  EXPECT_FALSE(qel::test::file_exists(path));
}

}  // namespace
