// The programs' standard output stream: mixed with printf it keeps the order
// of the writes, and a write that fails shows on the stream when it is flushed.
#include "base/stdout_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using qel::base::stdout_stream;

// Points descriptor 1 at a file for the life of the object, then back.
class StdoutTo {
 public:
  explicit StdoutTo(const std::string& path) {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    stdout_stream().clear();
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int m_saved = -1;
};

TEST(StdoutStream, WritesInOrderWithPrintf) {
  qel::test::TempDir dir;
  {
    StdoutTo redirect(dir / "out");
    std::printf("a");
    stdout_stream() << "b" << 12 << 'c';
    std::printf("d\n");
    stdout_stream() << 0.5f << std::flush;
    EXPECT_TRUE(stdout_stream().good());
  }
  EXPECT_EQ(qel::test::read_file(dir / "out"), "ab12cd\n0.5");
}

TEST(StdoutStream, FlushFailsWhenTheWriteFails) {
  {
    StdoutTo redirect("/dev/full");
    stdout_stream() << "lost" << std::flush;
    EXPECT_TRUE(stdout_stream().bad());
  }
  EXPECT_TRUE(stdout_stream().good());
}

}  // namespace
