// vexl-boardspec run inside a caller's process with the caller's streams:
// every line lands in them, the loader's parse line included, nothing on
// descriptors 1 and 2, and the lines are those the program prints.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "boardspec/boardspec.h"
#include "test_support.h"

namespace qel::test {
namespace {

const std::string DUAL = "examples/boards/qel_dualmem/board_spec.xml";

TEST(InProcess, FailuresWriteOnlyToTheCallersStreams) {
  TempDir dir;
  write_file(dir / "invalid.xml", "<board version=\"17.1\" name=\"b\">\n<host/>\n</board>\n");
  write_file(dir / "broken.xml", "<board version=\"17.1\" name=\"b\">\n<host>\n");
  const std::string dual = source_path(DUAL);
  const struct {
    const char* name;
    std::string board;
    std::string command;
    bool document;       // the messages go to err, out stays empty
    std::string starts;  // the messages' first text
  } cases[] = {
      {"missing file", dir / "absent.xml", "name", false, "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\nXML error: "},
      {"missing file, json", dir / "absent.xml", "json", true, "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\nXML error: "},
      {"broken XML, map", dir / "broken.xml", "memorymap", true, "ERROR FOUND: XML_ERROR_"},
      {"broken XML", dir / "broken.xml", "numglobalmems", false, "ERROR FOUND: XML_ERROR_"},
      {"invalid board with a flow", dir / "invalid.xml", "json:top", true, "Error in '" + (dir / "invalid.xml")},
      {"unknown flow", dual, "memorymap:nosuch", true, "error Could not find the BSP nosuch in board_spec.xml!\n"},
      {"no flow after the colon", dual, "json:", true, "error Expected <command>:<compile-flow-name> in 'json:'.\n"},
      {"unknown command", dual, "Name", false, "error Unknown command. Use one of the following commands:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* const argv[] = {"vexl-boardspec", c.board.c_str(), c.command.c_str()};
    std::ostringstream out;
    std::ostringstream err;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = boardspec::run(3, argv, out, err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 1);
    const std::string& messages = c.document ? err.str() : out.str();
    EXPECT_EQ(messages.rfind(c.starts, 0), 0u) << messages;
    EXPECT_EQ(c.document ? out.str() : err.str(), "");

    const RunResult program_run = run({program("vexl-boardspec"), c.board, c.command});
    EXPECT_EQ(out.str(), program_run.out);
    EXPECT_EQ(err.str(), program_run.err);
    EXPECT_EQ(program_run.status, 1);
  }
}

TEST(InProcess, TheUsageLineToo) {
  const char* const argv[] = {"vexl-boardspec", "board_spec.xml"};
  std::ostringstream out;
  std::ostringstream err;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(boardspec::run(2, argv, out, err), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.str(), "error Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace qel::test
