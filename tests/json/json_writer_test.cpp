// The JSON writer: every escape, the handling of bytes that are no UTF-8,
// float texts and the layout of nested documents; the XML text form of the
// memory map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "boardspec/memory_map_svg.h"
#include "json/JsonWriter.h"

namespace {



// Used by the JSON and the XML tests alike. The texts are std::string because some hold a NUL
// byte, which a plain C string would end at; those cases give their length explicitly.
struct TextCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

TEST(JsonString, EscapesAndReplacements) {
  // Each byte that belongs to no valid sequence becomes one U+FFFD, the bytes ef bf bd, so the
  // three bytes of a surrogate give three of them. Decoding goes on at the very next byte: after a
  // stray c3 the quote is still escaped, and after a stray e2 the pair c3 a9 is kept whole.
  const TextCase cases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII unchanged", "ddr, qdr/x", R"("ddr, qdr/x")"},
      {"quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls as \\u00xx", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"DEL and space unchanged", "\x7f ", "\"\x7f \""},
      {"two-byte sequence", "\xc3\xa9", "\"\xc3\xa9\""},
      {"three-byte sequence", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte sequence", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"stray continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
      {"byte that never starts a sequence", "\xff", "\"\xef\xbf\xbd\""},
      {"overlong two-byte form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong three-byte form", "\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"sequence cut by the end", "x\xe2\x82", "\"x\xef\xbf\xbd\xef\xbf\xbd\""},
      {"sequence cut by a quote", "\xc3\"", "\"\xef\xbf\xbd\\\"\""},
      {"last byte before a good one", "\xe2\xc3\xa9", "\"\xef\xbf\xbd\xc3\xa9\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected texts include the surrounding quotes, which quoted adds itself.
    EXPECT_EQ(qel::json::quoted(c.bytes), c.expected);
  }
}

TEST(JsonString, Utf8SequenceLengths) {
  // A length of 0 stands for empty input and for a start that is no valid sequence. The cases sit
  // on the borders: c2 80 is the lowest two-byte form and c1 bf is overlong, ed 9f bf is the last
  // before the surrogates and ed a0 80 the first of them.
  const struct {
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"", 0},         {"a", 1},           {"\xc2\x80", 2},     {"\xdf\xbf", 2},         {"\xc1\xbf", 0},
      {"\xe0\xa0\x80", 3}, {"\xed\x9f\xbf", 3}, {"\xed\xa0\x80", 0}, {"\xef\xbf\xbf", 3},   {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4}, {"\xf5\x80\x80\x80", 0}, {"\xe1\x80", 0}, {"\xe1\x80\x41", 0}, {"\xf1\x80\x80\xc0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // The size is passed along, so e1 80 gives 0 because its third byte is not there, without a
    // look beyond the end.
    EXPECT_EQ(qel::json::utf8_sequence_length(c.bytes.data(), c.bytes.size()), c.length);
  }
}

TEST(JsonNumber, FloatTexts) {
  // The text is short yet reads back as the same float: 17.1f gives 17.1 and not the digits of its
  // nearest binary value. Whole numbers have no decimal point, and very large values use an
  // exponent. Infinity and NaN become null, since JSON has no number for them.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {17.1f, "17.1"},       {17.0f, "17"},          {0.9f, "0.9"},           {6400.0f, "6400"},
      {0.0f, "0"},           {25600.5f, "25600.5"},  {123456.7f, "123456.7"}, {16777216.0f, "16777216"},
      {1e20f, "1e+20"},      {0.1f, "0.1"},          {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = qel::json::float_text(c.value);
    EXPECT_EQ(text, c.text);
    // The round trip is compared exactly, without a tolerance. The null texts are left out because
    // strtof would read them as 0.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value);
    }
  }
}

TEST(JsonWriter, NestedLayoutWithEmptyContainers) {
  std::ostringstream out;
  qel::json::Writer json(out);
  json.begin_object();
  json.text_member("name", "b\"x");
  // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so a narrowing on the way to
  // the text would show.
  json.unsigned_member("size", 4294967296ull);
  json.bool_member("default", false);
  json.null_member("host");
  json.float_member("rate", 0.25f);
  // A container as a member needs its key written first, whereas the member calls above write key
  // and value together. Closed at once, it stays on one line as {}.
  json.key("empty");
  json.begin_object();
  json.end_object();
  json.key("list");
  json.begin_array();
  // Inside an array values go without keys, and the containers nested here follow one another as
  // elements, each on its own line two blanks deeper than the list.
  json.unsigned_value(1);
  json.begin_array();
  json.end_array();
  json.begin_object();
  json.bool_member("x", true);
  json.end_object();
  json.end_array();
  json.end_object();
  // Called once the outermost object is closed; with a container still open it would stop the
  // program, as the death test below shows.
  json.finish();
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"name\": \"b\\\"x\",\n"
            "  \"size\": 4294967296,\n"
            "  \"default\": false,\n"
            "  \"host\": null,\n"
            "  \"rate\": 0.25,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"x\": true\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(JsonWriter, KeysAreEscapedToo) {
  std::ostringstream out;
  qel::json::Writer json(out);
  json.begin_object();
  // The key holds a quote, a backslash and a newline, and each of the three has to come out as a
  // two-character escape.
  json.unsigned_member("a\"\\\n", 0);
  json.end_object();
  json.finish();
  EXPECT_EQ(out.str(), "{\n  \"a\\\"\\\\\\n\": 0\n}\n");
}

// The suite name ends in DeathTest so that GoogleTest runs it ahead of the other suites.
TEST(JsonWriterDeathTest, MisuseStopsAtOnce) {
  const struct {
    // EXPECT_DEATH matches this as a regular expression against what the dying process writes on
    // standard error, so it may be just a part of the message.
    const char* message;
    // The lambdas capture nothing and so convert to plain function pointers.
    void (*misuse)(qel::json::Writer&);
  } cases[] = {
      {"an object member without a key", [](qel::json::Writer& json) { json.begin_object(); json.bool_value(true); }},
      {"a key inside an array", [](qel::json::Writer& json) { json.begin_array(); json.key("k"); }},
      {"a key outside an object", [](qel::json::Writer& json) { json.key("k"); }},
      {"two keys in a row", [](qel::json::Writer& json) { json.begin_object(); json.key("a"); json.key("b"); }},
      {"a key without a value", [](qel::json::Writer& json) { json.begin_object(); json.key("a"); json.end_object(); }},
      {"an unfinished document", [](qel::json::Writer& json) { json.begin_array(); json.finish(); }},
      {"an unfinished document", [](qel::json::Writer& json) { json.finish(); }},
      {"a bracket that closes nothing open", [](qel::json::Writer& json) { json.begin_array(); json.end_object(); }},
      {"a bracket that closes nothing open", [](qel::json::Writer& json) { json.end_array(); }},
      {"a second document", [](qel::json::Writer& json) { json.null_value(); json.null_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The block runs in a child process with a writer of its own, so the stop ends only the child
    // and the loop goes on to the next case.
    EXPECT_DEATH(
        {
          std::ostringstream out;
          qel::json::Writer json(out);
          c.misuse(json);
        },
        c.message);
  }
}

TEST(XmlText, MarkupEscapedAndUnholdableCharactersReplaced) {
  const TextCase cases[] = {
      {"plain", "ddr_bank0", "ddr_bank0"},
      {"markup", "<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
      {"tab, newline and carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"other controls replaced", std::string("\x00\x01\x1f", 3), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"bytes outside UTF-8 replaced", "\xff\xc3(", "\xef\xbf\xbd\xef\xbf\xbd("},
      {"U+FFFE and U+FFFF replaced", "\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"other characters kept", "\xc3\xa9\xe2\x98\x85\xef\xbf\xbd", "\xc3\xa9\xe2\x98\x85\xef\xbf\xbd"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qel::boardspec::xml_text(c.bytes), c.expected);
  }
}

}  // namespace
