/*
 * Drives the string-to-number conversions and the attribute queries with tables of texts and
 * expected outcomes. Most conversion tables go through one shared helper, which converts each text
 * directly and then again as an attribute of a small document, so both routes must agree. The
 * short-decimal tests instead generate their texts and compare the results bit for bit with the C
 * library. The later query tests parse XML, walk it with a scripted visitor and compare the
 * result, the stored value, the failure flag and the reported messages.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/BaseVisitor.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using test::RecordingCallbacks;
using test::ScriptVisitor;
using Strings = std::vector<std::string>;

// The 64-bit conversions clamp to this value on overflow and still succeed.
constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();

template <typename T>
struct ConversionCase {
  const char* text;
  bool ok;
  T value;  // when ok
};

// Each case through the attribute conversion of its type and, to check the
// attribute path as well, through a query of an attribute holding the text.
template <typename T>
void check_conversions(const std::vector<ConversionCase<T>>& cases) {
  // On refusal only the returned flag is compared, so these tables do not settle what the output
  // then holds.
  for (const ConversionCase<T>& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    T value{};
    EXPECT_EQ(convert_attribute_value(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(static_cast<T>(value), c.value);
    }

    // The document owns the element that NewElement returns and frees it, so nothing is deleted
    // here.
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* elem = doc.NewElement("e");
    doc.InsertEndChild(elem);
    elem->SetAttribute("v", c.text);
    ScriptVisitor visitor(nullptr, nullptr);
    T queried{};
    // Reporting is off because the visitor has no callbacks; a refused text shows only in the
    // returned flag.
    EXPECT_EQ(visitor.query_attribute(*elem, "v", &queried, false, true), c.ok);
    if (c.ok) {
      EXPECT_EQ(static_cast<T>(queried), c.value);
    }
  }
}

// The first character must be a digit, which rules out signs and leading blanks. A leading zero
// does not mean octal: "010" is ten. Overflow is no refusal: 4294967296 is accepted and stored as
// 4294967295.
TEST(Conversion, UnsignedIsDecimalDigitsOnly) {
  check_conversions<unsigned>({
      {"0", true, 0},
      {"42", true, 42},
      {"010", true, 10},
      {"4294967295", true, 4294967295u},
      {"4294967296", true, 4294967295u},
      {"99999999999999999999999999", true, 4294967295u},
      {"0x10", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1.0", false, 0},
      {"", false, 0},
  });
}

// The prefix picks the base: 0x is hexadecimal, a leading 0 octal, anything else decimal. So "010"
// is 8, and "08" is refused because 8 is no octal digit. White space may lead but not trail, and a
// bare "0x" has no digits to convert.
TEST(Conversion, UnsignedHexIsOneCNotationWord) {
  check_conversions<unsigned_hex>({
      {"0x10", true, 16u},
      {"0X1f", true, 31u},
      {"010", true, 8u},
      {"17", true, 17u},
      {"0", true, 0u},
      {"  0x10", true, 16u},
      {"\t\n7", true, 7u},
      {"0xffffffff", true, 4294967295u},
      {"4294967296", true, 4294967295u},
      {"0x100000000", true, 4294967295u},
      {"0x10 ", false, 0u},
      {"1 2", false, 0u},
      {"08", false, 0u},
      {"0x", false, 0u},
      {"0xg", false, 0u},
      {"-1", false, 0u},
      {"", false, 0u},
      {"   ", false, 0u},
  });
}

// Follows the same prefix rules as the 32-bit form, but 0x100000000 is kept whole where that form
// clamps it. As an octal example, "0777" is 7*64 + 7*8 + 7 = 511.
TEST(Conversion, Unsigned64HexKeepsAllSixtyFourBits) {
  check_conversions<unsigned64_hex>({
      {"0x100000000", true, std::uint64_t{4294967296}},
      {"4294967296", true, std::uint64_t{4294967296}},
      {"0x100000010", true, std::uint64_t{0x100000010}},
      {"0xffffffffffffffff", true, MAX64},
      {"18446744073709551616", true, MAX64},
      {"0x10000000000000000", true, MAX64},
      // Sixteen digits and more, leading zeros counted; digits of both cases.
      {"0x0123456789AbCdEf", true, std::uint64_t{0x0123456789abcdef}},
      {"0x00000000000000001", true, std::uint64_t{1}},
      {"0x1g", false, std::uint64_t{0}},
      {"0778", false, std::uint64_t{0}},
      {"0777", true, std::uint64_t{511}},
      {" 0x1", true, std::uint64_t{1}},
      {"0x1 ", false, std::uint64_t{0}},
      {"0x", false, std::uint64_t{0}},
      {"", false, std::uint64_t{0}},
  });
}

// Unlike the unsigned form, this one takes leading white space and a sign, provided the digits
// follow the sign at once. Values out of range clamp to the nearer end of int and are accepted.
TEST(Conversion, SignedIsADecimalIntegerWithNothingAfterIt) {
  check_conversions<int>({
      {"12", true, 12},
      {" 12", true, 12},
      {"\n12", true, 12},
      {"-3", true, -3},
      {"+4", true, 4},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int>::min()},
      {"2147483648", true, 2147483647},
      {"-99999999999999999999", true, std::numeric_limits<int>::min()},
      {"12abc", false, 0},
      {"12 ", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"- 3", false, 0},
      {"-", false, 0},
      {"", false, 0},
      {" ", false, 0},
  });
}

// Any nonzero integer is true, and integers may have leading white space. The two words must match
// exactly, so other capitals or a trailing blank are refused.
TEST(Conversion, BoolIsAnIntegerOrTrueOrFalse) {
  check_conversions<bool>({
      {"1", true, true},
      {"2", true, true},
      {"-1", true, true},
      {" 1", true, true},
      {"0", true, false},
      {"true", true, true},
      {"false", true, false},
      {"True", false, false},
      {"FALSE", false, false},
      {"yes", false, false},
      {"true ", false, false},
      {"1 ", false, false},
      {"", false, false},
  });
}

// Overflow gives infinity and is accepted, as is a written "-inf", but NaN is refused in either
// case and with a sign, although strtof would parse it.
TEST(Conversion, FloatIsANumberWithNothingAfterIt) {
  check_conversions<float>({
      {"1.5", true, 1.5f},
      {" 2", true, 2.0f},
      {"-0.25", true, -0.25f},
      {"1e3", true, 1000.0f},
      {"0", true, 0.0f},
      {"1e40", true, std::numeric_limits<float>::infinity()},
      {"-inf", true, -std::numeric_limits<float>::infinity()},
      {"nan", false, 0.0f},
      {"-NAN", false, 0.0f},
      {"1.5x", false, 0.0f},
      {"1.5 ", false, 0.0f},
      {"x", false, 0.0f},
      {"", false, 0.0f},
  });
}

// Short decimals are converted without the C library; every text of digits
// and points up to eight characters, past the seven digits the short way
// takes, must convert as strtof does, to the bit, or be refused as it is.
TEST(Conversion, FloatAgreesWithStrtofOnEveryShortDecimal) {
  const char alphabet[] = "0123456789.";
  // The terminating null is not part of the alphabet, which leaves a base of 11.
  const unsigned base = sizeof(alphabet) - 1;
  unsigned compared = 0;
  for (unsigned length = 1; length <= 8; ++length) {
    unsigned long total = 1;
    for (unsigned i = 0; i < length; ++i) total *= base;
    // All texts up to six characters; a sample of the longer ones.
    const unsigned long step = length <= 6 ? 1 : 7919;
    // 7919 is not divisible by 11, so the sampled numbers still run through all eleven first
    // characters.
    for (unsigned long n = 0; n < total; n += step) {
      char text[9] = {};
      unsigned long rest = n;
      // Writes n in base 11, lowest digit first, so different n give different texts. For length
      // 2, n = 21 gives remainder 10, the point, then 1: ".1".
      for (unsigned i = 0; i < length; ++i, rest /= base) text[i] = alphabet[rest % base];
      char* end = nullptr;
      const float expected = std::strtof(text, &end);
      // A lone "." consumes nothing and "1.2." leaves a point behind; both count as refused.
      const bool expected_ok = end != text && *end == '\0';
      float value = -1.0f;
      ASSERT_EQ(convert_to_float(text, &value), expected_ok) << text;
      if (expected_ok) {
        std::uint32_t expected_bits = 0;
        std::uint32_t bits = 0;
        std::memcpy(&expected_bits, &expected, sizeof bits);
        std::memcpy(&bits, &value, sizeof bits);
        ASSERT_EQ(bits, expected_bits) << text;
      }
      ++compared;
    }
  }
  // The exhaustive lengths give 11 + 121 + ... + 1771561 = 1948716 texts, and the samples add 2461
  // and 27069. Losing the six-character texts would trip this bound.
  EXPECT_GT(compared, 1900000u);
}

// Short decimals skip the C library here too: every text of digits and
// points up to six characters, and a sample up to seventeen, past the fifteen
// digits the short way takes, must give atof's double to the bit.
TEST(Conversion, LikeAtofAgreesWithAtofOnEveryShortDecimal) {
  const char alphabet[] = "0123456789.";
  const unsigned base = sizeof(alphabet) - 1;
  // The fixed seed makes every run draw the same texts, so a mismatch can be reproduced.
  std::mt19937_64 random(19);
  unsigned compared = 0;
  for (unsigned length = 1; length <= 17; ++length) {
    const unsigned long exhaustive = length <= 6 ? static_cast<unsigned long>(std::pow(base, length)) : 0;
    const unsigned long count = length <= 6 ? exhaustive : 20000;
    for (unsigned long n = 0; n < count; ++n) {
      char text[18] = {};
      unsigned long rest = n;
      for (unsigned i = 0; i < length; ++i, rest /= base)
        text[i] = alphabet[length <= 6 ? rest % base : random() % base];
      // There is no success flag to compare: a text without a number, such as ".", must give 0.0
      // as atof does.
      const double expected = std::atof(text);
      const double value = convert_like_atof(text);
      ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << " " << value << " " << expected;
      ++compared;
    }
  }
  // 1948716 exhaustive texts plus 20000 for each of the eleven longer lengths make 2168716.
  EXPECT_GT(compared, 1900000u);
}

// Trailing text is ignored rather than refused, so "1.2.3" gives 1.2. A text without a leading
// number gives 0.0, which the caller cannot tell from a real zero.
TEST(Conversion, LikeAtofTakesTheLongestNumberAtTheStart) {
  struct Case {
    const char* text;
    double expected;
  };
  for (const Case& c : std::vector<Case>{{"17.1beta", 17.1}, {"  15", 15.0}, {"-2.5", -2.5}, {"1e1", 10.0},
                                         {"0x10", 16.0}, {"abc", 0.0}, {"", 0.0}, {".", 0.0}, {".5", 0.5},
                                         {"5.", 5.0}, {"1.2.3", 1.2}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(convert_like_atof(c.text), c.expected);
  }
}

TEST(Conversion, TextIsTakenAsItIs) {
  check_conversions<std::string>({
      {"", true, ""},
      {" spaced  out ", true, " spaced  out "},
      {"0x10", true, "0x10"},
  });
}

// Base 0 reads the prefix, while an explicit base 16 accepts it. The first character must be a
// decimal digit even in base 16, so "ff" is refused but "0ff" is 255. Both widths accept the same
// texts and differ only in clamping: 0xffffffff0 fits 64 bits but becomes 4294967295 in 32.
TEST(ConvertToUnsigned, HonoursTheBaseAndTheWidth) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    unsigned value;
    std::uint64_t value64;
  };
  const std::vector<Case> cases = {
      {"0x1f", 0, true, 31, 31},
      {"0X1F", 16, true, 31, 31},
      {"0ff", 16, true, 255, 255},
      {"ff", 16, false, 0, 0},
      {"017", 0, true, 15, 15},
      {"17", 8, true, 15, 15},
      {"8", 8, false, 0, 0},
      {"0", 0, true, 0, 0},
      {"101", 2, true, 5, 5},
      {"0x", 16, false, 0, 0},
      {"1_0", 10, false, 0, 0},
      {"0xffffffff0", 0, true, 4294967295u, 0xffffffff0},
      {"68719476735", 10, true, 4294967295u, 68719476735},
      {"0x1ffffffffffffffff", 0, true, 4294967295u, MAX64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
    unsigned value = 12345;
    EXPECT_EQ(convert_to_unsigned(c.text, &value, c.base), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
    std::uint64_t wide = 12345;
    EXPECT_EQ(convert_to_unsigned64(c.text, &wide, c.base), c.ok);
    if (c.ok) {
      EXPECT_EQ(wide, c.value64);
    }
  }
}

// The early refusal leaves the caller's value alone, hence the check that 77 survives.
TEST(ConvertToUnsigned, RefusesATextNotStartingWithADigitWithoutStoring) {
  for (const char* text : {"", " 1", "+1", "-1", "x1"}) {
    SCOPED_TRACE(text);
    unsigned value = 77;
    EXPECT_FALSE(convert_to_unsigned(text, &value, 0));
    EXPECT_EQ(value, 77u);
    std::uint64_t wide = 77;
    EXPECT_FALSE(convert_to_unsigned64(text, &wide, 0));
    EXPECT_EQ(wide, 77u);
  }
}

// Words are split at any white space and then follow the prefix rules, so "020" is 16. Too large a
// value clamps without failing the stream; a malformed word or a missing one fails it.
TEST(HexStreams, ReadOneWordEachAndFailOnABadOne) {
  std::istringstream in("0x10 \n 020\t7 0x1ffffffff zz 5");
  unsigned_hex a, b, c, d, e;
  ASSERT_TRUE(in >> a >> b >> c >> d);
  EXPECT_EQ(a, 16u);
  EXPECT_EQ(b, 16u);
  EXPECT_EQ(c, 7u);
  EXPECT_EQ(d, 4294967295u);
  EXPECT_FALSE(in >> e);

  std::istringstream wide("0x1ffffffff 08");
  unsigned64_hex f, g;
  ASSERT_TRUE(wide >> f);
  EXPECT_EQ(f, std::uint64_t{0x1ffffffff});
  EXPECT_FALSE(wide >> g);

  std::istringstream empty("   ");
  EXPECT_FALSE(empty >> a);
}

// A visitor that queries attribute v of every element named q, as a reader
// handler would, and records the outcome.
struct QueryRun {
  // Stays false if no q element is visited; with several, the last one decides.
  bool result = false;
  bool failed = false;
  Strings errors;
};

// The value goes straight through the caller's pointer, so its prior content shows whether the
// query stored anything. The messages are copied out because the sink ends with this call.
template <typename T>
QueryRun run_query(const std::string& xml, T* out, bool report_errors, bool required) {
  auto doc = test::parse(xml);
  RecordingCallbacks sink("q.xml");
  QueryRun run;
  ScriptVisitor visitor(&sink, [&](ScriptVisitor& v, const tinyxml2::XMLElement& e) {
    if (test::is(e, "q")) run.result = v.query_attribute(e, "v", out, report_errors, required);
    return !v.has_failed();
  });
  doc->Accept(&visitor);
  run.failed = visitor.has_failed();
  run.errors = sink.errors;
  return run;
}

// A missing attribute is reported at the element's line, a bad value at the attribute's own line,
// hence 2 and 3 in the expected texts. Being optional excuses absence only, not a bad value. A
// quiet query returns false without marking the visitor as failed.
TEST(Query, OutcomesAndTheirReports) {
  struct Case {
    const char* name;
    const char* xml;
    bool report_errors, required;
    bool result;
    unsigned value;  // *out afterwards when it is defined
    Strings errors;
  };
  const unsigned untouched = 99;
  const std::vector<Case> cases = {
      {"found", "<r>\n<q\nv=\"7\"/></r>", true, true, true, 7, {}},
      {"missing, required", "<r>\n<q\nw=\"7\"/></r>", true, true, false, untouched,
       {"Error in 'q.xml', line 2\nExpected attribute 'v' on element 'q'.\n"}},
      {"missing, optional", "<r>\n<q/></r>", true, false, false, untouched, {}},
      {"missing, required, quiet", "<r>\n<q/></r>", false, true, false, untouched, {}},
      {"bad value", "<r>\n<q\nv=\"7x\"/></r>", true, true, false, 0,
       {"Error in 'q.xml', line 3\nIncorrect type for attribute 'v' on element 'q'.\n"}},
      {"bad value, optional", "<r>\n<q\nv=\"-7\"/></r>", true, false, false, 0,
       {"Error in 'q.xml', line 3\nIncorrect type for attribute 'v' on element 'q'.\n"}},
      {"bad value, quiet", "<r>\n<q\nv=\"-7\"/></r>", false, true, false, 0, {}},
      {"entities are resolved first", "<r><q v=\"&#49;&#x32;\"/></r>", true, true, true, 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned out = untouched;
    const QueryRun run = run_query(c.xml, &out, c.report_errors, c.required);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.failed, !c.errors.empty());
    // After a bad value the output is left unchecked; the 0 in those rows is only a filler. After
    // a missing attribute it must still be 99.
    if (c.result || c.value == untouched) {
      EXPECT_EQ(out, c.value);
    }
  }
}

// A missing attribute leaves the output as it was, so a caller can set a default beforehand, here
// 0.5.
TEST(Query, OptionalFormNeverReportsAMissingAttribute) {
  auto doc = test::parse("<q w=\"1\"/>");
  RecordingCallbacks sink;
  ScriptVisitor visitor(&sink, nullptr);
  float rate = 0.5f;
  EXPECT_FALSE(visitor.query_optional_attribute(*doc->RootElement(), "v", &rate, true));
  EXPECT_EQ(rate, 0.5f);
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_FALSE(visitor.has_failed());
  EXPECT_TRUE(visitor.query_optional_attribute(*doc->RootElement(), "w", &rate, true));
  EXPECT_EQ(rate, 1.0f);
}

// Present but empty satisfies a required text attribute, and the empty text replaces the previous
// one.
TEST(Query, RequiredEmptyTextIsFound) {
  std::string out = "previous";
  const QueryRun run = run_query("<r><q v=\"\"/></r>", &out, true, true);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(run.errors.empty());
}

// An empty value still counts as existing, and neither a different case nor a mere prefix of the
// name matches.
TEST(Query, AttributeExistsMatchesTheExactName) {
  auto doc = test::parse("<q v=\"\" Width=\"1\"/>");
  ScriptVisitor visitor(nullptr, nullptr);
  const tinyxml2::XMLElement& q = *doc->RootElement();
  EXPECT_TRUE(visitor.attribute_exists(q, "v"));
  EXPECT_TRUE(visitor.attribute_exists(q, "Width"));
  EXPECT_FALSE(visitor.attribute_exists(q, "width"));
  EXPECT_FALSE(visitor.attribute_exists(q, "w"));
}

TEST(Query, ValuesConvertToPlainIntegers) {
  const unsigned_hex h(0x1234u);
  const unsigned64_hex w(std::uint64_t{1} << 40);
  const std::uint32_t narrow = h;
  const std::uint64_t wide = w;
  EXPECT_EQ(narrow, 0x1234u);
  EXPECT_EQ(wide, std::uint64_t{1} << 40);
  // Bit 40 lies above the low 32 bits, so narrowing the 64-bit value leaves zero.
  EXPECT_EQ(static_cast<std::uint32_t>(wide), 0u);
}

}  // namespace
}  // namespace qel::xml
