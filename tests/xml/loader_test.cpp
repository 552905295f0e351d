#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "in_process.h"
#include "test_support.h"
#include "xml/BaseXmlLoader.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using qel::test::make_dirs;
using qel::test::TempDir;
using qel::test::write_file;
using test::literal_pattern;

// Copies the messages in the order of their arrival, so that a test can compare the whole list at
// once.
std::vector<std::string> errors_of(const BaseXmlLoader& loader) {
  return std::vector<std::string>(loader.error_begin(), loader.error_end());
}

std::vector<std::string> warnings_of(const BaseXmlLoader& loader) {
  return std::vector<std::string>(loader.warning_begin(), loader.warning_end());
}

TEST(ParseFile, ReadsAWellFormedFileAndKeepsItsNameAsGiven) {
  TempDir dir;
  write_file(dir / "board.xml", "<board version=\"1\">\n  <device/>\n</board>\n");
  // The needless "./" would vanish if the loader normalised the path; the name has to come back
  // exactly as passed.
  const std::string name = dir / "./board.xml";
  BaseXmlLoader loader;
  testing::internal::CaptureStdout();
  std::unique_ptr<tinyxml2::XMLDocument> doc(loader.parse_file(name.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->RootElement()->Name(), "board");
  EXPECT_EQ(doc->RootElement()->FirstChildElement("device")->GetLineNum(), 2);
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_STREQ(loader.get_source_name(), name.c_str());
}

TEST(ParseFile, KeepsItsOwnCopyOfTheName) {
  TempDir dir;
  write_file(dir / "a.xml", "<a/>");
  std::string name = dir / "a.xml";
  const std::string expected = name;
  BaseXmlLoader loader;
  std::unique_ptr<tinyxml2::XMLDocument> doc(loader.parse_file(name.c_str()));
  ASSERT_NE(doc, nullptr);
  // Overwrites the caller's text with the same length, so a loader that had kept just the pointer
  // would now show the x's.
  name.assign(name.size(), 'x');
  EXPECT_EQ(loader.get_source_name(), expected);
}

// Unreadable and malformed files: the error name on standard output, one
// error text with the parser's detail, and no document.
TEST(ParseFile, FailuresReportTheParserErrorOnStdoutAndInTheList) {
  struct Case {
    const char* name;
    // Puts something unreadable or malformed at the path before the parse.
    std::function<void(const std::string& path)> make;  // null: the file does not exist
    std::string stdout_text;
    std::function<std::string(const std::string& path)> error;
  };
  const std::vector<Case> cases = {
      {"missing file", nullptr, "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\n",
       [](const std::string& path) {
         return "XML error: XML_ERROR_FILE_NOT_FOUND, Error=XML_ERROR_FILE_NOT_FOUND ErrorID=3 (0x3) "
                "Line number=0: filename=" + path + "\n";
       }},
      {"unclosed elements", [](const std::string& path) { write_file(path, "<a>\n<b>\n</a>\n"); },
       "ERROR FOUND: XML_ERROR_MISMATCHED_ELEMENT\n",
       [](const std::string&) {
         return std::string("XML error: XML_ERROR_MISMATCHED_ELEMENT, Error=XML_ERROR_MISMATCHED_ELEMENT "
                            "ErrorID=14 (0xe) Line number=2: XMLElement name=b\n");
       }},
      {"empty file", [](const std::string& path) { write_file(path, ""); },
       "ERROR FOUND: XML_ERROR_EMPTY_DOCUMENT\n",
       [](const std::string&) {
         return std::string("XML error: XML_ERROR_EMPTY_DOCUMENT, Error=XML_ERROR_EMPTY_DOCUMENT ErrorID=13 (0xd) "
                            "Line number=0\n");
       }},
      {"repeated attribute", [](const std::string& path) { write_file(path, "<a x=\"1\" x=\"2\"/>"); },
       "ERROR FOUND: XML_ERROR_PARSING_ATTRIBUTE\n",
       [](const std::string&) {
         return std::string("XML error: XML_ERROR_PARSING_ATTRIBUTE, Error=XML_ERROR_PARSING_ATTRIBUTE ErrorID=7 "
                            "(0x7) Line number=1: XMLElement name=a\n");
       }},
      {"a folder", [](const std::string& path) { make_dirs(path); }, "ERROR FOUND: XML_ERROR_FILE_READ_ERROR\n",
       [](const std::string&) {
         return std::string("XML error: XML_ERROR_FILE_READ_ERROR, Error=XML_ERROR_FILE_READ_ERROR ErrorID=5 (0x5) "
                            "Line number=0\n");
       }},
      // Nothing writes to it: read like a folder, without waiting for a writer.
      {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "ERROR FOUND: XML_ERROR_FILE_READ_ERROR\n",
       [](const std::string&) {
         return std::string("XML error: XML_ERROR_FILE_READ_ERROR, Error=XML_ERROR_FILE_READ_ERROR ErrorID=5 (0x5) "
                            "Line number=0\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because the same name is in turn a file, a folder and a pipe.
    TempDir dir;
    const std::string path = dir / "spec.xml";
    if (c.make) c.make(path);
    BaseXmlLoader loader;
    testing::internal::CaptureStdout();
    // Opening a pipe for reading normally blocks until a writer comes. SIGALRM then kills the
    // process after 20 seconds; alarm(0) cancels it once the call has returned.
    alarm(20);  // ends a test that waits all the same
    EXPECT_EQ(loader.parse_file(path.c_str()), nullptr);
    alarm(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdout_text);
    // Compares the whole list, which also proves that a failure is recorded just once.
    EXPECT_EQ(errors_of(loader), std::vector<std::string>{c.error(path)});
    EXPECT_EQ(loader.get_num_warnings(), 0u);
    EXPECT_STREQ(loader.get_source_name(), path.c_str());
  }
}

TEST(ParseXml, FailuresAreRecordedButNothingIsPrinted) {
  struct Case {
    const char* text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "XML error: XML_ERROR_EMPTY_DOCUMENT, Error=XML_ERROR_EMPTY_DOCUMENT ErrorID=13 (0xd) Line number=0\n"},
      {"<a>\n\n<b></a>",
       "XML error: XML_ERROR_MISMATCHED_ELEMENT, Error=XML_ERROR_MISMATCHED_ELEMENT ErrorID=14 (0xe) "
       "Line number=3: XMLElement name=b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BaseXmlLoader loader;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Same failures as with a file, but the caller gets them from the list alone; the source name
    // is a fixed "[mem]".
    EXPECT_EQ(loader.parse_xml(c.text), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errors_of(loader), std::vector<std::string>{c.error});
    EXPECT_STREQ(loader.get_source_name(), "[mem]");
  }
}

TEST(ParseXml, ResolvesEntitiesAndKeepsWhiteSpace) {
  BaseXmlLoader loader;
  std::unique_ptr<tinyxml2::XMLDocument> doc(loader.parse_xml("<a x=\"&lt;1&gt; &amp;  2\">  two  blanks  </a>"));
  ASSERT_NE(doc, nullptr);
  // The two blanks after the ampersand must survive, as must those around and inside the text.
  EXPECT_STREQ(doc->RootElement()->Attribute("x"), "<1> &  2");
  EXPECT_STREQ(doc->RootElement()->GetText(), "  two  blanks  ");
}

TEST(Loader, EachParseStartsWithEmptyLists) {
  TempDir dir;
  write_file(dir / "good.xml", "<a/>");
  BaseXmlLoader loader;
  // Before the first parse the name is an empty string, not null.
  EXPECT_STREQ(loader.get_source_name(), "");
  EXPECT_EQ(loader.parse_xml("<a>"), nullptr);
  // Adds a warning to the parse error, so that the next parse has both lists to clear.
  loader.report_warning("w\n");
  ASSERT_EQ(loader.get_num_errors(), 1u);
  ASSERT_EQ(loader.get_num_warnings(), 1u);

  std::unique_ptr<tinyxml2::XMLDocument> doc(loader.parse_file((dir / "good.xml").c_str()));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_EQ(loader.get_num_warnings(), 0u);
  EXPECT_EQ(loader.get_source_name(), dir / "good.xml");

  // The same check for parse_xml, since the part above went through parse_file.
  loader.report_error("e\n");
  doc.reset(loader.parse_xml("<b/>"));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_STREQ(loader.get_source_name(), "[mem]");
}

TEST(Loader, CollectsMessagesUnchangedInOrderUntilReset) {
  BaseXmlLoader loader;
  // Reports through the interface that visitors see, which shows that the calls reach the loader's
  // own lists. The empty message below counts like any other.
  VisitorCallbacks& sink = loader;
  sink.report_error("first\n");
  sink.report_warning("careful");
  sink.report_error("");
  sink.report_error("third\n");
  EXPECT_EQ(errors_of(loader), (std::vector<std::string>{"first\n", "", "third\n"}));
  EXPECT_EQ(warnings_of(loader), std::vector<std::string>{"careful"});
  EXPECT_EQ(loader.get_error(2), "third\n");
  EXPECT_EQ(loader.get_warning(0), "careful");
  // Reading does not consume.
  EXPECT_EQ(loader.get_num_errors(), 3u);

  loader.reset_errors();
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_EQ(loader.get_num_warnings(), 0u);
  EXPECT_EQ(loader.error_begin(), loader.error_end());
  EXPECT_EQ(loader.warning_begin(), loader.warning_end());
}

TEST(Loader, DebugTextGoesToStandardErrorUnchanged) {
  BaseXmlLoader loader;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  loader.debug("[xml] one");
  // The length keeps the zero byte in the string: 3 + 1 + 5 + 1 = 10. With the 9 bytes of "[xml]
  // one" the output is 19 bytes, with no line break added between the two calls.
  loader.debug(std::string("two\0three\n", 10));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[xml] onetwo\0three\n", 19));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Given sinks of its own, the loader writes its parse line and its debug text
// there and nothing on descriptors 1 and 2.
TEST(Loader, WritesToTheSinksItIsGiven) {
  qel::test::StringSinks sinks;
  BaseXmlLoader loader(sinks.sinks());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(loader.parse_file("/nonexistent/board_spec.xml"), nullptr);
  EXPECT_EQ(loader.parse_xml("<a"), nullptr);
  loader.debug("[xml] one\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sinks.out_text.str(), "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\n");
  EXPECT_EQ(sinks.err_text.str(), "[xml] one\n");
  EXPECT_EQ(loader.get_num_errors(), 1u);
}

// A loader that sends its errors elsewhere sees the parse error too.
class ForwardingLoader : public BaseXmlLoader {
 public:
  void report_error(const std::string& msg) override { forwarded.push_back(msg); }
  std::vector<std::string> forwarded;
};

TEST(Loader, ParseErrorGoesThroughTheOverridableReport) {
  ForwardingLoader loader;
  EXPECT_EQ(loader.parse_xml("<a"), nullptr);
  ASSERT_EQ(loader.forwarded.size(), 1u);
  EXPECT_THAT(loader.forwarded[0], testing::StartsWith("XML error: XML_ERROR_PARSING_ELEMENT, "));
  EXPECT_THAT(loader.forwarded[0], testing::EndsWith("\n"));
  EXPECT_EQ(loader.get_num_errors(), 0u);
}

TEST(DocToString, IndentsEachLevelByTwoBlanks) {
  auto doc = test::parse("<a><b><c/></b></a>");
  EXPECT_EQ(BaseXmlLoader::doc_to_string(doc.get()), "<a>\n  <b>\n    <c/>\n  </b>\n</a>\n");
}

TEST(DocToString, PrintsDeclarationCommentsAttributesAndText) {
  // The line breaks between elements in the input are not kept as text: the output is indented
  // afresh. An element that holds text stays on one line, and entities are escaped again.
  auto doc = test::parse(
      "<?xml version=\"1.0\"?>\n<!-- top -->\n<a x=\"1 &amp; 2\">\n<b>t &lt; u</b>\n<c><d k=\"v\"/></c></a>");
  EXPECT_EQ(BaseXmlLoader::doc_to_string(doc.get()),
            "<?xml version=\"1.0\"?>\n"
            "<!-- top -->\n"
            "<a x=\"1 &amp; 2\">\n"
            "  <b>t &lt; u</b>\n"
            "  <c>\n"
            "    <d k=\"v\"/>\n"
            "  </c>\n"
            "</a>\n");
}

TEST(PrettyPrinter, StartsAtTheGivenDepth) {
  auto doc = test::parse("<a><b/></a>");
  // Without a file the printer collects its text in memory. Depth 1 shifts every line by two
  // blanks; unlike doc_to_string, the result has no final line break.
  PrettyPrinter printer(nullptr, false, 1);
  doc->Accept(&printer);
  EXPECT_STREQ(printer.CStr(), "  <a>\n    <b/>\n  </a>");
}

// Each action runs in a child process that must die with the condition in its output. The text has
// "__null" because that is what NULL expands to in GCC and Clang.
TEST(LoaderDeathTest, PreconditionsAreAssertions) {
  struct Case {
    const char* condition;
    std::function<void()> action;
  };
  const std::vector<Case> cases = {
      {"filename != __null", [] { BaseXmlLoader().parse_file(nullptr); }},
      {"xml != __null", [] { BaseXmlLoader().parse_xml(nullptr); }},
      {"doc != __null", [] { BaseXmlLoader::doc_to_string(nullptr); }},
      {"index < m_errors.size()",
       [] {
         BaseXmlLoader loader;
         loader.report_error("only\n");
         // With one error stored this asks for index 1, the first one out of range.
         loader.get_error(loader.get_num_errors());
       }},
      {"index < m_warnings.size()", [] { BaseXmlLoader().get_warning(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // Some conditions contain parentheses, which a regular expression would take as a group, hence
    // the literal pattern.
    EXPECT_DEATH(c.action(), literal_pattern(c.condition));
  }
}

}  // namespace
}  // namespace qel::xml
