// Attributes sorted into slots in one pass, the counts kept per element path
// across child visitors, and the number conversions measured against the C
// library's.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/BaseVisitor.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using test::is;
using test::RecordingCallbacks;
using test::ScriptVisitor;
using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;
using Strings = std::vector<std::string>;

const char* const WIDTH_ATTRS[] = {"name", "type", "width", "size"};

// Which attribute (by its value) each slot holds; "-" for an empty slot.
Strings slot_values(const AttributeSlots& attrs, unsigned n) {
  Strings values;
  for (unsigned slot = 0; slot < n; ++slot) values.push_back(attrs.has(slot) ? attrs.get(slot)->Value() : "-");
  return values;
}

TEST(AttributeSlots, EachAttributeLandsInTheSlotOfItsName) {
  struct Case {
    const char* xml;
    Strings values;  // name, type, width, size
    bool unexpected;
  };
  const std::vector<Case> cases = {
      {R"(<e name="n" type="t" width="w" size="s"/>)", {"n", "t", "w", "s"}, false},
      {R"(<e size="s" width="w" type="t" name="n"/>)", {"n", "t", "w", "s"}, false},
      {R"(<e width="w" name="n"/>)", {"n", "-", "w", "-"}, false},
      {R"(<e/>)", {"-", "-", "-", "-"}, false},
      {R"(<e Width="W" width2="x" wid="y"/>)", {"-", "-", "-", "-"}, true},
      {R"(<e type="t" other="o" size="s" name="n"/>)", {"n", "t", "-", "s"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto doc = test::parse(c.xml);
    const AttributeSlots attrs(*doc->RootElement(), WIDTH_ATTRS);
    EXPECT_EQ(slot_values(attrs, 4), c.values);
    EXPECT_EQ(attrs.has_unexpected(), c.unexpected);
    EXPECT_EQ(&attrs.element(), doc->RootElement());
    EXPECT_STREQ(attrs.name(2), "width");
  }
}

// The slot form reports exactly what the form with a list of names does:
// each unexpected attribute in document order, at its own line.
TEST(AttributeSlots, UnexpectedOnesAreReportedAsByTheNameList) {
  const std::vector<const char*> cases = {
      "<e\nname=\"n\"\nwidth=\"1\"/>",
      "<e\nzeta=\"1\" name=\"n\"\nalpha=\"2\"\nWidth=\"3\" size=\"4\"/>",
      "<e\nsize=\"4\"\nbogus=\"1\"\ntype=\"t\"\nname=\"n\"\nbogus2=\"2\"/>",
      "<e a=\"1\" b=\"2\" c=\"3\"/>",
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    auto doc = test::parse(xml);
    const XMLElement& e = *doc->RootElement();

    RecordingCallbacks by_names;
    ScriptVisitor names_visitor(&by_names, nullptr);
    const bool names_result = names_visitor.report_unexpected_attrs(e, 4, WIDTH_ATTRS);

    RecordingCallbacks by_slots;
    ScriptVisitor slots_visitor(&by_slots, nullptr);
    const bool slots_result = slots_visitor.report_unexpected_attrs(AttributeSlots(e, WIDTH_ATTRS));

    EXPECT_EQ(slots_result, names_result);
    EXPECT_EQ(by_slots.errors, by_names.errors);
    EXPECT_EQ(slots_visitor.has_failed(), !by_names.errors.empty());
  }
}

TEST(AttributeSlots, FullListInReverseOrderIsFound) {
  const char* const sixteen[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"};
  auto doc = test::parse(R"(<e p="15" o="14" n="13" m="12" l="11" k="10" j="9" i="8" h="7" g="6" f="5" e="4")"
                         R"( d="3" c="2" b="1" a="0"/>)");
  const AttributeSlots attrs(*doc->RootElement(), sixteen);
  EXPECT_FALSE(attrs.has_unexpected());
  for (unsigned slot = 0; slot < 16; ++slot) {
    ASSERT_TRUE(attrs.has(slot)) << slot;
    EXPECT_EQ(attrs.get(slot)->Value(), std::to_string(slot));
  }
}

// A query of a slot reports what the query by name reports.
TEST(AttributeSlots, SlotQueriesAgreeWithQueriesByName) {
  struct Case {
    const char* xml;
    bool required;
  };
  const std::vector<Case> cases = {
      {"<r>\n<q\nwidth=\"7\"/></r>", true},       {"<r>\n<q\nname=\"7\"/></r>", true},
      {"<r>\n<q\nname=\"7\"/></r>", false},       {"<r>\n<q\nwidth=\"0x7\"/></r>", true},
      {"<r>\n<q\nwidth=\" 7\"/></r>", false},     {"<r>\n<q\nwidth=\"4294967296\"/></r>", true},
      {"<r>\n<q\nsize=\"1\"\nwidth=\"\"/></r>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    auto doc = test::parse(c.xml);
    struct Outcome {
      bool result;
      unsigned value = 99;
      Strings errors;
    };
    const auto run = [&](bool by_slot) {
      Outcome outcome{};
      RecordingCallbacks sink("q.xml");
      ScriptVisitor visitor(&sink, [&](ScriptVisitor& v, const XMLElement& e) {
        if (!is(e, "q")) return true;
        outcome.result = by_slot ? v.query_attribute(AttributeSlots(e, WIDTH_ATTRS), 2, &outcome.value, true, c.required)
                                 : v.query_attribute(e, "width", &outcome.value, true, c.required);
        return !v.has_failed();
      });
      doc->Accept(&visitor);
      outcome.errors = sink.errors;
      return outcome;
    };
    const Outcome by_name = run(false);
    const Outcome by_slot = run(true);
    EXPECT_EQ(by_slot.result, by_name.result);
    EXPECT_EQ(by_slot.errors, by_name.errors);
    if (by_name.result) {
      EXPECT_EQ(by_slot.value, by_name.value);
    }
  }
}

TEST(AttributeSlots, AttributeErrorsStandAtTheAttributeOrElseAtTheElement) {
  auto doc = test::parse("<r>\n<q name=\"n\"\nwidth=\"0\"/></r>");
  const XMLElement& q = *doc->RootElement()->FirstChildElement("q");
  const AttributeSlots attrs(q, WIDTH_ATTRS);
  RecordingCallbacks sink("q.xml");
  ScriptVisitor visitor(&sink, nullptr);
  EXPECT_FALSE(visitor.report_attr_error(attrs, 2, "Width 0."));
  EXPECT_FALSE(visitor.report_attr_error(attrs, 3, "No size."));
  EXPECT_EQ(sink.errors, (Strings{"Error in 'q.xml', line 3\nWidth 0.\n", "Error in 'q.xml', line 2\nNo size.\n"}));
}

// Counts are per path: the same name under different parents, and a key
// given as one joined name, as the path's names one by one.
TEST(ElementCounts, SameNameUnderDifferentParentsCountsApart) {
  auto doc = test::parse("<r><a><x/><x/></a><b><x/></b><x/><a><x/></a></r>");
  ScriptVisitor visitor(nullptr, nullptr);
  ASSERT_TRUE(doc->Accept(&visitor));
  EXPECT_EQ(visitor.get_element_count(3, "r", "a", "x"), 3u);
  EXPECT_EQ(visitor.get_element_count(3, "r", "b", "x"), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "r", "x"), 1u);
  EXPECT_EQ(visitor.get_element_count(2, "r", "a"), 2u);
  EXPECT_EQ(visitor.get_element_count(1, "r/a/x"), 3u);
  EXPECT_EQ(visitor.get_element_count(2, "r/b", "x"), 1u);
  EXPECT_EQ(visitor.get_element_count(1, "r/a/"), 0u);
  EXPECT_EQ(visitor.get_element_count(2, "r", ""), 0u);
  EXPECT_EQ(visitor.get_element_count(1, "x"), 0u);
}

// Children made one after another, and one inside another, each count only
// the elements of their own walk, whatever storage an earlier child left.
TEST(ElementCounts, EveryChildVisitorStartsWithoutCounts) {
  auto doc = test::parse("<r><d><e/><e/><e/></d><d><e/></d><d><f><e/></f></d></r>");
  Strings child_counts;
  Strings grandchild_counts;
  ScriptVisitor parent(nullptr, [&](ScriptVisitor& v, const XMLElement& elem) {
    if (!is(elem, "d")) return true;
    ScriptVisitor child(v, [&](ScriptVisitor& c, const XMLElement& ce) {
      if (!is(ce, "f")) return true;
      ScriptVisitor grandchild(c, nullptr);
      if (!ce.Accept(&grandchild)) c.set_failed();
      grandchild_counts.push_back(std::to_string(grandchild.get_element_count(2, "f", "e")) +
                                  std::to_string(grandchild.get_element_count(1, "d")));
      return false;
    });
    if (!elem.Accept(&child)) v.set_failed();
    child_counts.push_back(std::to_string(child.get_element_count(1, "d")) +
                           std::to_string(child.get_element_count(2, "d", "e")) +
                           std::to_string(child.get_element_count(2, "d", "f")) + std::to_string(child.stack().size()));
    return false;
  });
  ASSERT_TRUE(doc->Accept(&parent));
  EXPECT_EQ(child_counts, (Strings{"1300", "1100", "1010"}));
  EXPECT_EQ(grandchild_counts, Strings{"10"});
  EXPECT_EQ(parent.get_element_count(2, "r", "d"), 3u);
  EXPECT_EQ(parent.get_element_count(3, "r", "d", "e"), 0u);
}

// The strict conversions against the C library's strtoull, which they must
// equal wherever the text starts with a digit: every prefix and digit kind,
// and lengths on both sides of where 64 bits can no longer overflow.
struct Reference {
  bool ok;
  std::uint64_t value;  // also what is stored when the text is not whole
};

// A text not starting with a digit is refused without storing: the callers
// below start from 12345.
Reference strtoull_whole(const std::string& text, int base) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return {false, 12345};
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  return {*end == '\0', static_cast<std::uint64_t>(value)};
}

Strings number_texts() {
  Strings texts = {"0", "00", "0x", "0X", "0x0", "0xg", "08", "0o7", "1x", "1 ", "12a", "0x1 ", "0xFfFf", "0XaBc",
                   "4294967295", "4294967296", "18446744073709551615", "18446744073709551616",
                   "0xffffffffffffffff", "0x10000000000000000", "01777777777777777777777", "02000000000000000000000"};
  for (const char* prefix : {"", "0", "0x", "00", "0x0"}) {
    for (int length = 14; length <= 24; ++length) {
      for (char digit : {'1', '7', '9', 'f'}) texts.push_back(prefix + std::string(length, digit));
    }
  }
  return texts;
}

TEST(Conversion, AgreesWithStrtoullOnEveryDigitText) {
  for (const std::string& text : number_texts()) {
    for (int base : {0, 10, 16}) {
      SCOPED_TRACE("\"" + text + "\" base " + std::to_string(base));
      const Reference expected = strtoull_whole(text, base);
      std::uint64_t wide = 12345;
      EXPECT_EQ(convert_to_unsigned64(text.c_str(), &wide, base), expected.ok);
      EXPECT_EQ(wide, expected.value);
      unsigned narrow = 12345;
      EXPECT_EQ(convert_to_unsigned(text.c_str(), &narrow, base), expected.ok);
      EXPECT_EQ(narrow, expected.value > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(expected.value));
    }
  }
}

TEST(Conversion, HexWordsSkipEveryKindOfLeadingWhiteSpace) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  const std::vector<Case> cases = {
      {"\v0x7", true, 7}, {"\f7", true, 7},  {"\r\n 010", true, 8}, {" \t0x100000000", true, 0x100000000},
      {"7\v", false, 0},  {"7\r", false, 0}, {"\v", false, 0},       {"0x\t7", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned64_hex value(99);
    EXPECT_EQ(convert_attribute_value(c.text, &value), c.ok);
    EXPECT_EQ(static_cast<std::uint64_t>(value), c.ok ? c.value : 99u);
  }
}

}  // namespace
}  // namespace qel::xml
