// What the rework of the reader's walk must keep: the model whatever the
// order of the attributes, the numbers as stored, and the debug trace of
// every visitor, line for line.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/BoardSpecXml.h"
#include "board_xml.h"

namespace qel::test {
namespace {

using board::BoardSpec;
using board::BoardSpecXmlLoader;
using board::Interface;

// Reads a document without the trace and hands the board to the caller. The loader is gone when
// this returns, so the tests rest on a board that outlives its loader. The result can be null,
// which is why the callers assert on it before they look inside.
std::unique_ptr<BoardSpec> load(const std::string& xml) {
  BoardSpecXmlLoader loader(false, false);
  // Taking ownership at once frees the board on each way out of a test, a failed assertion
  // included.
  std::unique_ptr<BoardSpec> spec(loader.load_xml(xml.c_str()));
  std::string errors;
  // The messages are joined as they come, so a failed load shows all that the loader collected in
  // one comparison.
  for (auto error = loader.error_begin(); error != loader.error_end(); ++error) errors += *error;
  // An ASSERT macro returns without a value and so can't be used in a function that returns one.
  // The check here marks the test as failed and goes on to the return.
  EXPECT_EQ(errors, "") << xml;
  return spec;
}

// Every field of an interface in one line.
std::string fields(const Interface& intf) {
  // Enumerations and flags print as numbers and the address and size in decimal, so a board
  // written with 0x40 shows 64. The rate goes through std::to_string as a floating value and gets
  // six decimals: 0.5 becomes 0.500000. The tests compare and search for this text literally, so a
  // changed label or order here means changing the expected strings too.
  std::string text = intf.get_name() + " type " + std::to_string(intf.get_type()) + " width " +
                     std::to_string(intf.get_data_width()) + " burst " + std::to_string(intf.get_max_burst_count()) +
                     " at " + std::to_string(intf.get_address()) + "+" + std::to_string(intf.get_size()) + " chan " +
                     intf.get_chan_id() + " enable " + intf.get_enable() + " clock " + intf.get_clock() + " misc " +
                     std::to_string(intf.get_misc()) + " latency " + std::to_string(intf.get_latency()) + "/" +
                     std::to_string(intf.get_latency_type()) + " wait " + std::to_string(intf.get_waitrequest()) +
                     " pipe " + std::to_string(intf.get_addpipe()) + " rate " + std::to_string(intf.get_sampling_rate());
  // Ports follow in index order. A port given by the port attribute of the interface counts like
  // one given as a child: an interface with port="p" ends in " port p".
  for (unsigned i = 0; i < intf.get_num_ports(); ++i) text += " port " + intf.get_port_name(i);
  return text;
}

// One list of attributes goes into a channel and into a kernel interface of the same board, so the
// two containers are held to one expected string. A reader that needs one attribute before
// another, such as latency before latency_type, gives a different line for at least one order.
TEST(AttributeOrder, AnyOrderGivesTheSameInterface) {
  // The second order is the exact reverse of the first, so for any two attributes both orders of
  // the pair occur. The third mixes them. The literals are joined by the compiler, and the space
  // at the start of the second half of a list keeps the two halves apart.
  const std::vector<std::string> orders = {
      R"(name="k" port="p" type="streamsink" width="32" maxburst="4" address="0x40" size="0x1000" chan_id="ch")"
      R"( enable="en" clock="clk" misc="1" latency="5" latency_type="fixed" waitrequest="1" addpipe="2" sampling_rate="0.5")",
      R"(sampling_rate="0.5" addpipe="2" waitrequest="1" latency_type="fixed" latency="5" misc="1" clock="clk")"
      R"( enable="en" chan_id="ch" size="0x1000" address="0x40" maxburst="4" width="32" type="streamsink" port="p" name="k")",
      R"(latency="5" chan_id="ch" name="k" sampling_rate="0.5" width="32" clock="clk" port="p" addpipe="2")"
      R"( size="0x1000" latency_type="fixed" type="streamsink" enable="en" maxburst="4" misc="1" address="0x40" waitrequest="1")",
  };
  // Worked out from the attributes: address 0x40 is 64, size 0x1000 is 4096, streamsink is stored
  // as 4 and the latency type fixed as 1.
  const std::string expected =
      "k type 4 width 32 burst 4 at 64+4096 chan ch enable en clock clk misc 1 latency 5/1 wait 1 pipe 2 rate 0.500000 port p";
  for (const std::string& attributes : orders) {
    // The three orders share the assertions below, so a failure has to say which list it came
    // from.
    SCOPED_TRACE(attributes);
    // The test gives the two sections that matter and leaves the remaining ones to BoardXml.
    // load() has already checked that no error was reported.
    std::unique_ptr<BoardSpec> spec =
        load(BoardXml()
                 .with(CHANNELS, "<channels><interface " + attributes + "/></channels>")
                 .with(INTERFACES, kernel_interfaces("<interface " + attributes + "/>"))
                 .text());
    // The lines below dereference the board, so a null one must end the test here.
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(fields(spec->get_channel_config().get_intf(0)), expected);
    EXPECT_EQ(fields(spec->get_interface_config().get_intf(0)), expected);
  }
}

// The same check for the attributes of a memory, given once in one order and once reversed. The
// interface inside has its own attributes out of the usual order too, with size before address and
// the name last.
TEST(AttributeOrder, GlobalMemoryAttributesInAnyOrder) {
  // The last attribute, 010, starts with a zero and is expected as octal 8, while 0x40 and 0x80
  // are hexadecimal.
  for (const char* attributes : {R"(name="a" max_bandwidth="5" type="shared physical" interleaved_bytes="0x40" config_addr="010")",
                                 R"(config_addr="010" interleaved_bytes="0x40" type="shared physical" max_bandwidth="5" name="a")"}) {
    SCOPED_TRACE(attributes);
    std::unique_ptr<BoardSpec> spec = load(
        BoardXml()
            .with(GLOBAL_MEM, std::string("<global_mem ") + attributes +
                                  R"(><interface size="0x80" address="0" width="512" type="slave" port="p" name="m"/></global_mem>)")
            .text());
    ASSERT_NE(spec, nullptr);
    const board::GlobalMemConfig& gmem = spec->get_global_mem_config(0);
    EXPECT_EQ(gmem.get_name(), "a");
    // Bandwidth is a floating value, so it is compared with the few units of rounding that
    // EXPECT_FLOAT_EQ allows. The integers around it must match exactly.
    EXPECT_FLOAT_EQ(gmem.get_max_bandwidth(), 5.0f);
    EXPECT_EQ(gmem.get_type(), board::GlobalMemConfig::SHARED_PHYSICAL);
    // Read as decimal, 010 would give 10. The 8 shows that the configuration address follows C
    // notation, like the address of an interface.
    EXPECT_EQ(gmem.get_configuration_address(), 8u);
    EXPECT_EQ(gmem.get_intf(0).get_size(), 0x80u);
  }
}

// Numbers as the model stores them: C notation with its prefixes, decimal
// with leading zeros, and values beyond 64 bits saturated before the low 32
// bits are kept.
TEST(Numbers, ReachTheModelAsWritten) {
  // One attribute, its text as written in the XML, and the 32 bits expected in the model.
  struct Case {
    const char* attribute;
    const char* text;
    std::uint32_t stored;
  };
  // The address takes C notation: 010 is octal 8, blanks in front are skipped and 0X works like
  // 0x. 0x100000010 fits in 64 bits, so it loses its high part and leaves 0x10, while the row of
  // nines doesn't fit, becomes all ones and leaves 0xffffffff. The width is decimal, so 010 is 10.
  // It also saturates sooner: the low 32 bits of 4294967296, which is 2 to the 32nd, are zero, yet
  // 0xffffffff is stored. Leading zeros don't count as overflow in either.
  const std::vector<Case> cases = {
      {"address", "010", 8},
      {"address", " \t0X1f", 31},
      {"address", "0x100000010", 0x10},
      {"address", "0xffffffffffffffff", 0xffffffffu},
      {"address", "99999999999999999999", 0xffffffffu},
      {"address", "0x00000000000000000010", 0x10},
      {"width", "010", 10},
      {"width", "4294967296", 0xffffffffu},
      {"width", "0000000000000000000000007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
    // The interface holds the attribute under test and nothing else of the kind: an address case
    // has no width and a width case no address. Both must load without errors, which load()
    // checks.
    std::unique_ptr<BoardSpec> spec = load(
        BoardXml()
            .with(INTERFACES, kernel_interfaces(std::string(R"(<interface name="k" port="p" type="slave" )") + c.attribute +
                                                "=\"" + c.text + "\"/>"))
            .text());
    ASSERT_NE(spec, nullptr);
    const Interface& intf = spec->get_interface_config().get_intf(0);
    // The case names its attribute as text, so the getter is chosen here. One side is made a
    // std::string because == on two char pointers would compare where they point and not what they
    // say.
    EXPECT_EQ(std::string(c.attribute) == "address" ? intf.get_address() : intf.get_data_width(), c.stored);
  }
}

// A global memory with a leaf interface and one with ports, one of them with
// an attribute, a channel and a kernel interface: the trace of every visitor.
// The errors and, when it loads, every interface with its ports and their
// attributes, as a loader with or without the trace reads the board.
std::string outcome(const std::string& xml, bool debug) {
  // The first flag turns the trace on. Two calls that differ in it can be compared as plain
  // strings, because all that follows depends on the model and the errors and not on the trace.
  BoardSpecXmlLoader loader(debug, false);
  // The trace goes to standard error. It is caught here to keep it out of the test's own output,
  // and the capture must start before the load that writes it.
  if (debug) ::testing::internal::CaptureStderr();
  std::unique_ptr<BoardSpec> spec(loader.load_xml(xml.c_str()));
  // Ends the capture under the same condition that started it, since GoogleTest allows one at a
  // time. The text is dropped: what it says is checked by TraceOfEveryVisitor.
  if (debug) ::testing::internal::GetCapturedStderr();
  std::string text;
  for (auto error = loader.error_begin(); error != loader.error_end(); ++error) text += *error;
  // A failed load is a result like any other: its messages and then a fixed line. Two failing runs
  // are equal only if their messages are, and the null board isn't touched.
  if (!spec) return text + "no board\n";
  // The first memory is written out in full, further ones by name and size below. Index 0 is read
  // without asking for the count, so the callers pass boards that have a memory.
  const board::GlobalMemConfig& mem = spec->get_global_mem_config(0);
  for (unsigned i = 0; i < mem.get_num_intfs(); ++i) {
    const Interface& intf = mem.get_intf(i);
    text += fields(intf) + "\n";
    // Port lines are indented below their interface. A writing port with two attributes reads "  w
    // dir 2 hazard-free 0 width 2 a=3 b=1", the line that the port test looks for.
    for (unsigned p = 0; p < intf.get_num_ports(); ++p) {
      const board::Port& port = intf.get_port(p);
      text += "  " + port.get_name() + " dir " + std::to_string(port.get_direction()) + " hazard-free " +
              std::to_string(port.has_hazard_free_attributes()) + " width " +
              std::to_string(port.get_attribute_width());
      // Pairs of name and encoding, in the order in which the port holds them, so a difference in
      // that order between the two ways of reading shows as well.
      for (const auto& attribute : port.get_attributes())
        text += " " + attribute.first + "=" + std::to_string(attribute.second);
      text += "\n";
    }
  }
  // This lists the first memory again with the others, so a memory that one way of reading adds or
  // loses shows even if the first one is the same. That matters for the case with one memory
  // inside another.
  for (unsigned m = 0; m < spec->get_num_global_mem_definitions(); ++m)
    text += "memory " + spec->get_global_mem_config(static_cast<int>(m)).get_name() + " of " +
            std::to_string(spec->get_global_mem_config(static_cast<int>(m)).get_num_intfs()) + "\n";
  // A board need not have channels, so their presence is asked for before they are read.
  if (spec->has_channel_config()) {
    const board::ChannelConfig& channels = spec->get_channel_config();
    for (unsigned i = 0; i < channels.get_num_intfs(); ++i) text += "channel " + fields(channels.get_intf(i)) + "\n";
  }
  const board::InterfaceConfig& kernel = spec->get_interface_config();
  for (unsigned i = 0; i < kernel.get_num_intfs(); ++i) text += "kernel " + fields(kernel.get_intf(i)) + "\n";
  return text;
}

// The trace only adds lines: a traced load of the interfaces of a memory,
// the channels and the kernel interfaces gives the model and the errors of
// an untraced one, whatever stands in the containers.
TEST(Debug, ContainersReadAlikeWithAndWithoutTrace) {
  // An opening tag alone, so each case that uses it has to supply the closing one. The strings
  // below it are whole elements that can be repeated or left out.
  const std::string mem = R"(<global_mem name="g" max_bandwidth="100">)";
  const std::string bank = R"(<interface name="m" port="p" type="slave" width="512" address="0" size="0x1000"/>)";
  const std::string chan = R"(<interface name="c" port="s" type="streamsink" width="8" chan_id="z"/>)";
  const std::string kernel = R"(<interface name="k" port="cra" type="slave" width="64"/>)";
  const std::string clk_reset = R"(<kernel_clk_reset clk="c" reset="r"/>)";
  // Cases 0 to 8 are memories, 9 to 16 channels and 17 to 24 kernel interfaces. The checks at the
  // end pick 0, 9 and 17 by position, so a case put in front of those shifts them. The cases vary
  // what stands in a container: comments and text between elements, unknown elements, nesting,
  // repeats, none at all, a second interface that differs from the first in type or width, and
  // attributes that are missing, empty or unknown.
  const std::vector<std::pair<Section, std::string>> cases = {
      {GLOBAL_MEM, mem + bank + "<!-- note -->text" + bank + "</global_mem>"},
      {GLOBAL_MEM, mem + bank + "<bogus/>" + bank + "</global_mem>"},
      {GLOBAL_MEM, mem + bank + mem + bank + "</global_mem></global_mem>"},
      {GLOBAL_MEM, mem + R"(<interface name="m" type="slave" width="512" address="0" size="0x1000"><bogus/></interface>)"
                       "</global_mem>"},
      {GLOBAL_MEM, mem + R"(<interface name="m" type="slave" width="512" address="0" size="0x1000">)"
                       R"(<port name="r" direction="r"><port name="s" direction="w"/></port></interface></global_mem>)"},
      {GLOBAL_MEM, mem + bank + R"(<interface name="m" port="q" type="master" width="512" address="0" size="0x1000"/>)"
                       "</global_mem>"},
      {GLOBAL_MEM, mem + bank + R"(<interface name="m" port="q" type="slave" width="64" address="0" size="0x1000"/>)"
                       "</global_mem>"},
      {GLOBAL_MEM, mem + R"(<interface name="m" port="p" type="slave" width="512" address="0"/></global_mem>)"},
      {GLOBAL_MEM, mem + "</global_mem>"},
      {CHANNELS, "<channels>" + chan + "<!-- note -->" +
                     R"(<interface name="d" port="t" type="streamsource" width="8" chan_id="y"/></channels>)"},
      {CHANNELS, "<channels>" + chan + chan + "</channels>"},
      {CHANNELS, R"(<channels><interface name="c" port="s" type="streamsink" width="8" chan_id=""/></channels>)"},
      {CHANNELS, R"(<channels><interface name="c" port="s" type="streamsink" width="8" chan_id="z">)"
                 R"(<port name="r" direction="r"/></interface></channels>)"},
      {CHANNELS, R"(<channels><interface name="c" port="s" type="streamsink" width="8" chan_id="z">)" + chan +
                     "</interface></channels>"},
      {CHANNELS, "<channels>" + chan + "<bogus/></channels>"},
      {CHANNELS, R"(<channels><interface name="c" type="streamsink" width="8" chan_id="z"/></channels>)"},
      {CHANNELS, R"(<channels><interface name="c" port="s" type="slave" width="8" chan_id="z"/></channels>)"},
      {INTERFACES, "<interfaces>" + kernel + kernel + clk_reset + "</interfaces>"},
      {INTERFACES, "<interfaces>" + clk_reset + kernel + "</interfaces>"},
      {INTERFACES, "<interfaces>" + kernel + clk_reset + clk_reset + "</interfaces>"},
      {INTERFACES, "<interfaces>" + kernel + "</interfaces>"},
      {INTERFACES, "<interfaces>" + kernel + "<bogus/>" + clk_reset + "</interfaces>"},
      {INTERFACES, R"(<interfaces><interface name="k" type="slave" width="64"><port name="r" direction="r"/>)"
                   "</interface>" + clk_reset + "</interfaces>"},
      {INTERFACES, R"(<interfaces><interface name="k" port="cra" type="slave" width="0"/>)" + clk_reset + "</interfaces>"},
      {INTERFACES, R"(<interfaces><interface port="cra" type="slave" width="64" colour="red"/>)" + clk_reset +
                       "</interfaces>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Both runs read the same text, so the debug flag is the one thing that differs between them.
    const std::string xml = BoardXml().with(c.first, c.second).text();
    // This holds for boards that load and for boards that fail. Alone it would also pass if each
    // case failed with equal messages, which the three checks after the loop rule out.
    EXPECT_EQ(outcome(xml, false), outcome(xml, true));
  }
  // The first case of each container loads, with all it holds.
  EXPECT_NE(outcome(BoardXml().with(GLOBAL_MEM, cases[0].second).text(), false).find("memory g of 2\n"),
            std::string::npos);
  // Interface d stands behind a comment and has type streamsource, stored as 3. Finding it shows
  // that the comment didn't end the reading of the channels.
  EXPECT_NE(outcome(BoardXml().with(CHANNELS, cases[9].second).text(), false).find("channel d type 3"),
            std::string::npos);
  // Case 17 has two equal kernel interfaces before the clock and reset. Finding one in the text
  // means that the board loaded.
  EXPECT_NE(outcome(BoardXml().with(INTERFACES, cases[17].second).text(), false).find("kernel k"),
            std::string::npos);
}

// The same for port children and their attributes, and the faults in and
// around them.
TEST(Debug, PortChildrenReadAlikeWithAndWithoutTrace) {
  // The tag is left open on purpose: a body can add attributes to it, such as port="p" or a second
  // type, before it closes it.
  const std::string head = R"(<interface name="m" type="slave" width="512" address="0x1000" size="0x1000")";
  // A body completes the tag and closes the interface. The first must stay first and valid,
  // because the check after the loop uses it by index. Among the faults, encoding 4 needs three
  // bits where attribute_width is 2, while the valid body stays within two bits with 3 and 1.
  const std::vector<std::string> bodies = {
      R"(><port name="r" direction="r"/><port name="w" direction="w" hazard_free_attributes="false")"
      R"( attribute_width="2"><attribute name="a" encoding="3"/><attribute name="b" encoding="1"/></port></interface>)",
      // Attribute children of a port without a width are left alone.
      R"(><port name="r" direction="r"><attribute name="a" encoding="9"/></port></interface>)",
      R"( port="p"><port name="r" direction="rw"/></interface>)",
      // Faults of a port, of an attribute, and of what stands around them.
      R"(><port name="r" direction="up"/></interface>)",
      R"(><port direction="r"/></interface>)",
      R"(><port name="r" direction="r" colour="red"/></interface>)",
      R"(><port name="r" direction="r" hazard_free_attributes="maybe"/></interface>)",
      R"(><port name="r" direction="r" attribute_width="2"/></interface>)",
      R"(><port name="w" direction="w" hazard_free_attributes="false" attribute_width="2">)"
      R"(<attribute name="a" encoding="4"/></port></interface>)",
      R"(><port name="w" direction="w" hazard_free_attributes="false" attribute_width="2">)"
      R"(<attribute name="a"/></port></interface>)",
      R"(><port name="w" direction="w" hazard_free_attributes="false" attribute_width="2">)"
      R"(<attribute name="a" encoding="1" extra="x"/></port></interface>)",
      R"(><port name="w" direction="w" hazard_free_attributes="false" attribute_width="2">)"
      R"(<attribute name="a" encoding="1"><attribute name="b" encoding="1"/></attribute></port></interface>)",
      R"(><port name="w" direction="w" hazard_free_attributes="false" attribute_width="2">)"
      R"(<bogus/></port></interface>)",
      R"(><port name="r" direction="r"/><bogus/></interface>)",
      R"(><port name="r" direction="r"><port name="s" direction="w"/></port></interface>)",
      R"( type="master"><port name="r" direction="r"/></interface>)",
      R"(><port name="r" direction="up"/><port name="s" direction="w"/></interface>)",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // The memory has no name here, so the line that outcome() writes for it has an empty one. It
    // is the same for both ways of reading.
    const std::string xml =
        BoardXml()
            .with(GLOBAL_MEM, R"(<global_mem max_bandwidth="100">)" + head + body + "</global_mem>")
            .text();
    // For a faulty body this compares the messages, including those of a body with a sound port
    // after a faulty one.
    EXPECT_EQ(outcome(xml, false), outcome(xml, true));
  }
  // The first case loads, with both of its ports and their attributes.
  EXPECT_NE(outcome(BoardXml().with(GLOBAL_MEM, R"(<global_mem max_bandwidth="100">)" + head + bodies[0] +
                                                    "</global_mem>").text(), false)
                .find("  w dir 2 hazard-free 0 width 2 a=3 b=1\n"),
            std::string::npos);
}

// One document with a leaf interface, an interface with a plain port and a port with an attribute,
// a channel and the kernel interfaces that BoardXml supplies. Between them they take the walk
// through the nested cases, and the trace is compared as one string, so an added, lost or moved
// line fails.
TEST(Debug, TraceOfEveryVisitor) {
  const std::string xml =
      BoardXml()
          .with(GLOBAL_MEM,
                R"(<global_mem max_bandwidth="100"><interface name="m" port="p" type="slave" width="512" address="0" size="0x1000"/>)"
                R"(<interface name="m" type="slave" width="512" address="0x1000" size="0x1000"><port name="r" direction="r"/>)"
                R"(<port name="w" direction="w" hazard_free_attributes="false" attribute_width="2"><attribute name="a" encoding="3"/></port>)"
                R"(</interface></global_mem>)")
          .with(CHANNELS, R"(<channels><interface name="c" port="s" type="streamsink" width="8" chan_id="z"/></channels>)")
          .text();
  // The trace is written only with the first flag set.
  BoardSpecXmlLoader loader(true, false);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<BoardSpec> spec(loader.load_xml(xml.c_str()));
  // The capture ends before the first assertion, so a null board leaves no capture open for the
  // tests that follow.
  const std::string debug_text = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(spec, nullptr);
  // Whatever was written before the walk is skipped. From this line on the text must match to its
  // end, so output after the walk fails the test as well.
  const std::string::size_type walk = debug_text.find("[xml] entering document\n");
  // substr() throws when it starts at npos, so a missing first line is caught here.
  ASSERT_NE(walk, std::string::npos);
  // A container's visitor logs the path, such as board/device, and the walk of the element itself
  // is nested inside it, so each entering line has its exiting line in reverse order. The ports of
  // the second interface come up three times: in the inner interface walk, where the port with an
  // attribute gets a walk of its own, in the outer interface walk, and as
  // global_mem/interface/port. The second and third time their attributes aren't entered. The port
  // without attributes gets no walk of its own.
  EXPECT_EQ(debug_text.substr(walk),
      "[xml] entering document\n"
      "[xml] entering board\n"
      "[xml] entering board/compile\n"
      "[xml] entering compile\n"
      "[xml] entering compile/generate\n"
      "[xml] exiting compile/generate\n"
      "[xml] entering compile/synthesize\n"
      "[xml] exiting compile/synthesize\n"
      "[xml] entering compile/auto_migrate\n"
      "[xml] exiting compile/auto_migrate\n"
      "[xml] exiting compile\n"
      "[xml] exiting board/compile\n"
      "[xml] entering board/device\n"
      "[xml] entering device\n"
      "[xml] entering device/used_resources\n"
      "[xml] entering device/used_resources/alms\n"
      "[xml] exiting device/used_resources/alms\n"
      "[xml] entering device/used_resources/ffs\n"
      "[xml] exiting device/used_resources/ffs\n"
      "[xml] entering device/used_resources/dsps\n"
      "[xml] exiting device/used_resources/dsps\n"
      "[xml] entering device/used_resources/rams\n"
      "[xml] exiting device/used_resources/rams\n"
      "[xml] exiting device/used_resources\n"
      "[xml] exiting device\n"
      "[xml] exiting board/device\n"
      "[xml] entering board/global_mem\n"
      "[xml] entering global_mem\n"
      "[xml] entering global_mem/interface\n"
      "[xml] entering interface\n"
      "[xml] entering interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting global_mem/interface\n"
      "[xml] entering global_mem/interface\n"
      "[xml] entering interface\n"
      "[xml] entering interface\n"
      "[xml] entering interface/port\n"
      "[xml] exiting interface/port\n"
      "[xml] entering interface/port\n"
      "[xml] entering port\n"
      "[xml] entering port/attribute\n"
      "[xml] exiting port/attribute\n"
      "[xml] exiting port\n"
      "[xml] entering interface/port/attribute\n"
      "[xml] exiting interface/port/attribute\n"
      "[xml] exiting interface/port\n"
      "[xml] exiting interface\n"
      "[xml] entering interface/port\n"
      "[xml] exiting interface/port\n"
      "[xml] entering interface/port\n"
      "[xml] exiting interface/port\n"
      "[xml] exiting interface\n"
      "[xml] entering global_mem/interface/port\n"
      "[xml] exiting global_mem/interface/port\n"
      "[xml] entering global_mem/interface/port\n"
      "[xml] exiting global_mem/interface/port\n"
      "[xml] exiting global_mem/interface\n"
      "[xml] exiting global_mem\n"
      "[xml] exiting board/global_mem\n"
      "[xml] entering board/host\n"
      "[xml] entering host\n"
      "[xml] entering host/kernel_config\n"
      "[xml] exiting host/kernel_config\n"
      "[xml] exiting host\n"
      "[xml] exiting board/host\n"
      "[xml] entering board/channels\n"
      "[xml] entering channels\n"
      "[xml] entering channels/interface\n"
      "[xml] entering interface\n"
      "[xml] entering interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting channels/interface\n"
      "[xml] exiting channels\n"
      "[xml] exiting board/channels\n"
      "[xml] entering board/interfaces\n"
      "[xml] entering interfaces\n"
      "[xml] entering interfaces/interface\n"
      "[xml] entering interface\n"
      "[xml] entering interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting interface\n"
      "[xml] exiting interfaces/interface\n"
      "[xml] entering interfaces/kernel_clk_reset\n"
      "[xml] exiting interfaces/kernel_clk_reset\n"
      "[xml] exiting interfaces\n"
      "[xml] exiting board/interfaces\n"
      "[xml] exiting board\n");
}

}  // namespace
}  // namespace qel::test
