// Specifications and the exact messages their loading must give, shared by
// the reader's tests and by the command-line tests of component packaging.
//
// Each case is a specification file "spec.xml" with the files it names, all
// in one folder. A message is written with its line (0: without position);
// the source name is filled in by whoever runs the case.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace qel::test::efi_cases {

// One expected message before its heading is added. The text carries no final line break, because
// error_text appends it.
struct Msg {
  int line;  // 0: the message carries no position
  std::string text;
};

// The cases fill these fields by position, so a case that needs files but no errors writes an
// empty {} for errors and another for warnings. Whatever is left off at the end keeps its empty
// default, which means a clean load with the standard files and no complaint from packaging.
struct SpecCase {
  const char* name;
  std::string xml;
  // The list is exact: the reader's test compares the whole vector, so an additional message, a
  // missing one or a different order fails the case.
  std::vector<Msg> errors = {};  // empty: the specification loads
  std::vector<std::string> warnings = {};
  // Files beside spec.xml; they replace the standard ones of the same name.
  std::vector<std::pair<std::string, std::string>> files = {};
  // What packaging then prints when the specification loads but a file it
  // names is missing.
  std::string packing = {};
};

// Text that several end-check messages append to their first sentence. It begins with a line break
// and ends with one; as error_text adds another, such a message closes with an empty line. It must
// match the loader's wording to the letter.
inline const std::string& help() {
  static const std::string text =
      "\nEach HDL component must conform to the following specification:\n"
      "  - Use Ondrel Streaming interface with these signals defined:\n"
      "     - clock, resetn, iready, ivalid, oready, ovalid\n"
      "  - Have at least one data input signal\n"
      "  - If ONDREL_MEM port is requested, at least one MEM_INPUT must\n"
      "    be provided.\n";
  return text;
}

inline std::string error_text(const std::string& source, const Msg& m) {
  std::string text = "Error in '" + source + "'";
  text += m.line > 0 ? ", line " + std::to_string(m.line) + "\n" : ":\n";
  return text + m.text + "\n";
}

// Warnings have no position, so the heading always takes the form with a colon, and a plain string
// is enough for them in SpecCase.
inline std::string warning_text(const std::string& source, const std::string& msg) {
  return "Warning in '" + source + "':\n" + msg + "\n";
}

// The standard files every component below names, holding every name it uses.
inline std::vector<std::pair<std::string, std::string>> standard_files() {
  // top.v holds the module name m and the ports a and r, and model.cl holds the function name f,
  // which are the names a default component() is searched for. A case that renames a port, adds a
  // parameter or uses another module name has to bring its own top.v, or the file checks will add
  // an error.
  return {
      {"top.v",
       "module m(input clock, input resetn, input ivalid, output iready,\n"
       "         output ovalid, input oready, input [31:0] a, output [31:0] r);\n"
       "endmodule\n"},
      {"model.cl", "int f(int a) { return a; }\n"},
  };
}

// The parts of a complete component, each on lines of its own.
inline const std::string ATTRS =  // 7 lines
    "<ATTRIBUTES>\n"
    "  <IS_STALL_FREE value=\"no\"/>\n"
    "  <IS_FIXED_LATENCY value=\"yes\"/>\n"
    "  <EXPECTED_LATENCY value=\"2\"/>\n"
    "  <HAS_SIDE_EFFECTS value=\"no\"/>\n"
    "  <ALLOW_MERGING value=\"yes\"/>\n"
    "</ATTRIBUTES>\n";
inline const std::string SIGNALS =  // 6 lines
    "  <ONDREL port=\"clock\" type=\"clock\"/>\n"
    "  <ONDREL port=\"resetn\" type=\"resetn\"/>\n"
    "  <ONDREL port=\"ivalid\" type=\"ivalid\"/>\n"
    "  <ONDREL port=\"iready\" type=\"iready\"/>\n"
    "  <ONDREL port=\"ovalid\" type=\"ovalid\"/>\n"
    "  <ONDREL port=\"oready\" type=\"oready\"/>\n";
// One scalar input and one output, the least that makes a readable interface together with
// SIGNALS. Both widths are multiples of 8, as the reader demands. The names a and r are looked for
// in the HDL sources.
inline const std::string PORTS =  // 2 lines
    "  <INPUT port=\"a\" width=\"32\"/>\n"
    "  <OUTPUT port=\"r\" width=\"32\"/>\n";
inline const std::string FILES =  // 2 lines
    "<REQUIREMENTS><FILE name=\"top.v\"/></REQUIREMENTS>\n"
    "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n";

inline std::string interface(const std::string& content) {
  return "<INTERFACE>\n" + content + "</INTERFACE>\n";
}

// A specification with one component whose content starts on line 3.
inline std::string spec(const std::string& body, const std::string& open = "<FUNCTION name=\"f\" module=\"m\">") {
  // The body must end with a line break, or the closing tag would join its last line. Passing
  // another opening tag changes the function or module name, or leaves an attribute out, without
  // moving the body as long as that tag stays on one line.
  return "<EFI_SPEC>\n" + open + "\n" + body + "</FUNCTION>\n</EFI_SPEC>\n";
}

// A complete component with one of its parts replaced.
inline std::string component(const std::string& attrs = ATTRS,
                             const std::string& iface = interface(SIGNALS + PORTS),
                             const std::string& files = FILES) {
  // With no arguments this is a specification that passes every check when standard_files() lie
  // beside it. The parts are joined in a fixed order, so a case can replace one of them and be
  // sure that any message comes from that part.
  return spec(attrs + iface + files);
}

inline std::string attrs(const std::string& content) {
  return "<ATTRIBUTES>\n" + content + "</ATTRIBUTES>\n";
}

// The value elements of ATTRIBUTES but the ones named, which the caller adds.
inline std::string attrs_without(const std::vector<std::string>& left_out,
                                 const std::string& extra = "") {
  // The same five values as in ATTRS, so leaving none out and adding nothing yields an equal
  // block. A value changed in one place has to be changed in the other, or cases built the two
  // ways would start from different components.
  const std::pair<const char*, const char*> all[] = {
      {"IS_STALL_FREE", "no"},    {"IS_FIXED_LATENCY", "yes"}, {"EXPECTED_LATENCY", "2"},
      {"HAS_SIDE_EFFECTS", "no"}, {"ALLOW_MERGING", "yes"},
  };
  std::string content;
  for (const auto& [name, value] : all) {
    bool skip = false;
    // Compares a std::string with a C string, and so by content. A name that matches no entry is
    // ignored without notice: a misspelt one would leave the element in.
    for (const std::string& l : left_out) skip = skip || l == name;
    if (!skip) content += std::string("  <") + name + " value=\"" + value + "\"/>\n";
  }
  // The extra elements go last on purpose. With an empty list of names they repeat an element that
  // is already there, and since the last value counts, an added IS_FIXED_LATENCY "no" overrides
  // the "yes" above it.
  return attrs(content + extra);
}

inline std::vector<SpecCase> document_cases() {
  return {
      {"empty EFI_SPEC", "<EFI_SPEC>\n</EFI_SPEC>\n",
       {{0, "Missing Function (<FUNCTION>) in EFI specification."}}},
      {"empty RTL_SPEC", "<RTL_SPEC/>\n", {{0, "Missing Function (<FUNCTION>) in EFI specification."}}},
      {"only a comment", "<!-- nothing -->\n",
       {{0, "Missing Function (<FUNCTION>) in EFI specification."}}},
      {"root of another name", "<?xml version=\"1.0\"?>\n<HDL_SPEC>\n</HDL_SPEC>\n",
       {{2, "Unexpected element 'HDL_SPEC'."}}},
      {"a second root", "<EFI_SPEC/>\n<EFI_SPEC/>\n",
       {{2, "Expected element <EFI_SPEC> to appear exactly once."}}},
      {"EFI_SPEC inside EFI_SPEC", "<EFI_SPEC>\n  <EFI_SPEC/>\n</EFI_SPEC>\n",
       {{2, "Unexpected element 'EFI_SPEC'."}}},
      {"unknown element beside the components", "<EFI_SPEC>\n  <NOTES/>\n</EFI_SPEC>\n",
       {{2, "Unexpected element 'NOTES'."}}},
      {"a FUNCTION root: its first other child is unexpected",
       "<FUNCTION name=\"f\" module=\"m\">\n" + ATTRS + "</FUNCTION>\n",
       {{2, "Unexpected element 'ATTRIBUTES'."}}},
      {"a FUNCTION root with nothing else", "<FUNCTION name=\"f\" module=\"m\">\n</FUNCTION>\n",
       {{0, "Missing Function (<FUNCTION>) in EFI specification."}}},
      {"attributes of EFI_SPEC are not examined",
       "<EFI_SPEC version=\"2\" vendor=\"x\">\n" + component().substr(11)},
      {"RTL_SPEC holds components too",
       "<RTL_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n" + ATTRS + interface(SIGNALS + PORTS) + FILES +
           "</FUNCTION>\n</RTL_SPEC>\n"},
      {"FUNCTION with unexpected attributes, one message each",
       "<EFI_SPEC>\n<FUNCTION name=\"f\"\n   kind=\"rtl\"\n   module=\"m\" lang=\"v\">\n" + ATTRS +
           "</FUNCTION>\n</EFI_SPEC>\n",
       {{3, "Unexpected attribute 'kind'."}, {4, "Unexpected attribute 'lang'."}}},
      {"FUNCTION without name", spec(ATTRS, "<FUNCTION module=\"m\">"),
       {{2, "Expected attribute 'name' on element 'FUNCTION'."},
        {2, "Unsupported function_name string."}}},
      {"FUNCTION without module", spec(ATTRS, "<FUNCTION name=\"f\">"),
       {{2, "Expected attribute 'module' on element 'FUNCTION'."},
        {2, "Unsupported module_name string."}}},
      {"function name used twice",
       "<EFI_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n" + ATTRS + interface(SIGNALS + PORTS) + FILES +
           "</FUNCTION>\n<FUNCTION name=\"f\" module=\"m2\">\n</FUNCTION>\n</EFI_SPEC>\n",
       {{23, "Function_name string must be unique."}}},
      {"function names differing in case, same module",
       "<EFI_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n" + ATTRS + interface(SIGNALS + PORTS) + FILES +
           "</FUNCTION>\n<FUNCTION name=\"F\" module=\"m\">\n" + ATTRS + interface(SIGNALS + PORTS) +
           FILES + "</FUNCTION>\n</EFI_SPEC>\n",
       {},
       {},
       {{"model.cl", "int f(int a) { return a; }\nint F(int a) { return a; }\n"}}},
  };
}

inline std::vector<SpecCase> element_cases() {
  // In spec(body) the body starts on line 3.
  return {
      {"FUNCTION inside a component", spec("<FUNCTION name=\"g\" module=\"m\"/>\n"),
       {{3, "Unexpected element 'FUNCTION'."}}},
      {"unknown element in a component", spec(ATTRS + "<LATENCY value=\"1\"/>\n"),
       {{10, "Unexpected element 'LATENCY'."}}},
      {"ATTRIBUTES twice", spec(ATTRS + "<ATTRIBUTES/>\n"),
       {{10, "Expected element <ATTRIBUTES> to appear exactly once."}}},
      {"ATTRIBUTES with an attribute", spec("<ATTRIBUTES all=\"yes\">\n</ATTRIBUTES>\n"),
       {{3, "Unexpected attribute 'all'."}}},
      {"ATTRIBUTES inside INTERFACE", spec("<INTERFACE>\n  <ATTRIBUTES/>\n</INTERFACE>\n"),
       {{4, "Unexpected element 'ATTRIBUTES'."}}},
      {"value element outside ATTRIBUTES", spec("<IS_STALL_FREE value=\"no\"/>\n"),
       {{3, "Unexpected element 'IS_STALL_FREE'."}}},
      {"value element with another attribute", spec(attrs("  <CAPACITY value=\"1\" max=\"2\"/>\n")),
       {{4, "Unexpected attribute 'max'."}}},
      {"yes/no element without value", spec(attrs("  <ALLOW_MERGING/>\n")),
       {{4, "Expected attribute 'value' on element 'ALLOW_MERGING'."},
        {4, "Unsupported value string."}}},
      {"IS_STALL_FREE neither yes nor no", spec(attrs("  <IS_STALL_FREE value=\"true\"/>\n")),
       {{4, "IS_STALL_FREE value must be set to \"yes\" or \"no\"."}}},
      {"IS_FIXED_LATENCY neither yes nor no", spec(attrs("  <IS_FIXED_LATENCY value=\"1\"/>\n")),
       {{4, "IS_FIXED_LATENCY value must be set to \"yes\" or \"no\"."}}},
      {"HAS_SIDE_EFFECTS neither yes nor no", spec(attrs("  <HAS_SIDE_EFFECTS value=\"\"/>\n")),
       {{4, "HAS_SIDE_EFFECTS value must be set to \"yes\" or \"no\"."}}},
      {"ALLOW_MERGING neither yes nor no",
       spec(attrs("  <ALLOW_MERGING\n     value=\"yes \"/>\n")),
       {{4, "ALLOW_MERGING value must be set to \"yes\" or \"no\"."}}},
      {"yes and no in any letter case",
       component(attrs("  <IS_STALL_FREE value=\"No\"/>\n  <IS_FIXED_LATENCY value=\"YES\"/>\n"
                       "  <EXPECTED_LATENCY value=\"2\"/>\n  <HAS_SIDE_EFFECTS value=\"nO\"/>\n"
                       "  <ALLOW_MERGING value=\"yEs\"/>\n"))},
      {"latency with letters after the digits",
       spec(attrs("  <EXPECTED_LATENCY\n     value=\"5x\"/>\n")),
       {{5, "Incorrect type for attribute 'value' on element 'EXPECTED_LATENCY'."},
        {5, "Unsupported value string."}}},
      {"latency with a blank after the digits", spec(attrs("  <EXPECTED_LATENCY value=\"5 \"/>\n")),
       {{4, "Incorrect type for attribute 'value' on element 'EXPECTED_LATENCY'."},
        {4, "Unsupported value string."}}},
      {"capacity without value", spec(attrs("  <CAPACITY/>\n")),
       {{4, "Expected attribute 'value' on element 'CAPACITY'."}, {4, "Unsupported value string."}}},
      {"capacity not a number", spec(attrs("  <CAPACITY value=\"many\"/>\n")),
       {{4, "Incorrect type for attribute 'value' on element 'CAPACITY'."},
        {4, "Unsupported value string."}}},
      {"PARAMETER outside ATTRIBUTES", spec("<PARAMETER name=\"W\" value=\"8\"/>\n"),
       {{3, "Unexpected element 'PARAMETER'."}}},
      {"PARAMETER without name", spec(attrs("  <PARAMETER value=\"8\"/>\n")),
       {{4, "Expected attribute 'name' on element 'PARAMETER'."}, {4, "Unsupported name string."}}},
      {"PARAMETER without value", spec(attrs("  <PARAMETER name=\"W\"/>\n")),
       {{4, "Expected attribute 'value' on element 'PARAMETER'."},
        {4, "Unsupported value string."}}},
      {"PARAMETER with another attribute", spec(attrs("  <PARAMETER name=\"W\" value=\"8\" type=\"int\"/>\n")),
       {{4, "Unexpected attribute 'type'."}}},
      {"INTERFACE twice", spec(interface("") + interface("")),
       {{5, "Expected element <INTERFACE> to appear exactly once."}}},
      {"INTERFACE with an attribute", spec("<INTERFACE kind=\"stream\"/>\n"),
       {{3, "Unexpected attribute 'kind'."}}},
      {"INTERFACE inside ATTRIBUTES", spec(attrs("  <INTERFACE/>\n")),
       {{4, "Unexpected element 'INTERFACE'."}}},
      {"ONDREL outside INTERFACE", spec("<ONDREL port=\"clock\" type=\"clock\"/>\n"),
       {{3, "Unexpected element 'ONDREL'."}}},
      {"ONDREL with another attribute", spec(interface("  <ONDREL port=\"clock\" type=\"clock\" width=\"1\"/>\n")),
       {{4, "Unexpected attribute 'width'."}}},
      {"ONDREL without port", spec(interface("  <ONDREL type=\"clock\"/>\n")),
       {{4, "Expected attribute 'port' on element 'ONDREL'."}, {4, "Unsupported port string."}}},
      {"ONDREL without type", spec(interface("  <ONDREL port=\"clock\"/>\n")),
       {{4, "Expected attribute 'type' on element 'ONDREL'."}, {4, "Unsupported type string."}}},
      {"a signal bound twice",
       spec(interface("  <ONDREL port=\"v1\" type=\"ivalid\"/>\n  <ONDREL port=\"v2\"\n    type=\"ivalid\"/>\n")),
       {{6, "Multiple type string."}}},
      {"a port bound to two signals",
       spec(interface("  <ONDREL port=\"v\" type=\"ivalid\"/>\n  <ONDREL\n    port=\"v\" type=\"ovalid\"/>\n")),
       {{6, "Multiple uses of port."}}},
      {"clock on a port of another name", spec(interface("  <ONDREL port=\"clk\" type=\"clock\"/>\n")),
       {{4, "expected \"clock\" as port name."}}},
      {"resetn on a port of another name", spec(interface("  <ONDREL port=\"rst_n\" type=\"resetn\"/>\n")),
       {{4, "expected \"resetn\" as port name."}}},
      {"a signal outside the six", spec(interface("  <ONDREL port=\"d\" type=\"data\"/>\n")),
       {{4, "Unsupported ondrel signal."}}},
      {"an empty port name while slots are unbound", spec(interface("  <ONDREL port=\"\" type=\"ivalid\"/>\n")),
       {{4, "Multiple uses of port."}}},
      {"MEM_INPUT access in capitals", spec(interface("  <MEM_INPUT port=\"p\"\n    access=\"READONLY\"/>\n")),
       {{5, "Unsupported access string. Must be either 'readonly' or 'readwrite'."}}},
      {"MEM_INPUT without access", spec(interface("  <MEM_INPUT port=\"p\"/>\n")),
       {{4, "Expected attribute 'access' on element 'MEM_INPUT'."}, {4, "Unsupported access string."}}},
      {"MEM_INPUT without port", spec(interface("  <MEM_INPUT access=\"readonly\"/>\n")),
       {{4, "Expected attribute 'port' on element 'MEM_INPUT'."}, {4, "Unsupported port string."}}},
      {"MEM_INPUT on a port already used",
       spec(interface("  <INPUT port=\"p\" width=\"8\"/>\n  <MEM_INPUT port=\"p\" access=\"readwrite\"/>\n")),
       {{5, "Multiple uses of port name."}}},
      {"MEM_INPUT with another attribute", spec(interface("  <MEM_INPUT port=\"p\" access=\"readonly\" width=\"64\"/>\n")),
       {{4, "Unexpected attribute 'width'."}}},
      {"INPUT width not a multiple of 8", spec(interface("  <INPUT port=\"a\"\n    width=\"12\"/>\n")),
       {{5, "Input port width must be a multiple of 8."}}},
      {"INPUT width with a plus sign", spec(interface("  <INPUT port=\"a\" width=\"+8\"/>\n")),
       {{4, "Incorrect type for attribute 'width' on element 'INPUT'."},
        {4, "Unsupported width string."}}},
      {"INPUT width after a blank", spec(interface("  <INPUT port=\"a\" width=\" 8\"/>\n")),
       {{4, "Incorrect type for attribute 'width' on element 'INPUT'."},
        {4, "Unsupported width string."}}},
      {"INPUT without width", spec(interface("  <INPUT port=\"a\"/>\n")),
       {{4, "Expected attribute 'width' on element 'INPUT'."}, {4, "Unsupported width string."}}},
      {"INPUT without port", spec(interface("  <INPUT width=\"8\"/>\n")),
       {{4, "Expected attribute 'port' on element 'INPUT'."}, {4, "Unsupported port string."}}},
      {"INPUT on a signal's port",
       spec(interface(SIGNALS + "  <INPUT port=\"ivalid\" width=\"8\"/>\n")),
       {{10, "Multiple uses of port."}}},
      {"INPUT outside INTERFACE", spec("<INPUT port=\"a\" width=\"8\"/>\n"),
       {{3, "Unexpected element 'INPUT'."}}},
      {"OUTPUT twice",
       spec(interface("  <OUTPUT port=\"r\" width=\"8\"/>\n  <OUTPUT port=\"s\" width=\"8\"/>\n")),
       {{5, "Expected element <OUTPUT> to appear exactly once."}}},
      {"OUTPUT width not a multiple of 8", spec(interface("  <OUTPUT port=\"r\" width=\"4\"/>\n")),
       {{4, "Output port width must be a multiple of 8."}}},
      {"OUTPUT width negative", spec(interface("  <OUTPUT port=\"r\" width=\"-8\"/>\n")),
       {{4, "Incorrect type for attribute 'width' on element 'OUTPUT'."},
        {4, "Unsupported width string."}}},
      {"OUTPUT on an input's port",
       spec(interface("  <INPUT port=\"a\" width=\"8\"/>\n  <OUTPUT port=\"a\" width=\"8\"/>\n")),
       {{5, "Multiple uses of port."}}},
      {"OUTPUT with another attribute", spec(interface("  <OUTPUT port=\"r\" width=\"8\" signed=\"no\"/>\n")),
       {{4, "Unexpected attribute 'signed'."}}},
      {"ONDREL_MEM optype readwrite, tested before buffer_location",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\" burstwidth=\"5\"\n    optype=\"readwrite\"/>\n")),
       {{5, "Unsupported optype string."}}},
      {"ONDREL_MEM without optype",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\" burstwidth=\"5\" buffer_location=\"\"/>\n")),
       {{4, "Expected attribute 'optype' on element 'ONDREL_MEM'."},
        {4, "Unsupported optype string."}}},
      {"ONDREL_MEM without buffer_location",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\" burstwidth=\"5\" optype=\"read\"/>\n")),
       {{4, "Expected attribute 'buffer_location' on element 'ONDREL_MEM'."},
        {4, "Unsupported buffer_location string."}}},
      {"ONDREL_MEM burst width not a number",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\"\n    burstwidth=\"five\" optype=\"read\" buffer_location=\"\"/>\n")),
       {{5, "Incorrect type for attribute 'burstwidth' on element 'ONDREL_MEM'."},
        {5, "Unsupported width string."}}},
      {"ONDREL_MEM width not a number",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"0x20\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n")),
       {{4, "Incorrect type for attribute 'width' on element 'ONDREL_MEM'."},
        {4, "Unsupported width string."}}},
      {"ONDREL_MEM without port",
       spec(interface("  <ONDREL_MEM width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n")),
       {{4, "Expected attribute 'port' on element 'ONDREL_MEM'."}, {4, "Unsupported port string."}}},
      {"ONDREL_MEM twice on one port",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n"
                      "  <ONDREL_MEM port=\"m\" width=\"64\" burstwidth=\"1\" optype=\"write\" buffer_location=\"\"/>\n")),
       {{5, "Multiple memory port string."}}},
      {"ONDREL_MEM with another attribute",
       spec(interface("  <ONDREL_MEM port=\"m\" width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\" align=\"4\"/>\n")),
       {{4, "Unexpected attribute 'align'."}}},
      {"REQUIREMENTS twice", spec(FILES + "<REQUIREMENTS/>\n"),
       {{5, "Expected element <REQUIREMENTS> to appear exactly once."}}},
      {"C_MODEL twice", spec(FILES + "<C_MODEL/>\n"),
       {{5, "Expected element <C_MODEL> to appear exactly once."}}},
      {"C_MODEL with an attribute", spec("<C_MODEL lang=\"cl\"/>\n"),
       {{3, "Unexpected attribute 'lang'."}}},
      {"REQUIREMENTS inside INTERFACE", spec(interface("  <REQUIREMENTS/>\n")),
       {{4, "Unexpected element 'REQUIREMENTS'."}}},
      {"FILE directly in FUNCTION", spec("<FILE name=\"top.v\"/>\n"),
       {{3, "Unexpected element 'FILE'."}}},
      {"FILE in INTERFACE, also with a bad attribute", spec(interface("  <FILE\n    path=\"top.v\"/>\n")),
       {{4, "Unexpected element 'FILE'."}, {5, "Unexpected attribute 'path'."}}},
      {"FILE without name", spec("<REQUIREMENTS>\n  <FILE/>\n</REQUIREMENTS>\n"),
       {{4, "Expected attribute 'name' on element 'FILE'."}, {4, "Unsupported name string."}}},
      {"FILE with another attribute", spec("<C_MODEL>\n  <FILE name=\"model.cl\" type=\"cl\"/>\n</C_MODEL>\n"),
       {{4, "Unexpected attribute 'type'."}}},
      {"what a FILE holds is ignored",
       component(ATTRS, interface(SIGNALS + PORTS),
                 "<REQUIREMENTS><FILE name=\"top.v\"><BOGUS/><FILE/></FILE></REQUIREMENTS>\n"
                 "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n")},
      {"only the first error of an element is reported",
       spec(attrs("  <IS_STALL_FREE value=\"maybe\"/>\n  <IS_FIXED_LATENCY value=\"maybe\"/>\n")),
       {{4, "IS_STALL_FREE value must be set to \"yes\" or \"no\"."}}},
  };
}

inline std::vector<SpecCase> end_check_cases() {
  // A memory port that writes calls for at least one pointer input with readwrite access; readonly
  // pointers do not satisfy it.
  const std::string write_mem =
      "  <ONDREL_MEM port=\"wm\" width=\"512\" burstwidth=\"5\" optype=\"write\" buffer_location=\"\"/>\n";
  // A memory port that reads is content with any pointer input, but with none at all the component
  // is refused.
  const std::string read_mem =
      "  <ONDREL_MEM port=\"rm\" width=\"512\" burstwidth=\"5\" optype=\"read\" buffer_location=\"\"/>\n";
  // A pointer input counts as data input, so an interface of SIGNALS and this line alone is
  // complete without any INPUT or OUTPUT.
  const std::string ro = "  <MEM_INPUT port=\"ro\" access=\"readonly\"/>\n";
  // The rule also holds the other way: a readwrite pointer demands a memory port that writes, and
  // is refused both beside a port that only reads and with no memory port at all.
  const std::string rw = "  <MEM_INPUT port=\"rw\" access=\"readwrite\"/>\n";
  // A case that is meant to load must get through the file checks as well, and the standard top.v
  // lacks names such as ro or wm. This replaces it: files_with("ro, rm") makes top.v "module m(ro,
  // rm);", which holds the module name and both ports. model.cl is not touched, so the function
  // name is still found. The list is searched as plain text, so commas between the names are not
  // needed.
  auto files_with = [](const std::string& names) {
    return std::vector<std::pair<std::string, std::string>>{{"top.v", "module m(" + names + ");\n"}};
  };
  // Varies the two flags whose combination decides about CAPACITY and keeps the other three values
  // valid. Stallable with variable latency needs a CAPACITY, which a case passes as extra;
  // stall-free with variable latency is refused even when CAPACITY is given.
  auto attrs_with = [](const std::string& stall, const std::string& fixed, const std::string& extra) {
    return attrs("  <IS_STALL_FREE value=\"" + stall + "\"/>\n  <IS_FIXED_LATENCY value=\"" + fixed +
                 "\"/>\n  <EXPECTED_LATENCY value=\"2\"/>\n  <HAS_SIDE_EFFECTS value=\"no\"/>\n"
                 "  <ALLOW_MERGING value=\"yes\"/>\n" + extra);
  };
  // The case of repeated values starts from IS_FIXED_LATENCY "yes" and appends "no". Only if the
  // "no" counts is the component stallable with variable latency, which brings the CAPACITY error.
  // For the unbound oready, rfind gives the start of the last ONDREL line, so substr keeps the
  // first five signals. A component without ATTRIBUTES loads, while an empty ATTRIBUTES does not:
  // the attribute checks apply only where the element is present.
  return {
      {"nothing set in ATTRIBUTES", component(attrs("")), {{0, "IS_STALL_FREE attribute is not set!"}}},
      {"IS_FIXED_LATENCY missing", component(attrs_without({"IS_FIXED_LATENCY"})),
       {{0, "IS_FIXED_LATENCY attribute is not set!"}}},
      {"EXPECTED_LATENCY missing", component(attrs_without({"EXPECTED_LATENCY"})),
       {{0, "EXPECTED_LATENCY attribute is not set!"}}},
      {"EXPECTED_LATENCY negative",
       component(attrs_without({"EXPECTED_LATENCY"}, "  <EXPECTED_LATENCY value=\"-1\"/>\n")),
       {{0, "EXPECTED_LATENCY attribute must be at least 0!"}}},
      {"HAS_SIDE_EFFECTS missing", component(attrs_without({"HAS_SIDE_EFFECTS"})),
       {{0, "HAS_SIDE_EFFECTS attribute is not set!"}}},
      {"stallable, variable latency and no CAPACITY", component(attrs_with("no", "no", "")),
       {{0, "CAPACITY attribute is not set for a function that is stallable and doesn't have fixed "
            "latency! Set the CAPACITY attribute or double-check IS_STALL_FREE and IS_FIXED_LATENCY "
            "attributes. Incorrectly set CAPACITY may lead to non-functioning hardware."}}},
      {"stallable, variable latency with CAPACITY", component(attrs_with("no", "no", "  <CAPACITY value=\"4\"/>\n"))},
      {"CAPACITY negative", component(attrs_with("no", "no", "  <CAPACITY value=\"-1\"/>\n")),
       {{0, "CAPACITY attribute must be at least 0!"}}},
      {"ALLOW_MERGING missing", component(attrs_without({"ALLOW_MERGING"})),
       {{0, "ALLOW_MERGING attribute is not set. If unsure, set it to \"yes\""}}},
      {"stall-free with variable latency, even with CAPACITY",
       component(attrs_with("yes", "no", "  <CAPACITY value=\"4\"/>\n")),
       {{0, "Function is marked as IS_STALL_FREE but IS_FIXED_LATENCY set to \"no\". Variable-latency "
            "functions that do not stall will NOT work inside OpenCL pipelines. Either also set "
            "IS_FIXED_LATENCY to \"yes\" or set IS_STALL_FREE to \"no\" and make sure your function "
            "properly handles valid/stall signals."}}},
      {"stall-free with side effects warns",
       component(attrs("  <IS_STALL_FREE value=\"yes\"/>\n  <IS_FIXED_LATENCY value=\"yes\"/>\n"
                       "  <EXPECTED_LATENCY value=\"0\"/>\n  <HAS_SIDE_EFFECTS value=\"yes\"/>\n"
                       "  <ALLOW_MERGING value=\"no\"/>\n")),
       {},
       {"Function is marked as both IS_STALL_FREE and HAS_SIDE_EFFECTS. Ensure your RTL module handles "
        "ivalid properly. See documentation for details."}},
      {"the last of repeated values counts",
       component(attrs_without({}, "  <IS_FIXED_LATENCY value=\"no\"/>\n")),
       {{0, "CAPACITY attribute is not set for a function that is stallable and doesn't have fixed "
            "latency! Set the CAPACITY attribute or double-check IS_STALL_FREE and IS_FIXED_LATENCY "
            "attributes. Incorrectly set CAPACITY may lead to non-functioning hardware."}}},
      {"without ATTRIBUTES", spec(interface(SIGNALS + PORTS) + FILES)},
      {"oready unbound", component(ATTRS, interface(SIGNALS.substr(0, SIGNALS.rfind("  <ONDREL")) + PORTS)),
       {{2, "Component is missing Ondrel signal 'oready' in HDL component specification." + help()}}},
      {"no signals at all: the first in table order is named", component(ATTRS, interface(PORTS)),
       {{2, "Component is missing Ondrel signal 'clock' in HDL component specification." + help()}}},
      {"ivalid on any port name",
       component(ATTRS, interface("  <ONDREL port=\"clock\" type=\"clock\"/>\n  <ONDREL port=\"resetn\" type=\"resetn\"/>\n"
                                  "  <ONDREL port=\"in_valid\" type=\"ivalid\"/>\n  <ONDREL port=\"in_ready\" type=\"iready\"/>\n"
                                  "  <ONDREL port=\"out_valid\" type=\"ovalid\"/>\n  <ONDREL port=\"out_ready\" type=\"oready\"/>\n" +
                                  PORTS)),
       {},
       {},
       files_with("clock, resetn, in_valid, in_ready, out_valid, out_ready, a, r")},
      {"no data input", component(ATTRS, interface(SIGNALS + "  <OUTPUT port=\"r\" width=\"32\"/>\n")),
       {{2, "Missing Input Signals (<INPUT>) in HDL component specification." + help()}}},
      {"pointer inputs alone are data inputs", component(ATTRS, interface(SIGNALS + ro)), {}, {},
       files_with("ro")},
      {"no REQUIREMENTS", component(ATTRS, interface(SIGNALS + PORTS), "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"),
       {{0, "Missing HDL component source file requirement (<REQUIREMENTS>) in HDL component "
            "specification." + help()}}},
      {"REQUIREMENTS without FILE", component(ATTRS, interface(SIGNALS + PORTS), "<REQUIREMENTS/>\n<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"),
       {{0, "Missing HDL component source file requirement (<REQUIREMENTS>) in HDL component "
            "specification." + help()}}},
      {"no C_MODEL", component(ATTRS, interface(SIGNALS + PORTS), "<REQUIREMENTS><FILE name=\"top.v\"/></REQUIREMENTS>\n"),
       {{0, "Missing OpenCL C model (<C_MODEL>) in HDL component specification."}}},
      {"memory port without pointer input", component(ATTRS, interface(SIGNALS + PORTS + read_mem)),
       {{0, "Expecting at least one <MEM_INPUT> in HDL component specification." + help()}}},
      {"read memory port with a readonly pointer", component(ATTRS, interface(SIGNALS + ro + read_mem)), {}, {},
       files_with("ro, rm")},
      {"write memory port with only readonly pointers", component(ATTRS, interface(SIGNALS + ro + write_mem)),
       {{0, "Expecting at least one <MEM_INPUT> with \"readwrite\" attribute in HDL component "
            "specification." + help()}}},
      {"readwrite pointer without a write memory port", component(ATTRS, interface(SIGNALS + ro + rw + read_mem)),
       {{0, "Expecting <ONDREL_MEM> with \"write\" attribute in HDL component specification." + help()}}},
      {"readwrite pointer and no memory port at all", component(ATTRS, interface(SIGNALS + rw)),
       {{0, "Expecting <ONDREL_MEM> with \"write\" attribute in HDL component specification." + help()}}},
      {"readonly pointers and no memory port", component(ATTRS, interface(SIGNALS + ro)), {}, {},
       files_with("ro")},
      {"write memory port with a readwrite pointer", component(ATTRS, interface(SIGNALS + rw + write_mem)), {}, {},
       files_with("rw wm")},
  };
}

// Cases about what the named files hold. The C models are searched in order for the function name,
// and the search ends at the first that has it. The sources are then searched for the module,
// input, output, memory port and parameter names until none is left. A file that is reached but
// cannot be opened ends the checks with its own error; otherwise all missing names are gathered
// into a single error without position.
inline std::vector<SpecCase> file_check_cases() {
  // Closes the message about missing names, whether one part or both are present. It ends with two
  // line breaks and error_text adds a third.
  const std::string grep_note = "A simple 'grep' method was used to search the files\n\n";
  // Followed by one line for each missing name, indented by three blanks and in quotes. The order
  // is that of the keys, not of the source text: in the cases below inputs come first, then the
  // output, the memory port and the parameters.
  const std::string missing_header =
      "The following module name, parameter name, input or an output name specified in XML file "
      "is not found in any requirement file:\n";
  // Puts any number of FILE elements into the two lists, so that a case can choose how many files
  // there are and in which order they are searched. The order matters, because files after the one
  // that completes the search are not opened.
  auto two_files = [](const std::string& sources, const std::string& models) {
    return "<REQUIREMENTS>" + sources + "</REQUIREMENTS>\n<C_MODEL>" + models + "</C_MODEL>\n";
  };
  // Only the names of parameters are searched for, not their values: a source that holds neither
  // "4" nor "x" gets no complaint about them. MODE is in capitals, so the word "module" cannot
  // satisfy it by accident.
  const std::string with_params =
      attrs_without({}, "  <PARAMETER name=\"DEPTH\" value=\"4\"/>\n  <PARAMETER name=\"MODE\" value=\"x\"/>\n");
  // Adds a pointer and a memory port to the usual ports, so every kind of interface name that is
  // searched for occurs. Access readwrite and optype write belong together, otherwise an end check
  // would refuse the component before its files are read. As "avm_src" contains "src", a source
  // that names the memory port also satisfies the pointer's name.
  const std::string mem_iface = interface(
      SIGNALS + "  <MEM_INPUT port=\"src\" access=\"readwrite\"/>\n" + PORTS +
      "  <ONDREL_MEM port=\"avm_src\" width=\"512\" burstwidth=\"5\" optype=\"write\" buffer_location=\"\"/>\n");
  // In the case of names missing in key order, top.v holds only "module m(", "a" and "DEPTH",
  // which leaves src, r, avm_src and MODE. The module name m is absent from a plain list of ports,
  // since none of them contains that letter. Where a case has a packing text, the loader never
  // reached the missing file because the search was already complete, so the specification loads
  // and packaging is the first to notice. Missing files outrank missing names: an unreadable
  // source is reported even when the function name was not found either.
  return {
      {"the function name only inside a longer identifier", component(), {}, {},
       {{"model.cl", "int f_impl(int a);\n"}}},
      {"function name missing from the C model", component(), {{0,
        "Function name 'f' is not found in any specified OpenCL C model files!\n"
        "OpenCL C model function name must match function name in the XML file.\n\n" + grep_note}}, {},
       {{"model.cl", "int g(int a) { return a; }\n"}}},
      {"a later C model holds the function name",
       component(ATTRS, interface(SIGNALS + PORTS),
                 two_files("<FILE name=\"top.v\"/>", "<FILE name=\"first.cl\"/><FILE name=\"model.cl\"/>")),
       {}, {}, {{"first.cl", "int g(void);\n"}}},
      {"C models after the one that holds the name are not opened",
       component(ATTRS, interface(SIGNALS + PORTS),
                 two_files("<FILE name=\"top.v\"/>", "<FILE name=\"model.cl\"/><FILE name=\"missing.cl\"/>")),
       {}, {}, {}, "Error: File $DIR/missing.cl, specified in XML spec file, does not exist or is not a file!\n"},
      {"a missing C model", component(ATTRS, interface(SIGNALS + PORTS),
                                      two_files("<FILE name=\"top.v\"/>", "<FILE name=\"cl/none.cl\"/>")),
       {{0, "Couldn't open OpenCL C model file $DIR/cl/none.cl"}}},
      {"a missing C model stops before the sources are searched",
       component(ATTRS, interface(SIGNALS + PORTS),
                 two_files("<FILE name=\"none.v\"/>", "<FILE name=\"first.cl\"/><FILE name=\"none.cl\"/>")),
       {{0, "Couldn't open OpenCL C model file $DIR/none.cl"}}, {}, {{"first.cl", "int g(void);\n"}}},
      {"names missing from the sources, in key order",
       component(with_params, mem_iface), {{0,
        missing_header + "   'src'\n   'r'\n   'avm_src'\n   'MODE'\n" + grep_note}}, {},
       {{"top.v", "module m(\n a, DEPTH);\n"}}},
      {"the module name is a key", component(), {{0, missing_header + "   'm'\n" + grep_note}}, {},
       {{"top.v", "clock resetn ivalid iready ovalid oready a r\n"}}},
      {"signal ports are not keys", component(), {}, {}, {{"top.v", "module m(a, r);\n"}}},
      {"no key across a line break",
       spec(ATTRS + interface(SIGNALS + PORTS) + FILES, "<FUNCTION name=\"f\" module=\"adder\">"),
       {{0, missing_header + "   'adder'\n" + grep_note}}, {}, {{"top.v", "module add\ner(a, r);\n"}}},
      {"keys found over several sources",
       component(with_params, mem_iface,
                 two_files("<FILE name=\"a.v\"/><FILE name=\"b.v\"/><FILE name=\"c.v\"/>", "<FILE name=\"model.cl\"/>")),
       {}, {}, {{"a.v", "module m(src, a);\n"}, {"b.v", "r avm_src\n"}, {"c.v", "DEPTH MODE\n"}}},
      {"no key across the end of one source and the start of the next",
       spec(ATTRS + interface(SIGNALS + PORTS) +
                two_files("<FILE name=\"a.v\"/><FILE name=\"b.v\"/>", "<FILE name=\"model.cl\"/>"),
            "<FUNCTION name=\"f\" module=\"adder\">"),
       {{0, missing_header + "   'adder'\n" + grep_note}}, {}, {{"a.v", "a r add"}, {"b.v", "er\n"}}},
      {"sources after the set is complete are not opened",
       component(ATTRS, interface(SIGNALS + PORTS),
                 two_files("<FILE name=\"top.v\"/><FILE name=\"none.v\"/>", "<FILE name=\"model.cl\"/>")),
       {}, {}, {}, "Error: File $DIR/none.v, specified in XML spec file, does not exist or is not a file!\n"},
      {"a missing source while names are still missing",
       component(ATTRS, interface(SIGNALS + PORTS),
                 two_files("<FILE name=\"a.v\"/><FILE name=\"rtl/none.v\"/>", "<FILE name=\"model.cl\"/>")),
       {{0, "Couldn't open Requirements file $DIR/rtl/none.v"}}, {}, {{"a.v", "module m(a);\n"}}},
      {"a missing source outranks a function name missing from the C model",
       component(ATTRS, interface(SIGNALS + PORTS), two_files("<FILE name=\"none.v\"/>", "<FILE name=\"model.cl\"/>")),
       {{0, "Couldn't open Requirements file $DIR/none.v"}}, {}, {{"model.cl", "int g(void);\n"}}},
      {"function name and a parameter both missing: one error",
       component(attrs_without({}, "  <PARAMETER name=\"DEPTH\" value=\"4\"/>\n")), {{0,
        "Function name 'f' is not found in any specified OpenCL C model files!\n"
        "OpenCL C model function name must match function name in the XML file.\n\n" + missing_header +
        "   'DEPTH'\n" + grep_note}}, {},
       {{"model.cl", "int g(int a);\n"}}},
      {"files in sub-folders are taken relative to the specification",
       component(ATTRS, interface(SIGNALS + PORTS), two_files("<FILE name=\"rtl/top.v\"/>", "<FILE name=\"model/f.cl\"/>")),
       {}, {}, {{"rtl/top.v", "module m(a, r);\n"}, {"model/f.cl", "int f(int a);\n"}}},
      {"a folder named as a source",
       component(ATTRS, interface(SIGNALS + PORTS), two_files("<FILE name=\"rtl\"/>", "<FILE name=\"model.cl\"/>")),
       {{0, "Couldn't open Requirements file $DIR/rtl"}}, {}, {{"rtl/top.v", "module m(a, r);\n"}}},
  };
}

// Writes the case's specification as `folder`/spec.xml with its files beside it.
inline void write_case(const std::string& folder, const SpecCase& c) {
  // The standard files are written first and the case's own second, so a file of the same name
  // overwrites the standard one; the other order would undo the replacement. The standard files
  // are written whether or not the specification names them, so a case about a missing file has to
  // use another name, such as none.v.
  for (const auto& files : {standard_files(), c.files}) {
    for (const auto& [name, contents] : files) {
      const size_t slash = name.rfind('/');
      // The folder has to exist before the file is written. For "rtl/top.v" the slash is at
      // position 3 and folder/rtl is made; a name without a slash needs only the folder itself.
      qel::test::make_dirs(slash == std::string::npos ? folder : folder + "/" + name.substr(0, slash));
      qel::test::write_file(folder + "/" + name, contents);
    }
  }
  // Written last under the fixed name that the reader's test loads, so an entry called spec.xml
  // among the case's files would be overwritten.
  qel::test::write_file(folder + "/spec.xml", c.xml);
}

// Every case above, in one list.
inline std::vector<SpecCase> all_cases() {
  std::vector<SpecCase> all;
  // Each list is taken as a copy, because the elements of a braced list are const and could not be
  // moved from.
  for (auto part : {document_cases(), element_cases(), end_check_cases(), file_check_cases()}) {
    // Moves each case out of the loop's own copy, which is dropped at the end of the round. The
    // name is a pointer to a string literal and stays valid wherever the case goes.
    for (auto& c : part) all.push_back(std::move(c));
  }
  return all;
}

// The case's message with "$DIR" standing for the specification's folder as
// the loader sees it.
inline std::string with_dir(std::string text, const std::string& dir) {
  // The slash belongs to the mark, so that an empty folder removes it as well: "$DIR/none.v" then
  // becomes "none.v" and not "/none.v".
  const std::string mark = "$DIR/";
  // Replaces every occurrence, not just the first; a text without the mark comes back unchanged.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    // With the folder "/tmp/x", "$DIR/cl/none.cl" becomes "/tmp/x/cl/none.cl". The folder is
    // passed without a final slash, since one is added here.
    const std::string replacement = dir.empty() ? "" : dir + "/";
    text.replace(at, mark.size(), replacement);
    // The search goes on behind the inserted text, so a folder whose own name contained the mark
    // would not be expanded again without end.
    at += replacement.size();
  }
  return text;
}

}  // namespace qel::test::efi_cases
