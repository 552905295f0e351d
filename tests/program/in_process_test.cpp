// fpga-program run inside a caller's process with the caller's streams: its
// messages land in them and nothing on descriptors 1 and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_process.h"
#include "program/fpga_program.h"
#include "test_support.h"

namespace qel::test {
namespace {

TEST(InProcess, FailuresBeforeTheBoardWriteOnlyToTheCallersStreams) {
  TempDir dir;
  write_file(dir / "fpga.bin", "raw image");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"too few arguments", {"/dev/qel0"}, "Error: Invalid number of arguments.\n", "", 1},
      {"not a raw image",
       {"/dev/qel0", dir / "fpga.rbf", "k.vexx"},
       "Program to /dev/qel0\nError: Not passing in an BIN file.\n",
       "",
       1},
      {"raw image missing",
       {"/dev/qel0", dir / "absent.bin", "k.vexx"},
       "Program to /dev/qel0\nError: Unable to load BIN file into memory.\n",
       "Couldn't open file " + (dir / "absent.bin") + " for reading\n",
       1},
      {"kernel image missing",
       {"/dev/qel0", dir / "fpga.bin", dir / "absent.vexx"},
       "Program to /dev/qel0\nError: Failed to find vexx\n",
       "Couldn't open file " + (dir / "absent.vexx") + " for reading\n",
       255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"fpga-program"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv = argv_of(words);
    StringSinks sinks;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = fpga_program_main(static_cast<int>(words.size()), argv.data(), sinks.sinks());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sinks.out_text.str(), c.out);
    EXPECT_EQ(sinks.err_text.str(), c.err);
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace qel::test
