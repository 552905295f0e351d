/*
 * Drives the XML visitor base class over small parsed documents and compares what it returns,
 * records and reports with exact expected values. In most tests a ScriptVisitor does the base
 * bookkeeping for an element, then hands control to a lambda that queries the stack or runs a
 * check, while a RecordingCallbacks collects errors, warnings and debug text. The boolean result
 * travels back through tinyxml2's Accept, so a false from a handler or a report decides how far
 * the walk goes. A failure stays set in its visitor, which is why cases that expect an error build
 * a fresh visitor and sink.
 */
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xml/BaseVisitor.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using test::is;
using test::literal_pattern;
using test::RecordingCallbacks;
using test::ScriptVisitor;
using tinyxml2::XMLElement;
using Strings = std::vector<std::string>;

// The handler runs after the base VisitEnter, so the current element is already the last part of
// the key and already included in its count. The second device therefore sees "board/device#2",
// not "#1".
TEST(VisitorWalk, KeepsTheStackAndCountsEveryElementAtItsKey) {
  auto doc = test::parse("<board><device/><device><x/><x/></device><host/></board>");
  RecordingCallbacks sink;
  Strings seen;
  ScriptVisitor visitor(&sink, [&](ScriptVisitor& v, const XMLElement&) {
    seen.push_back(v.get_elem_stack_key() + "#" + std::to_string(v.get_elem_stack_count_entry()));
    return true;
  });
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(seen, (Strings{"board#1", "board/device#1", "board/device#2", "board/device/x#1",
                           "board/device/x#2", "board/host#1"}));
  // A lookup with no names gives 0 rather than a total over the document.
  EXPECT_EQ(visitor.get_element_count(0), 0u);
  EXPECT_EQ(visitor.get_element_count(1, "board"), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "board", "device"), 2u);
  EXPECT_EQ(visitor.get_element_count(3, "board", "device", "x"), 2u);
  // Names must spell the full path from the root. Both x elements sit under board/device, so
  // "board", "x" finds nothing, and "device" alone finds nothing either, although two devices were
  // counted.
  EXPECT_EQ(visitor.get_element_count(2, "board", "x"), 0u);
  EXPECT_EQ(visitor.get_element_count(1, "device"), 0u);
  // Leaving the elements empties the stack but keeps the counts, which is why the lookups above
  // still work after the walk has ended.
  EXPECT_TRUE(visitor.stack().empty());
  EXPECT_EQ(visitor.get_elem_stack_key(), "");
  EXPECT_FALSE(visitor.has_failed());
  EXPECT_TRUE(sink.errors.empty());
}

// The line for leaving an element still shows its full key, as in "exiting a/b/c", so the key has
// to be taken before the element is popped. With no handler given, ScriptVisitor returns whether
// the walk is still free of failure.
TEST(VisitorWalk, DebugTraceFollowsTheWalk) {
  auto doc = test::parse("<a><b><c/></b></a>");
  RecordingCallbacks sink;
  ScriptVisitor visitor(&sink, nullptr, true);
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(sink.debug_text,
            "[xml] entering document\n"
            "[xml] entering a\n"
            "[xml] entering a/b\n"
            "[xml] entering a/b/c\n"
            "[xml] exiting a/b/c\n"
            "[xml] exiting a/b\n"
            "[xml] exiting a\n"
            "[xml] exiting document\n");

  // With debugging off, a direct call to debug is dropped as well, not only the trace made by the
  // walk itself.
  RecordingCallbacks quiet;
  ScriptVisitor silent(&quiet, nullptr, false);
  EXPECT_TRUE(doc->Accept(&silent));
  silent.debug("not sent\n");
  EXPECT_EQ(quiet.debug_text, "");
}

// For each element of the document, which stack checks hold.
TEST(VisitorChecks, StackChecksCompareAncestorsOrTheWholeStack) {
  // The name board occurs at three depths or positions, so a check that looked only at the nearest
  // names would give different rows from one that compares whole paths.
  auto doc = test::parse("<board><device><board/></device><board/></board>");
  Strings seen;
  ScriptVisitor visitor(nullptr, [&](ScriptVisitor& v, const XMLElement&) {
    std::string row = v.get_elem_stack_key() + ":";
    // The plain check leaves out the current element and compares its ancestors. At the root there
    // are none, so zero names match there and nowhere else.
    if (v.check_element_stack(0)) row += " root";
    if (v.check_element_stack(1, "board")) row += " in-board";
    const std::string board = "board";  // names may also be given as std::string
    if (v.check_element_stack(2, board, "device")) row += " in-board/device";
    // This holds for no element. The inner board has device as its parent, but its ancestors are
    // board and device, and one name cannot match a path of two.
    if (v.check_element_stack(1, "device")) row += " in-device";
    // The current element is on the stack while a handler runs, so the stack is not empty and this
    // is absent from the expected rows.
    if (v.check_element_stack_with_top(0)) row += " top-empty";
    if (v.check_element_stack_with_top(1, "board")) row += " top-board";
    if (v.check_element_stack_with_top(2, "board", "device")) row += " top-board/device";
    // For the last board the ancestors are just "board", giving in-board, while the whole stack is
    // "board", "board", giving this match. The inner board under device has three entries and
    // matches neither.
    if (v.check_element_stack_with_top(2, "board", "board")) row += " top-board/board";
    seen.push_back(row);
    return true;
  });
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(seen, (Strings{"board: root top-board", "board/device: in-board top-board/device",
                           "board/device/board: in-board/device", "board/board: in-board top-board/board"}));
}

// Only a variadic function can create the va_list that the _va form takes, hence this wrapper.
// Nothing compares n with the arguments here, so the caller must pass at least n C strings.
bool va_stack(const BaseVisitor& v, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  // The result is stored instead of returned directly because va_end must run before this function
  // returns.
  const bool result = v.check_element_stack_va(n, args);
  va_end(args);
  return result;
}

// Same forwarding for the check that includes the current element in the compared path.
bool va_stack_with_top(const BaseVisitor& v, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  const bool result = v.check_element_stack_with_top_va(n, args);
  va_end(args);
  return result;
}

// Same forwarding for the count lookup, which returns a number instead of a yes or no.
unsigned va_count(const BaseVisitor& v, unsigned n, ...) {
  va_list args;
  va_start(args, n);
  const unsigned result = v.get_element_count_va(n, args);
  va_end(args);
  return result;
}

TEST(VisitorChecks, VaListFormsReadTheirNames) {
  auto doc = test::parse("<a><b/><b><c/></b></a>");
  Strings seen;
  ScriptVisitor visitor(nullptr, [&](ScriptVisitor& v, const XMLElement& e) {
    // Only c is examined. By then both b elements have been entered and the stack is a, b, c.
    if (!is(e, "c")) return true;
    // The digits join seven results. Ancestors a/b match (1) and a/c do not (0); the whole stack
    // a/b/c matches (1) and a/b is too short (0); then the counts are 2 for a/b, 1 for a/b/c and 0
    // for b, which is not a root path. Together they read "1010210".
    seen.push_back(std::to_string(va_stack(v, 2, "a", "b")) + std::to_string(va_stack(v, 2, "a", "c")) +
                   std::to_string(va_stack_with_top(v, 3, "a", "b", "c")) +
                   std::to_string(va_stack_with_top(v, 2, "a", "b")) + std::to_string(va_count(v, 2, "a", "b")) +
                   std::to_string(va_count(v, 3, "a", "b", "c")) + std::to_string(va_count(v, 1, "b")));
    return true;
  });
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(seen, Strings{"1010210"});
}

// The count check made on entering each device element of a board that has
// `devices` of them, one per line from line 2.
TEST(VisitorChecks, CountOnEntryFailsAtTheFirstOccurrenceOutOfBounds) {
  // One run: the permitted bounds, the number of devices to generate and the single message
  // expected, if any.
  struct Case {
    unsigned min_count, max_count, devices;
    std::string expected;  // empty: the walk succeeds
  };
  const std::vector<Case> cases = {
      {1, 1, 1, ""},
      {1, 1, 2, "Error in 'board.xml', line 3\nExpected element <device> to appear exactly once.\n"},
      {2, 2, 3, "Error in 'board.xml', line 2\nExpected element <device> to appear exactly 2 times.\n"},
      {1, 3, 3, ""},
      {1, 3, 4, "Error in 'board.xml', line 5\nExpected element <device> to appear 1-3 times.\n"},
      {0, 0, 1, "Error in 'board.xml', line 2\nUnexpected element 'device'.\n"},
      {0, 2, 3, "Error in 'board.xml', line 4\nExpected element <device> to appear 0-2 times.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_count) + "-" + std::to_string(c.max_count) + " of " +
                 std::to_string(c.devices));
    std::string text = "<board>\n";
    for (unsigned i = 0; i < c.devices; ++i) text += "<device/>\n";
    text += "</board>\n";
    auto doc = test::parse(text);
    RecordingCallbacks sink("board.xml");
    ScriptVisitor visitor(&sink, [&](ScriptVisitor& v, const XMLElement& e) {
      if (!is(e, "device")) return true;
      // Equal bounds go through the form with a single count, so both overloads are exercised by
      // the same table.
      if (c.min_count == c.max_count) return v.report_unexpected_elem_stack_count(e, c.min_count);
      return v.report_unexpected_elem_stack_count(e, c.min_count, c.max_count);
    });
    EXPECT_EQ(doc->Accept(&visitor), c.expected.empty());
    // One message at most is expected even when further devices follow, because the first failure
    // ends the walk.
    EXPECT_EQ(sink.errors, c.expected.empty() ? Strings{} : Strings{c.expected});
  }
}

// Checks of a child's count made on leaving the parent name the parent.
TEST(VisitorChecks, CountOfANamedPathOnLeavingNamesTheParent) {
  // The children placed inside used_resources, and the message expected when their numbers are
  // wrong.
  struct Case {
    const char* children;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<ffs/><dsps/>", ""},
      {"<dsps/>", "Error in 't.xml', line 2\nExpected element <used_resources> to appear exactly once.\n"},
      {"<ffs/><ffs/><dsps/>", "Error in 't.xml', line 2\nExpected element <used_resources> to appear exactly once.\n"},
      {"<ffs/><dsps/><dsps/><dsps/>",
       "Error in 't.xml', line 2\nExpected element <used_resources> to appear 1-2 times.\n"},
      {"<ffs/>", "Error in 't.xml', line 2\nExpected element <used_resources> to appear 1-2 times.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    auto doc = test::parse(std::string("<device>\n<used_resources>") + c.children + "</used_resources>\n</device>");
    RecordingCallbacks sink;
    // The check sits in the exit handler because the children have been counted only by then. It
    // also makes a missing child detectable, which a check on entering that child could never do.
    ScriptVisitor visitor(
        &sink, nullptr, false, [](ScriptVisitor& v, const XMLElement& e) {
          if (!is(e, "used_resources")) return true;
          // The numbers before the names differ in meaning by overload. In the first call, 1 is
          // the exact count and 3 the number of names; in the second, 1 and 2 are the bounds and 3
          // the number of names. The && skips the second check once the first has failed, so one
          // message results.
          return v.report_unexpected_elem_count(e, 1, 3, "device", "used_resources", "ffs") &&
                 v.report_unexpected_elem_count(e, 1, 2, 3, "device", "used_resources", "dsps");
        });
    EXPECT_EQ(doc->Accept(&visitor), c.expected.empty());
    EXPECT_EQ(sink.errors, c.expected.empty() ? Strings{} : Strings{c.expected});
  }
}

// One allowed-names check in each of its three input forms.
using AttrCheck = std::function<bool(BaseVisitor&, const XMLElement&)>;

// Pairs a label for the test trace with two checks in the same input form: one that permits only x
// and one that permits no attribute.
struct AttrForm {
  const char* name;
  AttrCheck allow_x;
  AttrCheck allow_none;
};

std::vector<AttrForm> attr_forms() {
  // Static storage keeps the array alive after this function returns and lets the lambdas use it
  // without a capture. Passing it with count 0 permits nothing, even though the array itself holds
  // x.
  static const char* const just_x[] = {"x"};
  return {
      {"names as arguments", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, 1, "x"); },
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, 0); }},
      {"array of names", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, 1, just_x); },
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, 0, just_x); }},
      {"list of texts",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, Strings{"x"}); },
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_attrs(e, Strings{}); }},
  };
}

TEST(VisitorChecks, EachUnexpectedAttributeIsReportedAtItsLine) {
  auto doc = test::parse("<e\n x=\"1\"\n y=\"2\"/>");
  const XMLElement& e = *doc->RootElement();
  for (const AttrForm& form : attr_forms()) {
    SCOPED_TRACE(form.name);
    RecordingCallbacks one;
    ScriptVisitor only_x(&one, nullptr);
    EXPECT_FALSE(form.allow_x(only_x, e));
    EXPECT_EQ(one.errors, Strings{"Error in 't.xml', line 3\nUnexpected attribute 'y'.\n"});

    RecordingCallbacks two;
    ScriptVisitor none(&two, nullptr);
    // One call reports both attributes, in document order, before it returns false. Stopping at
    // the first would hide y.
    EXPECT_FALSE(form.allow_none(none, e));
    EXPECT_EQ(two.errors, (Strings{"Error in 't.xml', line 2\nUnexpected attribute 'x'.\n",
                                   "Error in 't.xml', line 3\nUnexpected attribute 'y'.\n"}));
  }
}

TEST(VisitorChecks, AllowedAttributesPassAndNamesAreCaseSensitive) {
  auto doc = test::parse("<e x=\"1\" X=\"2\"/>");
  const XMLElement& e = *doc->RootElement();
  RecordingCallbacks sink;
  ScriptVisitor visitor(&sink, nullptr);
  // The order of the permitted names does not matter, and the next call shows that a permitted
  // name may be missing from the element, as z is.
  EXPECT_TRUE(visitor.report_unexpected_attrs(e, 2, "X", "x"));
  EXPECT_TRUE(visitor.report_unexpected_attrs(e, Strings{"x", "X", "z"}));
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_FALSE(visitor.report_unexpected_attrs(e, 1, "x"));
  EXPECT_EQ(sink.errors, Strings{"Error in 't.xml', line 1\nUnexpected attribute 'X'.\n"});
  // Once failed, a clean element no longer passes.
  auto clean = test::parse("<e/>");
  // The result tells whether the visitor has failed at all, not whether this element is in order.
  // The error total stays at 1 because nothing new is reported.
  EXPECT_FALSE(visitor.report_unexpected_attrs(*clean->RootElement(), 0));
  EXPECT_EQ(sink.errors.size(), 1u);
}

// Every report in its exact layout. The element is on line 2 and its
// attribute a on line 3 of src.xml.
TEST(VisitorReport, MessagesHaveOneLayout) {
  // One report call with a label and the complete text it must send, including line breaks.
  struct Case {
    const char* name;
    std::function<bool(BaseVisitor&, const XMLElement&)> report;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unexpected element", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem(e, ""); },
       "Error in 'src.xml', line 2\nUnexpected element 'dev'.\n"},
      {"unexpected element with extra",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem(e, "Try <device>."); },
       "Error in 'src.xml', line 2\nUnexpected element 'dev'.\nTry <device>.\n"},
      {"missing attribute", [](BaseVisitor& v, const XMLElement& e) { return v.report_missing_attr(e, "num", ""); },
       "Error in 'src.xml', line 2\nExpected attribute 'num' on element 'dev'.\n"},
      {"missing attribute with extra",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_missing_attr(e, "num", "Give a count."); },
       "Error in 'src.xml', line 2\nExpected attribute 'num' on element 'dev'.\nGive a count.\n"},
      {"type error at the attribute",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_attr_type_error(e, "a", ""); },
       "Error in 'src.xml', line 3\nIncorrect type for attribute 'a' on element 'dev'.\n"},
      {"type error with extra, attribute absent",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_attr_type_error(e, "b", "Numbers only."); },
       "Error in 'src.xml', line 2\nIncorrect type for attribute 'b' on element 'dev'.\nNumbers only.\n"},
      {"attribute error at the attribute",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_attr_error(e, "a", "Bad a."); },
       "Error in 'src.xml', line 3\nBad a.\n"},
      {"attribute error, attribute absent",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_attr_error(e, "A", "Bad A."); },
       "Error in 'src.xml', line 2\nBad A.\n"},
      {"count error, once", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem_count_error(e, 1, 1); },
       "Error in 'src.xml', line 2\nExpected element <dev> to appear exactly once.\n"},
      {"count error, exactly", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem_count_error(e, 12, 12); },
       "Error in 'src.xml', line 2\nExpected element <dev> to appear exactly 12 times.\n"},
      {"count error, range", [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem_count_error(e, 0, 10); },
       "Error in 'src.xml', line 2\nExpected element <dev> to appear 0-10 times.\n"},
      {"count error, none allowed",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_unexpected_elem_count_error(e, 0, 0); },
       "Error in 'src.xml', line 2\nUnexpected element 'dev'.\n"},
      {"error at a node", [](BaseVisitor& v, const XMLElement& e) { return v.report_error(e, "Node."); },
       "Error in 'src.xml', line 2\nNode.\n"},
      {"error at an attribute",
       [](BaseVisitor& v, const XMLElement& e) { return v.report_error(*e.FirstAttribute(), "Attribute."); },
       "Error in 'src.xml', line 3\nAttribute.\n"},
      {"error at a node, empty message", [](BaseVisitor& v, const XMLElement& e) { return v.report_error(e, ""); },
       "Error in 'src.xml', line 2\n"},
      {"error without a line", [](BaseVisitor& v, const XMLElement&) { return v.report_error("Missing <host>."); },
       "Error in 'src.xml':\nMissing <host>.\n"},
      {"error without a line, empty message", [](BaseVisitor& v, const XMLElement&) { return v.report_error(""); },
       "Error in 'src.xml':\n"},
  };
  auto doc = test::parse("<board>\n<dev\n a=\"1\"/></board>");
  const XMLElement& e = test::element(*doc, {"board", "dev"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCallbacks sink("src.xml");
    ScriptVisitor visitor(&sink, nullptr);
    // These reports return false, so a handler can end with "return v.report_..." and stop the
    // walk in the same statement.
    EXPECT_FALSE(c.report(visitor, e));
    EXPECT_TRUE(visitor.has_failed());
    EXPECT_EQ(sink.errors, Strings{c.expected});
    EXPECT_TRUE(sink.warnings.empty());
  }
}

// Nodes created in code have line number 0, and the header then leaves out the line part. It still
// has no colon, which sets it apart from a report made without a node.
TEST(VisitorReport, NodeWithoutALineHasNoLinePart) {
  tinyxml2::XMLDocument doc;
  XMLElement* made = doc.NewElement("made");
  made->SetAttribute("k", "v");
  const tinyxml2::XMLAttribute* attr = made->FindAttribute("k");
  // The rest of the test means nothing if the node does have a line, so this ends the test instead
  // of merely recording a failure.
  ASSERT_EQ(made->GetLineNum(), 0);
  RecordingCallbacks sink("x.xml");
  ScriptVisitor visitor(&sink, nullptr);
  visitor.report_error(*made, "No line.");
  visitor.report_error(*attr, "");
  visitor.report_attr_error(*made, "k", "Still none.");
  EXPECT_EQ(sink.errors, (Strings{"Error in 'x.xml'\nNo line.\n", "Error in 'x.xml'\n", "Error in 'x.xml'\nStill none.\n"}));
  // The element was created by the document but never inserted into its tree, so it is handed back
  // explicitly.
  doc.DeleteNode(made);
}

TEST(VisitorReport, WarningsDoNotStopTheWalk) {
  RecordingCallbacks sink("w.xml");
  ScriptVisitor visitor(&sink, nullptr);
  // A warning returns true and leaves the failed state alone, so it can be the return value of a
  // handler that wants to go on.
  EXPECT_TRUE(visitor.report_warning("No C model."));
  EXPECT_TRUE(visitor.report_warning(""));
  EXPECT_FALSE(visitor.has_failed());
  EXPECT_EQ(sink.warnings, (Strings{"Warning in 'w.xml':\nNo C model.\n", "Warning in 'w.xml':\n"}));
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_STREQ(visitor.get_source_name(), "w.xml");
}

TEST(VisitorReport, WithoutCallbacksNothingIsSentButErrorsStillStop) {
  auto doc = test::parse("<r><a/><b/></r>");
  Strings entered;
  // Debugging is switched on for this visitor, so the trace code too has to cope with having no
  // callbacks.
  ScriptVisitor visitor(nullptr, [&](ScriptVisitor& v, const XMLElement& e) {
    entered.push_back(e.Name());
    // True for anything but a; at a the report is made and its false becomes the result. The
    // element b is then never entered, although no message could be delivered.
    return !is(e, "a") || v.report_unexpected_elem(e);
  }, true);
  EXPECT_TRUE(visitor.report_warning("ignored"));
  EXPECT_FALSE(visitor.has_failed());
  EXPECT_FALSE(doc->Accept(&visitor));
  EXPECT_TRUE(visitor.has_failed());
  EXPECT_EQ(entered, (Strings{"r", "a"}));
  // Without callbacks the source name is an empty string, not a null pointer, so callers can print
  // it directly.
  EXPECT_STREQ(visitor.get_source_name(), "");
}

TEST(VisitorWalk, FirstErrorStopsTheWalk) {
  auto doc = test::parse("<r><a><a1/></a><b/><c/></r>");
  RecordingCallbacks sink;
  Strings entered;
  ScriptVisitor visitor(&sink, [&](ScriptVisitor& v, const XMLElement& e) {
    entered.push_back(v.get_elem_stack_key());
    return !is(e, "a") || v.report_unexpected_elem(e);
  });
  EXPECT_FALSE(doc->Accept(&visitor));
  // The failing element's children are skipped; so is everything after it.
  EXPECT_EQ(entered, (Strings{"r", "r/a"}));
  EXPECT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "r", "b"), 0u);

  // A failed visitor no longer records anything.
  const XMLElement& b = test::element(*doc, {"r", "b"});
  // The qualified calls bypass ScriptVisitor's handler and test the base class alone. tinyxml2
  // calls VisitExit even after VisitEnter returned false, so a failed visitor must neither push
  // nor pop; the stack stays at r, a, where the error occurred.
  EXPECT_FALSE(visitor.BaseVisitor::VisitEnter(b, b.FirstAttribute()));
  EXPECT_FALSE(visitor.BaseVisitor::VisitExit(b));
  EXPECT_EQ(visitor.stack(), (Strings{"r", "a"}));
  EXPECT_EQ(visitor.get_element_count(2, "r", "b"), 0u);
  // The document and text callbacks must return false as well, otherwise one of them could let a
  // failed walk continue.
  EXPECT_FALSE(visitor.VisitEnter(*doc));
  EXPECT_FALSE(visitor.VisitExit(*doc));
  EXPECT_FALSE(visitor.Visit(*doc->NewText("t")));
}

TEST(VisitorWalk, FalseOnLeavingEndsTheRemainingSiblings) {
  auto doc = test::parse("<r><a/><b/></r>");
  RecordingCallbacks sink;
  Strings entered;
  // tinyxml2 uses the result of VisitExit as the result of Accept for that element, and the
  // parent's loop over its children stops at the first false. The error raised on leaving a thus
  // keeps b from being entered.
  ScriptVisitor visitor(
      &sink,
      [&](ScriptVisitor& v, const XMLElement&) {
        entered.push_back(v.get_elem_stack_key());
        return true;
      },
      false, [](ScriptVisitor& v, const XMLElement& e) { return !is(e, "a") || v.report_error("Left a."); });
  EXPECT_FALSE(doc->Accept(&visitor));
  EXPECT_EQ(entered, (Strings{"r", "r/a"}));
  EXPECT_EQ(sink.errors, Strings{"Error in 't.xml':\nLeft a.\n"});
}

// The declaration, comments, text and CDATA reach the visitor through other callbacks. They must
// return true without touching the stack, or a would be missed or counted under a different key.
TEST(VisitorWalk, OtherNodesAreIgnored) {
  auto doc = test::parse("<?xml version=\"1.0\"?><!-- c --><r>text<!-- c --><![CDATA[d]]><a/></r>");
  RecordingCallbacks sink;
  ScriptVisitor visitor(&sink, nullptr);
  EXPECT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(visitor.get_element_count(2, "r", "a"), 1u);
  EXPECT_TRUE(sink.errors.empty());
}

// The parent checks the element, hands it to a child visitor and does not
// descend itself; the child's keys start at the element.
TEST(VisitorDelegation, ChildWalksTheSubtreeFromItsOwnRoot) {
  auto doc = test::parse("<board>\n<device>\n<res/>\n<res/>\n</device>\n<host/>\n</board>");
  RecordingCallbacks sink;
  Strings child_keys;
  Strings parent_keys;
  ScriptVisitor parent(&sink, [&](ScriptVisitor& v, const XMLElement& e) {
    parent_keys.push_back(v.get_elem_stack_key());
    if (!is(e, "device")) return true;
    // Building the child from the parent gives it the same sink and debug setting but a stack and
    // counts of its own. Its first key is "device", not "board/device".
    ScriptVisitor child(v, [&](ScriptVisitor& c, const XMLElement& ce) {
      child_keys.push_back(c.get_elem_stack_key());
      return c.report_unexpected_elem_stack_count(ce, 1);
    });
    EXPECT_TRUE(child.debugging());
    // Passes the child's failure on to the parent. The parent's VisitExit then returns false, and
    // host is not entered.
    if (!e.Accept(&child)) v.set_failed();
    // False only keeps the parent from descending into the subtree the child has already walked.
    // Whether the siblings follow depends on VisitExit, which tinyxml2 calls next.
    return false;
  }, true);
  EXPECT_FALSE(doc->Accept(&parent));
  EXPECT_EQ(parent_keys, (Strings{"board", "board/device"}));
  EXPECT_EQ(child_keys, (Strings{"device", "device/res", "device/res"}));
  EXPECT_EQ(sink.errors, Strings{"Error in 't.xml', line 4\nExpected element <res> to appear exactly once.\n"});
  EXPECT_TRUE(parent.has_failed());
  // The res elements were counted by the child alone, so the parent has no entry for them.
  EXPECT_EQ(parent.get_element_count(3, "board", "device", "res"), 0u);
  // The child's trace goes to the same sink.
  EXPECT_THAT(sink.debug_text, testing::HasSubstr("[xml] entering board/device\n[xml] entering device\n"));
}

TEST(VisitorDelegation, SuccessfulChildLeavesTheParentWalking) {
  auto doc = test::parse("<board><device><res/></device><host/></board>");
  RecordingCallbacks sink;
  Strings parent_keys;
  ScriptVisitor parent(&sink, [&](ScriptVisitor& v, const XMLElement& e) {
    parent_keys.push_back(v.get_elem_stack_key());
    if (!is(e, "device")) return true;
    ScriptVisitor child(v, nullptr);
    if (!e.Accept(&child)) v.set_failed();
    // The child's path starts at the element it was given, so two names are enough where the
    // parent would need three.
    EXPECT_EQ(child.get_element_count(2, "device", "res"), 1u);
    EXPECT_FALSE(child.debugging());
    // The same false as after a failed child, but here the parent has not failed. Its VisitExit
    // pops device and returns true, so the walk goes on to host.
    return false;
  });
  EXPECT_TRUE(doc->Accept(&parent));
  EXPECT_EQ(parent_keys, (Strings{"board", "board/device", "board/host"}));
  EXPECT_TRUE(parent.stack().empty());
  EXPECT_TRUE(sink.errors.empty());
}

TEST(VisitorDeathTest, ProgrammingErrorsAreAssertions) {
  // The text of the violated condition, expected in the output of the dying process, and the call
  // that violates it.
  struct Case {
    const char* condition;
    std::function<void()> action;
  };
  auto doc = test::parse("<a><b/></a>");
  const XMLElement& a = *doc->RootElement();
  const XMLElement& b = *a.FirstChildElement("b");
  // The texts must match the asserted conditions character for character, so rewording a condition
  // means changing its row too. In the row for named counts, 3 and 1 are the reversed bounds and
  // the next 1 is the number of names. The last row announces two names but passes one.
  const std::vector<Case> cases = {
      {"parent != 0", [] { BaseVisitor orphan(static_cast<BaseVisitor*>(nullptr)); }},
      {"m_elem_stack.size() > 0", [&] { ScriptVisitor(nullptr, nullptr).BaseVisitor::VisitExit(a); }},
      {"m_elem_stack.back() == elem.Value()",
       [&] {
         // The stack holds a when b is left, so the size condition is met and the comparison with
         // the top entry is what fails.
         ScriptVisitor v(nullptr, nullptr);
         v.BaseVisitor::VisitEnter(a, nullptr);
         v.BaseVisitor::VisitExit(b);
       }},
      {"min_count <= max_count", [&] { ScriptVisitor(nullptr, nullptr).report_unexpected_elem_stack_count(a, 2, 1); }},
      {"min_count <= max_count", [&] { ScriptVisitor(nullptr, nullptr).report_unexpected_elem_count(a, 3, 1, 1, "a"); }},
      {"elem_name != 0", [] { ScriptVisitor(nullptr, nullptr).check_element_stack(1, nullptr); }},
      {"elem_name != 0",
       [&] {
         // The null name comes second, after a valid one. The element has no attributes, so the
         // names must be examined even when there is nothing to compare them with.
         static const char* const names[] = {"x", nullptr};
         ScriptVisitor(nullptr, nullptr).report_unexpected_attrs(a, 2, names);
       }},
      {"n == sizeof...(Names)", [] { ScriptVisitor(nullptr, nullptr).get_element_count(2, "a"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // EXPECT_DEATH takes a regular expression, and conditions such as "m_elem_stack.size() > 0"
    // contain characters with a special meaning there, so they are escaped first.
    EXPECT_DEATH(c.action(), literal_pattern(c.condition));
  }
}

}  // namespace
}  // namespace qel::xml
