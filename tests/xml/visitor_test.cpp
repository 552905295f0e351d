#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xml/BaseVisitor.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using test::RecordingCallbacks;
using test::ScriptVisitor;

TEST(VisitorWalk, CountsEveryElementAtItsKey) {
  auto doc = test::parse("<board><device/><device><x/></device></board>");
  RecordingCallbacks sink;
  ScriptVisitor visitor(&sink, nullptr);
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(visitor.get_element_count(1, "board"), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "board", "device"), 2u);
  EXPECT_EQ(visitor.get_element_count(3, "board", "device", "x"), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "board", "x"), 0u);
  EXPECT_TRUE(visitor.stack().empty());
  EXPECT_TRUE(sink.errors.empty());
}

TEST(VisitorReport, SecondOccurrenceFailsTheOnceCheckAtItsLine) {
  auto doc = test::parse("<board>\n<device/>\n<device/>\n</board>");
  RecordingCallbacks sink("board.xml");
  ScriptVisitor visitor(&sink, [](ScriptVisitor& v, const tinyxml2::XMLElement& e) {
    if (std::string(e.Name()) != "device") return true;
    return v.report_unexpected_elem_stack(e, 1, "board") && v.report_unexpected_elem_stack_count(e, 1);
  });
  EXPECT_FALSE(doc->Accept(&visitor));
  EXPECT_EQ(sink.errors,
            std::vector<std::string>{"Error in 'board.xml', line 3\nExpected element <device> to appear exactly once.\n"});
}

}  // namespace
}  // namespace qel::xml
