// The component model: defaults, signal binding, port-name use, counts by
// kind, look-up by function name and the text dump.
#include <gtest/gtest.h>

#include <sstream>

#include "efi/EFISpec.h"

using namespace qel::efi;

namespace {

// Exercises the in-memory component model directly, without any XML. Elements are filled through
// add and set calls and read back by index, by name or through the stream operator. Several tests
// rest on the difference between a value that was never set and one set to false or empty. Others
// fix which duplicates replace an earlier entry, as signal bindings and the output port do, and
// which are kept side by side, as parameters and functions are.
EFIElem make_elem(const std::string& function = "f", const std::string& module = "m") {
  return EFIElem(function, module);
}

TEST(EFIModel, FreshElementHasNothingSet) {
  EFIElem e = make_elem();
  EXPECT_EQ(e.get_function_name(), "f");
  EXPECT_EQ(e.get_module_name(), "m");
  // Unset latency and capacity read as the largest 32-bit signed integer, so an unset value can be
  // told from 0.
  EXPECT_EQ(e.get_latency(), 2147483647);
  EXPECT_EQ(e.get_capacity(), 2147483647);
  for (tribool flag : {e.is_stall_free(), e.is_fixed_latency(), e.allow_merging(),
                       e.has_side_effects()}) {
    // An unset flag converts to false just like one set to false. Code that needs to tell them
    // apart has to ask is_set.
    EXPECT_FALSE(flag.is_set());
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(e.get_num_inputs(), 0u);
  EXPECT_EQ(e.get_output_name(), "");
  EXPECT_EQ(e.get_output_width(), 0u);
  EXPECT_FALSE(e.defines_output_signal());
  // Starting from 99 proves that the call writes the index: 0 is the first signal, clock, which is
  // not bound yet.
  unsigned first = 99;
  EXPECT_FALSE(e.defines_all_odm_signals(&first));
  EXPECT_EQ(first, 0u);
}

// Assigning false must still count as setting the flag. The same holds for construction from false
// and for the element's setters.
TEST(EFIModel, TriboolRemembersAssignmentOfFalse) {
  tribool t;
  t = false;
  EXPECT_TRUE(t.is_set());
  EXPECT_FALSE(t);
  EXPECT_TRUE(tribool(true));
  EXPECT_TRUE(tribool(false).is_set());

  EFIElem e = make_elem();
  e.set_allow_merging(false);
  e.set_has_side_effects(true);
  EXPECT_TRUE(e.allow_merging().is_set());
  EXPECT_FALSE(e.allow_merging());
  EXPECT_TRUE(e.has_side_effects());
  EXPECT_FALSE(e.is_stall_free().is_set());
}

// The port name comes first and the signal name second. The missing signal reported is the lowest
// unbound index in the order clock, resetn, iready, ivalid, oready, ovalid.
TEST(EFIModel, SignalBinding) {
  EFIElem e = make_elem();
  EXPECT_TRUE(e.add_odm_port("clock", "clock"));
  EXPECT_TRUE(e.add_odm_port("resetn", "resetn"));
  EXPECT_TRUE(e.add_odm_port("in_ready", "iready"));
  unsigned first = 0;
  EXPECT_FALSE(e.defines_all_odm_signals(&first));
  EXPECT_EQ(first, 3u);  // ivalid
  EXPECT_TRUE(e.defines_odm_signal("iready"));
  EXPECT_FALSE(e.defines_odm_signal("ivalid"));
  EXPECT_FALSE(e.defines_odm_signal("data"));

  // A second binding of one signal replaces the first.
  EXPECT_TRUE(e.add_odm_port("other_ready", "iready"));
  EXPECT_EQ(e.get_odm_signal_name(ODM_IREADY), "other_ready");
  EXPECT_FALSE(e.uses_port_name("in_ready"));

  // Unknown and differently cased signal names bind nothing.
  EXPECT_FALSE(e.add_odm_port("x", "data"));
  EXPECT_FALSE(e.add_odm_port("x", "IVALID"));
  EXPECT_FALSE(e.uses_port_name("x"));

  EXPECT_TRUE(e.add_odm_port("v", "ivalid"));
  EXPECT_TRUE(e.add_odm_port("or", "oready"));
  EXPECT_FALSE(e.defines_all_odm_signals(&first));
  // Indexes 0 to 4 are bound by now, so ovalid at 5 is the one reported.
  EXPECT_EQ(first, 5u);
  EXPECT_TRUE(e.add_odm_port("ov", "ovalid"));
  EXPECT_TRUE(e.defines_all_odm_signals(&first));
}

TEST(EFIModel, PortNameUse) {
  EFIElem e = make_elem();
  // Unbound slots hold the empty name.
  EXPECT_TRUE(e.uses_port_name(""));
  e.add_input_port("a", 32, "scalar");
  e.add_input_port("p", 64, "readonly");
  EXPECT_TRUE(e.uses_port_name("a"));
  EXPECT_TRUE(e.uses_port_name("p"));
  EXPECT_FALSE(e.uses_port_name("A"));
  e.add_output_port("r", 16);
  EXPECT_TRUE(e.uses_port_name("r"));
  // Memory ports and parameters are not port names in this sense.
  e.add_odm_mem_port("mem", 512, 5, "read", "");
  e.add_parameter("WIDTH", "8");
  EXPECT_FALSE(e.uses_port_name("mem"));
  EXPECT_FALSE(e.uses_port_name("WIDTH"));
  // The inputs and the output have names by now, but the six signal slots are still unbound, so
  // the empty name still counts as used.
  EXPECT_TRUE(e.uses_port_name(""));
  // Binding every signal removes the last empty slots. This frees the empty name only because the
  // output port was named earlier.
  for (unsigned t = 0; t < NUM_ODM_SIGNALS; ++t) {
    EXPECT_TRUE(e.add_odm_port(std::string("s_") + ODM_SIGNAL_NAME[t], ODM_SIGNAL_NAME[t]));
  }
  EXPECT_TRUE(e.uses_port_name("s_ovalid"));
  EXPECT_FALSE(e.uses_port_name(""));
  // A replaced output frees its old name.
  e.add_output_port("q", 8);
  EXPECT_FALSE(e.uses_port_name("r"));
  EXPECT_EQ(e.get_output_width(), 8u);
}

// Without an argument the count covers the memory kinds only, here 1 readonly and 2 readwrite,
// which makes 3 of 4 inputs. With an argument it counts exactly that kind, and SCALAR is accepted
// too.
TEST(EFIModel, InputsByKind) {
  EFIElem e = make_elem();
  e.add_input_port("s", 32, "scalar");
  e.add_input_port("ro", 64, "readonly");
  e.add_input_port("rw1", 64, "readwrite");
  e.add_input_port("rw2", 64, "readwrite");
  EXPECT_EQ(e.get_num_inputs(), 4u);
  EXPECT_EQ(e.get_num_mem_inputs(), 3u);
  EXPECT_EQ(e.get_num_mem_inputs(READWRITE), 2u);
  EXPECT_EQ(e.get_num_mem_inputs(READONLY), 1u);
  EXPECT_EQ(e.get_num_mem_inputs(SCALAR), 1u);
  EXPECT_EQ(e.get_input_name(2), "rw1");
  EXPECT_EQ(e.get_input_width(0), 32u);
  EXPECT_EQ(e.get_input_access_type(1), READONLY);
}

// The operation type is kept and compared as written. "Write" with a capital is part of the total
// of 3 but not of the count for "write", which stays 1.
TEST(EFIModel, MemoryPorts) {
  EFIElem e = make_elem();
  e.add_odm_mem_port("m0", 512, 5, "read", "host");
  e.add_odm_mem_port("m1", 256, 4, "write", "");
  e.add_odm_mem_port("m2", 64, 1, "Write", "ddr");
  EXPECT_EQ(e.get_num_odm_mems(), 3u);
  EXPECT_EQ(e.get_num_odm_mems("write"), 1u);
  EXPECT_EQ(e.get_num_odm_mems("read"), 1u);
  EXPECT_TRUE(e.defines_odm_memory("m1"));
  EXPECT_FALSE(e.defines_odm_memory("m3"));
  EXPECT_EQ(e.get_odm_mem_port(2), "m2");
  EXPECT_EQ(e.get_odm_mem_width(1), 256u);
  EXPECT_EQ(e.get_odm_mem_burst_width(0), 5u);
  EXPECT_EQ(e.get_odm_mem_optype(1), "write");
  EXPECT_EQ(e.get_odm_mem_buffer_location(2), "ddr");
}

// Paths are stored without being normalised, and a second parameter named W is added beside the
// first instead of replacing it.
TEST(EFIModel, FilesAndParametersKeepOrderAndText) {
  EFIElem e = make_elem();
  e.add_requirement("../rtl/top.v");
  e.add_requirement("./a.v");
  e.add_c_model_file("model.cl");
  e.add_parameter("W", "8");
  e.add_parameter("W", "16");
  ASSERT_EQ(e.get_num_requirements(), 2u);
  EXPECT_EQ(e.get_requirement(0), "../rtl/top.v");
  EXPECT_EQ(e.get_requirement(1), "./a.v");
  ASSERT_EQ(e.get_num_c_model_files(), 1u);
  EXPECT_EQ(e.get_c_model_file(0), "model.cl");
  EXPECT_EQ(e.get_num_parameters(), 2u);
  EXPECT_EQ(e.get_parameter_name(1), "W");
}

// With two elements for one function the lowest index wins, so "f" gives 0 and the one at 2 can be
// reached by index alone. Names must match in full, including case and blanks, and -1 means not
// found.
TEST(EFIModel, FindByFunctionName) {
  EFISpec spec;
  EXPECT_EQ(spec.find_efi_elem_for_function_name("f"), -1);
  spec.add_efi_elem(new EFIElem("f", "m1"));
  spec.add_efi_elem(new EFIElem("g", "m2"));
  spec.add_efi_elem(new EFIElem("f", "m3"));
  EXPECT_EQ(spec.get_num_efi_elems(), 3);
  EXPECT_EQ(spec.find_efi_elem_for_function_name("f"), 0);
  EXPECT_EQ(spec.find_efi_elem_for_function_name("g"), 1);
  EXPECT_EQ(spec.find_efi_elem_for_function_name("F"), -1);
  EXPECT_EQ(spec.find_efi_elem_for_function_name("g "), -1);
  EXPECT_EQ(spec.find_efi_elem_for_function_name(""), -1);
  EXPECT_EQ(spec.get_efi_elem(2)->get_module_name(), "m3");
}

// Port, memory and function names must stay separate and exact when there are thousands of them,
// including many where one name begins another, such as in_1 and in_10.
TEST(EFIModel, LookupsStayExactOnManyNames) {
  EFISpec spec;
  EFIElem* e = new EFIElem("f", "m");
  spec.add_efi_elem(e);
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    e->add_input_port("in_" + n, 8, "scalar");
    e->add_odm_mem_port("mem_" + n, 64, 1, "read", "");
    spec.add_efi_elem(new EFIElem("fn_" + n, "m"));
    // Every third name is added a second time, 1000 in all, with another module. The look-up below
    // must still give the first element, whose module is "m".
    if (i % 3 == 0) spec.add_efi_elem(new EFIElem("fn_" + n, "later"));
  }
  int checked = 0;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_TRUE(e->uses_port_name("in_" + n)) << n;
    EXPECT_FALSE(e->uses_port_name("mem_" + n)) << n;
    EXPECT_TRUE(e->defines_odm_memory("mem_" + n)) << n;
    EXPECT_FALSE(e->defines_odm_memory("in_" + n)) << n;
    const int found = spec.find_efi_elem_for_function_name("fn_" + n);
    // Stops the test on a failed look-up, since -1 would be out of range for get_efi_elem. The
    // extra elements shift the indexes (fn_3 is at 5, not 4), so the element is checked by its
    // contents.
    ASSERT_GE(found, 0) << n;
    EXPECT_EQ(spec.get_efi_elem(found)->get_function_name(), "fn_" + n);
    EXPECT_EQ(spec.get_efi_elem(found)->get_module_name(), "m") << n;
    ++checked;
  }
  EXPECT_EQ(checked, count);
  // One past the last number added: the name is absent although in_300, which it starts with, is
  // present.
  EXPECT_FALSE(e->uses_port_name("in_" + std::to_string(count)));
  EXPECT_EQ(spec.find_efi_elem_for_function_name("fn_" + std::to_string(count)), -1);
  EXPECT_EQ(spec.find_efi_elem_for_function_name("f"), 0);
}

TEST(EFIModel, EmptySpecificationDump) {
  EFISpec spec;
  std::ostringstream out;
  out << spec;
  EXPECT_EQ(out.str(), "EFI specification:\n");
}

TEST(EFIModel, Dump) {
  EFISpec spec;
  EFIElem* e = new EFIElem("vadd", "vadd_rtl");
  // The model stores a negative latency as given, and the dump prints it with its sign.
  e->set_latency(-3);
  e->set_is_stall_free(true);
  e->set_capacity(7);          // not dumped
  e->set_allow_merging(true);  // not dumped
  e->add_odm_port("clock", "clock");
  e->add_odm_port("done", "ovalid");
  e->add_input_port("a", 32, "scalar");
  e->add_input_port("p", 64, "readwrite");
  e->add_output_port("r", 16);
  e->add_odm_mem_port("mem", 512, 5, "write", "");  // not dumped
  e->add_c_model_file("model.cl");                   // not dumped
  e->add_requirement("rtl/vadd.v");
  e->add_requirement("rtl/util.v");
  spec.add_efi_elem(e);
  // A second element with nothing set shows how defaults are printed: the large latency, "no" for
  // unset flags, blank signal names and an unnamed output of width 0.
  spec.add_efi_elem(new EFIElem("g", "gm"));
  std::ostringstream out;
  out << spec;
  // Flags appear as yes or no, so the dump does not tell unset from false. Input kinds are left
  // out: p is readwrite, but just its width is shown. A blank line ends each element.
  EXPECT_EQ(out.str(),
            "EFI specification:\n"
            "  Element#0:\n"
            "    Function Name: vadd\n"
            "    Module Name:   vadd_rtl\n"
            "    Latency:       -3\n"
            "    Stall Free:    yes\n"
            "    Fixed Latency: no\n"
            "    ODM Signals:\n"
            "      clock: clock\n"
            "      resetn: \n"
            "      iready: \n"
            "      ivalid: \n"
            "      oready: \n"
            "      ovalid: done\n"
            "    Input Signals:\n"
            "     #0: a, width:32\n"
            "     #1: p, width:64\n"
            "    Output Signal: r, width:16\n"
            "    Requirements:\n"
            "  rtl/vadd.v\n"
            "  rtl/util.v\n"
            "\n"
            "  Element#1:\n"
            "    Function Name: g\n"
            "    Module Name:   gm\n"
            "    Latency:       2147483647\n"
            "    Stall Free:    no\n"
            "    Fixed Latency: no\n"
            "    ODM Signals:\n"
            "      clock: \n"
            "      resetn: \n"
            "      iready: \n"
            "      ivalid: \n"
            "      oready: \n"
            "      ovalid: \n"
            "    Input Signals:\n"
            "    Output Signal: , width:0\n"
            "    Requirements:\n"
            "\n");
}

// An unknown kind must end the process before a name is stored without a matching kind. The
// pattern is looked for in what the dying process writes to standard error.
TEST(EFIModelDeath, InputOfUnknownKindWouldUnpairTheLists) {
  EFIElem e = make_elem();
  EXPECT_DEATH(e.add_input_port("a", 8, "pointer"), "kind < MEM_INPUT_ACCESS_TYPE_COUNT");
}

// Index 1 is one past the single requirement, and index 0 is already out of range in an empty
// specification. Each statement dies in a child process, so the test itself carries on.
TEST(EFIModelDeath, IndexOutOfRange) {
  EFIElem e = make_elem();
  e.add_requirement("a.v");
  EXPECT_DEATH(e.get_requirement(1), "m_requirements.size");
  EFISpec spec;
  EXPECT_DEATH(spec.get_efi_elem(0), "m_efi_elems.size");
}

}  // namespace
