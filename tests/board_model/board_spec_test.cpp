// The board model: initial values, lists and lookups, the values derived from
// a memory's interfaces, ports and their attributes, versions, and the
// preconditions that stop the program.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/BoardSpec.h"
#include "model_test_util.h"
#include "test_support.h"

namespace qel::board {
namespace {

using test::assertion_pattern;
using qel::test::RunResult;
using qel::test::TempDir;
using test::make_intf;
using test::make_mem;

TEST(FreshModel, HoldsTheInitialValues) {
  const Interface intf;
  // TypeCount is the value set_type refuses, so a type that was not set can be told from each one
  // that was.
  EXPECT_EQ(intf.get_type(), Interface::TypeCount);
  EXPECT_EQ(intf.get_max_burst_count(), 1u);
  EXPECT_EQ(intf.get_latency(), 240u);
  EXPECT_EQ(intf.get_latency_type(), Interface::AVERAGE);
  EXPECT_EQ(intf.get_data_width(), 0u);
  EXPECT_EQ(intf.get_size(), 0u);
  EXPECT_EQ(intf.get_address(), 0u);
  EXPECT_EQ(intf.get_waitrequest(), 0u);
  EXPECT_EQ(intf.get_addpipe(), 0u);
  EXPECT_EQ(intf.get_misc(), 0u);
  EXPECT_EQ(intf.get_sampling_rate(), 0.0f);
  EXPECT_EQ(intf.get_num_ports(), 0u);

  const Port port;
  EXPECT_EQ(port.get_direction(), Port::READ_WRITE);
  // These two defaults belong together: while the port counts as hazard-free its width stays 0, as
  // the PortAttributes tests show.
  EXPECT_TRUE(port.has_hazard_free_attributes());
  EXPECT_EQ(port.get_attribute_width(), 0u);

  const GlobalMemConfig mem;
  EXPECT_EQ(mem.get_type(), GlobalMemConfig::DEVICE_PRIVATE);
  EXPECT_EQ(mem.get_max_bandwidth(), 0.0f);
  EXPECT_EQ(mem.get_raw_num_interleaved_bytes(), 0u);
  EXPECT_EQ(mem.get_configuration_address(), 0u);
  EXPECT_EQ(mem.get_num_intfs(), 0u);
  // Without interfaces the address range is 0 to 0, whereas the width, burst count and
  // interleaving getters stop the program in that state.
  EXPECT_EQ(mem.get_min_byte_address(), 0u);
  EXPECT_EQ(mem.get_max_byte_address(), 0u);

  const CompileConfig flow;
  EXPECT_EQ(flow.get_name(), "default");
  EXPECT_EQ(CompileConfig::DEFAULT_CONFIG_NAME, "default");
  EXPECT_FALSE(flow.get_generic_kernel() || flow.has_automigrate() || flow.has_generate() ||
               flow.has_synthesis() || flow.has_generate_args() || flow.has_synthesize_args());

  const BoardSpec spec;
  EXPECT_TRUE(spec.get_version() == 0.0f);
  EXPECT_EQ(spec.get_name(), "");
  // The has_ methods are the way to ask for a part first: the getter of a missing device, host,
  // channel or interface part stops the program.
  EXPECT_FALSE(spec.has_device_config() || spec.has_global_mem_config() ||
               spec.has_host_config() || spec.has_channel_config() ||
               spec.has_interface_config());
  EXPECT_EQ(spec.num_compile_configs(), 0u);
  EXPECT_TRUE(spec.get_compile_config_names().empty());
  EXPECT_EQ(spec.get_string_of_board_compile_config_names(), "");

  const InterfaceConfig intfs;
  EXPECT_FALSE(intfs.has_kernel_clk_reset());
  const DeviceConfig device;
  EXPECT_FALSE(device.has_used_resources());
}

// The default memory is known by its place alone: whichever stands at index 0. The checks compare
// addresses, as the list hands back the very objects it was given.
TEST(GlobalMemList, DefaultMemoryGoesToTheFront) {
  BoardSpec spec;
  GlobalMemConfig* a = make_mem("a");
  GlobalMemConfig* b = make_mem("b");
  GlobalMemConfig* c = make_mem("c");
  spec.add_global_mem_config(a, false);
  // The list is now b, a. Adding c without the default flag puts it at the end, which gives b, a,
  // c.
  spec.add_global_mem_config(b, true);
  spec.add_global_mem_config(c, false);

  ASSERT_EQ(spec.get_num_global_mem_definitions(), 3u);
  EXPECT_EQ(&spec.get_global_mem_config(0), b);
  EXPECT_EQ(&spec.get_global_mem_config(1), a);
  EXPECT_EQ(&spec.get_global_mem_config(2), c);
  // Without an argument the getter returns the front entry, so the default one.
  EXPECT_EQ(&spec.get_global_mem_config(), b);
  EXPECT_TRUE(spec.is_default_global_mem("b"));
  EXPECT_FALSE(spec.is_default_global_mem("a"));
  EXPECT_FALSE(spec.is_default_global_mem("c"));
  std::string names;
  spec.get_string_of_board_global_interface_names(names);
  EXPECT_EQ(names, "b, a, c");

  // A later default displaces the earlier one from the front.
  GlobalMemConfig* d = make_mem("d");
  // The list becomes d, b, a, c: the former default moves back one place and is not removed.
  spec.add_global_mem_config(d, true);
  EXPECT_EQ(&spec.get_global_mem_config(), d);
  EXPECT_EQ(&spec.get_global_mem_config(1), b);
}

// Two memories may have the same name; adding the second is not refused and both stay in the list.
TEST(GlobalMemList, LookupByNameTakesTheLastMatch) {
  BoardSpec spec;
  GlobalMemConfig* first = make_mem("ddr");
  GlobalMemConfig* second = make_mem("ddr");
  spec.add_global_mem_config(first, false);
  spec.add_global_mem_config(make_mem("qdr"), false);
  // "ddr" now stands at index 0 and index 2, with "qdr" between them, so taking the first match
  // would give a different object.
  spec.add_global_mem_config(second, false);

  EXPECT_EQ(&spec.get_global_mem_config("ddr"), second);
  EXPECT_EQ(&std::as_const(spec).get_global_mem_config("ddr"), second);
  EXPECT_EQ(spec.get_global_mem_config("qdr").get_name(), "qdr");
  EXPECT_TRUE(spec.is_valid_global_mem_interface("ddr"));
  // Names must agree in full and in case: neither "DDR" nor the beginning "dd" finds "ddr".
  EXPECT_FALSE(spec.is_valid_global_mem_interface("DDR"));
  EXPECT_FALSE(spec.is_valid_global_mem_interface("dd"));
}

TEST(GlobalMemList, NamesAreJoinedAndAppended) {
  struct Case {
    const char* title;
    std::vector<std::string> names;
    std::string expected;
  };
  // The separator stands only between names, so one unnamed memory gives the same empty text as no
  // memory at all.
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one unnamed", {""}, ""},
      {"two", {"ddr", "qdr"}, "ddr, qdr"},
      {"same name twice", {"ddr", "ddr"}, "ddr, ddr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    BoardSpec spec;
    for (const std::string& name : c.names) spec.add_global_mem_config(make_mem(name), false);
    // The text is not empty beforehand, to show that the call adds to the caller's string and does
    // not replace it. A caller that reuses a string has to empty it first.
    std::string out = "before:";
    spec.get_string_of_board_global_interface_names(out);
    EXPECT_EQ(out, "before:" + c.expected);
  }
}

// The spec gives two views of its flows: a list of names as they arrived, and a set of distinct
// flows by name. The number of flows and the joined text come from the second.
TEST(CompileFlows, NameListKeepsArrivalOrderAndDuplicates) {
  BoardSpec spec;
  auto* zeta = new CompileConfig;
  auto* alpha = new CompileConfig;
  zeta->set_project("zp");
  alpha->set_project("ap");
  // "zeta" arrives first on purpose, so that arrival order and sorted order differ.
  spec.set_compile_config(zeta, "zeta");
  spec.set_compile_config(alpha, "alpha");

  EXPECT_EQ(spec.get_compile_config_names(), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(spec.get_string_of_board_compile_config_names(), "alpha, zeta");
  EXPECT_EQ(spec.num_compile_configs(), 2u);
  EXPECT_EQ(spec.get_compile_config("zeta").get_project(), "zp");
  EXPECT_EQ(std::as_const(spec).get_compile_config("alpha").get_project(), "ap");

  auto* alpha2 = new CompileConfig;
  alpha2->set_project("ap2");
  // A second flow under a known name takes the place of the first for lookups. The name list grows
  // to three entries while the count stays at two, so the list's size must not be used as the
  // number of flows.
  spec.set_compile_config(alpha2, "alpha");
  EXPECT_EQ(spec.get_compile_config_names(),
            (std::vector<std::string>{"zeta", "alpha", "alpha"}));
  EXPECT_EQ(spec.num_compile_configs(), 2u);
  EXPECT_EQ(spec.get_string_of_board_compile_config_names(), "alpha, zeta");
  EXPECT_EQ(&spec.get_compile_config("alpha"), alpha2);
}

// The order is that of the character codes and not of a dictionary: "B" (0x42) comes before "a"
// (0x61), and "a" before the longer "a_x" that begins with it.
TEST(CompileFlows, DistinctNamesAreSortedByByte) {
  BoardSpec spec;
  for (const char* name : {"b", "B", "a_x", "a"}) spec.set_compile_config(new CompileConfig, name);
  EXPECT_EQ(spec.get_string_of_board_compile_config_names(), "B, a, a_x, b");
}

TEST(CompileFlows, StoresEveryField) {
  CompileConfig flow;
  // Each text is different, so a getter that returned another field's text would be noticed.
  flow.set_name("flat");
  flow.set_project("p");
  flow.set_revision("r");
  flow.set_wirx_file("s.wirx");
  flow.set_generate_cmd("gen --x");
  flow.set_synthesize_cmd("syn");
  flow.set_automigrate_type("auto");
  flow.set_automigrate_includes("fix1,fix2");
  flow.set_automigrate_excludes("fix3");
  flow.set_generic_kernel(true);
  flow.set_has_automigrate(true);
  flow.set_has_generate(true);
  flow.set_has_synthesis(true);
  flow.set_has_generate_args(true);
  flow.set_has_synthesize_args(true);
  EXPECT_EQ(flow.get_name(), "flat");
  EXPECT_EQ(flow.get_project(), "p");
  EXPECT_EQ(flow.get_revision(), "r");
  EXPECT_EQ(flow.get_wirx_file(), "s.wirx");
  EXPECT_EQ(flow.get_generate_cmd(), "gen --x");
  EXPECT_EQ(flow.get_synthesize_cmd(), "syn");
  EXPECT_EQ(flow.get_automigrate_type(), "auto");
  EXPECT_EQ(flow.get_automigrate_includes(), "fix1,fix2");
  EXPECT_EQ(flow.get_automigrate_excludes(), "fix3");
  // The FreshModel test finds these same six flags false, so it is the setters that made them
  // true.
  EXPECT_TRUE(flow.get_generic_kernel() && flow.has_automigrate() && flow.has_generate() &&
              flow.has_synthesis() && flow.has_generate_args() && flow.has_synthesize_args());
}

// One interface of a memory, as its first byte address and its size in bytes.
struct Bank {
  unsigned address;
  unsigned size;
};

// Builds a memory with one interface per bank, in the order given, which matters because some
// derived values look at the first one. The caller owns the result. A raw interleave of 0 stands
// for none set.
GlobalMemConfig* make_banked_mem(const std::vector<Bank>& banks, unsigned raw_interleave = 0) {
  GlobalMemConfig* mem = make_mem("m");
  mem->set_raw_num_interleaved_bytes(raw_interleave);
  for (const Bank& bank : banks) mem->add_interface(make_intf(bank.address, bank.size));
  return mem;
}

TEST(GlobalMemDerived, InterleavingFallsBackToTheFirstSize) {
  struct Case {
    const char* title;
    std::vector<Bank> banks;
    unsigned raw;
    unsigned expected;
  };
  // The raw value counts only when there are at least two banks and it is not 0. In the other
  // cases the size of the first bank is used: with banks of 512 and 1024 and a raw value of 0 the
  // result is 512.
  const std::vector<Case> cases = {
      {"one bank ignores the raw value", {{0, 512}}, 256, 512},
      {"two banks use the raw value", {{0, 512}, {512, 1024}}, 256, 256},
      {"two banks without a raw value", {{0, 512}, {512, 1024}}, 0, 512},
      {"one bank without a raw value", {{0, 4096}}, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<GlobalMemConfig> mem(make_banked_mem(c.banks, c.raw));
    EXPECT_EQ(mem->get_num_interleaved_bytes(), c.expected);
    // The fallback is worked out on each call and not written back, so the raw getter still gives
    // what was set.
    EXPECT_EQ(mem->get_raw_num_interleaved_bytes(), c.raw);
  }
}

TEST(GlobalMemDerived, AddressRangeStartsAtTheFirstBankAndWraps) {
  struct Case {
    const char* title;
    std::vector<Bank> banks;
    unsigned min;
    unsigned max;
  };
  // The minimum is the address of the first bank; the maximum is the largest address + size - 1
  // over the banks, in 32-bit arithmetic. For 4096 and 1024 that is 5119. In the last case the
  // first bank wraps to 0xFFF and the second ends at 0x1FFF, which is larger, so the maximum lies
  // below the minimum.
  const std::vector<Case> cases = {
      {"no bank", {}, 0, 0},
      {"one bank", {{4096, 1024}}, 4096, 5119},
      {"minimum is the first bank, not the lowest", {{256, 256}, {0, 256}}, 256, 511},
      {"maximum over all banks", {{0, 256}, {1024, 256}, {256, 256}}, 0, 1279},
      {"bank ending at the top of 32 bits", {{0xFFFFF000u, 0x1000u}}, 0xFFFFF000u, 0xFFFFFFFFu},
      // 0xFFFFF000 + 0x2000 - 1 wraps to 0xFFF.
      {"bank crossing 2^32 wraps", {{0xFFFFF000u, 0x2000u}}, 0xFFFFF000u, 0xFFFu},
      {"a wrapped bank loses to a higher one", {{0xFFFFF000u, 0x2000u}, {0x1000u, 0x1000u}},
       0xFFFFF000u, 0x1FFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<GlobalMemConfig> mem(make_banked_mem(c.banks));
    EXPECT_EQ(mem->get_min_byte_address(), c.min);
    EXPECT_EQ(mem->get_max_byte_address(), c.max);
  }
}

TEST(GlobalMemDerived, WidthsAndBurstCount) {
  GlobalMemConfig mem;
  // The arguments after address and size are the data width in bits and the burst count. Both must
  // agree between the interfaces of one memory, or the getters below stop the program.
  mem.add_interface(make_intf(0, 1024, 512, 16));
  mem.add_interface(make_intf(1024, 1024, 512, 16));
  EXPECT_EQ(mem.get_data_width_bits(), 512u);
  // 512 bits / 8 = 64 bytes.
  EXPECT_EQ(mem.get_data_width_bytes(), 64u);
  EXPECT_EQ(mem.get_max_burst_count(), 16u);

  GlobalMemConfig narrow;
  // The narrowest width that makes a whole byte.
  narrow.add_interface(make_intf(0, 16, 8, 1));
  EXPECT_EQ(narrow.get_data_width_bytes(), 1u);
  EXPECT_EQ(narrow.get_max_burst_count(), 1u);
}

TEST(GlobalMemDerived, StoresItsSettings) {
  GlobalMemConfig mem;
  // Zero is the lowest bandwidth accepted; a negative one stops the program.
  mem.set_max_bandwidth(0.0f);
  EXPECT_EQ(mem.get_max_bandwidth(), 0.0f);
  // 25600.5 has an exact float form, so the comparison below needs no tolerance.
  mem.set_max_bandwidth(25600.5f);
  mem.set_type(GlobalMemConfig::SHARED_VIRTUAL);
  mem.set_configuration_address(0x18u);
  // The raw value is stored without a range check, up to the largest unsigned.
  mem.set_raw_num_interleaved_bytes(0xFFFFFFFFu);
  EXPECT_EQ(mem.get_max_bandwidth(), 25600.5f);
  EXPECT_EQ(mem.get_type(), GlobalMemConfig::SHARED_VIRTUAL);
  EXPECT_EQ(mem.get_configuration_address(), 0x18u);
  EXPECT_EQ(mem.get_raw_num_interleaved_bytes(), 0xFFFFFFFFu);
}

TEST(Ports, SeparateReadAndWritePorts) {
  struct Case {
    const char* title;
    std::vector<Port::Direction> directions;
    bool expected;
  };
  // The answer is true when one port is READ and another is WRITE, in either order and with others
  // among them. A READ_WRITE port counts as neither, so READ next to READ_WRITE gives false.
  const std::vector<Case> cases = {
      {"no ports", {}, false},
      {"read and write", {Port::READ, Port::WRITE}, true},
      {"write then read among others", {Port::READ_WRITE, Port::WRITE, Port::READ}, true},
      {"read and read-write", {Port::READ, Port::READ_WRITE}, false},
      {"write and read-write", {Port::READ_WRITE, Port::WRITE}, false},
      {"only read-write", {Port::READ_WRITE, Port::READ_WRITE}, false},
      {"two reads", {Port::READ, Port::READ}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Interface intf;
    // The ports share one name, which add_port accepts: only the directions decide here.
    for (Port::Direction direction : c.directions) intf.add_port("p", direction);
    EXPECT_EQ(intf.has_separate_rw_ports(), c.expected);
  }
}

// Both forms of add_port append to the same list, so the index follows the order of the calls
// whichever form was used.
TEST(Ports, AddedInOrderByNameOrByObject) {
  Interface intf;
  intf.add_port("p0", Port::READ_WRITE);
  auto* p1 = new Port;
  p1->set_name("p1");
  p1->set_direction(Port::WRITE);
  intf.add_port(p1);
  intf.add_port("p2", Port::READ);

  ASSERT_EQ(intf.get_num_ports(), 3u);
  EXPECT_EQ(intf.get_port_name(0), "p0");
  EXPECT_EQ(intf.get_port_direction(0), Port::READ_WRITE);
  // The interface keeps the object it was given and not a copy of it.
  EXPECT_EQ(&intf.get_port(1), p1);
  EXPECT_EQ(intf.get_port_direction(1), Port::WRITE);
  EXPECT_EQ(std::as_const(intf).get_port(2).get_name(), "p2");
  EXPECT_EQ(intf.get_port_direction(2), Port::READ);
  // The port made from a name starts like a fresh one otherwise.
  EXPECT_TRUE(intf.get_port(0).has_hazard_free_attributes());
}

// A port read whole before it is added is moved in, the first one without an
// allocation of its own; what it holds must arrive, in order with the others.
TEST(Ports, MovedInWithEverythingTheyHold) {
  const auto read_port = [](const char* name, Port::Direction direction, unsigned priority) {
    Port port;
    port.set_name(name);
    port.set_direction(direction);
    port.set_hazard_free_attributes(false);
    port.set_attribute_width(4);
    EXPECT_TRUE(port.set_attribute("priority", priority));
    return port;
  };
  Interface first_moved;
  first_moved.add_port(read_port("r", Port::READ, 3));
  auto* given = new Port;
  given->set_name("g");
  first_moved.add_port(given);
  first_moved.add_port(read_port("w", Port::WRITE, 9));
  first_moved.add_port("n", Port::READ_WRITE);
  // A port given by pointer first stays first.
  Interface first_given;
  auto* given_first = new Port;
  given_first->set_name("g");
  first_given.add_port(given_first);
  first_given.add_port(read_port("r", Port::READ, 3));
  first_given.add_port(read_port("w", Port::WRITE, 9));

  struct Case {
    const Interface& intf;
    std::vector<std::string> names;
    const Port* given;
    unsigned given_index;
  };
  for (const Case& c : {Case{first_moved, {"r", "g", "w", "n"}, given, 1},
                        Case{first_given, {"g", "r", "w"}, given_first, 0}}) {
    ASSERT_EQ(c.intf.get_num_ports(), c.names.size());
    for (unsigned i = 0; i < c.names.size(); ++i) EXPECT_EQ(c.intf.get_port_name(i), c.names[i]) << i;
    EXPECT_EQ(&c.intf.get_port(c.given_index), c.given);
    EXPECT_TRUE(c.intf.has_separate_rw_ports());
    for (unsigned i = 0; i < c.names.size(); ++i) {
      if (c.names[i] != "r" && c.names[i] != "w") continue;
      SCOPED_TRACE(c.names[i]);
      const Port& port = c.intf.get_port(i);
      EXPECT_FALSE(port.has_hazard_free_attributes());
      EXPECT_EQ(port.get_attribute_width(), 4u);
      EXPECT_EQ(port.get_attribute("priority"), c.names[i] == "r" ? 3u : 9u);
    }
  }
}

// A direction out of range is dropped without a message and the old one stays. Interface::set_type
// differs: it stops the program on such a value.
TEST(Ports, DirectionOutsideTheEnumerationIsIgnored) {
  Port port;
  port.set_direction(Port::WRITE);
  port.set_direction(static_cast<Port::Direction>(3));
  EXPECT_EQ(port.get_direction(), Port::WRITE);
  port.set_direction(static_cast<Port::Direction>(-1));
  EXPECT_EQ(port.get_direction(), Port::WRITE);
  port.set_direction(Port::READ);
  EXPECT_EQ(port.get_direction(), Port::READ);

  Interface intf;
  // The port is still added; only its direction is refused, so it keeps the READ_WRITE of a fresh
  // port.
  intf.add_port("q", static_cast<Port::Direction>(Port::DirectionCount));
  EXPECT_EQ(intf.get_port_direction(0), Port::READ_WRITE);
}

TEST(PortAttributes, WidthNeedsPortsWithoutHazardFreeAttributes) {
  Port port;
  // The port still counts as hazard-free, so this call has no effect and the width stays 0.
  port.set_attribute_width(3);
  EXPECT_EQ(port.get_attribute_width(), 0u);
  // With width 0 only the value 0 fits.
  EXPECT_TRUE(port.set_attribute("zero", 0));
  // A width of 0 bits leaves room for the value 0 alone. The refused name is not entered in the
  // list either.
  EXPECT_FALSE(port.set_attribute("one", 1));
  EXPECT_FALSE(port.has_attribute("one"));

  // This has to come before set_attribute_width; in the other order the width would be lost, as
  // above.
  port.set_hazard_free_attributes(false);
  port.set_attribute_width(3);
  EXPECT_EQ(port.get_attribute_width(), 3u);
  // A width of 0 is ignored, so a width once set cannot be taken back this way.
  port.set_attribute_width(0);
  EXPECT_EQ(port.get_attribute_width(), 3u);
}

TEST(PortAttributes, ValuesMustFitTheWidth) {
  struct Case {
    unsigned width;
    unsigned value;
    bool fits;
  };
  const unsigned max = std::numeric_limits<unsigned>::max();
  // A value fits when it is below 2 to the power of the width: with 3 bits 7 is taken and 8
  // refused. From 32 bits on each unsigned value fits. Those widths need care in the code, since
  // shifting a 32-bit value by 32 or more is undefined in C++.
  const std::vector<Case> cases = {
      {3, 7, true},           {3, 8, false},         {1, 1, true},
      {1, 2, false},          {31, 0x7FFFFFFFu, true}, {31, 0x80000000u, false},
      {32, max, true},        {33, max, true},       {1000, max, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " value " + std::to_string(c.value));
    Port port;
    // Without this call the width would stay 0 and the values in the table, none of them 0, would
    // be refused.
    port.set_hazard_free_attributes(false);
    port.set_attribute_width(c.width);
    EXPECT_EQ(port.set_attribute("a", c.value), c.fits);
    EXPECT_EQ(port.has_attribute("a"), c.fits);
  }
}

TEST(PortAttributes, RefusedValueKeepsTheStoredOne) {
  Port port;
  port.set_hazard_free_attributes(false);
  port.set_attribute_width(3);
  EXPECT_TRUE(port.set_attribute("x", 7));
  // 8 needs four bits and the width is three. The refusal leaves the 7 stored before, so a caller
  // has to look at the result to know which value is in force.
  EXPECT_FALSE(port.set_attribute("x", 8));
  EXPECT_EQ(port.get_attribute("x"), 7u);
  // A value that fits replaces the stored one under the same name, so the list holds two entries
  // at the end and not four.
  EXPECT_TRUE(port.set_attribute("x", 2));
  EXPECT_EQ(port.get_attribute("x"), 2u);
  EXPECT_TRUE(port.set_attribute("a", 5));
  EXPECT_EQ(port.get_attributes().size(), 2u);
  // The attributes are ordered by name and not by arrival: "a" was added after "x" but comes
  // first.
  EXPECT_EQ(port.get_attributes().begin()->first, "a");
}

TEST(PortAttributes, UnknownNameThrows) {
  Port port;
  // An unknown attribute throws, so a caller can catch it; an unknown memory or compile flow stops
  // the program instead.
  EXPECT_THROW(port.get_attribute("missing"), std::out_of_range);
}

// The setters keep what they are given without comparing fields to each other: the address and
// size below would together run past 32 bits and are both accepted.
TEST(Interfaces, StoreTheirSettingsUnchanged) {
  Interface intf;
  intf.set_type(Interface::STREAM_SINK);
  intf.set_data_width(36);
  intf.set_max_burst_count(64);
  intf.set_address(0xFFFFFFFFu);
  intf.set_size(0x80000000u);
  intf.set_chan_id("ch0");
  intf.set_name("acl_ch0");
  // A latency of 0 is valid, unlike a data width, burst count, size or sampling rate of 0, each of
  // which stops the program.
  intf.set_latency(0);
  intf.set_latency_type(Interface::FIXED);
  intf.set_waitrequest(3);
  intf.set_addpipe(2);
  intf.set_enable("en");
  intf.set_clock("clk");
  intf.set_misc(0xFFFFFFFFu);
  // 0.5 is exact as a float, so it can be compared for equality below.
  intf.set_sampling_rate(0.5f);
  EXPECT_EQ(intf.get_type(), Interface::STREAM_SINK);
  EXPECT_EQ(intf.get_data_width(), 36u);
  EXPECT_EQ(intf.get_max_burst_count(), 64u);
  EXPECT_EQ(intf.get_address(), 0xFFFFFFFFu);
  EXPECT_EQ(intf.get_size(), 0x80000000u);
  EXPECT_EQ(intf.get_chan_id(), "ch0");
  EXPECT_EQ(intf.get_name(), "acl_ch0");
  EXPECT_EQ(intf.get_latency(), 0u);
  EXPECT_EQ(intf.get_latency_type(), Interface::FIXED);
  EXPECT_EQ(intf.get_waitrequest(), 3u);
  EXPECT_EQ(intf.get_addpipe(), 2u);
  EXPECT_EQ(intf.get_enable(), "en");
  EXPECT_EQ(intf.get_clock(), "clk");
  EXPECT_EQ(intf.get_misc(), 0xFFFFFFFFu);
  EXPECT_EQ(intf.get_sampling_rate(), 0.5f);
}

TEST(Containers, HoldInterfacesInOrder) {
  ChannelConfig channels;
  InterfaceConfig kernels;
  GlobalMemConfig mem;
  std::vector<Interface*> added;
  // Each round adds one interface to each of the three containers, so added holds them in turns:
  // channel, kernel, memory.
  for (unsigned i = 0; i < 3; ++i) {
    added.push_back(make_intf(i * 16, 16));
    channels.add_interface(added.back());
    added.push_back(make_intf(i * 16, 16));
    kernels.add_interface(added.back());
    added.push_back(make_intf(i * 16, 16));
    mem.add_interface(added.back());
  }
  ASSERT_EQ(channels.get_num_intfs(), 3u);
  ASSERT_EQ(kernels.get_num_intfs(), 3u);
  ASSERT_EQ(mem.get_num_intfs(), 3u);
  // Entry 3 * i belongs to the channels and the next two to the kernels and the memory. For i = 2
  // these are entries 6, 7 and 8.
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(&channels.get_intf(i), added[3 * i]);
    EXPECT_EQ(&kernels.get_intf(i), added[3 * i + 1]);
    EXPECT_EQ(&std::as_const(mem).get_intf(i), added[3 * i + 2]);
  }

  auto* clk_reset = new KernelClkReset;
  clk_reset->set_clk("clk");
  clk_reset->set_clk2x("clk2x");
  clk_reset->set_reset("rst");
  // Needed before get_kernel_clk_reset, which stops the program while none is set.
  kernels.set_kernel_clk_reset(clk_reset);
  EXPECT_EQ(&kernels.get_kernel_clk_reset(), clk_reset);
  EXPECT_EQ(kernels.get_kernel_clk_reset().get_clk2x(), "clk2x");
}

// Each part is passed in as a pointer and comes back as a reference to the same object, which is
// why addresses are compared and not contents.
TEST(BoardSpecParts, SettersStoreAndReplace) {
  BoardSpec spec;
  spec.set_name("r12soc");
  EXPECT_EQ(spec.get_name(), "r12soc");

  auto* device = new DeviceConfig;
  device->set_device_model_file("dev.xml");
  auto* resources = new dmodel::DeviceResources;
  resources->set_num_les(10);
  device->set_used_resources(resources);
  spec.set_device_config(device);
  EXPECT_EQ(&spec.get_device_config(), device);
  // Unlike the getters of the spec, this one returns a pointer, so it is compared without taking
  // an address.
  EXPECT_EQ(&std::as_const(spec).get_device_config().get_used_resources(), resources);
  EXPECT_EQ(spec.get_device_config().get_device_model_file(), "dev.xml");

  auto* host = new HostConfig;
  host->set_kernel_config_start(0x4000);
  host->set_kernel_config_size(0x1000);
  spec.set_host_config(host);
  EXPECT_EQ(spec.get_host_config().get_kernel_config_start(), 0x4000u);
  EXPECT_EQ(spec.get_host_config().get_kernel_config_size(), 0x1000u);

  auto* second_host = new HostConfig;
  // A second host part replaces the first. From here on the test leaves the old pointer alone, and
  // so should a caller.
  spec.set_host_config(second_host);
  EXPECT_EQ(&spec.get_host_config(), second_host);

  auto* channels = new ChannelConfig;
  spec.set_channel_config(channels);
  EXPECT_EQ(&spec.get_channel_config(), channels);
  auto* kernels = new InterfaceConfig;
  spec.set_interface_config(kernels);
  EXPECT_EQ(&std::as_const(spec).get_interface_config(), kernels);
  EXPECT_TRUE(spec.has_device_config() && spec.has_host_config() && spec.has_channel_config() &&
              spec.has_interface_config());
}

TEST(Versions, ConvertLikeAtofAndCompareAsFloats) {
  struct Case {
    const char* text;
    float expected;
  };
  // White space in front is skipped and reading stops at the first character that cannot belong to
  // the number: "17.1beta" gives 17.1. Text without a number at the start gives 0 and no error, so
  // "abc" and an empty version look alike.
  const std::vector<Case> cases = {
      {"14.1", 14.1f}, {"17.0", 17.0f},  {"  15", 15.0f}, {"17.1beta", 17.1f},
      {"abc", 0.0f},   {"", 0.0f},       {"0.9", 0.9f},   {"1e1", 10.0f},
      {"-2.5", -2.5f}, {"\t\n13.1x", 13.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BoardSpec::Version version{std::string(c.text)};
    // The version holds a float, so the expected values are float constants too. The double 14.1
    // is a different number from the float 14.1f.
    EXPECT_TRUE(version == c.expected) << version.get_value();
  }

  EXPECT_TRUE(BoardSpec::Version(std::string("0.9")) == BoardSpec::Version_0_9);
  EXPECT_TRUE(BoardSpec::Version(0.9f) == BoardSpec::Version_0_9);
  // The double 0.9 narrowed to float is the same float.
  EXPECT_TRUE(BoardSpec::Version_0_9 == static_cast<float>(0.9));
  EXPECT_FALSE(BoardSpec::Version(14.1f) == BoardSpec::Version_0_9);
  // Each operator is tried where its answer turns: 14.1 is not less than 14.1, while 17.0 is at
  // least 17.0.
  EXPECT_TRUE(BoardSpec::Version(13.1f) < 14.1f);
  EXPECT_FALSE(BoardSpec::Version(14.1f) < 14.1f);
  EXPECT_TRUE(BoardSpec::Version(17.0f) >= 17.0f);
  EXPECT_TRUE(BoardSpec::Version(16.9f) != 17.0f);

  BoardSpec::Version version;
  EXPECT_TRUE(version == 0.0f);
  // A plain float can be assigned to a version, and the comparison then sees the new value.
  version = 17.1f;
  EXPECT_TRUE(version == 17.1f);
  BoardSpec spec;
  spec.set_version(version);
  EXPECT_TRUE(spec.get_version() == BoardSpec::Version(17.1f));
}

TEST(Versions, TextHasSixSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    float value;
    const char* expected;
  };
  // Six significant digits are kept: 123.456789 is rounded to 123.457. 1234567 has seven digits
  // before the point, so it changes to the form with an exponent, 1.23457e+06.
  const std::vector<Case> cases = {
      {17.0f, "17"},      {14.1f, "14.1"},     {15.0f, "15"},       {0.9f, "0.9"},
      {0.0f, "0"},        {17.1f, "17.1"},     {123.456789f, "123.457"}, {1234567.0f, "1.23457e+06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BoardSpec::Version(c.value).str(), c.expected);
  }
}

// A stream writes the version with a point whatever numeric locale the C
// library has been given; the version's text must too.
TEST(Versions, TextKeepsThePointUnderACommaLocale) {
  TempDir dir;
  // The locale is built into the temporary folder, so the test does not depend on which locales
  // the machine has installed. Where it cannot be built the test is skipped and does not fail.
  const RunResult made = qel::test::run({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir / "de_DE.UTF-8"});
  if (made.status != 0) GTEST_SKIP() << "no de_DE locale could be made: " << made.err;
  const char* old_path = std::getenv("LOCPATH");
  // The text is copied before LOCPATH is set, as changing the variable may make the pointer from
  // getenv invalid.
  const std::string saved_path = old_path ? old_path : "";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // setlocale may reuse its buffer on the next call, so the old name is copied as well.
  const std::string saved_locale = std::setlocale(LC_NUMERIC, nullptr);
  // Only the numeric category is switched. The result is kept and looked at later, so that the old
  // settings are put back on each path.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  char c_text[16];
  // This is the control: if the C library itself does not write "14,5" here, the locale is not in
  // force and the check of the version's text would prove nothing.
  std::snprintf(c_text, sizeof c_text, "%g", 14.5);
  const std::string text = BoardSpec::Version(14.5f).str();
  // The locale and LOCPATH are restored before the skip and the assertion below, since both leave
  // the function at once and would pass the comma on to later tests.
  std::setlocale(LC_NUMERIC, saved_locale.c_str());
  if (old_path) {
    ::setenv("LOCPATH", saved_path.c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  if (!switched) GTEST_SKIP() << "the made locale does not load here";
  ASSERT_STREQ(c_text, "14,5");
  EXPECT_EQ(text, "14.5");
}

// One call that must stop the program, with the text of the assertion expected to fail. That text
// follows the source of the model word for word, __null being how g++ spells NULL there, so
// rewording an assertion or renaming its variables means changing it here.
struct DeathCase {
  const char* condition;
  std::function<void()> action;
};

void expect_deaths(const std::vector<DeathCase>& cases) {
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.condition);
    // EXPECT_DEATH runs the action in a child process, so the test program survives and goes on to
    // the next case. It fails if the action returns or if the error output does not match the
    // pattern.
    EXPECT_DEATH(c.action(), assertion_pattern(c.condition));
  }
}

TEST(BoardSpecDeathTest, MissingPartsAndNullArguments) {
  // Most cases work on a temporary object in its fresh state, which is enough to break the
  // precondition. The longer ones first build a state in which only the condition named can fail.
  expect_deaths({
      {"m_device_config != __null", [] { BoardSpec().get_device_config(); }},
      {"m_host_config != __null", [] { BoardSpec().get_host_config(); }},
      {"m_channel_config != __null", [] { BoardSpec().get_channel_config(); }},
      {"m_interface_config != __null", [] { BoardSpec().get_interface_config(); }},
      {"config != __null", [] { BoardSpec().set_device_config(nullptr); }},
      {"config != __null", [] { BoardSpec().set_host_config(nullptr); }},
      {"config != __null", [] { BoardSpec().set_channel_config(nullptr); }},
      {"config != __null", [] { BoardSpec().set_interface_config(nullptr); }},
      {"config != __null", [] { BoardSpec().set_compile_config(nullptr, "x"); }},
      {"config != __null", [] { BoardSpec().add_global_mem_config(nullptr, true); }},
      {"found != m_compile_configs.end()",
       [] {
         BoardSpec spec;
         // One flow is present, so the lookup fails because of the name and not because the set is
         // empty.
         spec.set_compile_config(new CompileConfig, "top");
         spec.get_compile_config("flat");
       }},
      {"!m_global_mem_configs.empty()", [] { BoardSpec().get_global_mem_config(); }},
      {"!m_global_mem_configs.empty()", [] { BoardSpec().is_default_global_mem(""); }},
      {"found && \"no global memory of this name\"",
       [] {
         BoardSpec spec;
         // The same for memories: the list is not empty, so it is the search for the name that
         // fails.
         spec.add_global_mem_config(make_mem("ddr"), false);
         spec.get_global_mem_config("qdr");
       }},
      {"index >= 0 && static_cast<size_t>(index) < m_global_mem_configs.size()",
       [] {
         BoardSpec spec;
         spec.add_global_mem_config(make_mem("ddr"), false);
         // With one entry the only valid index is 0, so 1 is the first one past the end.
         spec.get_global_mem_config(1);
       }},
      {"index >= 0 && static_cast<size_t>(index) < m_global_mem_configs.size()",
       [] {
         BoardSpec spec;
         spec.add_global_mem_config(make_mem("ddr"), false);
         // The index is signed and is checked for being below 0 first; turned into a size_t, -1
         // would be a huge number.
         spec.get_global_mem_config(-1);
       }},
      {"m_used_resources != __null", [] { DeviceConfig().get_used_resources(); }},
      {"resources != __null", [] { DeviceConfig().set_used_resources(nullptr); }},
  });
}

TEST(GlobalMemDeathTest, DerivedValuesNeedConsistentInterfaces) {
  // The bandwidth check also catches not-a-number, because each ordered comparison with it is
  // false, so "bandwidth >= 0.0f" fails just as for -1.
  expect_deaths({
      {"get_num_intfs() > 0", [] { GlobalMemConfig().get_data_width_bits(); }},
      {"get_num_intfs() > 0", [] { GlobalMemConfig().get_data_width_bytes(); }},
      {"get_num_intfs() > 0", [] { GlobalMemConfig().get_max_burst_count(); }},
      {"get_num_intfs() > 0", [] { GlobalMemConfig().get_num_interleaved_bytes(); }},
      {"intf->get_data_width() == width",
       [] {
         GlobalMemConfig mem;
         mem.add_interface(make_intf(0, 16, 512));
         // Adding an interface of another width is accepted; the difference shows only when the
         // common width is asked for. Code that adds interfaces therefore gets no early warning.
         mem.add_interface(make_intf(16, 16, 256));
         mem.get_data_width_bits();
       }},
      {"bits % 8 == 0",
       [] {
         GlobalMemConfig mem;
         // 36 % 8 is 4, so the width has no whole number of bytes. get_data_width_bits has no such
         // rule, and a stream of 36 bits is a valid interface.
         mem.add_interface(make_intf(0, 16, 36));
         mem.get_data_width_bytes();
       }},
      {"intf->get_max_burst_count() == burst",
       [] {
         GlobalMemConfig mem;
         mem.add_interface(make_intf(0, 16, 512, 16));
         // The widths agree here, so only the burst counts, 16 and 32, can break the rule.
         mem.add_interface(make_intf(16, 16, 512, 32));
         mem.get_max_burst_count();
       }},
      {"i < m_interfaces.size() && m_interfaces[i] != __null",
       [] {
         GlobalMemConfig mem;
         mem.add_interface(make_intf(0, 16));
         mem.get_intf(1);
       }},
      {"intf != __null", [] { GlobalMemConfig().add_interface(nullptr); }},
      {"bandwidth >= 0.0f", [] { GlobalMemConfig().set_max_bandwidth(-1.0f); }},
      {"bandwidth >= 0.0f", [] { GlobalMemConfig().set_max_bandwidth(std::nanf("")); }},
      {"type >= 0 && type < TypeCount",
       [] { GlobalMemConfig().set_type(GlobalMemConfig::TypeCount); }},
      {"type >= 0 && type < TypeCount",
       [] { GlobalMemConfig().set_type(static_cast<GlobalMemConfig::Type>(-1)); }},
      {"size > 0", [] { HostConfig().set_kernel_config_size(0); }},
  });
}

TEST(InterfaceDeathTest, SettersAndIndexes) {
  // The setters refuse 0 for counts and sizes that other values are derived from, and the getters
  // check the index before they use it. An empty container has no valid index, so even 0 stops the
  // program.
  expect_deaths({
      {"type >= 0 && type < TypeCount", [] { Interface().set_type(Interface::TypeCount); }},
      {"type >= 0 && type < TypeCount",
       [] { Interface().set_type(static_cast<Interface::Type>(-1)); }},
      {"bits > 0", [] { Interface().set_data_width(0); }},
      {"count > 0", [] { Interface().set_max_burst_count(0); }},
      {"bytes > 0", [] { Interface().set_size(0); }},
      {"rate > 0", [] { Interface().set_sampling_rate(0.0f); }},
      {"rate > 0", [] { Interface().set_sampling_rate(-0.5f); }},
      {"port != __null", [] { Interface().add_port(nullptr); }},
      {"port < m_port.size() && m_port[port] != __null", [] { Interface().get_port(0); }},
      {"port < m_port.size() && m_port[port] != __null",
       [] {
         Interface intf;
         intf.add_port("p", Port::READ);
         // The interface has one port, at index 0. The name and direction getters are held to the
         // same index check as get_port.
         intf.get_port_name(1);
       }},
      {"port < m_port.size() && m_port[port] != __null",
       [] { Interface().get_port_direction(0); }},
      {"i < m_interfaces.size() && m_interfaces[i] != __null", [] { ChannelConfig().get_intf(0); }},
      {"i < m_interfaces.size() && m_interfaces[i] != __null",
       [] { InterfaceConfig().get_intf(0); }},
      {"intf != __null", [] { ChannelConfig().add_interface(nullptr); }},
      {"intf != __null", [] { InterfaceConfig().add_interface(nullptr); }},
      {"m_kernel_clk_reset != __null", [] { InterfaceConfig().get_kernel_clk_reset(); }},
      {"clk_reset != __null", [] { InterfaceConfig().set_kernel_clk_reset(nullptr); }},
  });
}

}  // namespace
}  // namespace qel::board
