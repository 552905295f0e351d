// What the board reader puts into the model for files it accepts: the example
// boards, the version rules, the values of every attribute, and the derived
// values the tools read afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board/BoardSpecXml.h"
#include "board_xml.h"
#include "test_support.h"

namespace qel::test {
namespace {

using board::BoardSpec;
using board::BoardSpecXmlLoader;
using board::CompileConfig;
using board::GlobalMemConfig;
using board::Interface;
using board::Port;

// Loads the text, failing the test with the collected errors when it is refused.
std::unique_ptr<BoardSpec> load(const std::string& xml, bool skip_overlap_check = false) {
  // The first argument turns on the debug text that the Debug tests capture, so it stays off here.
  // The second drops the overlap check between global memories.
  BoardSpecXmlLoader loader(false, skip_overlap_check);
  // The loader hands back a raw pointer that the caller must free, so it goes straight into a
  // unique_ptr. A refused board gives null.
  std::unique_ptr<BoardSpec> spec(loader.load_xml(xml.c_str()));
  std::string errors;
  for (auto error = loader.error_begin(); error != loader.error_end(); ++error) errors += *error;
  // This has to be an EXPECT: an ASSERT returns from the function without a value and compiles
  // only in void functions. The test therefore runs on after a failed load, and callers need their
  // own ASSERT_NE before they dereference the result.
  EXPECT_NE(spec, nullptr) << errors << xml;
  // A board that loads must also leave no messages behind, so an error reported next to a usable
  // model still fails the test.
  EXPECT_EQ(errors, "");
  return spec;
}

TEST(ExampleBoards, DualMemoryBoard) {
  BoardSpecXmlLoader loader(false, false);
  const std::string path = source_path("examples/boards/qel_dualmem/board_spec.xml");
  std::unique_ptr<BoardSpec> spec(loader.load_file(path.c_str()));
  // The message asks for the first error only when there is one, so a null result without any
  // recorded error does not index an empty list.
  ASSERT_NE(spec, nullptr) << (loader.get_num_errors() ? loader.get_error(0) : "");

  EXPECT_EQ(spec->get_name(), "qel_dualmem");
  // The f suffix matters. 17.1 has no exact binary form, so a float version equals 17.1f but not
  // the double literal 17.1.
  EXPECT_TRUE(spec->get_version() == 17.1f);
  EXPECT_EQ(spec->get_device_config().get_device_model_file(), "qel_soc32_dm.xml");
  const dmodel::DeviceResources& used = spec->get_device_config().get_used_resources();
  EXPECT_EQ(used.get_num_les(), 43000u);  // 21500 ALMs
  EXPECT_EQ(used.get_num_ffs(), 86000u);
  EXPECT_EQ(used.get_num_dsps(), 4u);
  EXPECT_EQ(used.get_num_rams(), 212u);

  // The comparison covers order as well as content, so the flows must be listed as "top" and then
  // "flat".
  EXPECT_EQ(spec->get_compile_config_names(), (std::vector<std::string>{"top", "flat"}));
  const CompileConfig& top = spec->get_compile_config("top");
  EXPECT_EQ(top.get_revision(), "top");
  EXPECT_EQ(top.get_wirx_file(), "system.wirx");
  EXPECT_FALSE(top.get_generic_kernel());
  EXPECT_TRUE(top.has_automigrate() && top.has_generate() && top.has_synthesis());
  EXPECT_FALSE(top.has_generate_args());
  EXPECT_EQ(top.get_automigrate_type(), "r12soc");
  EXPECT_EQ(top.get_automigrate_includes(), "ddr_calib,pll_lock");
  EXPECT_EQ(top.get_automigrate_excludes(), "pre_skew");
  const CompileConfig& flat = spec->get_compile_config("flat");
  EXPECT_EQ(flat.get_revision(), "flat");
  EXPECT_TRUE(flat.get_generic_kernel());
  EXPECT_TRUE(flat.has_generate_args());
  EXPECT_FALSE(flat.has_synthesize_args());
  EXPECT_EQ(flat.get_synthesize_cmd(), "morvale_sh --flow compile top -c flat");
  // A flow without includes yields an empty string, not an error, and takes nothing over from the
  // "top" flow read above.
  EXPECT_EQ(flat.get_automigrate_includes(), "");

  // Declared second, but the default: it comes first.
  ASSERT_EQ(spec->get_num_global_mem_definitions(), 2u);
  const GlobalMemConfig& hostmem = spec->get_global_mem_config(0);
  EXPECT_EQ(hostmem.get_name(), "hostmem");
  EXPECT_EQ(hostmem.get_type(), GlobalMemConfig::SHARED_PHYSICAL);
  EXPECT_EQ(hostmem.get_configuration_address(), 0x18u);
  EXPECT_EQ(hostmem.get_data_width_bytes(), 32u);
  EXPECT_EQ(hostmem.get_num_interleaved_bytes(), 0x20000000u);  // one interface: its size
  EXPECT_EQ(hostmem.get_intf(0).get_latency(), 400u);
  const GlobalMemConfig& ddr = spec->get_global_mem_config(1);
  EXPECT_EQ(ddr.get_name(), "ddr");
  EXPECT_EQ(ddr.get_type(), GlobalMemConfig::DEVICE_PRIVATE);
  EXPECT_FLOAT_EQ(ddr.get_max_bandwidth(), 12800.0f);
  ASSERT_EQ(ddr.get_num_intfs(), 4u);
  EXPECT_EQ(ddr.get_data_width_bits(), 512u);
  EXPECT_EQ(ddr.get_max_burst_count(), 16u);
  // The value equals one full burst on one bank: 16 words of 512 bits, that is 16 times 64 bytes.
  EXPECT_EQ(ddr.get_num_interleaved_bytes(), 1024u);
  EXPECT_EQ(ddr.get_min_byte_address(), 0u);
  // The upper bound is the last byte itself, not one past it. From 0 to 0x3fffffff is 0x40000000
  // bytes, so the four interfaces together span 1 GiB. The overlap rule relies on the same
  // inclusive ends.
  EXPECT_EQ(ddr.get_max_byte_address(), 0x3fffffffu);

  const Interface& bank3 = ddr.get_intf(3);
  ASSERT_EQ(bank3.get_num_ports(), 2u);
  // True because one port reads and the other writes. The checks below look at the second port,
  // which also carries attributes.
  EXPECT_TRUE(bank3.has_separate_rw_ports());
  const Port& writer = bank3.get_port(1);
  EXPECT_EQ(writer.get_name(), "ddr_bank3_w");
  EXPECT_FALSE(writer.has_hazard_free_attributes());
  EXPECT_EQ(writer.get_attribute_width(), 2u);
  EXPECT_EQ(writer.get_attribute("priority"), 3u);

  EXPECT_EQ(spec->get_host_config().get_kernel_config_start(), 0u);
  EXPECT_EQ(spec->get_host_config().get_kernel_config_size(), 0x100000u);

  const board::ChannelConfig& channels = spec->get_channel_config();
  ASSERT_EQ(channels.get_num_intfs(), 2u);
  // Channels are found by index here, so these lines also fix the order in which the reader stores
  // them.
  EXPECT_EQ(channels.get_intf(0).get_chan_id(), "sensor_in");
  EXPECT_EQ(channels.get_intf(0).get_type(), Interface::STREAM_SOURCE);
  EXPECT_EQ(channels.get_intf(1).get_type(), Interface::STREAM_SINK);
  EXPECT_EQ(channels.get_intf(1).get_clock(), "board.sensor_clk");
  EXPECT_EQ(channels.get_intf(1).get_port_name(0), "sensor_out");

  const board::InterfaceConfig& kernel = spec->get_interface_config();
  ASSERT_EQ(kernel.get_num_intfs(), 2u);
  EXPECT_EQ(kernel.get_intf(0).get_type(), Interface::MASTER);
  EXPECT_EQ(kernel.get_intf(1).get_type(), Interface::IRQ);
  EXPECT_EQ(kernel.get_kernel_clk_reset().get_clk2x(), "board.kernel_clk2x");
  EXPECT_EQ(kernel.get_kernel_clk_reset().get_reset(), "board.kernel_reset");
}

TEST(ExampleBoards, LegacyBoardGetsTheFixedCompileFlow) {
  BoardSpecXmlLoader loader(false, false);
  const std::string path = source_path("examples/boards/qel_legacy/board_spec.xml");
  std::unique_ptr<BoardSpec> spec(loader.load_file(path.c_str()));
  ASSERT_NE(spec, nullptr) << (loader.get_num_errors() ? loader.get_error(0) : "");

  EXPECT_TRUE(spec->get_version() == BoardSpec::Version_0_9);
  EXPECT_EQ(spec->get_device_config().get_used_resources().get_num_les(), 30000u);
  // The flow is registered under the name "default", which is also the key that get_compile_config
  // needs below.
  EXPECT_EQ(spec->get_compile_config_names(), std::vector<std::string>{"default"});
  const CompileConfig& flow = spec->get_compile_config("default");
  EXPECT_EQ(flow.get_project(), "top");
  EXPECT_EQ(flow.get_revision(), "top");
  EXPECT_EQ(flow.get_wirx_file(), "system.wirx");
  EXPECT_FALSE(flow.get_generic_kernel());
  // The adjacent literals join into one string, so the blank that ends the first one separates two
  // options. Any change in spacing breaks the comparison.
  EXPECT_EQ(flow.get_generate_cmd(),
            "wirx-generate --component-file=system.wirx --file-set=MORVALE_SYNTH --output-directory=system/synthesis "
            "--report-file=mip:system/synthesis/system.mip --jvm-max-heap-size=3G");
  EXPECT_EQ(flow.get_synthesize_cmd(), "morvale_sh --flow compile top");
  EXPECT_EQ(flow.get_automigrate_type(), "auto");
  EXPECT_EQ(flow.get_automigrate_includes(), "");
  EXPECT_EQ(flow.get_automigrate_excludes(), "");
  // The three flags stay false although the getters above return commands. For such a board they
  // cannot be used to ask whether there is a command to run.
  EXPECT_FALSE(flow.has_automigrate() || flow.has_generate() || flow.has_synthesis());
  EXPECT_FALSE(spec->has_channel_config());
  EXPECT_EQ(spec->get_global_mem_config().get_name(), "");
}

// Versions that load, with the compile element each one needs.
struct AcceptedVersion {
  // Written into the board as it stands, so blanks and trailing letters reach the reader
  // unchanged.
  const char* text;
  float value;
  // Empty for 0.9, where the flow is fixed and the board has no compile element.
  const char* compile;
  const char* flow;  // the one flow registered
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would show the raw bytes of the struct, pointers included, instead
// of the version text.
void PrintTo(const AcceptedVersion& v, std::ostream* os) { *os << '"' << v.text << '"'; }

// The fixture holds nothing. It exists because TEST_P and GetParam need a class derived from
// TestWithParam.
class VersionTable : public ::testing::TestWithParam<AcceptedVersion> {};

// The short form for versions before 17.0: no name and no child elements.
const char* const UNNAMED_BARE_COMPILE = R"(<compile project="p" revision="r" wirx_file="w" generic_kernel="0"/>)";
// The form used from 17.0 on: a name, which becomes the key of the flow, and the generate,
// synthesize and auto_migrate children.
const char* const NAMED_COMPILE =
    R"(<compile name="main" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>)";

TEST_P(VersionTable, Loads) {
  const AcceptedVersion& v = GetParam();
  std::unique_ptr<BoardSpec> spec = load(board_of_version(v.text, v.compile).text());
  ASSERT_NE(spec, nullptr);
  // An exact comparison works because both sides are rounded to float in the same way, even for
  // 0.9 or 17.1.
  EXPECT_TRUE(spec->get_version() == v.value);
  // The list must hold exactly one name, so a flow registered twice or under the wrong key fails
  // here.
  EXPECT_EQ(spec->get_compile_config_names(), std::vector<std::string>{v.flow});
}

// The cases sit on both sides of the step at 17.0: 16.9 drops the name "fancy" and registers
// "default", while 17.0 keeps "main". The test names use the index because googletest accepts only
// letters, digits and underscores there, and a text such as "17.0" or " 18.0beta" has other
// characters.
INSTANTIATE_TEST_SUITE_P(
    Reader, VersionTable,
    ::testing::Values(AcceptedVersion{"0.9", 0.9f, "", "default"},
                      AcceptedVersion{"14.1", 14.1f, UNNAMED_BARE_COMPILE, "default"},
                      AcceptedVersion{"15", 15.0f, UNNAMED_BARE_COMPILE, "default"},
                      // The name is ignored before 17.0.
                      AcceptedVersion{"16.9", 16.9f,
                                      R"(<compile name="fancy" project="p" revision="r" wirx_file="w" generic_kernel="0"/>)",
                                      "default"},
                      AcceptedVersion{"17.0", 17.0f, NAMED_COMPILE, "main"},
                      AcceptedVersion{"17.1", 17.1f, NAMED_COMPILE, "main"},
                      // Read as atof reads it: leading blanks, the numeric prefix.
                      AcceptedVersion{" 18.0beta", 18.0f, NAMED_COMPILE, "main"}),
    [](const ::testing::TestParamInfo<AcceptedVersion>& info) { return "v" + std::to_string(info.index); });

// Two compile elements with different names both end up under the key "default", so the second
// replaces the first.
TEST(CompileFlows, BeforeVersion17EveryFlowIsTheDefaultOne) {
  std::unique_ptr<BoardSpec> spec = load(
      board_of_version("15.0",
                       R"(<compile name="a" project="first" revision="r" wirx_file="w" generic_kernel="0"/>)"
                       R"(<compile name="b" project="second" revision="r" wirx_file="w" generic_kernel="0"/>)")
          .text());
  ASSERT_NE(spec, nullptr);
  // The list of names gains an entry for both elements, while the flows themselves are stored by
  // key and only one remains. Code that walks the names therefore meets the same flow twice, and
  // the length of the list is not the number of flows.
  EXPECT_EQ(spec->get_compile_config_names(), (std::vector<std::string>{"default", "default"}));
  EXPECT_EQ(spec->num_compile_configs(), 1u);
  EXPECT_EQ(spec->get_compile_config("default").get_project(), "second");
}

TEST(CompileFlows, BeforeVersion17CommandsRepeatAndTheLastWins) {
  std::unique_ptr<BoardSpec> spec = load(
      board_of_version("16.0",
                       R"(<compile project="p" revision="r" wirx_file="w" generic_kernel="true">)"
                       R"(<generate cmd="g1" additional_args="true"/><generate cmd="g2"/><synthesize cmd="s1"/><synthesize cmd="s2"/>)"
                       R"(<auto_migrate platform_type="t3soc"><include fixes="i"/><exclude fixes="e"/></auto_migrate></compile>)")
          .text());
  ASSERT_NE(spec, nullptr);
  const CompileConfig& flow = spec->get_compile_config("default");
  // The later command replaces the earlier one; the two are not joined.
  EXPECT_EQ(flow.get_generate_cmd(), "g2");
  EXPECT_TRUE(flow.has_generate_args());  // set by the first, left alone by the second
  EXPECT_EQ(flow.get_synthesize_cmd(), "s2");
  EXPECT_TRUE(flow.get_generic_kernel());
  EXPECT_EQ(flow.get_automigrate_type(), "t3soc");
  EXPECT_EQ(flow.get_automigrate_includes(), "i");
  EXPECT_EQ(flow.get_automigrate_excludes(), "e");
  // The elements were present and their values were read, yet the flags stay false. They are set
  // for the 17.x boards in this file, so they tell nothing about elements in an older board.
  EXPECT_FALSE(flow.has_automigrate() || flow.has_generate() || flow.has_synthesis());
}

TEST(CompileFlows, FromVersion17IncludesAndExcludesRepeatAndTheLastWins) {
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(COMPILE,
                R"(<compile name="a" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/>)"
                R"(<auto_migrate platform_type="k3_net"><include fixes="i1"/><include fixes="i2"/><exclude fixes="e1"/><exclude fixes="e2"/></auto_migrate></compile>)"
                "\n"
                R"(<compile name="b" project="p" revision="r" wirx_file="w" generic_kernel="0"><generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>)")
          .text());
  ASSERT_NE(spec, nullptr);
  const CompileConfig& a = spec->get_compile_config("a");
  EXPECT_EQ(a.get_automigrate_type(), "k3_net");
  // A repeated include replaces the list read before it. The result is "i2", not "i1,i2"; several
  // fixes belong in one comma-separated attribute, as in the example board.
  EXPECT_EQ(a.get_automigrate_includes(), "i2");
  EXPECT_EQ(a.get_automigrate_excludes(), "e2");
  EXPECT_TRUE(a.has_automigrate() && a.has_generate() && a.has_synthesis());
  // The second flow has no include, and nothing leaks into it from the first.
  EXPECT_EQ(spec->get_compile_config("b").get_automigrate_includes(), "");
  EXPECT_EQ(spec->get_compile_config_names(), (std::vector<std::string>{"a", "b"}));
}

// A list of accepted spellings, one board for each. Any one that the reader stops accepting fails
// its own load.
TEST(CompileFlows, EveryPlatformTypeIsAccepted) {
  for (const char* type : {"none", "auto", "k3_net", "t3soc", "r3soc", "pvzmxp_13.x", "r12_ref", "dnx_jtag", "dnx_pcie",
                           "r12soc", "k12_ref"}) {
    std::unique_ptr<BoardSpec> spec = load(
        BoardXml()
            .with(COMPILE, std::string(R"(<compile name="a" project="p" revision="r" wirx_file="w" generic_kernel="0">)") +
                               R"(<generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type=")" + type +
                               R"("/></compile>)")
            .text());
    // The type is printed because all the boards come from the same loop and a bare failure would
    // not tell which one was refused.
    ASSERT_NE(spec, nullptr) << type;
    // The spelling is stored as written. Even "none" stays a text of its own and does not turn
    // into an empty string.
    EXPECT_EQ(spec->get_compile_config("a").get_automigrate_type(), type);
  }
}

struct ArgsCase {
  // A non-empty value starts with a blank, since it is pasted directly behind the cmd attribute.
  const char* attribute;  // the whole additional_args attribute, or nothing
  bool expected;
};

// The brackets make the case without an attribute visible as [] in a failure message.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << '[' << c.attribute << ']'; }

class AdditionalArgs : public ::testing::TestWithParam<ArgsCase> {};

// The same attribute goes on both commands, so one case covers the generate flag and the
// synthesize flag.
TEST_P(AdditionalArgs, SetTheFlagOfTheirCommand) {
  const ArgsCase& c = GetParam();
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(COMPILE, std::string(R"(<compile name="a" project="p" revision="r" wirx_file="w" generic_kernel="0">)") +
                             "<generate cmd=\"g\"" + c.attribute + "/><synthesize cmd=\"s\"" + c.attribute +
                             "/><auto_migrate platform_type=\"none\"/></compile>")
          .text());
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->get_compile_config("a").has_generate_args(), c.expected);
  EXPECT_EQ(spec->get_compile_config("a").has_synthesize_args(), c.expected);
}

// The first two cases are easy to confuse: a missing attribute means false, but an attribute that
// is present with an empty value means true.
INSTANTIATE_TEST_SUITE_P(Reader, AdditionalArgs,
                         ::testing::Values(ArgsCase{"", false}, ArgsCase{" additional_args=\"\"", true},
                                           ArgsCase{" additional_args=\"true\"", true},
                                           ArgsCase{" additional_args=\"1\"", true},
                                           ArgsCase{" additional_args=\"false\"", false},
                                           ArgsCase{" additional_args=\"0\"", false}));

TEST(Device, LesCountedAsThemselvesAndAlmsAsTwo) {
  std::unique_ptr<BoardSpec> with_alms = load(BoardXml().text());
  ASSERT_NE(with_alms, nullptr);
  // Two logic elements stand for one ALM in the board that BoardXml builds when nothing is
  // replaced.
  EXPECT_EQ(with_alms->get_device_config().get_used_resources().get_num_les(), 2u);

  // The counts are all different and the elements come in another order than the getters below, so
  // a value that lands in the wrong field, or is read by position, shows up.
  std::unique_ptr<BoardSpec> with_les = load(
      BoardXml()
          .with(DEVICE, R"(<device device_model="d"><used_resources><rams num="4"/><les num="1000"/><dsps num="3"/><ffs num="2"/></used_resources></device>)")
          .text());
  ASSERT_NE(with_les, nullptr);
  const dmodel::DeviceResources& used = with_les->get_device_config().get_used_resources();
  EXPECT_EQ(used.get_num_les(), 1000u);
  EXPECT_EQ(used.get_num_ffs(), 2u);
  EXPECT_EQ(used.get_num_dsps(), 3u);
  EXPECT_EQ(used.get_num_rams(), 4u);
}

TEST(Device, AlmsBeyondHalfThe32BitRangeSaturate) {
  // Doubling 2147483647 gives 4294967294, which still fits. Doubling 2147483648 gives 2 to the
  // power of 32, which would wrap to 0, so the count is held at 4294967295. For 4294967295 a
  // wrapped product would be 4294967294, one below the expected value and easy to miss.
  const std::pair<const char*, unsigned> counts[] = {{"2147483647", 4294967294u}, {"2147483648", 4294967295u},
                                                     {"4294967295", 4294967295u}};
  for (const auto& [alms, les] : counts) {
    std::unique_ptr<BoardSpec> spec = load(
        BoardXml()
            .with(DEVICE, std::string(R"(<device device_model="d"><used_resources><alms num=")") + alms +
                              R"("/><ffs num="2"/><dsps num="3"/><rams num="4"/></used_resources></device>)")
            .text());
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->get_device_config().get_used_resources().get_num_les(), les) << alms;
  }
}

// Few channels and many are checked for repeated IDs in two ways; distinct
// IDs that share a prefix or differ only in length pass both.
TEST(Channels, DistinctIdsLoadInTheirOrder) {
  // One list has 3 IDs and the other 12, to reach both ways of checking. If the point where the
  // reader switches moves, the sizes must still lie on either side of it.
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{"a", "ab", "b"},
        std::vector<std::string>{"a", "ab", "abc", "b", "ba", "c", "ca", "cab", "d", "da", "dab", "e"}}) {
    std::string channels = "<channels>";
    // Name and port are the same for all of these channels, so only chan_id has to be unique.
    for (const std::string& id : ids)
      channels += "<interface name=\"c\" port=\"p\" type=\"streamsink\" width=\"8\" chan_id=\"" + id + "\"/>";
    const std::unique_ptr<BoardSpec> spec = load(BoardXml().with(CHANNELS, channels + "</channels>").text());
    ASSERT_NE(spec, nullptr);
    const board::ChannelConfig& loaded = spec->get_channel_config();
    // A fatal check, because the loop below indexes the loaded channels by the size of the
    // expected list.
    ASSERT_EQ(loaded.get_num_intfs(), ids.size());
    for (unsigned i = 0; i < ids.size(); ++i) EXPECT_EQ(loaded.get_intf(i).get_chan_id(), ids[i]);
  }
}

TEST(GlobalMemories, DefaultOneGoesFirstOthersKeepTheirOrder) {
  // The three memories lie end to end at 0, 4096 and 8192, so the overlap check does not refuse
  // the board.
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "4096") + global_mem(" name=\"b\" default=\"1\"", "4096", "4096") +
                                global_mem(" name=\"c\" default=\"0\"", "8192", "4096"))
          .text());
  ASSERT_NE(spec, nullptr);
  std::string names;
  spec->get_string_of_board_global_interface_names(names);
  // Only "b" moves, from second place to first. "a" and "c" keep their relative order, and
  // default="0" on "c" counts like no default at all.
  EXPECT_EQ(names, "b, a, c");
}

TEST(GlobalMemories, TypesAsTheBoardFileSpellsThem) {
  // The empty string stands for a memory without a type attribute, which is read as device
  // private. The other strings start with a blank because they are placed inside the element's
  // tag.
  const std::pair<const char*, GlobalMemConfig::Type> types[] = {{"", GlobalMemConfig::DEVICE_PRIVATE},
                                                                 {" type=\"shared virtual\"", GlobalMemConfig::SHARED_VIRTUAL},
                                                                 {" type=\"shared physical\"", GlobalMemConfig::SHARED_PHYSICAL},
                                                                 {" type=\"device private\"", GlobalMemConfig::DEVICE_PRIVATE}};
  for (const auto& [attribute, type] : types) {
    std::unique_ptr<BoardSpec> spec = load(BoardXml().with(GLOBAL_MEM, global_mem(attribute, "0", "64")).text());
    ASSERT_NE(spec, nullptr) << attribute;
    EXPECT_EQ(spec->get_global_mem_config().get_type(), type) << attribute;
  }
}

// Addresses may be written in hexadecimal and may be wider than the field that stores them. Of
// 0x100000010 the upper part is cut off and 0x10, or 16, remains; the load reports no error.
TEST(GlobalMemories, NumbersInCNotationKeepTheirLow32Bits) {
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(GLOBAL_MEM,
                R"(<global_mem max_bandwidth="0" interleaved_bytes="0x1000" config_addr="0x100000010">)"
                R"(<interface name="m" port="p" type="slave" width="512" address="0" size="0x2000"/>)"
                R"(<interface name="m" port="q" type="slave" width="512" address="0x2000" size="0x2000"/></global_mem>)")
          .text());
  ASSERT_NE(spec, nullptr);
  const GlobalMemConfig& gmem = spec->get_global_mem_config();
  EXPECT_EQ(gmem.get_raw_num_interleaved_bytes(), 4096u);
  // With two interfaces the derived value is the one written in the file. With a single interface
  // it would be the size of that interface, as "hostmem" shows in the example board.
  EXPECT_EQ(gmem.get_num_interleaved_bytes(), 4096u);
  EXPECT_EQ(gmem.get_configuration_address(), 16u);
  EXPECT_FLOAT_EQ(gmem.get_max_bandwidth(), 0.0f);
  // The second interface starts at 0x2000 and is 0x2000 long, so its last byte is 0x4000 - 1.
  EXPECT_EQ(gmem.get_max_byte_address(), 0x3fffu);
}

TEST(GlobalMemories, AdjacentMemoriesDoNotOverlap) {
  // "a" covers 1024 to 2047 and "b" covers 0 to 1023. They touch without sharing a byte, and the
  // higher one comes first, so the check cannot lean on the order in the file.
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "1024", "1024") + global_mem(" name=\"b\"", "0", "1024")).text());
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->get_num_global_mem_definitions(), 2u);
}

TEST(GlobalMemories, OverlapAllowedWhenTheCheckIsSkipped) {
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml().with(GLOBAL_MEM, global_mem(" name=\"a\"", "0", "1024") + global_mem(" name=\"b\"", "512", "1536")).text(),
      true);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->get_num_global_mem_definitions(), 2u);
}

TEST(GlobalMemories, PortElementsOfAnInterfaceAreRead) {
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(GLOBAL_MEM,
                R"(<global_mem max_bandwidth="1"><interface name="m" port="p0" type="slave" width="512" address="0" size="64">)"
                R"(<port name="rd" direction="r"/><port name="wr" direction="w" hazard_free_attributes="0" attribute_width="3">)"
                R"(<attribute name="bank" encoding="7"/><attribute name="lane" encoding="2"/><attribute name="bank" encoding="5"/></port>)"
                R"(<port name="any" direction="rw" hazard_free_attributes="false"/>)"
                R"(<port name="skip" direction="r" hazard_free_attributes="true"><attribute name="x" encoding="99"/></port>)"
                R"(</interface></global_mem>)")
          .text());
  ASSERT_NE(spec, nullptr);
  const Interface& intf = spec->get_global_mem_config().get_intf(0);
  // The port attribute of the interface makes port 0, and the four port elements follow as 1 to 4.
  // The indexes below depend on this shift by one.
  ASSERT_EQ(intf.get_num_ports(), 5u);
  EXPECT_EQ(intf.get_port_name(0), "p0");
  // A port that comes from the attribute has no direction of its own and counts as read and write.
  EXPECT_EQ(intf.get_port_direction(0), Port::READ_WRITE);
  EXPECT_EQ(intf.get_port_direction(1), Port::READ);
  EXPECT_EQ(intf.get_port_direction(2), Port::WRITE);
  // True although ports 0 and 3 go both ways: the pair "rd" and "wr" is enough.
  EXPECT_TRUE(intf.has_separate_rw_ports());
  const Port& wr = intf.get_port(2);
  EXPECT_EQ(wr.get_attribute_width(), 3u);
  // "bank" appears twice in the element, first with 7 and then with 5, and the later value wins.
  // "lane", between the two, is not disturbed.
  EXPECT_EQ(wr.get_attribute("bank"), 5u);
  EXPECT_EQ(wr.get_attribute("lane"), 2u);
  // This port says "false" where "wr" says "0", and it loads without an attribute width.
  EXPECT_FALSE(intf.get_port(3).has_hazard_free_attributes());
  // Without a width the attribute elements are not read.
  EXPECT_TRUE(intf.get_port(4).has_hazard_free_attributes());
  EXPECT_FALSE(intf.get_port(4).has_attribute("x"));
}

TEST(Interfaces, EveryAttributeReachesTheModel) {
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(INTERFACES,
                kernel_interfaces(R"(<interface name="k" port="cra" type="streamsource" width="32" maxburst="4")"
                                  R"( address="0x100000010" size="0x100001000" chan_id="ch" enable="en" clock="clk")"
                                  R"( misc="10" latency="5" latency_type="fixed" waitrequest="1" addpipe="2" sampling_rate="0.5"/>)"))
          .text());
  ASSERT_NE(spec, nullptr);
  const Interface& intf = spec->get_interface_config().get_intf(0);
  EXPECT_EQ(intf.get_name(), "k");
  EXPECT_EQ(intf.get_type(), Interface::STREAM_SOURCE);
  EXPECT_EQ(intf.get_data_width(), 32u);
  EXPECT_EQ(intf.get_max_burst_count(), 4u);
  // Address and size are cut to 32 bits like the memory's configuration address: 0x100000010
  // becomes 0x10, and 0x100001000 below becomes 0x1000.
  EXPECT_EQ(intf.get_address(), 0x10u);
  EXPECT_EQ(intf.get_size(), 0x1000u);
  EXPECT_EQ(intf.get_chan_id(), "ch");
  EXPECT_EQ(intf.get_enable(), "en");
  EXPECT_EQ(intf.get_clock(), "clk");
  EXPECT_EQ(intf.get_misc(), 10u);
  EXPECT_EQ(intf.get_latency(), 5u);
  EXPECT_EQ(intf.get_latency_type(), Interface::FIXED);
  EXPECT_EQ(intf.get_waitrequest(), 1u);
  EXPECT_EQ(intf.get_addpipe(), 2u);
  EXPECT_FLOAT_EQ(intf.get_sampling_rate(), 0.5f);
  // An interface without port elements still has one port, made from its port attribute.
  ASSERT_EQ(intf.get_num_ports(), 1u);
  EXPECT_EQ(intf.get_port_name(0), "cra");
  EXPECT_EQ(intf.get_port_direction(0), Port::READ_WRITE);
}

TEST(Interfaces, TypesAndLatencyTypesAsTheBoardFileSpellsThem) {
  struct Case {
    const char* attributes;
    Interface::Type type;
    Interface::LatencyType latency_type;
  };
  // The irq row leaves out latency_type on purpose and expects AVERAGE, the value an interface has
  // when the board says nothing.
  const Case cases[] = {
      {R"(type="slave" latency_type="average")", Interface::SLAVE, Interface::AVERAGE},
      {R"(type="master" latency_type="fixed")", Interface::MASTER, Interface::FIXED},
      {R"(type="irq")", Interface::IRQ, Interface::AVERAGE},
      {R"(type="streamsource" latency_type="fixed")", Interface::STREAM_SOURCE, Interface::FIXED},
      {R"(type="streamsink" latency_type="average")", Interface::STREAM_SINK, Interface::AVERAGE},
  };
  for (const Case& c : cases) {
    std::unique_ptr<BoardSpec> spec = load(
        BoardXml()
            .with(INTERFACES, kernel_interfaces(std::string(R"(<interface name="k" port="p" )") + c.attributes + "/>"))
            .text());
    ASSERT_NE(spec, nullptr) << c.attributes;
    const Interface& intf = spec->get_interface_config().get_intf(0);
    EXPECT_EQ(intf.get_type(), c.type) << c.attributes;
    // The attributes are printed with the failure, since the enum values alone would not lead back
    // to the row.
    EXPECT_EQ(intf.get_latency_type(), c.latency_type) << c.attributes;
  }
}

TEST(Interfaces, AbsentAttributesLeaveTheModelDefaults) {
  // The section is written out in full so that clk2x can be missing, and a comment and loose text
  // are mixed in to show that the reader passes over them.
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(INTERFACES, "<interfaces><interface name=\"k\" port=\"cra\" type=\"irq\"/><!-- no clk2x -->"
                            "<kernel_clk_reset clk=\"c\" reset=\"r\"/>text is ignored</interfaces>")
          .text());
  ASSERT_NE(spec, nullptr);
  const Interface& intf = spec->get_interface_config().get_intf(0);
  EXPECT_EQ(intf.get_type(), Interface::IRQ);
  EXPECT_EQ(intf.get_data_width(), 0u);
  // The defaults are not all zero. An interface without maxburst has a burst of 1, and one without
  // latency has 240, while width and size stay 0.
  EXPECT_EQ(intf.get_max_burst_count(), 1u);
  EXPECT_EQ(intf.get_size(), 0u);
  EXPECT_EQ(intf.get_latency(), 240u);
  EXPECT_EQ(intf.get_latency_type(), Interface::AVERAGE);
  EXPECT_FLOAT_EQ(intf.get_sampling_rate(), 0.0f);
  // A missing clk2x is no error, so tools must expect an empty name here.
  EXPECT_EQ(spec->get_interface_config().get_kernel_clk_reset().get_clk2x(), "");
  EXPECT_FALSE(spec->has_channel_config());
}

TEST(Interfaces, TextAndCommentsInsideAnInterfaceAreIgnored) {
  // Interfaces occur in three sections, global memory, channels and kernel interfaces. Text or a
  // comment is placed inside one of each, because being ignored in one section does not prove it
  // for the others.
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(GLOBAL_MEM, R"(<global_mem max_bandwidth="100"><interface name="m" port="p" type="slave" )"
                            R"(width="512" address="0" size="0x1000"> bank <!-- 0 --></interface></global_mem>)")
          .with(CHANNELS, R"(<channels><interface name="c" port="q" type="streamsink" width="8" chan_id="z">)"
                          R"(<!-- in --></interface></channels>)")
          .with(INTERFACES, kernel_interfaces(R"(<interface name="k" port="cra" type="slave"> cra </interface>)"))
          .text());
  ASSERT_NE(spec, nullptr);
  const Interface& bank = spec->get_global_mem_config().get_intf(0);
  const Interface& channel = spec->get_channel_config().get_intf(0);
  const Interface& kernel = spec->get_interface_config().get_intf(0);
  // Joining the three names checks them in one comparison: "p", "q" and "cra".
  EXPECT_EQ(bank.get_port_name(0) + channel.get_port_name(0) + kernel.get_port_name(0), "pqcra");
  EXPECT_EQ(bank.get_size(), 0x1000u);
  EXPECT_EQ(channel.get_type(), Interface::STREAM_SINK);
  // The text " cra " inside the element must not be taken for a second port.
  EXPECT_EQ(kernel.get_num_ports(), 1u);
}

TEST(Interfaces, ChannelsKeepTheirOrder) {
  // "z" comes before "a", so a reader that sorted the channels by ID would fail here.
  std::unique_ptr<BoardSpec> spec = load(
      BoardXml()
          .with(CHANNELS,
                R"(<channels><interface name="c" port="p" type="streamsink" width="8" chan_id="z"/>)"
                R"(<interface name="c" port="q" type="streamsource" width="8" chan_id="a"/></channels>)")
          .text());
  ASSERT_NE(spec, nullptr);
  const board::ChannelConfig& channels = spec->get_channel_config();
  ASSERT_EQ(channels.get_num_intfs(), 2u);
  EXPECT_EQ(channels.get_intf(0).get_chan_id(), "z");
  EXPECT_EQ(channels.get_intf(1).get_chan_id(), "a");
}

// The debug text: the document itself, then the trace of the walk, which
// leaves out the document's end.
TEST(Debug, PrintsTheDocumentThenTheTrace) {
  BoardSpecXmlLoader loader(true, false);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<BoardSpec> spec(loader.load_xml("<boards><x/></boards>"));
  // This ends the capture as well as returning the text. It must run before the next
  // CaptureStderr, since googletest allows only one capture at a time.
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(spec, nullptr);
  // The input is one line but comes out indented, so the text is printed from the parsed tree and
  // not copied. The trace stops after entering boards, with no exit line and no entry for x,
  // because the board is refused there.
  EXPECT_EQ(trace, "<boards>\n  <x/>\n</boards>\n[xml] entering document\n[xml] entering boards\n");
}

TEST(Debug, TraceOfAnAcceptedBoardEndsWithTheBoard) {
  BoardSpecXmlLoader loader(true, false);
  ::testing::internal::CaptureStderr();
  // The temporary text lives until the end of this statement, which is long enough for the call
  // that reads it.
  std::unique_ptr<BoardSpec> spec(loader.load_xml(BoardXml().text().c_str()));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(spec, nullptr);
  const std::string last = "[xml] exiting board\n";
  // Without this guard a trace shorter than the expected line would make the subtraction below
  // wrap around, and substr would throw.
  ASSERT_GE(trace.size(), last.size());
  EXPECT_EQ(trace.substr(trace.size() - last.size()), last);
  // Child visitors trace from their own root.
  EXPECT_NE(trace.find("[xml] entering board/device\n[xml] entering device\n[xml] entering device/used_resources\n"),
            std::string::npos)
      << trace;
}

// The overlap rule, pair by pair, as the fast check must reproduce it.
bool overlap_by_pairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // Both ends belong to a range, so sharing a single byte counts. The i != j test is needed
  // because an ordinary range always meets itself. The cost grows with the square of the count,
  // which is fine for the handful of ranges used here.
  for (std::size_t i = 0; i < ranges.size(); ++i)
    for (std::size_t j = 0; j < ranges.size(); ++j)
      if (i != j && ranges[i].first <= ranges[j].second && ranges[j].first <= ranges[i].second) return true;
  return false;
}

TEST(Overlap, SmallCases) {
  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_FALSE(board::xml::byte_ranges_overlap(Ranges{}));
  EXPECT_FALSE(board::xml::byte_ranges_overlap(Ranges{{5, 5}}));
  // Two identical ranges overlap, even when they are one byte long, so a check must not merge
  // duplicates.
  EXPECT_TRUE(board::xml::byte_ranges_overlap(Ranges{{5, 5}, {5, 5}}));
  EXPECT_FALSE(board::xml::byte_ranges_overlap(Ranges{{0, 1023}, {1024, 2047}}));
  // Byte 1024 is the only one shared, and the lower range is given second.
  EXPECT_TRUE(board::xml::byte_ranges_overlap(Ranges{{1024, 2047}, {0, 1024}}));
  // The first and third ranges meet while the second lies apart from both. Comparing only
  // neighbours in the given order would miss this.
  EXPECT_TRUE(board::xml::byte_ranges_overlap(Ranges{{0, 100}, {200, 300}, {50, 60}}));
  // A range whose end wrapped below its start meets only a range that covers
  // both its end and its start.
  EXPECT_FALSE(board::xml::byte_ranges_overlap(Ranges{{0xfffff000u, 0xfffu}, {0x800, 0x1fff}}));
  // Here 0xfffff000 <= 0xfffff800 and 0x800 <= 0xfff both hold, so the ranges meet. In the case
  // before, 0xfffff000 <= 0x1fff is false, so they do not, although 0x800 lies below 0xfff.
  EXPECT_TRUE(board::xml::byte_ranges_overlap(Ranges{{0xfffff000u, 0xfffu}, {0x800, 0xfffff800u}}));
}

TEST(Overlap, AgreesWithThePairwiseRule) {
  // The seed is fixed, and the standard defines the sequence of mt19937, so a failing round can be
  // repeated with the same ranges.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    // Gives 1 to 6 ranges. The empty list is left to the small cases.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(1 + random() % 6);
    for (auto& range : ranges) {
      // Small numbers, so that equal ends, shared bytes and inverted ranges are frequent.
      range.first = random() % 24;
      // Drawn independently of the start, so it may be smaller. That produces the inverted ranges
      // a wrapped address would give.
      range.second = random() % 24;
    }
    // The fast check is compared with the slow rule on the same ranges, and the first disagreement
    // ends the test.
    ASSERT_EQ(board::xml::byte_ranges_overlap(ranges), overlap_by_pairs(ranges)) << "round " << round;
  }
}

TEST(Overlap, ManyMemoriesAreCheckedQuickly) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  // Range i covers i * 16 to i * 16 + 15, so all touch and none overlap. The last byte is 3199999,
  // far from wrapping. Without an overlap there is no early exit, and a pairwise check would need
  // about 40 billion comparisons; no time limit is asserted, so it would show only as a very long
  // run.
  for (std::uint32_t i = 0; i < 200000; ++i) ranges.emplace_back(i * 16, i * 16 + 15);
  EXPECT_FALSE(board::xml::byte_ranges_overlap(ranges));
  // One byte, 1615, which is the last byte of range 100 (1600 to 1615). It is appended at the far
  // end of the list, so the check has to find its partner almost 200000 entries earlier.
  ranges.emplace_back(100 * 16 + 15, 100 * 16 + 15);
  EXPECT_TRUE(board::xml::byte_ranges_overlap(ranges));
}

}  // namespace
}  // namespace qel::test
