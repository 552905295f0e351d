// The text forms of the board and device models, compared whole.
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/BoardSpec.h"
#include "board/DeviceModel.h"
#include "model_test_util.h"

namespace qel::board {
namespace {

using test::assertion_pattern;
using test::make_intf;
using test::make_mem;

// Prints a value into a fresh stream, so the text starts from the default flags, the blank fill
// and no width. The whole text is returned, which lets a comparison catch a stray newline or
// separator as well as a wrong field. The dmodel tests at the end borrow it; their operator<< is
// found through the namespace of the argument.
template <typename T>
std::string text_of(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Fills the optional pieces that the text form can show. make_intf takes address, size, data width
// and burst in that order, as the expected text confirms: 4096 prints as 0x1000 and 1024 as 0x400.
// The caller owns the result.
Interface* make_full_intf() {
  Interface* intf = make_intf(4096, 1024, 512, 16);
  intf->set_name("bank0");
  intf->add_port("p0", Port::READ_WRITE);
  // The expected text names p0 alone, so this second port shows that an interface with several
  // ports still prints one name and not a list.
  intf->add_port("p1", Port::READ);
  intf->set_enable("en");
  intf->set_clock("clk1");
  intf->set_chan_id("c0");
  intf->set_misc(10);
  return intf;
}

TEST(InterfaceText, OneLineWithHexAddressAndSize) {
  std::unique_ptr<Interface> intf(make_full_intf());
  EXPECT_EQ(text_of(*intf),
            "type = slave, name = bank0, port = p0, dataw = 512, maxburst = 16, "
            "address = 0x0000000000001000, size = 0x0000000000000400, enable = en, "
            "clock = clk1, chan_id = c0, misc = 10");
}

// Enable, clock and chan_id vanish together with their comma when empty. Name, port and misc keep
// their place even when empty or zero.
TEST(InterfaceText, EmptyOptionalPiecesAreLeftOut) {
  struct Case {
    const char* title;
    std::function<void(Interface&)> setup;
    std::string expected;
  };
  // The untouched defaults show here: the burst starts at 1 while the data width, address and size
  // start at 0. The optional pieces go between size and misc, so each case appends its own ending.
  const std::string head = "type = master, name = k, port = , dataw = 0, maxburst = 1, "
                           "address = 0x0000000000000000, size = 0x0000000000000000";
  const std::vector<Case> cases = {
      {"none", [](Interface&) {}, head + ", misc = 0"},
      {"clock only", [](Interface& i) { i.set_clock("c"); }, head + ", clock = c, misc = 0"},
      {"enable and chan id",
       [](Interface& i) {
         // The clock, which would print between these two, stays empty here, so the case also
         // checks that no comma is left behind in the middle.
         i.set_enable("e");
         i.set_chan_id("x");
       },
       head + ", enable = e, chan_id = x, misc = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Made anew for each case, so that a piece set by one case cannot show up in the text of the
    // next.
    Interface intf;
    intf.set_type(Interface::MASTER);
    intf.set_name("k");
    c.setup(intf);
    EXPECT_EQ(text_of(intf), c.expected);
  }
}

// Full 32-bit values must be widened without a sign: 0xFFFFFFFF keeps eight leading zeros, where
// sign extension would give sixteen f digits. The letters come out in lower case.
TEST(InterfaceText, LargestValuesFillEightOfSixteenDigits) {
  std::unique_ptr<Interface> intf(make_intf(0xFFFFFFFFu, 0xABCDEF01u, 8, 1));
  EXPECT_EQ(text_of(*intf),
            "type = slave, name = , port = , dataw = 8, maxburst = 1, "
            "address = 0x00000000ffffffff, size = 0x00000000abcdef01, misc = 0");
}

TEST(InterfaceText, RestoresTheCallersNumberFormat) {
  std::unique_ptr<Interface> intf(make_full_intf());
  std::ostringstream out;
  // Each of these would spoil a padded hexadecimal number if it leaked in: left adjustment pads
  // behind the digits, the star takes the place of the zeros, and showbase adds a prefix.
  out << std::uppercase << std::left << std::setfill('*') << std::showbase;
  // The flags cover case, adjustment and base but not the fill character, which is why the fill
  // has a check of its own.
  const std::ios::fmtflags flags = out.flags();
  out << *intf;
  EXPECT_EQ(out.flags(), flags);
  EXPECT_EQ(out.fill(), '*');
  // The hexadecimal fields are written in their own format whatever the caller's.
  EXPECT_NE(out.str().find("address = 0x0000000000001000, size = 0x0000000000000400"),
            std::string::npos)
      << out.str();

  // A leaked hexadecimal base would turn 255 into ff, and a leaked zero fill would turn the padded
  // 7 into 0007 instead of three blanks and a 7.
  std::ostringstream plain;
  plain << *intf << " " << 255 << " " << std::setw(4) << 7;
  const std::string tail = "misc = 10 255    7";
  // Without this guard a text shorter than the tail would make the unsigned subtraction below
  // wrap, and substr would throw instead of reporting a mismatch.
  ASSERT_GE(plain.str().size(), tail.size());
  EXPECT_EQ(plain.str().substr(plain.str().size() - tail.size()), tail);
}

// The host and the interface are written in turn to the same stream, so the interface also meets
// whatever the host left behind.
TEST(InterfaceText, HexFieldsIgnoreAndRestoreTheCallersFormat) {
  struct Case {
    const char* title;
    std::function<void(std::ostream&)> setup;
  };
  const std::vector<Case> cases = {
      {"upper case", [](std::ostream& os) { os << std::uppercase; }},
      {"hexadecimal with base", [](std::ostream& os) { os << std::hex << std::showbase; }},
      {"octal", [](std::ostream& os) { os << std::oct; }},
      {"left with a fill", [](std::ostream& os) { os << std::left << std::setfill('*'); }},
      {"internal with a fill",
       [](std::ostream& os) { os << std::internal << std::setfill('#') << std::showpos; }},
  };
  // The values here and in the host have letters among their digits, so a leaked uppercase shows.
  // 0xC0 and 0xFF00 are short enough to need padding, so a leaked fill or adjustment shows too.
  std::unique_ptr<Interface> intf(make_intf(0xABCDEF01u, 0xFF00u, 8, 1));
  HostConfig host;
  host.set_kernel_config_start(0xDEADBEEFu);
  host.set_kernel_config_size(0xC0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out;
    c.setup(out);
    const std::ios::fmtflags flags = out.flags();
    const char fill = out.fill();

    out << host;
    EXPECT_EQ(out.str(),
              "Host configuration:\n"
              "  Kernel configuration start: 0xdeadbeef\n"
              "  Kernel configuration size:  0x000000c0");
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.fill(), fill);

    // Empties the text only. The flags and the fill stay as the case set them, so the interface
    // faces the same caller's format.
    out.str("");
    out << *intf;
    // Searches for the hexadecimal part alone, because the caller's format may still show in the
    // decimal fields: in octal a data width of 8 would read 10.
    EXPECT_NE(out.str().find(", address = 0x00000000abcdef01, size = 0x000000000000ff00, "),
              std::string::npos)
        << out.str();
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.fill(), fill);
  }
}

TEST(InterfaceText, TypeNames) {
  struct Case {
    // An int, so that the table can also hold numbers that have no type name. These print as
    // <unknown> with the number in brackets.
    int value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0, "slave"},        {1, "master"},      {2, "irq"},           {3, "stream-source"},
      {4, "stream-sink"},  {5, "<unknown>(5)"}, {7, "<unknown>(7)"}, {-1, "<unknown>(-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text_of(static_cast<Interface::Type>(c.value)), c.expected);
  }
}

TEST(HostText, TwoLinesOfEightHexDigits) {
  HostConfig host;
  host.set_kernel_config_start(16384);
  host.set_kernel_config_size(4096);
  EXPECT_EQ(text_of(host),
            "Host configuration:\n"
            "  Kernel configuration start: 0x00004000\n"
            "  Kernel configuration size:  0x00001000");

  // The text ends without a newline, so what follows stays on the last line. The 100 must stay
  // decimal; a leaked hexadecimal base would print 64.
  std::ostringstream out;
  host.set_kernel_config_start(0xDEADBEEFu);
  out << host << " " << 100;
  EXPECT_EQ(out.str(),
            "Host configuration:\n"
            "  Kernel configuration start: 0xdeadbeef\n"
            "  Kernel configuration size:  0x00001000 100");
}

// Unlike the optional pieces of an interface, these labels stay when their names are empty, and
// blanks rather than commas separate them.
TEST(KernelClkResetText, ThreeNames) {
  KernelClkReset clk_reset;
  EXPECT_EQ(text_of(clk_reset), "clk =  clk2x =  reset = ");
  clk_reset.set_clk("k");
  clk_reset.set_clk2x("k2");
  clk_reset.set_reset("r");
  EXPECT_EQ(text_of(clk_reset), "clk = k clk2x = k2 reset = r");
}

// Both containers print a heading and then one indented line for each interface, in the order they
// were added. A newline comes before each line, not after the last.
TEST(ContainerText, InterfaceAndChannelConfigurations) {
  InterfaceConfig kernels;
  EXPECT_EQ(text_of(kernels), "Interface configuration:\n  Kernel clock-reset: <null>");
  auto* clk_reset = new KernelClkReset;
  clk_reset->set_clk("k");
  clk_reset->set_reset("r");
  kernels.set_kernel_clk_reset(clk_reset);
  Interface* cra = make_intf(0, 64, 32, 1);
  cra->set_name("cra");
  kernels.add_interface(cra);
  // Only the type and name are set, yet the line is complete: the remaining fields print their
  // defaults.
  Interface* irq = new Interface;
  irq->set_type(Interface::IRQ);
  irq->set_name("irq");
  kernels.add_interface(irq);
  EXPECT_EQ(text_of(kernels),
            "Interface configuration:\n"
            "  Kernel clock-reset: clk = k clk2x =  reset = r\n"
            "  Interface: type = slave, name = cra, port = , dataw = 32, maxburst = 1, "
            "address = 0x0000000000000000, size = 0x0000000000000040, misc = 0\n"
            "  Interface: type = irq, name = irq, port = , dataw = 0, maxburst = 1, "
            "address = 0x0000000000000000, size = 0x0000000000000000, misc = 0");

  // An empty channel configuration is its heading alone, whereas the kernel one above also prints
  // <null> for its missing clock-reset.
  ChannelConfig channels;
  EXPECT_EQ(text_of(channels), "Channel configuration:");
  Interface* ch = new Interface;
  ch->set_type(Interface::STREAM_SOURCE);
  ch->set_name("ch");
  ch->add_port("s", Port::READ_WRITE);
  ch->set_data_width(64);
  ch->set_chan_id("eth0");
  channels.add_interface(ch);
  EXPECT_EQ(text_of(channels),
            "Channel configuration:\n"
            "  Interface: type = stream-source, name = ch, port = s, dataw = 64, maxburst = 1, "
            "address = 0x0000000000000000, size = 0x0000000000000000, chan_id = eth0, misc = 0");
}

TEST(GlobalMemText, NameAndInterleavingShareALine) {
  GlobalMemConfig named;
  named.set_name("ddr");
  named.set_raw_num_interleaved_bytes(1024);
  named.add_interface(make_intf(0, 0x10000, 256, 16));
  named.add_interface(make_intf(0x10000, 0x10000, 256, 16));
  EXPECT_EQ(text_of(named),
            "Global memory configuration:\n"
            "  name: ddr,  # interleaved bytes: 1024\n"
            "  Interface: type = slave, name = , port = , dataw = 256, maxburst = 16, "
            "address = 0x0000000000000000, size = 0x0000000000010000, misc = 0\n"
            "  Interface: type = slave, name = , port = , dataw = 256, maxburst = 16, "
            "address = 0x0000000000010000, size = 0x0000000000010000, misc = 0");

  // No name and no interleaving count are set. The line then starts at the count, without a
  // leading comma, and shows 512, the size of the only interface.
  GlobalMemConfig unnamed;
  unnamed.add_interface(make_intf(0, 512, 512, 1));
  EXPECT_EQ(text_of(unnamed),
            "Global memory configuration:\n"
            "  # interleaved bytes: 512\n"
            "  Interface: type = slave, name = , port = , dataw = 512, maxburst = 1, "
            "address = 0x0000000000000000, size = 0x0000000000000200, misc = 0");
}

TEST(DeviceConfigText, WithAndWithoutUsedResources) {
  DeviceConfig device;
  device.set_device_model_file("r12soc.xml");
  EXPECT_EQ(text_of(device),
            "Device configuration:\n"
            "  Device model file: r12soc.xml\n"
            "  Used resources: <null>");
  auto* used = new dmodel::DeviceResources;
  used->set_num_les(2000);
  used->set_num_ffs(3000);
  used->set_num_rams(40);
  used->set_num_dsps(5);
  device.set_used_resources(used);
  EXPECT_EQ(text_of(device),
            "Device configuration:\n"
            "  Device model file: r12soc.xml\n"
            "  Used resources: LEs = 2000  FFs = 3000  RAMs = 40  DSPs = 5  MLABs = 0");
}

// The default precision of six significant digits hides the binary rounding of 14.1f and drops the
// fraction of 17.0f. Zero counts as unknown.
TEST(BoardSpecText, VersionForm) {
  struct Case {
    float value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.0f, "<unknown>(0)"}, {14.1f, "14.1"}, {17.0f, "17"}, {0.9f, "0.9"}, {17.1f, "17.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text_of(BoardSpec::Version(c.value)), c.expected);
  }
}

// A missing section prints <null> after its label. The heading gives the version as plain 0, not
// in the <unknown>(0) form of the Version type.
TEST(BoardSpecText, EmptyBoard) {
  const BoardSpec spec;
  EXPECT_EQ(text_of(spec),
            "Board specification (v0):\n"
            "  Name: \n"
            "Device configuration: <null>\n"
            "Global memory configuration: <null>\n"
            "Host configuration: <null>\n"
            "Interface configuration: <null>\n"
            "Channel configuration: <null>");
}

TEST(BoardSpecText, FullBoardShowsOnlyTheDefaultMemory) {
  BoardSpec spec;
  spec.set_version(14.1f);
  spec.set_name("demo");
  auto* device = new DeviceConfig;
  device->set_device_model_file("dev.xml");
  device->set_used_resources(new dmodel::DeviceResources);
  spec.set_device_config(device);
  GlobalMemConfig* ddr = make_mem("ddr");
  ddr->add_interface(make_intf(0, 1024, 512, 16));
  GlobalMemConfig* qdr = make_mem("qdr");
  qdr->add_interface(make_intf(0x1000, 256, 64, 1));
  // The second argument marks the default memory. It goes to the memory added last, so printing
  // the first one by mistake would fail the test.
  spec.add_global_mem_config(ddr, false);
  spec.add_global_mem_config(qdr, true);
  auto* host = new HostConfig;
  host->set_kernel_config_size(0x1000);
  spec.set_host_config(host);
  auto* kernels = new InterfaceConfig;
  kernels->set_kernel_clk_reset(new KernelClkReset);
  spec.set_interface_config(kernels);
  spec.set_channel_config(new ChannelConfig);
  // The compile configuration is set but has no line in the expected text.
  spec.set_compile_config(new CompileConfig, "top");

  EXPECT_EQ(text_of(spec),
            "Board specification (v14.1):\n"
            "  Name: demo\n"
            "Device configuration:\n"
            "  Device model file: dev.xml\n"
            "  Used resources: LEs = 0  FFs = 0  RAMs = 0  DSPs = 0  MLABs = 0\n"
            "Global memory configuration:\n"
            "  name: qdr,  # interleaved bytes: 256\n"
            "  Interface: type = slave, name = , port = , dataw = 64, maxburst = 1, "
            "address = 0x0000000000001000, size = 0x0000000000000100, misc = 0\n"
            "Host configuration:\n"
            "  Kernel configuration start: 0x00000000\n"
            "  Kernel configuration size:  0x00001000\n"
            "Interface configuration:\n"
            "  Kernel clock-reset: clk =  clk2x =  reset = \n"
            "Channel configuration:");
}

TEST(BoardSpecTextDeathTest, MemoryFormNeedsAnInterface) {
  BoardSpec spec;
  // Marked as default because only the default memory is printed. It has no interface, and the
  // memory's text form asserts that there is one.
  spec.add_global_mem_config(make_mem("ddr"), true);
  EXPECT_DEATH(text_of(spec), assertion_pattern("get_num_intfs() > 0"));
}

}  // namespace
}  // namespace qel::board

namespace qel::dmodel {
namespace {

using qel::board::test::assertion_pattern;
using qel::board::text_of;

// A fresh model prints version 1, the value of VersionCount, as unknown and already has a high
// threshold of 175 MHz. Resources must be set before printing, as the last test shows.
TEST(DeviceModelText, FreshModelWithResources) {
  DeviceModel model;
  auto* resources = new DeviceResources;
  resources->set_num_les(100);
  resources->set_num_dsps(4);
  model.set_resources(resources);
  EXPECT_EQ(text_of(model),
            "Device model (v<unknown>(1)):\n"
            "  Target Model: \n"
            "  Resources: LEs = 100  FFs = 0  RAMs = 0  DSPs = 4  MLABs = 0\n"
            "  Expected fmax: 0 MHz\n"
            "  Minimum fmax: 0 MHz\n"
            "  High fmax threshold: 175 MHz");

  model.set_version(DeviceModel::VERSION_0_9);
  model.set_target_model_file("t.xml");
  model.set_expected_fmax(240.5f);
  model.set_min_fmax(100.0f);
  EXPECT_EQ(text_of(model),
            "Device model (v0.9):\n"
            "  Target Model: t.xml\n"
            "  Resources: LEs = 100  FFs = 0  RAMs = 0  DSPs = 4  MLABs = 0\n"
            "  Expected fmax: 240.5 MHz\n"
            "  Minimum fmax: 100 MHz\n"
            "  High fmax threshold: 175 MHz");
}

TEST(DeviceModelText, VersionsAndFractionalResources) {
  EXPECT_EQ(text_of(DeviceModel::VERSION_0_9), "0.9");
  EXPECT_EQ(text_of(DeviceModel::VersionCount), "<unknown>(1)");
  EXPECT_EQ(text_of(static_cast<DeviceModel::Version>(5)), "<unknown>(5)");
  // The arguments follow the printed order. 1e7f has more digits than the default precision of
  // six, so it prints in exponent form as 1e+07.
  EXPECT_EQ(text_of(DeviceResourcesFP(1.5f, 2.0f, 0.25f, 1e7f, 3.0f)),
            "LEs = 1.5  FFs = 2  RAMs = 0.25  DSPs = 1e+07  MLABs = 3");
}

TEST(DeviceModelTextDeathTest, NeedsResources) {
  // __null is what NULL expands to with GCC and Clang, so the pattern expects a message made from
  // the expanded expression.
  EXPECT_DEATH(text_of(DeviceModel()), assertion_pattern("m_resources != __null"));
}

}  // namespace
}  // namespace qel::dmodel
