#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "xml/BaseXmlLoader.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

using qel::test::TempDir;
using qel::test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> errors_of(const BaseXmlLoader& loader) {
  return std::vector<std::string>(loader.error_begin(), loader.error_end());
}

TEST(ParseFile, ReadsAWellFormedFileAndKeepsItsNameAsGiven) {
  TempDir dir;
  write_file(dir / "board.xml", "<board version=\"1\"><device/></board>\n");
  const std::string name = dir / "./board.xml";
  BaseXmlLoader loader;
  testing::internal::CaptureStdout();
  tinyxml2::XMLDocument* doc = loader.parse_file(name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->RootElement()->Name(), "board");
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_EQ(std::string(loader.get_source_name()), name);
  delete doc;
}

TEST(ParseFile, MissingFileIsReportedOnStdoutAndAsOneError) {
  TempDir dir;
  const std::string name = dir / "absent.xml";
  BaseXmlLoader loader;
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.parse_file(name.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\n");
  EXPECT_EQ(errors_of(loader),
            std::vector<std::string>{"XML error: XML_ERROR_FILE_NOT_FOUND, Error=XML_ERROR_FILE_NOT_FOUND "
                                     "ErrorID=3 (0x3) Line number=0: filename=" + name + "\n"});
}

TEST(ParseXml, EmptyTextIsAnEmptyDocumentAndPrintsNothing) {
  BaseXmlLoader loader;
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.parse_xml(""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(loader.get_num_errors(), 1u);
  EXPECT_THAT(loader.get_error(0), StartsWith("XML error: XML_ERROR_EMPTY_DOCUMENT"));
  EXPECT_STREQ(loader.get_source_name(), "[mem]");
}

TEST(DocToString, IndentsEachLevelByTwoBlanks) {
  auto doc = test::parse("<a><b><c/></b></a>");
  EXPECT_EQ(BaseXmlLoader::doc_to_string(doc.get()), "<a>\n  <b>\n    <c/>\n  </b>\n</a>\n");
}

}  // namespace
}  // namespace qel::xml
