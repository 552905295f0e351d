// Every refusal of the board reader: the exact error texts at their lines,
// read once through the loader from memory and once through vexl-boardspec
// from a file, which prints them before its own error line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/BoardSpecXml.h"
#include "board_xml.h"
#include "test_support.h"

namespace qel::test {
namespace {

// One expected error; line 0 stands for a message reported without a line.
struct Msg {
  unsigned line;
  // The wording alone, without the heading that names the source and without the final newline,
  // which error_text adds. It is compared letter for letter, so blanks, quotes and a missing full
  // stop at the end all count.
  std::string text;
};

// One faulty document with the complete list of messages it must give. The list is compared whole
// and in order, so an extra, missing or reordered message fails the row. Each row runs through
// both parameterised tests below, which build their expected texts from the same messages and
// differ only in the source name and in what the program adds at the end.
struct RefusalCase {
  // Becomes the last part of the Google Test name and is also what PrintTo shows. It must
  // therefore be unique in the table and consist of letters, digits and underscores, or the suite
  // cannot be registered. A pointer is enough, since the rows use string literals, which live for
  // the whole run.
  const char* name;
  std::string xml;
  // An attribute encoding that does not fit its declared width is such a silent failure: encoding
  // 4 needs three bits where attribute_width is 2, which holds only 0 to 3. If the port lost this
  // way was the only one of its interface, the list is not empty, because the missing port is then
  // reported.
  std::vector<Msg> errors;  // empty: the load fails without a message
};

std::string error_text(const std::string& source, const Msg& msg) {
  const std::string where =
      msg.line == 0 ? "Error in '" + source + "':\n" : "Error in '" + source + "', line " + std::to_string(msg.line) + "\n";
  return where + msg.text + "\n";
}

// Keeps the order of the messages and returns separate strings, because the loader hands out its
// errors as a range of strings. The program test joins them itself. An empty list gives an empty
// vector, which is what a silent failure needs.
std::vector<std::string> error_texts(const std::string& source, const std::vector<Msg>& errors) {
  std::vector<std::string> texts;
  for (const Msg& msg : errors) texts.push_back(error_text(source, msg));
  return texts;
}

const std::string GM_PORTS_OPEN =
    R"(<global_mem max_bandwidth="100"><interface name="m" port="p0" type="slave" width="512" address="0" size="0x1000">)";
const std::string GM_PORTS_CLOSE = "\n</interface></global_mem>";

// A global memory whose interface (line 4) holds the given port elements on line 5.
std::string gm_with_ports(const std::string& ports) { return GM_PORTS_OPEN + "\n" + ports + GM_PORTS_CLOSE; }

const std::string PRE17_COMPILE_OPEN = R"(<compile project="p" revision="r" wirx_file="w.wirx" generic_kernel="0">)";

// Gives a board that is valid apart from its version. The version has to be one the reader knows,
// not merely a number: 14.0 is refused, although a row further down gets far enough with 14.1 to
// reach the compile checks, and nan gets the same message as abc or an empty text. The argument is
// pasted into the XML unescaped, so it must not contain a double quote, an ampersand or a
// less-than sign.
std::string unsupported_version(const std::string& version) {
  // The version attribute sits on line 2, below its element.
  return BoardXml().with(BOARD, "<board\n version=\"" + version + "\" name=\"b\">").text();
}

std::string kernel_interface(const std::string& interface) {
  // The chained calls work on a temporary BoardXml that with() returns by reference. text() builds
  // a new string, so the result outlives that temporary.
  return BoardXml().with(INTERFACES, kernel_interfaces(interface)).text();
}

const char* const NEED_PORT = "At least one port is required in interface ";

// A channels section on line 6 with one stream interface per ID, in order.
std::string channels_with_ids(const std::vector<std::string>& ids) {
  // Everything goes on one line. The ID messages carry the line of the channels element, not of
  // the channel at fault; the rows that give each interface its own line expect 6 as well. The
  // line thus cannot tell which channel was refused, and these rows rely on which of the two
  // messages appears.
  std::string channels = "<channels>";
  // Name, port, type and width are the same in every interface, so only chan_id can be at fault.
  // With b, a, b and an empty ID, the third repeats the first before the fourth is reached, so the
  // shared-ID message is due. With a, empty, a, the empty one comes first. A second empty ID does
  // not count as a repeat: a, empty, empty is still reported as empty.
  for (const std::string& id : ids)
    channels += "<interface name=\"c\" port=\"p\" type=\"streamsink\" width=\"8\" chan_id=\"" + id + "\"/>";
  return BoardXml().with(CHANNELS, channels + "</channels>").text();
}

const std::vector<RefusalCase>& refusal_cases() {
  static const std::vector<RefusalCase> cases = {
      // The document and the board element.
      {"root_is_not_board", "<boards version=\"17.1\" name=\"b\"/>\n", {{1, "Unexpected element 'boards'."}}},
      {"root_is_a_board_child", "<device device_model=\"dm.xml\"/>\n", {{1, "Unexpected element 'device'."}}},
      {"board_twice", "<board version=\"17.1\" name=\"b\"/>\n<board version=\"17.1\" name=\"c\"/>\n",
       {{2, "Expected element <board> to appear exactly once."}}},
      {"board_inside_board", BoardXml().with(CHANNELS, R"(<board version="17.1" name="c"/>)").text(),
       {{6, "Unexpected element 'board'."}}},
      {"board_attribute_unknown",
       BoardXml().with(BOARD, R"(<board version="17.1" name="b" vendor="v">)").text(),
       {{1, "Unexpected attribute 'vendor'."}}},
      {"board_attributes_unknown_each_reported",
       BoardXml().with(BOARD, "<board version=\"17.1\" vendor=\"v\"\n rev=\"2\" name=\"b\">").text(),
       {{1, "Unexpected attribute 'vendor'."}, {2, "Unexpected attribute 'rev'."}}},
      {"board_without_version", BoardXml().with(BOARD, R"(<board name="b">)").text(),
       {{1, "Expected attribute 'version' on element 'board'."}}},
      {"board_without_name", BoardXml().with(BOARD, R"(<board version="17.1">)").text(),
       {{1, "Expected attribute 'name' on element 'board'."}}},
      {"version_13_1", unsupported_version("13.1"), {{2, "Unsupported version string."}}},
      {"version_14_0", unsupported_version("14.0"), {{2, "Unsupported version string."}}},
      {"version_1_0", unsupported_version("1.0"), {{2, "Unsupported version string."}}},
      {"version_0_8", unsupported_version("0.8"), {{2, "Unsupported version string."}}},
      {"version_text", unsupported_version("abc"), {{2, "Unsupported version string."}}},
      {"version_empty", unsupported_version(""), {{2, "Unsupported version string."}}},
      {"version_not_a_number", unsupported_version("nan"), {{2, "Unsupported version string."}}},
      {"board_child_unknown", BoardXml().with(CHANNELS, "<memory/>").text(), {{6, "Unexpected element 'memory'."}}},
      {"board_child_misplaced",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><host/></device>)").text(),
       {{3, "Unexpected element 'host'."}}},
      {"device_twice",
       BoardXml().with(DEVICE, std::string(R"(<device device_model="dm.xml"><used_resources><alms num="1"/><ffs num="2"/><dsps num="3"/><rams num="4"/></used_resources></device>)") +
                                   "\n" + R"(<device device_model="dm.xml"/>)")
           .text(),
       {{4, "Expected element <device> to appear exactly once."}}},
      {"host_twice",
       BoardXml().with(HOST, "<host><kernel_config start=\"0\" size=\"16\"/></host>\n<host/>").text(),
       {{6, "Expected element <host> to appear exactly once."}}},
      {"channels_twice", BoardXml().with(CHANNELS, "<channels/>\n<channels/>").text(),
       {{7, "Expected element <channels> to appear exactly once."}}},
      {"interfaces_twice",
       BoardXml().with(INTERFACES, kernel_interfaces("") + "\n" + kernel_interfaces("")).text(),
       {{8, "Expected element <interfaces> to appear exactly once."}}},

      // Checks made once the whole document has been read, in their order.
      {"no_device", BoardXml().with(DEVICE, "").text(),
       {{0, "Missing device configuration (<device>) in board specification."}}},
      {"no_global_mem", BoardXml().with(GLOBAL_MEM, "").text(),
       {{0, "Missing global memory configuration (<global_mem>) in board specification."}}},
      {"no_host", BoardXml().with(HOST, "").text(), {{0, "Missing host configuration (<host>) in board specification."}}},
      {"no_interfaces", BoardXml().with(INTERFACES, "").text(),
       {{0, "Missing interface configuration (<interfaces>) in board specification."}}},
      {"no_compile", BoardXml().with(COMPILE, "").text(),
       {{0, "Missing compile configuration (<compile>) in board specification."}}},
      {"device_checked_before_global_mem_and_host",
       BoardXml().with(DEVICE, "").with(GLOBAL_MEM, "").with(HOST, "").text(),
       {{0, "Missing device configuration (<device>) in board specification."}}},
      {"global_mem_checked_before_host", BoardXml().with(GLOBAL_MEM, "").with(HOST, "").text(),
       {{0, "Missing global memory configuration (<global_mem>) in board specification."}}},
      {"overlap_checked_before_host",
       BoardXml()
           .with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "1024") + global_mem(" name=\"b\"", "512", "1024"))
           .with(HOST, "")
           .text(),
       {{0, "Global memory regions overlap."}}},
      {"host_checked_before_interfaces", BoardXml().with(HOST, "").with(INTERFACES, "").text(),
       {{0, "Missing host configuration (<host>) in board specification."}}},
      {"interfaces_checked_before_compile", BoardXml().with(INTERFACES, "").with(COMPILE, "").text(),
       {{0, "Missing interface configuration (<interfaces>) in board specification."}}},
      {"global_mems_overlap_partly",
       BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "1024") + global_mem(" name=\"b\"", "512", "1536")).text(),
       {{0, "Global memory regions overlap."}}},
      {"global_mem_inside_another",
       BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "1024", "1024") + global_mem(" name=\"b\"", "0", "4096")).text(),
       {{0, "Global memory regions overlap."}}},
      {"global_mems_share_one_byte",
       BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "1024") + global_mem(" name=\"b\"", "1023", "1024")).text(),
       {{0, "Global memory regions overlap."}}},

      // device and used_resources.
      {"device_attribute_unknown",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml" family="f"/>)").text(),
       {{3, "Unexpected attribute 'family'."}}},
      {"device_without_model", BoardXml().with(DEVICE, "<device/>").text(),
       {{3, "Expected attribute 'device_model' on element 'device'."}}},
      {"device_without_used_resources",
       BoardXml().with(DEVICE, "<device device_model=\"dm.xml\">\n</device>").text(),
       {{3, "Used device resources (<used_resources>) must be defined."}}},
      {"device_child_unknown", BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><foo/></device>)").text(),
       {{3, "Unexpected element 'foo'."}}},
      {"used_resources_twice",
       BoardXml()
           .with(DEVICE,
                 "<device device_model=\"dm.xml\"><used_resources><alms num=\"1\"/><ffs num=\"2\"/><dsps num=\"3\"/>"
                 "<rams num=\"4\"/></used_resources>\n<used_resources/></device>")
           .text(),
       {{4, "Expected element <used_resources> to appear exactly once."}}},
      {"used_resources_attribute",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources size="1"/></device>)").text(),
       {{3, "Unexpected attribute 'size'."}}},
      {"used_resources_without_rams",
       BoardXml()
           .with(DEVICE,
                 "<device device_model=\"dm.xml\">\n<used_resources><alms num=\"1\"/><ffs num=\"2\"/>"
                 "<dsps num=\"3\"/></used_resources></device>")
           .text(),
       {{4, "Expected element <used_resources> to appear exactly once."}}},
      {"used_resources_without_ffs",
       BoardXml()
           .with(DEVICE, R"(<device device_model="dm.xml"><used_resources><les num="1"/><dsps num="3"/><rams num="4"/></used_resources></device>)")
           .text(),
       {{3, "Expected element <used_resources> to appear exactly once."}}},
      {"used_resources_without_dsps",
       BoardXml()
           .with(DEVICE, R"(<device device_model="dm.xml"><used_resources><les num="1"/><ffs num="3"/><rams num="4"/></used_resources></device>)")
           .text(),
       {{3, "Expected element <used_resources> to appear exactly once."}}},
      {"used_resources_alms_and_les",
       BoardXml()
           .with(DEVICE,
                 R"(<device device_model="dm.xml"><used_resources><alms num="1"/><les num="1"/><ffs num="2"/><dsps num="3"/><rams num="4"/></used_resources></device>)")
           .text(),
       {{3, "Expected element <used_resources> to appear exactly once."}}},
      {"used_resources_neither_alms_nor_les",
       BoardXml()
           .with(DEVICE, R"(<device device_model="dm.xml"><used_resources><ffs num="2"/><dsps num="3"/><rams num="4"/></used_resources></device>)")
           .text(),
       {{3, "Expected element <used_resources> to appear exactly once."}}},
      {"ffs_twice",
       BoardXml()
           .with(DEVICE,
                 "<device device_model=\"dm.xml\"><used_resources><alms num=\"1\"/><ffs num=\"2\"/>\n<ffs num=\"2\"/>"
                 "<dsps num=\"3\"/><rams num=\"4\"/></used_resources></device>")
           .text(),
       {{4, "Expected element <ffs> to appear exactly once."}}},
      {"used_resource_unknown",
       BoardXml()
           .with(DEVICE, R"(<device device_model="dm.xml"><used_resources><alms num="1"/><mlabs num="5"/></used_resources></device>)")
           .text(),
       {{3, "Unexpected element 'mlabs'."}}},
      {"used_resource_unknown_is_named_after_its_num",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources><mlabs/></used_resources></device>)").text(),
       {{3, "Expected attribute 'num' on element 'mlabs'."}}},
      {"used_resource_num_negative",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources><ffs num="-1"/></used_resources></device>)").text(),
       {{3, "Incorrect type for attribute 'num' on element 'ffs'."}}},
      {"used_resource_num_hexadecimal",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources><rams num="0x10"/></used_resources></device>)").text(),
       {{3, "Incorrect type for attribute 'num' on element 'rams'."}}},
      {"used_resource_attribute_unknown",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources><dsps num="1" unit="k"/></used_resources></device>)").text(),
       {{3, "Unexpected attribute 'unit'."}}},
      {"used_resource_child",
       BoardXml().with(DEVICE, R"(<device device_model="dm.xml"><used_resources><ffs num="1"><x/></ffs></used_resources></device>)").text(),
       {{3, "Unexpected element 'x'."}}},

      // compile and its children.
      {"compile_attribute_unknown",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0" target="x"/>)").text(),
       {{2, "Unexpected attribute 'target'."}}},
      {"compile_without_name_from_17",
       BoardXml().with(COMPILE, R"(<compile project="p" revision="r" wirx_file="w" generic_kernel="0"/>)").text(),
       {{2, "Expected attribute 'name' on element 'compile'."}}},
      {"compile_without_project",
       BoardXml().with(COMPILE, R"(<compile name="t" revision="r" wirx_file="w" generic_kernel="0"/>)").text(),
       {{2, "Expected attribute 'project' on element 'compile'."}}},
      {"compile_without_revision",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" wirx_file="w" generic_kernel="0"/>)").text(),
       {{2, "Expected attribute 'revision' on element 'compile'."}}},
      {"compile_without_wirx_file",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" generic_kernel="0"/>)").text(),
       {{2, "Expected attribute 'wirx_file' on element 'compile'."}}},
      {"compile_without_generic_kernel",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w"/>)").text(),
       {{2, "Expected attribute 'generic_kernel' on element 'compile'."}}},
      {"compile_generic_kernel_not_boolean",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="yes"/>)").text(),
       {{2, "Incorrect type for attribute 'generic_kernel' on element 'compile'."}}},
      {"compile_child_unknown",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><foo/></compile>)").text(),
       {{2, "Unexpected element 'foo'."}}},
      {"generate_without_cmd",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate/></compile>)").text(),
       {{2, "Expected attribute 'cmd' on element 'generate'."}}},
      {"generate_attribute_unknown",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g" args="a"/></compile>)").text(),
       {{2, "Unexpected attribute 'args'."}}},
      {"generate_additional_args_not_boolean",
       BoardXml()
           .with(COMPILE, "<compile name=\"t\" project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\"><generate cmd=\"g\"\n additional_args=\"yes\"/></compile>")
           .text(),
       {{3, "additional_args must be a boolean (true or false) or unspecified."}}},
      {"synthesize_additional_args_not_boolean",
       BoardXml()
           .with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s" additional_args="TRUE"/></compile>)")
           .text(),
       {{2, "additional_args must be a boolean (true or false) or unspecified."}}},
      {"synthesize_without_cmd",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><synthesize additional_args=""/></compile>)").text(),
       {{2, "Expected attribute 'cmd' on element 'synthesize'."}}},
      {"generate_misplaced",
       BoardXml()
           .with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><auto_migrate platform_type="none"><generate cmd="g"/></auto_migrate></compile>)")
           .text(),
       {{2, "Unexpected element 'generate'."}}},
      {"auto_migrate_platform_type_in_capitals",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><auto_migrate platform_type="K3_NET"/></compile>)").text(),
       {{2, "Board auto migration platform_type is invalid"}}},
      {"auto_migrate_without_platform_type",
       BoardXml().with(COMPILE, "<compile name=\"t\" project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\">\n<auto_migrate/></compile>").text(),
       {{3, "Expected attribute 'platform_type' on element 'auto_migrate'."}, {3, "Board auto migration platform_type is invalid"}}},
      {"auto_migrate_attribute_unknown",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><auto_migrate platform_type="auto" mode="m"/></compile>)").text(),
       {{2, "Unexpected attribute 'mode'."}}},
      {"include_without_fixes",
       BoardXml()
           .with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><auto_migrate platform_type="auto"><include/></auto_migrate></compile>)")
           .text(),
       {{2, "Expected attribute 'fixes' on element 'include'."}}},
      {"auto_migrate_child_unknown",
       BoardXml()
           .with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><auto_migrate platform_type="auto"><fix fixes="f"/></auto_migrate></compile>)")
           .text(),
       {{2, "Unexpected element 'fix'."}}},
      {"generate_twice_from_17",
       BoardXml().with(COMPILE, "<compile name=\"t\" project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\"><generate cmd=\"g\"/>\n<generate cmd=\"h\"/></compile>").text(),
       {{3, "Expected element <generate> to appear exactly once."}}},
      {"synthesize_twice_from_17",
       BoardXml().with(COMPILE, "<compile name=\"t\" project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\"><synthesize cmd=\"s\"/>\n<synthesize cmd=\"s\"/></compile>").text(),
       {{3, "Expected element <synthesize> to appear exactly once."}}},
      {"auto_migrate_twice_from_17",
       BoardXml()
           .with(COMPILE, "<compile name=\"t\" project=\"p\" revision=\"r\" wirx_file=\"w\" generic_kernel=\"0\"><auto_migrate platform_type=\"none\"/>\n<auto_migrate platform_type=\"none\"/></compile>")
           .text(),
       {{3, "Expected element <auto_migrate> to appear exactly once."}}},
      {"auto_migrate_missing_from_17",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/></compile>)").text(),
       {{2, "Missing auto migration (<auto_migrate>) in compile configuration (<compile>)."}}},
      {"generate_missing_from_17",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>)").text(),
       {{2, "Missing generate command (<generate>) in compile configuration (<compile>)."}}},
      {"synthesize_missing_from_17",
       BoardXml().with(COMPILE, R"(<compile name="t" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><auto_migrate platform_type="none"/></compile>)").text(),
       {{2, "Missing synthesize command (<synthesize>) in compile configuration (<compile>)."}}},
      {"second_flow_checked_like_the_first",
       BoardXml()
           .with(COMPILE, std::string(R"(<compile name="a" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>)") +
                              "\n" + R"(<compile name="b" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/></compile>)")
           .text(),
       {{3, "Missing auto migration (<auto_migrate>) in compile configuration (<compile>)."}}},
      {"auto_migrate_without_exclude_before_17",
       board_of_version("15.0", PRE17_COMPILE_OPEN + "\n<auto_migrate platform_type=\"none\"><include fixes=\"\"/></auto_migrate></compile>").text(),
       {{3, "Expected element <auto_migrate> to appear exactly once."}}},
      {"auto_migrate_without_include_before_17",
       board_of_version("14.1", PRE17_COMPILE_OPEN + "<auto_migrate platform_type=\"none\"><exclude fixes=\"\"/></auto_migrate></compile>").text(),
       {{2, "Expected element <auto_migrate> to appear exactly once."}}},
      {"auto_migrate_with_two_includes_before_17",
       board_of_version("16.1", PRE17_COMPILE_OPEN +
                                    "<auto_migrate platform_type=\"none\"><include fixes=\"a\"/><include fixes=\"b\"/>"
                                    "<exclude fixes=\"\"/></auto_migrate></compile>")
           .text(),
       {{2, "Expected element <auto_migrate> to appear exactly once."}}},
      {"includes_counted_over_the_compile_element_before_17",
       board_of_version("15.0", PRE17_COMPILE_OPEN +
                                    "<auto_migrate platform_type=\"none\"><include fixes=\"\"/><exclude fixes=\"\"/></auto_migrate>\n"
                                    "<auto_migrate platform_type=\"none\"><include fixes=\"\"/><exclude fixes=\"\"/></auto_migrate></compile>")
           .text(),
       {{3, "Expected element <auto_migrate> to appear exactly once."}}},
      {"compile_in_version_0_9",
       board_of_version("0.9", PRE17_COMPILE_OPEN + "\n</compile>").text(),
       {{2, "Compile not supported in this version."}}},

      // global_mem and its interfaces.
      {"global_mem_attribute_unknown",
       BoardXml().with(GLOBAL_MEM, global_mem(" speed=\"1\"", "0", "4096")).text(),
       {{4, "Unexpected attribute 'speed'."}}},
      {"global_mem_default_2", BoardXml().with(GLOBAL_MEM, global_mem("\n default=\"2\"", "0", "4096")).text(),
       {{5, "Global memmory attribute 'default' must equal to  0 or 1."}}},
      {"global_mem_default_negative", BoardXml().with(GLOBAL_MEM, global_mem(" default=\"-1\"", "0", "4096")).text(),
       {{4, "Global memmory attribute 'default' must equal to  0 or 1."}}},
      {"global_mem_default_not_a_number", BoardXml().with(GLOBAL_MEM, global_mem(" default=\"yes\"", "0", "4096")).text(),
       {{4, "Incorrect type for attribute 'default' on element 'global_mem'."}}},
      {"global_mem_without_max_bandwidth",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem><interface name="m" port="p" type="slave" width="512" address="0" size="64"/></global_mem>)").text(),
       {{4, "Expected attribute 'max_bandwidth' on element 'global_mem'."}}},
      {"global_mem_max_bandwidth_negative",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="-1"><interface name="m" port="p" type="slave" width="512" address="0" size="64"/></global_mem>)").text(),
       {{4, "Max global memory bandwidth must be non-negative."}}},
      {"global_mem_max_bandwidth_not_a_number",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="nan"><interface name="m" port="p" type="slave" width="512" address="0" size="64"/></global_mem>)").text(),
       {{4, "Incorrect type for attribute 'max_bandwidth' on element 'global_mem'."}}},
      {"global_mem_max_bandwidth_text",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="fast"><interface name="m" port="p" type="slave" width="512" address="0" size="64"/></global_mem>)").text(),
       {{4, "Incorrect type for attribute 'max_bandwidth' on element 'global_mem'."}}},
      {"global_mem_type_unknown", BoardXml().with(GLOBAL_MEM, global_mem(" type=\"shared\"", "0", "4096")).text(),
       {{4, "Unrecognized type 'shared'."}}},
      {"global_mem_interleaved_bytes_malformed",
       BoardXml().with(GLOBAL_MEM, global_mem(" interleaved_bytes=\"1k\"", "0", "4096")).text(),
       {{4, "Incorrect type for attribute 'interleaved_bytes' on element 'global_mem'."}}},
      {"global_mem_config_addr_malformed", BoardXml().with(GLOBAL_MEM, global_mem(" config_addr=\"0x\"", "0", "4096")).text(),
       {{4, "Incorrect type for attribute 'config_addr' on element 'global_mem'."}}},
      {"global_mems_first_unnamed",
       BoardXml().with(GLOBAL_MEM, global_mem("", "0", "4096") + "\n" + global_mem(" name=\"b\"", "4096", "4096")).text(),
       {{5, "All global memories must have a name when there are more than 1 global memories."}}},
      {"global_mems_second_unnamed",
       BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "4096") + "\n" + global_mem("", "4096", "4096")).text(),
       {{5, "All global memories must have a name when there are more than 1 global memories."}}},
      {"global_mems_third_unnamed",
       BoardXml()
           .with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "4096") + "\n" + global_mem(" name=\"b\" default=\"1\"", "4096", "4096") +
                                 "\n" + global_mem(" name=\"\"", "8192", "4096"))
           .text(),
       {{6, "All global memories must have a name when there are more than 1 global memories."}}},
      {"global_mem_without_interface", BoardXml().with(GLOBAL_MEM, "<global_mem max_bandwidth=\"1\">\n</global_mem>").text(),
       {{4, "At least one global memory interface must be defined."}}},
      {"global_mem_interface_widths_differ",
       BoardXml()
           .with(GLOBAL_MEM,
                 R"(<global_mem max_bandwidth="1"><interface name="m" port="p" type="slave" width="512" address="0" size="64"/>)"
                 R"(<interface name="m" port="q" type="slave" width="256" address="64" size="64"/></global_mem>)")
           .text(),
       {{4, "All global memory interfaces must have the same data width."}}},
      {"global_mem_interface_bursts_differ",
       BoardXml()
           .with(GLOBAL_MEM,
                 R"(<global_mem max_bandwidth="1"><interface name="m" port="p" type="slave" width="512" maxburst="16" address="0" size="64"/>)"
                 R"(<interface name="m" port="q" type="slave" width="512" maxburst="32" address="64" size="64"/></global_mem>)")
           .text(),
       {{4, "All global memory interfaces must have the same max burst count."}}},
      {"global_mem_interface_width_reported_before_burst",
       BoardXml()
           .with(GLOBAL_MEM,
                 R"(<global_mem max_bandwidth="1"><interface name="m" port="p" type="slave" width="512" address="0" size="64"/>)"
                 R"(<interface name="m" port="q" type="slave" width="512" address="64" size="64"/>)"
                 R"(<interface name="m" port="r" type="slave" width="64" maxburst="4" address="128" size="64"/></global_mem>)")
           .text(),
       {{4, "All global memory interfaces must have the same data width."}}},
      {"global_mem_interface_master",
       BoardXml()
           .with(GLOBAL_MEM, "<global_mem max_bandwidth=\"1\">\n<interface name=\"m\" port=\"p\" type=\"master\" width=\"512\" address=\"0\" size=\"64\"/></global_mem>")
           .text(),
       {{5, "Global memory interface must be a slave."}}},
      {"global_mem_interface_without_address",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="1"><interface name="m" type="slave" width="512" size="64" bogus="1"/></global_mem>)").text(),
       {{4, "Expected attribute 'address' on element 'interface'."}}},
      {"global_mem_interface_without_name",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="1"><interface port="p" type="slave" width="512" address="0" size="64"/></global_mem>)").text(),
       {{4, "Expected attribute 'name' on element 'interface'."}}},
      {"global_mem_interface_type_missing_before_size",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="1"><interface name="m" width="512" address="0"/></global_mem>)").text(),
       {{4, "Expected attribute 'type' on element 'interface'."}}},
      {"global_mem_interface_without_width",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="1"><interface name="m" type="slave" address="0" size="64"/></global_mem>)").text(),
       {{4, "Expected attribute 'width' on element 'interface'."}}},
      {"global_mem_child_unknown",
       BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="1"><bank/></global_mem>)").text(),
       {{4, "Unexpected element 'bank'."}}},
      {"global_mem_nested",
       BoardXml()
           .with(GLOBAL_MEM, "<global_mem name=\"a\" max_bandwidth=\"1\">\n" + global_mem(" name=\"b\"", "0", "64") + "</global_mem>")
           .text(),
       {{5, "Unexpected element 'global_mem'."}}},

      // host.
      {"host_attribute", BoardXml().with(HOST, R"(<host id="1"><kernel_config start="0" size="16"/></host>)").text(),
       {{5, "Unexpected attribute 'id'."}}},
      {"host_child_unknown", BoardXml().with(HOST, R"(<host><kernel_config start="0" size="16"/><irq/></host>)").text(),
       {{5, "Unexpected element 'irq'."}}},
      {"kernel_config_twice",
       BoardXml().with(HOST, "<host><kernel_config start=\"0\" size=\"16\"/>\n<kernel_config start=\"0\" size=\"16\"/></host>").text(),
       {{6, "Expected element <kernel_config> to appear exactly once."}}},
      {"kernel_config_nested",
       BoardXml().with(HOST, R"(<host><kernel_config start="0" size="16"><kernel_config start="0" size="16"/></kernel_config></host>)").text(),
       {{5, "Unexpected element 'kernel_config'."}}},
      {"kernel_config_attribute_unknown",
       BoardXml().with(HOST, R"(<host><kernel_config start="0" size="16" end="16"/></host>)").text(),
       {{5, "Unexpected attribute 'end'."}}},
      {"kernel_config_without_start", BoardXml().with(HOST, R"(<host><kernel_config size="16"/></host>)").text(),
       {{5, "Expected attribute 'start' on element 'kernel_config'."}}},
      {"kernel_config_without_size", BoardXml().with(HOST, R"(<host><kernel_config start="0"/></host>)").text(),
       {{5, "Expected attribute 'size' on element 'kernel_config'."}}},
      {"kernel_config_start_malformed", BoardXml().with(HOST, R"(<host><kernel_config start="0x10 " size="16"/></host>)").text(),
       {{5, "Incorrect type for attribute 'start' on element 'kernel_config'."}}},
      {"kernel_config_size_0", BoardXml().with(HOST, "<host><kernel_config start=\"0\"\n size=\"0x0\"/></host>").text(),
       {{6, "Kernel configuration size expected to be > 0."}}},
      {"host_without_kernel_config", BoardXml().with(HOST, "<host/>").text(),
       {{0, "Missing kernel configuration (<kernel_config>) in host specification (<host>)."}}},

      // channels.
      {"channels_attribute", BoardXml().with(CHANNELS, R"(<channels count="1"/>)").text(),
       {{6, "Unexpected attribute 'count'."}}},
      {"channels_child_unknown", BoardXml().with(CHANNELS, R"(<channels><channel/></channels>)").text(),
       {{6, "Unexpected element 'channel'."}}},
      {"channel_without_chan_id",
       BoardXml().with(CHANNELS, R"(<channels><interface name="c" port="p" type="streamsource" width="32"/></channels>)").text(),
       {{6, "Expected attribute 'chan_id' on element 'interface'."}}},
      {"channel_without_port",
       BoardXml().with(CHANNELS, R"(<channels><interface name="c" type="streamsource" width="32" chan_id="x"/></channels>)").text(),
       {{6, "Expected attribute 'port' on element 'interface'."}}},
      {"channel_name_missing_before_width",
       BoardXml().with(CHANNELS, R"(<channels><interface port="p" type="streamsource" chan_id="x"/></channels>)").text(),
       {{6, "Expected attribute 'name' on element 'interface'."}}},
      {"channel_not_a_stream",
       BoardXml().with(CHANNELS, "<channels>\n<interface name=\"c\" port=\"p\" type=\"slave\" width=\"32\" chan_id=\"x\"/></channels>").text(),
       {{7, "Channel interface must be a stream."}}},
      {"channel_with_port_element",
       BoardXml()
           .with(CHANNELS, "<channels><interface name=\"c\" port=\"p\" type=\"streamsink\" width=\"32\" chan_id=\"x\">\n"
                           "<port name=\"q\" direction=\"r\"/></interface></channels>")
           .text(),
       {{7, "Unexpected element 'port'."}}},
      {"channel_ids_shared",
       BoardXml()
           .with(CHANNELS,
                 "<channels>\n<interface name=\"c\" port=\"p\" type=\"streamsource\" width=\"32\" chan_id=\"a\"/>\n"
                 "<interface name=\"c\" port=\"q\" type=\"streamsink\" width=\"32\" chan_id=\"a\"/>\n</channels>")
           .text(),
       {{6, "Two or more channels share the same channel ID."}}},
      {"channel_id_empty",
       BoardXml()
           .with(CHANNELS,
                 "<channels>\n<interface name=\"c\" port=\"p\" type=\"streamsource\" width=\"32\" chan_id=\"a\"/>\n"
                 "<interface name=\"c\" port=\"q\" type=\"streamsink\" width=\"32\" chan_id=\"\"/>\n</channels>")
           .text(),
       {{6, "Empty channel ID name."}}},

      // The first channel in document order that is empty or repeats an ID decides.
      {"channel_id_empty_before_a_repeated_one", channels_with_ids({"a", "", "a"}), {{6, "Empty channel ID name."}}},
      {"channel_id_repeated_before_an_empty_one", channels_with_ids({"b", "a", "b", ""}),
       {{6, "Two or more channels share the same channel ID."}}},
      {"channel_ids_empty_twice", channels_with_ids({"a", "", ""}), {{6, "Empty channel ID name."}}},
      {"channel_id_repeated_late", channels_with_ids({"d", "c", "b", "a", "c"}),
       {{6, "Two or more channels share the same channel ID."}}},
      {"channel_id_empty_first", channels_with_ids({"", "a", "a"}), {{6, "Empty channel ID name."}}},
      // Past eight channels the IDs are checked another way; the first bad
      // one in document order still decides the message.
      {"many_channels_id_repeated_late", channels_with_ids({"a", "b", "c", "d", "e", "f", "g", "h", "i", "", "c"}),
       {{6, "Empty channel ID name."}}},
      {"many_channels_id_repeated_before_an_empty_one",
       channels_with_ids({"a", "b", "c", "d", "e", "f", "g", "h", "i", "c", ""}),
       {{6, "Two or more channels share the same channel ID."}}},

      // interfaces and kernel_clk_reset.
      {"interfaces_attribute",
       BoardXml().with(INTERFACES, R"(<interfaces n="1"><kernel_clk_reset clk="c" reset="r"/></interfaces>)").text(),
       {{7, "Unexpected attribute 'n'."}}},
      {"interfaces_child_unknown", BoardXml().with(INTERFACES, kernel_interfaces("<clock/>")).text(),
       {{7, "Unexpected element 'clock'."}}},
      {"interfaces_without_kernel_clk_reset", BoardXml().with(INTERFACES, "<interfaces/>").text(),
       {{0, "Missing kernel clock-reset interface (<kernel_clk_reset>)."}}},
      {"kernel_clk_reset_twice",
       BoardXml().with(INTERFACES, "<interfaces><kernel_clk_reset clk=\"c\" reset=\"r\"/>\n<kernel_clk_reset clk=\"c\" reset=\"r\"/></interfaces>").text(),
       {{8, "Expected element <kernel_clk_reset> to appear exactly once."}}},
      {"kernel_clk_reset_without_clk", BoardXml().with(INTERFACES, R"(<interfaces><kernel_clk_reset reset="r"/></interfaces>)").text(),
       {{7, "Expected attribute 'clk' on element 'kernel_clk_reset'."}}},
      {"kernel_clk_reset_without_reset",
       BoardXml().with(INTERFACES, R"(<interfaces><kernel_clk_reset clk="c" clk2x="c2"/></interfaces>)").text(),
       {{7, "Expected attribute 'reset' on element 'kernel_clk_reset'."}}},
      {"kernel_clk_reset_attribute_unknown",
       BoardXml().with(INTERFACES, R"(<interfaces><kernel_clk_reset clk="c" reset="r" clk3x="c"/></interfaces>)").text(),
       {{7, "Unexpected attribute 'clk3x'."}}},
      {"kernel_clk_reset_holding_an_interface",
       BoardXml()
           .with(INTERFACES, R"(<interfaces><kernel_clk_reset clk="c" reset="r"><interface name="k" port="p" type="irq"/></kernel_clk_reset></interfaces>)")
           .text(),
       {{7, "Unexpected element 'interface'."}}},
      {"kernel_interface_with_port_element",
       kernel_interface("<interface name=\"k\" type=\"irq\">\n<port name=\"q\" direction=\"rw\"/></interface>"),
       {{8, "Unexpected element 'port'."}}},
      {"kernel_interface_child_unknown", kernel_interface("<interface name=\"k\" port=\"p\" type=\"irq\"><signal/></interface>"),
       {{7, "Unexpected element 'signal'."}}},

      // One interface element, as a kernel interface on line 7.
      {"interface_attribute_unknown",
       kernel_interface("<interface name=\"k\" width2=\"1\"\n port=\"p\" type=\"slave\"/>"),
       {{7, "Unexpected attribute 'width2'."}, {8, NEED_PORT}}},
      {"interface_without_name", kernel_interface("<interface type=\"slave\"\n port=\"p\"/>"),
       {{7, "Expected attribute 'name' on element 'interface'."}, {8, NEED_PORT}}},
      {"interface_without_any_port", kernel_interface("<interface name=\"k\" type=\"slave\"/>"), {{7, NEED_PORT}}},
      {"interface_holding_only_text_without_name",
       kernel_interface("<interface type=\"slave\"\n port=\"p\"> text <!-- c --></interface>"),
       {{7, "Expected attribute 'name' on element 'interface'."}, {8, NEED_PORT}}},
      {"interface_holding_only_a_comment_without_any_port",
       kernel_interface("<interface name=\"k\" type=\"slave\"><!-- c --></interface>"), {{7, NEED_PORT}}},
      {"interface_without_type", kernel_interface("<interface name=\"k\" port=\"p\"/>"),
       {{7, "Expected attribute 'type' on element 'interface'."}}},
      {"interface_without_type_or_port", kernel_interface("<interface name=\"k\"/>"),
       {{7, "Expected attribute 'type' on element 'interface'."}, {7, NEED_PORT}}},
      {"interface_type_unknown", kernel_interface("<interface name=\"k\" port=\"p\"\n type=\"bridge\"/>"),
       {{8, "Unrecognized Ondrel interface type 'bridge'."}}},
      {"interface_type_in_capitals", kernel_interface("<interface name=\"k\" port=\"p\" type=\"Slave\"/>"),
       {{7, "Unrecognized Ondrel interface type 'Slave'."}}},
      {"interface_width_0", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\"\n width=\"0\"/>"),
       {{8, "Data width must be > 0."}}},
      {"interface_width_text", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" width=\"wide\"/>"),
       {{7, "Incorrect type for attribute 'width' on element 'interface'."}}},
      {"interface_width_negative", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" width=\"-8\"/>"),
       {{7, "Incorrect type for attribute 'width' on element 'interface'."}}},
      {"interface_maxburst_0", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" maxburst=\"0\"/>"),
       {{7, "Max burst count must be > 0."}}},
      {"interface_address_negative", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" address=\"-1\"/>"),
       {{7, "Incorrect type for attribute 'address' on element 'interface'."}}},
      {"interface_size_0", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\"\n size=\"0\"/>"),
       {{8, "Interface size must be > 0."}}},
      {"interface_size_0_in_hexadecimal", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" size=\"0x0\"/>"),
       {{7, "Interface size must be > 0."}}},
      {"interface_size_4_gib", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\"\n size=\"0x100000000\"/>"),
       {{8, "Interface size must be > 0 when truncated to 32 bits."}}},
      {"interface_size_multiple_of_4_gib", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" size=\"0x300000000\"/>"),
       {{7, "Interface size must be > 0 when truncated to 32 bits."}}},
      {"interface_size_malformed", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" size=\"4 k\"/>"),
       {{7, "Incorrect type for attribute 'size' on element 'interface'."}}},
      {"interface_misc_malformed", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" misc=\"x\"/>"),
       {{7, "Incorrect type for attribute 'misc' on element 'interface'."}}},
      {"interface_latency_malformed", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" latency=\"1.5\"/>"),
       {{7, "Incorrect type for attribute 'latency' on element 'interface'."}}},
      {"interface_latency_type_unknown",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\"\n latency_type=\"burst\"/>"),
       {{8, "Unrecognized latency type in Ondrel interface 'burst'."}}},
      {"interface_waitrequest_malformed", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" waitrequest=\"-1\"/>"),
       {{7, "Incorrect type for attribute 'waitrequest' on element 'interface'."}}},
      {"interface_addpipe_malformed", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" addpipe=\"one\"/>"),
       {{7, "Incorrect type for attribute 'addpipe' on element 'interface'."}}},
      {"interface_sampling_rate_0",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"streamsource\"\n sampling_rate=\"0\"/>"),
       {{8, "Interface sampling rate must be > 0."}}},
      {"interface_sampling_rate_negative",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"streamsource\" sampling_rate=\"-2.5\"/>"),
       {{7, "Interface sampling rate must be > 0."}}},
      {"interface_sampling_rate_not_a_number",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"streamsource\" sampling_rate=\"nan\"/>"),
       {{7, "Incorrect type for attribute 'sampling_rate' on element 'interface'."}}},
      {"interface_sampling_rate_text",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"streamsource\" sampling_rate=\"fast\"/>"),
       {{7, "Incorrect type for attribute 'sampling_rate' on element 'interface'."}}},

      // Several attributes of one element: each unexpected one at its line, in
      // document order, wherever it stands among the allowed ones.
      {"interface_attributes_unknown_each_reported",
       kernel_interface("<interface zeta=\"1\" name=\"k\" port=\"p\"\n type=\"slave\" Width=\"8\"\n width=\"8\" alpha=\"2\"/>"),
       {{7, "Unexpected attribute 'zeta'."}, {8, "Unexpected attribute 'Width'."}, {9, "Unexpected attribute 'alpha'."},
        {7, NEED_PORT}}},
      {"interface_attributes_in_reverse_order_bad_size",
       kernel_interface("<interface size=\"0\"\n address=\"0x10\" width=\"8\" type=\"slave\" port=\"p\" name=\"k\"/>"),
       {{7, "Interface size must be > 0."}}},
      {"global_mem_interface_missing_attribute_before_unexpected_ones",
       BoardXml()
           .with(GLOBAL_MEM,
                 R"(<global_mem max_bandwidth="100"><interface bogus="1" name="m" port="p" type="slave" width="512" size="64" extra="2"/></global_mem>)")
           .text(),
       {{4, "Expected attribute 'address' on element 'interface'."}}},
      {"global_mem_interface_attributes_unknown_each_reported",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem max_bandwidth=\"100\"><interface size=\"64\" address=\"0\" width=\"512\"\n bogus=\"1\" type=\"slave\"\n"
                 " port=\"p\" name=\"m\" extra=\"2\"/></global_mem>")
           .text(),
       {{5, "Unexpected attribute 'bogus'."}, {6, "Unexpected attribute 'extra'."}, {6, NEED_PORT}}},
      {"channel_missing_attribute_before_unexpected_ones",
       BoardXml()
           .with(CHANNELS, R"(<channels><interface name="c" port="p" type="streamsink" width="8" chanid="a" id="b"/></channels>)")
           .text(),
       {{6, "Expected attribute 'chan_id' on element 'interface'."}}},
      {"global_mem_attributes_unknown_each_reported",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem foo=\"1\" max_bandwidth=\"100\"\n bar=\"2\"><interface name=\"m\" port=\"p\" type=\"slave\""
                 " width=\"512\" address=\"0\" size=\"64\"/></global_mem>")
           .text(),
       {{4, "Unexpected attribute 'foo'."}, {5, "Unexpected attribute 'bar'."}}},
      {"port_attributes_unknown_each_reported",
       BoardXml().with(GLOBAL_MEM, gm_with_ports("<port width=\"8\" name=\"q\"\n direction=\"r\" lanes=\"2\"/>")).text(),
       {{5, "Unexpected attribute 'width'."}, {6, "Unexpected attribute 'lanes'."}}},

      // Numbers: decimal attributes take no prefix, C-notation ones no
      // trailing blank.
      {"interface_width_hexadecimal", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\"\n width=\"0x10\"/>"),
       {{8, "Incorrect type for attribute 'width' on element 'interface'."}}},
      {"interface_address_trailing_blank",
       kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" address=\"0x10 \"/>"),
       {{7, "Incorrect type for attribute 'address' on element 'interface'."}}},
      {"interface_address_octal_digit_8", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" address=\"08\"/>"),
       {{7, "Incorrect type for attribute 'address' on element 'interface'."}}},
      {"interface_size_prefix_without_digits", kernel_interface("<interface name=\"k\" port=\"p\" type=\"slave\" size=\"0x\"/>"),
       {{7, "Incorrect type for attribute 'size' on element 'interface'."}}},
      {"kernel_config_size_blank", BoardXml().with(HOST, "<host><kernel_config start=\"0\"\n size=\" \"/></host>").text(),
       {{6, "Incorrect type for attribute 'size' on element 'kernel_config'."}}},

      // Port elements of a global memory interface (line 4) on line 5.
      {"port_direction_unknown", BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="x"/>)")).text(),
       {{5, "Unrecognized direction in interface port 'x'."}}},
      {"port_without_direction", BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q"/>)")).text(),
       {{5, "Expected attribute 'direction' on element 'port'."}}},
      {"port_without_name", BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port direction="r"/>)")).text(),
       {{5, "Expected attribute 'name' on element 'port'."}}},
      {"port_attribute_unknown", BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" width="8"/>)")).text(),
       {{5, "Unexpected attribute 'width'."}}},
      {"port_hazard_free_attributes_not_boolean",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="yes"/>)")).text(),
       {{5, "hazard_free_attributes should be a boolean (true or false)."}}},
      {"port_attribute_width_while_hazard_free",
       BoardXml().with(GLOBAL_MEM, gm_with_ports("<port name=\"q\" direction=\"r\"\n attribute_width=\"4\"/>")).text(),
       {{6, "Cannot specify additional attributes without specifying hazard_free_attributes=false"}}},
      {"port_attribute_width_while_declared_hazard_free",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="1" attribute_width="4"/>)")).text(),
       {{5, "Cannot specify additional attributes without specifying hazard_free_attributes=false"}}},
      {"port_attribute_width_malformed",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="two"/>)")).text(),
       {{5, "Incorrect type for attribute 'attribute_width' on element 'port'."}}},
      {"port_child_unknown", BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r"><bit/></port>)")).text(),
       {{5, "Unexpected element 'bit'."}}},
      {"port_inside_port",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r"><port name="s" direction="w"/></port>)")).text(),
       {{5, "Unexpected element 'port'."}}},
      {"interface_child_unknown", BoardXml().with(GLOBAL_MEM, gm_with_ports("<lane/>")).text(),
       {{5, "Unexpected element 'lane'."}}},
      {"port_error_in_interface_without_port_attribute",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem max_bandwidth=\"1\"><interface name=\"m\" type=\"slave\" width=\"512\" address=\"0\" size=\"64\">\n"
                 "<port name=\"q\" direction=\"x\"/></interface></global_mem>")
           .text(),
       {{5, "Unrecognized direction in interface port 'x'."}, {4, NEED_PORT}}},

      // Attribute elements of a port.
      {"attribute_without_name",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute encoding="1"/></port>)")).text(),
       {{5, "Expected attribute 'name' on element 'attribute'."}}},
      {"attribute_without_encoding",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute name="a"/></port>)")).text(),
       {{5, "Expected attribute 'encoding' on element 'attribute'."}}},
      {"attribute_encoding_hexadecimal",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute name="a" encoding="0x1"/></port>)")).text(),
       {{5, "Incorrect type for attribute 'encoding' on element 'attribute'."}}},
      {"attribute_attribute_unknown",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute name="a" encoding="1" value="1"/></port>)")).text(),
       {{5, "Unexpected attribute 'value'."}}},
      {"attribute_child",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute name="a" encoding="1"><x/></attribute></port>)")).text(),
       {{5, "Unexpected element 'x'."}}},
      {"attribute_encoding_too_wide_fails_silently",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<port name="q" direction="r" hazard_free_attributes="false" attribute_width="2"><attribute name="a" encoding="4"/></port>)")).text(),
       {}},
      {"attribute_encoding_too_wide_in_interface_without_other_port",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem max_bandwidth=\"1\"><interface name=\"m\" type=\"slave\" width=\"512\" address=\"0\" size=\"64\">\n"
                 "<port name=\"q\" direction=\"r\" hazard_free_attributes=\"false\" attribute_width=\"2\"><attribute name=\"a\" encoding=\"4\"/></port>"
                 "</interface></global_mem>")
           .text(),
       {{4, NEED_PORT}}},

      // The first error stops the walk: what follows it in the same
      // container is not read, so it adds no error of its own.
      {"two_memory_interfaces_without_name",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem max_bandwidth=\"1\"><interface port=\"p\" type=\"slave\" width=\"512\" address=\"0\" size=\"64\"/>\n"
                 "<interface port=\"q\" type=\"slave\" width=\"512\" address=\"0x40\" size=\"64\"/></global_mem>")
           .text(),
       {{4, "Expected attribute 'name' on element 'interface'."}}},
      {"two_kernel_interfaces_without_name",
       kernel_interface("<interface\n port=\"p\" type=\"slave\"/>\n<interface port=\"q\" type=\"slave\"/>"),
       {{7, "Expected attribute 'name' on element 'interface'."}, {8, NEED_PORT}}},
      {"two_channels_without_chan_id",
       BoardXml()
           .with(CHANNELS, "<channels><interface name=\"c\" port=\"p\" type=\"streamsink\" width=\"8\"/>\n"
                           "<interface name=\"d\" port=\"q\" type=\"streamsink\" width=\"8\"/></channels>")
           .text(),
       {{6, "Expected attribute 'chan_id' on element 'interface'."}}},
      {"two_ports_without_name",
       BoardXml().with(GLOBAL_MEM, gm_with_ports("<port direction=\"r\"/>\n<port direction=\"w\"/>")).text(),
       {{5, "Expected attribute 'name' on element 'port'."}}},
      {"two_attributes_without_name",
       BoardXml()
           .with(GLOBAL_MEM, gm_with_ports("<port name=\"q\" direction=\"r\" hazard_free_attributes=\"false\" attribute_width=\"2\">"
                                           "<attribute encoding=\"1\"/>\n<attribute encoding=\"2\"/></port>"))
           .text(),
       {{5, "Expected attribute 'name' on element 'attribute'."}}},
      // An interface left without a port is reported at each element its
      // reading leaves: the unexpected child and the interface itself.
      {"attribute_child_of_interface_without_port",
       BoardXml()
           .with(GLOBAL_MEM,
                 "<global_mem max_bandwidth=\"1\"><interface name=\"m\" type=\"slave\" width=\"512\" address=\"0\" size=\"64\">\n"
                 "<attribute name=\"a\" encoding=\"1\"/></interface></global_mem>")
           .text(),
       {{5, "Unexpected element 'attribute'."}, {5, NEED_PORT}, {4, NEED_PORT}}},
      {"attribute_child_of_interface_with_port",
       BoardXml().with(GLOBAL_MEM, gm_with_ports(R"(<attribute name="a" encoding="1"/>)")).text(),
       {{5, "Unexpected element 'attribute'."}}},
      {"port_child_of_channel_after_its_checks",
       BoardXml()
           .with(CHANNELS, "<channels><interface name=\"c\" port=\"p\" type=\"slave\" width=\"8\" chan_id=\"a\">\n"
                           "<port name=\"r\" direction=\"r\"/></interface></channels>")
           .text(),
       {{6, "Channel interface must be a stream."}}},
      {"port_child_of_channel",
       BoardXml()
           .with(CHANNELS, "<channels><interface name=\"c\" port=\"p\" type=\"streamsink\" width=\"8\" chan_id=\"a\">\n"
                           "<port name=\"r\" direction=\"r\"/></interface></channels>")
           .text(),
       {{7, "Unexpected element 'port'."}}},
  };
  return cases;
}

// Google Test finds this function by argument-dependent lookup, so it must stay in the namespace
// of RefusalCase. Without it, a failing test would describe its parameter as a dump of the bytes
// of the structure. It prints only the name, because the failure messages of the two tests already
// add the XML where it helps.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only ties the rows to the tests. Each TEST_P below runs once for
// each row and fetches its row with GetParam, so a new row is exercised through both the loader
// and the program without further code.
class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Reads the document from memory and looks at the errors the loader has gathered, so the
// boundaries between messages are checked too. The program test sees only one joined text and
// could not tell two messages from a single longer one.
TEST_P(Refusal, LoaderCollectsTheErrors) {
  const RefusalCase& c = GetParam();
  // Each row gets its own loader, so the list compared below can hold nothing from another row.
  // Reuse of one loader is covered by a separate test further down.
  board::BoardSpecXmlLoader loader(false, false);
  // load_xml returns a plain pointer that the caller must delete, hence the unique_ptr. If a
  // faulty document were accepted, the board would still be released when the test ends.
  std::unique_ptr<board::BoardSpec> spec(loader.load_xml(c.xml.c_str()));
  // A non-fatal check, so the messages are compared even if the document was accepted. For a row
  // with an empty list this is the check that matters, because the comparison below would also
  // hold for a document that loaded without errors.
  EXPECT_EQ(spec, nullptr);
  // Copies the loader's range into a vector, so that one comparison covers the number, the order
  // and the wording of the errors, and a failure prints both lists.
  const std::vector<std::string> actual(loader.error_begin(), loader.error_end());
  // [mem] is the source name the loader gives to text that did not come from a file. The XML is
  // added to a failure so that the reported line can be counted in the very document that was
  // read, which the row only describes in pieces.
  EXPECT_EQ(actual, error_texts("[mem]", c.errors)) << c.xml;
}

// Runs the same document through the command-line program, from a real file. This covers what the
// loader test cannot: that the errors are printed at all, that they name the path as it was given,
// that they come before the program's own error line, and that the failure shows in the exit
// status.
TEST_P(Refusal, ProgramPrintsTheErrorsBeforeItsOwn) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  // The same string is written to, passed to the program and built into the expected texts. The
  // three must agree, because the path is part of the heading of each error.
  const std::string path = dir / "board_spec.xml";
  write_file(path, c.xml);
  std::string expected;
  // No separator is needed, because each text already ends with a newline. For a row without
  // messages the loop adds nothing.
  for (const std::string& text : error_texts(path, c.errors)) expected += text;
  // The program's closing line comes after the reader's errors. For a file that fails silently it
  // is the whole output, so the user still learns which file could not be loaded.
  expected += "error Failed to load board spec file: " + path + "\n";

  // The file must exist by now, since the program opens it by its path. The last argument is there
  // to make the command line complete; as the load fails first, no answer to it is expected in the
  // output.
  const RunResult result = run({program("vexl-boardspec"), path, "name"});
  // The errors are expected in the output stream and nothing in the error stream. Comparing the
  // whole output also shows that the program stops after its error line and prints nothing about
  // the board.
  EXPECT_EQ(result.out, expected) << c.xml;
  EXPECT_EQ(result.err, "");
  // An exact status rather than any nonzero one, so that an abort or a crash after the right text
  // was printed still fails the row.
  EXPECT_EQ(result.status, 1);
}

// The lambda takes the last part of each test name from the row, giving
// BoardFile/Refusal.LoaderCollectsTheErrors/version_14_0 instead of a running number. A single row
// can then be picked with a filter, and its name does not change when rows are added above it.
INSTANTIATE_TEST_SUITE_P(BoardFile, Refusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The same loader, used again, reports only what the latest file holds.
TEST(ReaderErrors, EachLoadStartsWithAnEmptyErrorList) {
  // One loader serves both loads, which is the point of this test: the faulty document comes
  // first, so that an error is there to be left over when the valid one is read.
  board::BoardSpecXmlLoader loader(false, false);
  // The string made by text() is a temporary that ends with this statement, so the pointer passed
  // to load_xml is valid during the call only. The checks that follow ask the loader for its
  // errors and do not touch that text again.
  std::unique_ptr<board::BoardSpec> bad(loader.load_xml(BoardXml().with(HOST, "").text().c_str()));
  ASSERT_EQ(bad, nullptr);
  // Fatal, because the rest of the test means nothing unless the first load left exactly one
  // error. Without it, a loader that never recorded anything would pass the final check.
  ASSERT_EQ(loader.get_num_errors(), 1u);
  // The unchanged BoardXml loads without an error. This also supports the table above: a row that
  // replaces one section can blame that section for its messages, since the remaining ones are
  // accepted here.
  std::unique_ptr<board::BoardSpec> good(loader.load_xml(BoardXml().text().c_str()));
  EXPECT_NE(good, nullptr);
  // A count of 1 here would mean that the message about the missing host had survived into the
  // second load.
  EXPECT_EQ(loader.get_num_errors(), 0u);
}

// Text that is not well-formed XML fails in the parser, before elements and attributes are looked
// at. The reader then gives one error of another shape, which starts with the parser's message and
// has no heading with a source or a line.
TEST(ReaderErrors, UnparsableTextGivesOneParseError) {
  board::BoardSpecXmlLoader loader(false, false);
  // The board element is never closed. Its attributes are valid, so the missing end tag is the
  // only fault.
  std::unique_ptr<board::BoardSpec> spec(loader.load_xml("<board version=\"17.1\" name=\"b\">"));
  EXPECT_EQ(spec, nullptr);
  // Must be fatal, since the next line reads the error at index 0, which exists only if the list
  // is not empty.
  ASSERT_EQ(loader.get_num_errors(), 1u);
  // Calling rfind with position 0 tests for a prefix: it returns 0 if the text starts with the
  // given string and npos otherwise, without searching further along. Only the start is fixed, so
  // the test does not depend on which of the XML library's error names is reported or on any
  // detail that follows it. The full text is printed if the check fails.
  EXPECT_EQ(loader.get_error(0).rfind("XML error: XML_ERROR_", 0), 0u) << loader.get_error(0);
}

}  // namespace
}  // namespace qel::test
