// The board documents through the tool's entry point: a document that could
// not be written is a failure, as a plain answer is.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "boardspec/boardspec.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Takes nothing, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(BoardDocuments, ADocumentThatCannotBeWrittenIsAFailure) {
  const std::string board = source_path("examples/boards/qel_dualmem/board_spec.xml");
  const struct {
    const char* command;
    const char* start;
    const char* end;
  } cases[] = {
      {"json", "{\n  \"name\": \"qel_dualmem\",\n", "\n}\n"},
      {"memorymap", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", "</svg>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const char* const argv[] = {"vexl-boardspec", board.c_str(), c.command};
    RefusingBuffer refusing;
    std::ostream refused(&refusing);
    EXPECT_EQ(boardspec::run(3, argv, refused), 1);

    std::ostringstream written;
    EXPECT_EQ(boardspec::run(3, argv, written), 0);
    const std::string document = written.str();
    EXPECT_EQ(document.rfind(c.start, 0), 0u) << document.substr(0, 80);
    ASSERT_GE(document.size(), std::string(c.end).size());
    EXPECT_EQ(document.substr(document.size() - std::string(c.end).size()), c.end);
  }
}

}  // namespace
}  // namespace qel::test
