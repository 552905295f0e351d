// The specification reader and its end checks: every message in its order
// and position (the shared case table), and what a successful load stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "efi/EFISpecXmlLoader.h"
#include "in_process.h"
#include "spec_cases.h"
#include "test_support.h"

using namespace qel::efi;
using namespace qel::test::efi_cases;
using qel::test::TempDir;

namespace {

// Copies the loader's messages into a vector, so one comparison covers their number, order and
// text, and a mismatch prints both lists.
std::vector<std::string> listed(qel::xml::BaseXmlLoader::message_iterator begin,
                                qel::xml::BaseXmlLoader::message_iterator end) {
  return std::vector<std::string>(begin, end);
}

// Runs each shared case in a fresh folder with the file checks on (second constructor argument),
// so the files a case names must really exist there.
TEST(EFIReader, CaseTable) {
  for (const SpecCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_case(dir.path(), c);
    // The loader repeats this path in its messages and the expected texts are built from the same
    // string, so the two agree letter for letter.
    const std::string source = dir / "spec.xml";
    EFISpecXmlLoader loader(false, true);
    std::unique_ptr<EFISpec> spec(loader.load_file(source.c_str()));
    std::vector<std::string> errors, warnings;
    // The "$DIR/" mark is replaced after the heading has been put in front; the warnings in the
    // table name no files and go without this step.
    for (const Msg& m : c.errors) errors.push_back(with_dir(error_text(source, m), dir.path()));
    for (const std::string& w : c.warnings) warnings.push_back(warning_text(source, w));
    EXPECT_EQ(listed(loader.error_begin(), loader.error_end()), errors);
    EXPECT_EQ(listed(loader.warning_begin(), loader.warning_end()), warnings);
    // A null result must go together with errors: a case that has only warnings still has to
    // deliver a specification.
    EXPECT_EQ(spec != nullptr, c.errors.empty());
  }
}

// Takes ownership of what load_xml returns. The loader stays with the caller, who reads its
// messages after the load.
std::unique_ptr<EFISpec> load_text(const std::string& xml, EFISpecXmlLoader& loader) {
  return std::unique_ptr<EFISpec>(loader.load_xml(xml.c_str()));
}

// The file checks are off because none of the HDL and C model files named here exist; only the
// stored values matter.
TEST(EFIReader, StoresEverythingItReads) {
  // The values are picked for their edge cases: yes and no in mixed case, a latency given twice, a
  // blank and signs before numbers (accepted for latency and capacity but refused for port
  // widths), and two parameters of one name.
  const std::string xml =
      "<EFI_SPEC>\n"
      "<FUNCTION name=\"vadd\" module=\"vadd_rtl\">\n"
      "<ATTRIBUTES>\n"
      "  <IS_STALL_FREE value=\"Yes\"/>\n"
      "  <IS_FIXED_LATENCY value=\"yes\"/>\n"
      "  <EXPECTED_LATENCY value=\" -2\"/>\n"
      "  <EXPECTED_LATENCY value=\"7\"/>\n"
      "  <CAPACITY value=\"+3\"/>\n"
      "  <HAS_SIDE_EFFECTS value=\"NO\"/>\n"
      "  <ALLOW_MERGING value=\"no\"/>\n"
      "  <PARAMETER name=\"W\" value=\"8\"/>\n"
      "  <PARAMETER name=\"W\" value=\"16\"/>\n"
      "</ATTRIBUTES>\n"
      "<INTERFACE>\n" +
      SIGNALS +
      "  <MEM_INPUT port=\"src\" access=\"readonly\"/>\n"
      "  <INPUT port=\"n\" width=\"0\"/>\n"
      "  <MEM_INPUT port=\"dst\" access=\"readwrite\"/>\n"
      "  <OUTPUT port=\"sum\" width=\"64\"/>\n"
      "  <ONDREL_MEM port=\"avm_a\" width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n"
      "  <ONDREL_MEM port=\"avm_b\" width=\"256\" burstwidth=\"4\" optype=\"write\" buffer_location=\"ddr\"/>\n"
      "</INTERFACE>\n"
      "<REQUIREMENTS><FILE name=\"../rtl/vadd.v\"/><FILE name=\"./util.v\"/></REQUIREMENTS>\n"
      "<C_MODEL><FILE name=\"c model/vadd.cl\"/></C_MODEL>\n"
      "</FUNCTION>\n"
      "</EFI_SPEC>\n";
  EFISpecXmlLoader loader(false, false);
  auto spec = load_text(xml, loader);
  ASSERT_NE(spec, nullptr) << loader.get_error(0);
  ASSERT_EQ(spec->get_num_efi_elems(), 1);
  const EFIElem& e = *spec->get_efi_elem(0);
  EXPECT_EQ(e.get_function_name(), "vadd");
  EXPECT_EQ(e.get_module_name(), "vadd_rtl");
  // The second EXPECTED_LATENCY replaces the -2 of the first. The negative value raises no error,
  // since the range is tested at the end on the value that is left.
  EXPECT_EQ(e.get_latency(), 7);
  EXPECT_EQ(e.get_capacity(), 3);
  EXPECT_TRUE(e.is_stall_free());
  EXPECT_TRUE(e.is_fixed_latency());
  // Whether the flag was given is tested apart from its value, because an explicit "no" must
  // differ from a missing element.
  EXPECT_TRUE(e.has_side_effects().is_set());
  EXPECT_FALSE(e.has_side_effects());
  EXPECT_FALSE(e.allow_merging());
  // Parameters of equal name are both kept; the second W does not replace the first.
  ASSERT_EQ(e.get_num_parameters(), 2u);
  EXPECT_EQ(e.get_parameter_name(1), "W");
  EXPECT_EQ(e.get_odm_signal_name(ODM_OREADY), "oready");
  ASSERT_EQ(e.get_num_inputs(), 3u);
  EXPECT_EQ(e.get_input_name(0), "src");
  // MEM_INPUT carries no width attribute, yet a pointer input reads back as 64 bits wide.
  EXPECT_EQ(e.get_input_width(0), 64u);
  EXPECT_EQ(e.get_input_access_type(0), READONLY);
  EXPECT_EQ(e.get_input_name(1), "n");
  // A width of 0 passes the rule that widths are multiples of 8.
  EXPECT_EQ(e.get_input_width(1), 0u);
  EXPECT_EQ(e.get_input_access_type(1), SCALAR);
  // Index 2 is "dst": INPUT and MEM_INPUT share one list in document order, with the scalar "n"
  // between the two pointers.
  EXPECT_EQ(e.get_input_width(2), 64u);
  EXPECT_EQ(e.get_input_access_type(2), READWRITE);
  EXPECT_EQ(e.get_output_name(), "sum");
  EXPECT_EQ(e.get_output_width(), 64u);
  ASSERT_EQ(e.get_num_odm_mems(), 2u);
  EXPECT_EQ(e.get_odm_mem_port(1), "avm_b");
  EXPECT_EQ(e.get_odm_mem_width(1), 256u);
  EXPECT_EQ(e.get_odm_mem_burst_width(1), 4u);
  EXPECT_EQ(e.get_odm_mem_optype(1), "write");
  // An empty buffer_location is a valid value and is stored as it is; only a missing attribute is
  // an error.
  EXPECT_EQ(e.get_odm_mem_buffer_location(0), "");
  EXPECT_EQ(e.get_odm_mem_buffer_location(1), "ddr");
  ASSERT_EQ(e.get_num_requirements(), 2u);
  // File names come back exactly as written, with "../" and "./" left in place.
  EXPECT_EQ(e.get_requirement(0), "../rtl/vadd.v");
  EXPECT_EQ(e.get_requirement(1), "./util.v");
  ASSERT_EQ(e.get_num_c_model_files(), 1u);
  EXPECT_EQ(e.get_c_model_file(0), "c model/vadd.cl");
}

// Without CAPACITY, latency 0 gives capacity 0 and latencies 1 and 5 give 1; an explicit 9 wins
// even at latency 0. IS_FIXED_LATENCY stays "yes" here, so leaving CAPACITY out is no error.
TEST(EFIReader, DefaultCapacityFollowsLatency) {
  struct {
    const char* latency;
    const char* capacity;  // null: no CAPACITY element
    int expected;
  } cases[] = {{"0", nullptr, 0}, {"5", nullptr, 1}, {"1", nullptr, 1}, {"0", "9", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("latency ") + c.latency);
    std::string extra = std::string("  <EXPECTED_LATENCY value=\"") + c.latency + "\"/>\n";
    if (c.capacity) extra += std::string("  <CAPACITY value=\"") + c.capacity + "\"/>\n";
    EFISpecXmlLoader loader(false, false);
    auto spec = load_text(component(attrs_without({"EXPECTED_LATENCY"}, extra)), loader);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->get_efi_elem(0)->get_capacity(), c.expected);
  }
}

// A component without ATTRIBUTES skips the checks for missing attributes and loads, with INT_MAX
// marking latency and capacity as not set.
TEST(EFIReader, WithoutAttributesNothingIsSet) {
  EFISpecXmlLoader loader(false, false);
  // The result is not called spec, because that name would hide the helper spec() within its own
  // initializer.
  auto loaded = load_text(spec(interface(SIGNALS + PORTS) + FILES), loader);
  ASSERT_NE(loaded, nullptr);
  const EFIElem& e = *loaded->get_efi_elem(0);
  EXPECT_EQ(e.get_latency(), INT_MAX);
  EXPECT_EQ(e.get_capacity(), INT_MAX);
  EXPECT_FALSE(e.is_stall_free().is_set());
  EXPECT_FALSE(e.is_fixed_latency().is_set());
  EXPECT_FALSE(e.allow_merging().is_set());
  EXPECT_FALSE(e.has_side_effects().is_set());
}

// The names g, f, h are not in alphabetical order, so sorting them would show, and the shared
// module name proves that only function names must differ.
TEST(EFIReader, ComponentsInDocumentOrderEachCountedApart) {
  // Each component may have its own INTERFACE, OUTPUT and so on.
  const std::string body = ATTRS + interface(SIGNALS + PORTS) + FILES;
  const std::string xml = "<EFI_SPEC>\n<FUNCTION name=\"g\" module=\"m\">\n" + body +
                          "</FUNCTION>\n<FUNCTION name=\"f\" module=\"m\">\n" + body +
                          "</FUNCTION>\n<FUNCTION name=\"h\" module=\"m\">\n" + body +
                          "</FUNCTION>\n</EFI_SPEC>\n";
  EFISpecXmlLoader loader(false, false);
  auto spec = load_text(xml, loader);
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->get_num_efi_elems(), 3);
  EXPECT_EQ(spec->get_efi_elem(0)->get_function_name(), "g");
  EXPECT_EQ(spec->get_efi_elem(1)->get_function_name(), "f");
  EXPECT_EQ(spec->get_efi_elem(2)->get_function_name(), "h");
}

TEST(EFIReader, MessagesFromMemoryNameTheSourceMem) {
  EFISpecXmlLoader loader(false, false);
  EXPECT_EQ(load_text(spec("<FILE name=\"top.v\"/>\n"), loader), nullptr);
  ASSERT_EQ(loader.get_num_errors(), 1u);
  EXPECT_EQ(loader.get_error(0), "Error in '[mem]', line 3\nUnexpected element 'FILE'.\n");
}

// Three loads on one loader: an error, a success with one warning, then a parse error. After each,
// only that load's own messages may remain.
TEST(EFIReader, EachLoadStartsAfresh) {
  EFISpecXmlLoader loader(false, false);
  EXPECT_EQ(load_text("<EFI_SPEC/>", loader), nullptr);
  EXPECT_EQ(loader.get_num_errors(), 1u);
  // Stall-free together with side effects is allowed but gives the one warning counted below.
  auto spec = load_text(component(attrs("  <IS_STALL_FREE value=\"yes\"/>\n  <IS_FIXED_LATENCY value=\"yes\"/>\n"
                                        "  <EXPECTED_LATENCY value=\"1\"/>\n  <HAS_SIDE_EFFECTS value=\"yes\"/>\n"
                                        "  <ALLOW_MERGING value=\"yes\"/>\n")),
                        loader);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(loader.get_num_errors(), 0u);
  EXPECT_EQ(loader.get_num_warnings(), 1u);
  EXPECT_EQ(load_text("<EFI_SPEC><", loader), nullptr);
  EXPECT_EQ(loader.get_num_warnings(), 0u);
  ASSERT_EQ(loader.get_num_errors(), 1u);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's own error name open.
  EXPECT_EQ(loader.get_error(0).rfind("XML error: XML_ERROR_", 0), 0u) << loader.get_error(0);
}

TEST(EFIReader, FileChecksOffIgnoreTheFiles) {
  EFISpecXmlLoader loader(false, false);
  EXPECT_NE(load_text(component(), loader), nullptr);
}

// A specification read from memory takes its file names relative to the
// working directory.
TEST(EFIReader, FromMemoryFilesAreRelativeToTheWorkingDirectory) {
  TempDir dir;
  qel::test::make_dirs(dir / "rtl");
  qel::test::write_file(dir / "rtl/top.v", "module m(a, r);\n");
  qel::test::write_file(dir / "model.cl", "int f(int a);\n");
  const std::string xml = component(ATTRS, interface(SIGNALS + PORTS),
                                    "<REQUIREMENTS><FILE name=\"rtl/top.v\"/></REQUIREMENTS>\n"
                                    "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EFISpecXmlLoader loader(false, true);
  auto spec = load_text(xml, loader);
  // A second loader keeps the first one's messages readable for the checks below, since each load
  // clears them.
  EFISpecXmlLoader elsewhere(false, true);
  ASSERT_EQ(chdir("rtl"), 0);
  auto not_found = load_text(xml, elsewhere);
  // The old working directory is restored before the results are tested, so a failing assertion
  // below cannot leave later tests in the temporary folder.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_NE(spec, nullptr) << (loader.get_num_errors() ? loader.get_error(0) : "");
  EXPECT_EQ(not_found, nullptr);
  ASSERT_EQ(elsewhere.get_num_errors(), 1u);
  // From inside "rtl" neither file can be reached; the message names model.cl because C models are
  // opened before the sources.
  EXPECT_EQ(elsewhere.get_error(0), "Error in '[mem]':\nCouldn't open OpenCL C model file model.cl\n");
}

TEST(EFIReader, DebugPrintsTheDocumentThenTheWalk) {
  const std::string xml =
      "<EFI_SPEC>\n"
      "<FUNCTION name=\"f\" module=\"m\">\n"
      "<INTERFACE><INPUT port=\"a\" width=\"8\"/></INTERFACE>\n"
      "</FUNCTION>\n"
      "</EFI_SPEC>\n";
  // A separate parse of the same text supplies the expected print, so the test does not fix the
  // printer's layout by hand.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  const std::string printed = qel::xml::BaseXmlLoader::doc_to_string(&doc);

  EFISpecXmlLoader loader(true, false);
  testing::internal::CaptureStderr();
  auto spec = load_text(xml, loader);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(spec, nullptr);  // no signals
  // FUNCTION is entered twice, as a child of EFI_SPEC and as the top of its own walk. The trace
  // stops after INTERFACE because the missing signals are noticed before FUNCTION is left.
  EXPECT_EQ(err, printed +
                     "[xml] entering document\n"
                     "[xml] entering EFI_SPEC\n"
                     "[xml] entering EFI_SPEC/FUNCTION\n"
                     "[xml] entering FUNCTION\n"
                     "[xml] entering FUNCTION/INTERFACE\n"
                     "[xml] entering FUNCTION/INTERFACE/INPUT\n"
                     "[xml] exiting FUNCTION/INTERFACE/INPUT\n"
                     "[xml] exiting FUNCTION/INTERFACE\n");
  ASSERT_EQ(loader.get_num_errors(), 1u);
  // The 24 characters end right after the line number; the long help text that follows is not
  // compared.
  EXPECT_EQ(loader.get_error(0).substr(0, 24), "Error in '[mem]', line 2");
}

// Given sinks of its own, the loader's trace goes to err and the report of a
// failed load to out, nothing to descriptors 1 and 2.
TEST(EFIReader, TraceAndReportGoToTheSinksGiven) {
  qel::test::StringSinks sinks;
  TempDir dir;
  qel::test::write_file(dir / "spec.xml", "<EFI_SPEC><FUNCTION name=\"f\" module=\"m\" x=\"1\"/></EFI_SPEC>");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EFISpecXmlLoader loader(true, false, sinks.sinks());
  EXPECT_EQ(loader.load_xml("<EFI_SPEC/>"), nullptr);
  EXPECT_EQ(load_spec_file_reporting((dir / "spec.xml").c_str(), sinks.sinks()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sinks.err_text.str(),
            "<EFI_SPEC/>\n[xml] entering document\n[xml] entering EFI_SPEC\n[xml] exiting EFI_SPEC\n");
  EXPECT_EQ(sinks.out_text.str(), "Errors in HDL component specification file:Error in '" + (dir / "spec.xml") +
                           "', line 1\nUnexpected attribute 'x'.\n\n");
}

TEST(EFIReader, DebugOfASuccessfulWalkEndsWithoutDocumentExit) {
  EFISpecXmlLoader loader(true, false);
  testing::internal::CaptureStderr();
  auto loaded = load_text(spec(interface(SIGNALS + PORTS) + FILES), loader);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(loaded, nullptr);
  const std::string tail = "[xml] exiting FUNCTION\n[xml] exiting EFI_SPEC/FUNCTION\n[xml] exiting EFI_SPEC\n";
  // With shorter output the subtraction below would wrap round and substr would throw, so the size
  // is asserted first.
  ASSERT_GE(err.size(), tail.size());
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
}

}  // namespace
