// The programs' standard output stream: mixed with printf it keeps the order
// of the writes, and a write that fails shows on the stream when it is flushed.
#include "base/stdout_stream.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using qel::base::stdout_stream;

using qel::test::StdoutTo;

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
  stdout_stream().clear();
  EXPECT_TRUE(std::fflush(stdout) == 0 && !std::ferror(stdout));
}

}  // namespace
