// The XML schemas of the two formats against their readers: every file a
// reader accepts validates, and every file it refuses for an unknown or
// misplaced element, a repeated one or an unknown attribute does not. The
// files: the examples, the fuzz corpora, the component specifications of the
// reader's tests and, for both formats, a complete file with one fault put
// in at a time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/BoardSpec.h"
#include "board/BoardSpecXml.h"
#include "board_xml.h"
#include "efi/EFISpec.h"
#include "efi/EFISpecXmlLoader.h"
#include "spec_cases.h"
#include "test_support.h"

namespace {

using qel::test::BoardXml;
using qel::test::RunResult;

enum class Verdict { VALID, INVALID, NOT_XML };

struct ReaderVerdict {
  bool accepted;
  std::string first_error;
};

const std::string BOARD_SCHEMA = qel::test::source_path("share/schema/xml/board_spec.xsd");
const std::string COMPONENT_SCHEMA = qel::test::source_path("share/schema/xml/hdl_component.xsd");

// xmllint's status: 1 when the file is no well-formed XML, 3 when it is not
// valid; anything else (a schema that does not compile) fails the test.
Verdict schema_verdict(const std::string& schema, const std::string& path) {
  const RunResult result = qel::test::run({QEL_XMLLINT, "--noout", "--schema", schema, path});
  EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 3) << path << ": " << result.err;
  if (result.status == 1) return Verdict::NOT_XML;
  return result.status == 0 ? Verdict::VALID : Verdict::INVALID;
}

template <typename Loader>
ReaderVerdict first_error_of(Loader& loader, bool accepted) {
  return {accepted, loader.get_num_errors() > 0 ? loader.get_error(0) : std::string()};
}

ReaderVerdict board_reader_verdict(const std::string& path) {
  qel::board::BoardSpecXmlLoader loader(false, false);
  const std::unique_ptr<qel::board::BoardSpec> spec(loader.load_file(path.c_str()));
  return first_error_of(loader, spec != nullptr);
}

ReaderVerdict component_reader_verdict(const std::string& path) {
  qel::efi::EFISpecXmlLoader loader(false, true);
  const std::unique_ptr<qel::efi::EFISpec> spec(loader.load_file(path.c_str()));
  return first_error_of(loader, spec != nullptr);
}

// The refusals the schemas must share: an element that is not known where
// it stands, one too many (or, for one of a set, too few), an attribute that
// is not known.
bool refused_for_structure(const ReaderVerdict& reader) {
  for (const char* marker : {"\nUnexpected element '", "\nUnexpected attribute '", "\nExpected element <"})
    if (reader.first_error.find(marker) != std::string::npos) return true;
  return false;
}

void expect_schema_agrees(const ReaderVerdict& reader, Verdict schema, const std::string& what) {
  if (reader.accepted) {
    EXPECT_EQ(schema, Verdict::VALID) << what << ": the reader accepts it";
  } else if (refused_for_structure(reader)) {
    EXPECT_NE(schema, Verdict::VALID) << what << ": the reader refuses it with\n" << reader.first_error;
  }
}

// The part of a fuzz input that the reader reads: the text before the first
// zero byte.
std::string reader_text(const std::string& input) { return input.substr(0, input.find('\0')); }

struct Format {
  const std::string& schema;
  ReaderVerdict (*reader)(const std::string&);
};
const Format BOARD = {BOARD_SCHEMA, board_reader_verdict};
const Format COMPONENT = {COMPONENT_SCHEMA, component_reader_verdict};

void expect_agreement_over(const Format& format, const std::vector<std::string>& files) {
  const qel::test::TempDir dir;
  for (const std::string& file : files) {
    const std::string path = dir / "spec.xml";
    qel::test::write_file(path, reader_text(qel::test::read_file(file)));
    expect_schema_agrees(format.reader(path), schema_verdict(format.schema, path), file);
  }
}

std::vector<std::string> files_in(const std::string& relative) {
  std::vector<std::string> files;
  for (const std::string& name : qel::test::list_dir(qel::test::source_path(relative)))
    files.push_back(qel::test::source_path(relative + "/" + name));
  return files;
}

TEST(SchemaAgreesWithReader, OverTheExamplesAndTheFuzzCorpora) {
  std::vector<std::string> boards = files_in("tests/fuzz/corpus/board_spec");
  for (const char* example : {"qel_dualmem", "qel_legacy"})
    boards.push_back(qel::test::source_path(std::string("examples/boards/") + example + "/board_spec.xml"));
  expect_agreement_over(BOARD, boards);
  // The components' files are beside the example, not beside a copy of it.
  const std::string example = qel::test::source_path("examples/hdl_component/hdl_lib.xml");
  ASSERT_TRUE(component_reader_verdict(example).accepted);
  EXPECT_EQ(schema_verdict(COMPONENT_SCHEMA, example), Verdict::VALID);
  expect_agreement_over(COMPONENT, files_in("tests/fuzz/corpus/hdl_spec"));
}

TEST(SchemaAgreesWithReader, OverTheComponentReadersCases) {
  const qel::test::TempDir dir;
  for (const auto& c : qel::test::efi_cases::all_cases()) {
    const std::string folder = dir / c.name;
    qel::test::make_dirs(folder);
    qel::test::efi_cases::write_case(folder, c);
    const std::string path = folder + "/spec.xml";
    expect_schema_agrees(component_reader_verdict(path), schema_verdict(COMPONENT_SCHEMA, path), c.name);
  }
}

// A file with one change, what the reader must make of it (accept, or the
// start of its first message), and whether that is a refusal the schema
// leaves to the reader.
struct Variant {
  const char* name;
  std::string text;
  const char* reader;  // nullptr: accepted
  bool left_to_reader = false;
};

// Each variant is written as spec.xml in `folder`.
void expect_agreement_on(const Format& format, const std::vector<Variant>& variants, const std::string& folder) {
  const std::string path = folder + "/spec.xml";
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    qel::test::write_file(path, v.text);
    const ReaderVerdict reader = format.reader(path);
    if (v.reader == nullptr) {
      ASSERT_TRUE(reader.accepted) << reader.first_error;
    } else {
      ASSERT_FALSE(reader.accepted);
      ASSERT_NE(reader.first_error.find(std::string("\n") + v.reader), std::string::npos) << reader.first_error;
    }
    const Verdict schema = schema_verdict(format.schema, path);
    if (v.left_to_reader)
      EXPECT_EQ(schema, Verdict::VALID);
    else
      expect_schema_agrees(reader, schema, v.name);
  }
}

// The text with `from` (which it must hold) replaced by `to`, once.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The text with an attribute bogus="1" given to the element whose start tag
// is the first to begin with `start`.
Variant with_unknown_attribute(const std::string& text, const char* start) {
  const std::size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  const std::size_t name_end = text.find_first_of(" />", at + 1);
  return {start, std::string(text).insert(name_end, " bogus=\"1\""), "Unexpected attribute 'bogus'."};
}

// A board with every element and every attribute the reader knows, its
// children in an order of their own, with text and a comment among them.
const std::string FULL_BOARD =
    "<?xml version=\"1.0\"?>\n"
    "<?xml-model href=\"board_spec.xsd\" type=\"application/xml\" schematypens=\"http://www.w3.org/2001/XMLSchema\"?>\n"
    "<board version=\"17.1\" name=\"full\">\n"
    "<interfaces><interface name=\"k\" port=\"cra\" type=\"slave\" width=\"64\" maxburst=\"1\" address=\"0\" "
    "size=\"0x100\" chan_id=\"\" enable=\"e\" clock=\"c\" misc=\"0\" latency=\"1\" latency_type=\"fixed\" "
    "waitrequest=\"0\" addpipe=\"0\" sampling_rate=\"1.5\"/>"
    "<kernel_clk_reset clk=\"c\" clk2x=\"c2\" reset=\"r\"/><interface name=\"irq\" port=\"i\" type=\"irq\"/></interfaces>\n"
    "<global_mem name=\"ddr\" max_bandwidth=\"inf\" type=\"shared virtual\" interleaved_bytes=\"0x400\" "
    "config_addr=\" 0x10\" default=\"+1\">text<!-- a comment -->"
    "<interface name=\"m\" type=\"slave\" width=\"512\" maxburst=\"4\" address=\"0x0\" size=\"0x100000010\">"
    "<port name=\"r0\" direction=\"r\"/>"
    "<port name=\"w0\" direction=\"w\" hazard_free_attributes=\"false\" attribute_width=\"4\">"
    "<attribute name=\"qos\" encoding=\"9\"/></port></interface>"
    "<interface name=\"m\" port=\"b1\" type=\"slave\" width=\"512\" maxburst=\"4\" address=\"010\" size=\"8\"/>"
    "</global_mem>\n"
    "<compile name=\"top\" project=\"p\" revision=\"r\" wirx_file=\"w.wirx\" generic_kernel=\"true\">"
    "<synthesize cmd=\"s\" additional_args=\"\"/><auto_migrate platform_type=\"r12soc\">"
    "<include fixes=\"a\"/><exclude fixes=\"b\"/><include fixes=\"c\"/></auto_migrate>"
    "<generate cmd=\"g\" additional_args=\"1\"/></compile>\n"
    "<device device_model=\"dm.xml\"><used_resources><rams num=\"4\"/><les num=\"1\"/><ffs num=\"2\"/>"
    "<dsps num=\"3\"/></used_resources></device>\n"
    "<channels><interface name=\"ch\" port=\"s\" type=\"streamsource\" width=\"8\" chan_id=\"x\"/>"
    "<interface name=\"ch\" port=\"t\" type=\"streamsink\" width=\"8\" chan_id=\"y\"/></channels>\n"
    "<global_mem name=\"qdr\" max_bandwidth=\"0x1p4\"><interface name=\"q\" port=\"q0\" type=\"slave\" "
    "width=\"512\" maxburst=\"4\" address=\"0x200001000\" size=\"0x1000\"/></global_mem>\n"
    "<host><kernel_config start=\"0\" size=\"0x1000\"/></host>\n"
    "<compile name=\"flat\" project=\"p\" revision=\"r\" wirx_file=\"w.wirx\" generic_kernel=\"0\">"
    "<generate cmd=\"g\"/><synthesize cmd=\"s\"/><auto_migrate platform_type=\"none\"/></compile>\n"
    "</board>\n";

// Each element of the full board, by the text its first start tag begins
// with, given an attribute it does not know.
std::vector<Variant> unknown_attribute_variants() {
  std::vector<Variant> variants;
  for (const char* start : {"<board ", "<interfaces>", "<interface name=\"k\"", "<kernel_clk_reset ",
                            "<interface name=\"irq\"", "<global_mem ", "<interface name=\"m\"", "<port ",
                            "<attribute ", "<compile ", "<synthesize ", "<auto_migrate ", "<include ",
                            "<exclude ", "<generate ", "<device ", "<used_resources>", "<rams ", "<les ",
                            "<channels>", "<interface name=\"ch\"", "<host>", "<kernel_config "})
    variants.push_back(with_unknown_attribute(FULL_BOARD, start));
  return variants;
}

TEST(SchemaAgreesWithReader, OnABoardWithEveryElementAndOneFaultAtATime) {
  const BoardXml plain;
  std::vector<Variant> variants = {
      {"every element and attribute", FULL_BOARD, nullptr},
      {"the plainest board", plain.text(), nullptr},
      {"version 15: repeated commands, no auto_migrate, no name",
       qel::test::board_of_version("15.0", "<compile project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\">"
                                           "<generate cmd=\"a\"/><generate cmd=\"b\"/><synthesize cmd=\"s\"/></compile>")
           .text(),
       nullptr},
      {"version 0.9 without compile", qel::test::board_of_version("0.9", "").text(), nullptr},
      // A validator takes namespace declarations and the xsi attributes
      // for granted; the reader refuses them as it refuses every attribute
      // of the root but version and name.
      {"a schema named by an attribute of the root",
       with(FULL_BOARD, "<board ", "<board xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"board_spec.xsd\" "),
       "Unexpected attribute 'xmlns:xsi'.", true},
      {"an unknown element in the board", with(FULL_BOARD, "<host>", "<hosts/><host>"), "Unexpected element 'hosts'."},
      {"an unknown element in used_resources", with(FULL_BOARD, "<rams ", "<mlabs num=\"1\"/><rams "),
       "Unexpected element 'mlabs'."},
      {"an unknown element in compile", with(FULL_BOARD, "<synthesize ", "<place/><synthesize "),
       "Unexpected element 'place'."},
      {"an unknown element in auto_migrate", with(FULL_BOARD, "<include ", "<keep fixes=\"f\"/><include "),
       "Unexpected element 'keep'."},
      {"an unknown element in global_mem", with(FULL_BOARD, "text<!--", "<bank/>text<!--"), "Unexpected element 'bank'."},
      {"an unknown element in an interface", with(FULL_BOARD, "<port name=\"r0\"", "<pin/><port name=\"r0\""),
       "Unexpected element 'pin'."},
      {"an unknown element in a port", with(FULL_BOARD, "<attribute ", "<field/><attribute "),
       "Unexpected element 'field'."},
      {"a port in a channel interface",
       with(FULL_BOARD, "chan_id=\"x\"/>", "chan_id=\"x\"><port name=\"p\" direction=\"r\"/></interface>"),
       "Unexpected element 'port'."},
      {"a port in a kernel interface",
       with(FULL_BOARD, "type=\"irq\"/>", "type=\"irq\"><port name=\"p\" direction=\"r\"/></interface>"),
       "Unexpected element 'port'."},
      {"kernel_config in the board", with(FULL_BOARD, "<host>", "<kernel_config start=\"0\" size=\"1\"/><host>"),
       "Unexpected element 'kernel_config'."},
      {"used_resources in the board", with(FULL_BOARD, "<host>", "<used_resources/><host>"),
       "Unexpected element 'used_resources'."},
      {"generate in auto_migrate", with(FULL_BOARD, "<include ", "<generate cmd=\"g\"/><include "),
       "Unexpected element 'generate'."},
      {"a global_mem in a global_mem",
       with(FULL_BOARD, "text<!--", "<global_mem max_bandwidth=\"1\"/>text<!--"), "Unexpected element 'global_mem'."},
      {"an interface in the host", with(FULL_BOARD, "<kernel_config ", "<interface name=\"h\" type=\"slave\"/><kernel_config "),
       "Unexpected element 'interface'."},
      {"a second device", with(FULL_BOARD, "</device>", "</device><device device_model=\"d\"/>"),
       "Expected element <device> to appear exactly once."},
      {"a second host", with(FULL_BOARD, "</host>", "</host><host/>"), "Expected element <host> to appear exactly once."},
      {"a second interfaces", with(FULL_BOARD, "</interfaces>", "</interfaces><interfaces/>"),
       "Expected element <interfaces> to appear exactly once."},
      {"a second channels", with(FULL_BOARD, "</channels>", "</channels><channels/>"),
       "Expected element <channels> to appear exactly once."},
      {"a second used_resources", with(FULL_BOARD, "</used_resources>", "</used_resources><used_resources/>"),
       "Expected element <used_resources> to appear exactly once."},
      {"a second ffs", with(FULL_BOARD, "<dsps ", "<ffs num=\"1\"/><dsps "), "Expected element <ffs> to appear exactly once."},
      {"alms beside les", with(FULL_BOARD, "<dsps ", "<alms num=\"1\"/><dsps "),
       "Expected element <used_resources> to appear exactly once."},
      {"a second kernel_config", with(FULL_BOARD, "</host>", "<kernel_config start=\"0\" size=\"1\"/></host>"),
       "Expected element <kernel_config> to appear exactly once."},
      {"a second kernel_clk_reset", with(FULL_BOARD, "</interfaces>", "<kernel_clk_reset clk=\"c\" reset=\"r\"/></interfaces>"),
       "Expected element <kernel_clk_reset> to appear exactly once."},
      // Whether a compile element may repeat its commands depends on the
      // board's version, which XSD 1.0 cannot look at.
      {"version 17: a second generate", with(FULL_BOARD, "<synthesize ", "<generate cmd=\"x\"/><synthesize "),
       "Expected element <generate> to appear exactly once.", true},
  };
  for (Variant& v : unknown_attribute_variants()) variants.push_back(std::move(v));
  const qel::test::TempDir dir;
  expect_agreement_on(BOARD, variants, dir.path());
}

namespace cases = qel::test::efi_cases;

TEST(SchemaAgreesWithReader, OnAComponentWithOneFaultAtATime) {
  const qel::test::TempDir dir;
  for (const auto& [name, contents] : cases::standard_files()) qel::test::write_file(dir / name, contents);
  // The names that the full component adds, for the search of its source.
  qel::test::write_file(dir / "top.v", qel::test::read_file(dir / "top.v") + "// src avm N\n");
  const std::string full = cases::spec(
      cases::attrs_without({}, "  <CAPACITY value=\"1\"/>\n  <PARAMETER name=\"N\" value=\"4\"/>\n") +
      cases::FILES +
      cases::interface(cases::SIGNALS + "  <MEM_INPUT port=\"src\" access=\"readonly\"/>\n" + cases::PORTS +
                       "  <ONDREL_MEM port=\"avm\" width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n"));
  const std::string pi = "<?xml-model href=\"hdl_component.xsd\" type=\"application/xml\" "
                         "schematypens=\"http://www.w3.org/2001/XMLSchema\"?>\n";
  std::vector<Variant> variants = {
      {"every element and attribute, with an xml-model instruction", pi + full, nullptr},
      {"any attribute on the root", with(full, "<EFI_SPEC>", "<EFI_SPEC anything=\"at all\">"), nullptr},
      {"the other root name", with(with(full, "<EFI_SPEC>", "<RTL_SPEC>"), "</EFI_SPEC>", "</RTL_SPEC>"), nullptr},
      {"an unknown root", with(with(full, "<EFI_SPEC>", "<SPEC>"), "</EFI_SPEC>", "</SPEC>"),
       "Unexpected element 'SPEC'."},
      {"an unknown element in a component", with(full, "<INTERFACE>", "<TIMING/><INTERFACE>"),
       "Unexpected element 'TIMING'."},
      {"an unknown element in ATTRIBUTES", with(full, "<CAPACITY ", "<DEPTH value=\"1\"/><CAPACITY "),
       "Unexpected element 'DEPTH'."},
      {"an unknown element in INTERFACE", with(full, "<MEM_INPUT ", "<BUS/><MEM_INPUT "), "Unexpected element 'BUS'."},
      {"FILE directly in a component", with(full, "<INTERFACE>", "<FILE name=\"x\"/><INTERFACE>"),
       "Unexpected element 'FILE'."},
      {"INPUT in ATTRIBUTES", with(full, "<CAPACITY ", "<INPUT port=\"b\" width=\"8\"/><CAPACITY "),
       "Unexpected element 'INPUT'."},
      {"a component in a component", with(full, "<INTERFACE>", "<FUNCTION name=\"g\" module=\"n\"/><INTERFACE>"),
       "Unexpected element 'FUNCTION'."},
      {"a second OUTPUT", with(full, "<MEM_INPUT ", "<OUTPUT port=\"o2\" width=\"8\"/><MEM_INPUT "),
       "Expected element <OUTPUT> to appear exactly once."},
      {"a second INTERFACE", with(full, "</FUNCTION>", "<INTERFACE/></FUNCTION>"),
       "Expected element <INTERFACE> to appear exactly once."},
      {"a second C_MODEL", with(full, "</FUNCTION>", "<C_MODEL/></FUNCTION>"),
       "Expected element <C_MODEL> to appear exactly once."},
  };
  for (const char* start : {"<FUNCTION ", "<ATTRIBUTES>", "<IS_STALL_FREE ", "<CAPACITY ", "<PARAMETER ",
                            "<INTERFACE>", "<ONDREL ", "<MEM_INPUT ", "<INPUT ", "<OUTPUT ", "<ONDREL_MEM ",
                            "<REQUIREMENTS>", "<C_MODEL>", "<FILE "})
    variants.push_back(with_unknown_attribute(full, start));
  // The files the component names are beside the specification.
  expect_agreement_on(COMPONENT, variants, dir.path());
}

}  // namespace
