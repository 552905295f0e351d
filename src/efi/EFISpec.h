// In-memory model of an HDL component specification: the components, each an
// RTL module that implements one function callable from OpenCL code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "efi/NameIndex.h"

namespace qel::efi {

// Streaming-interface signals every component binds to ports.
constexpr unsigned NUM_ODM_SIGNALS = 6;
enum ODM_SIGNAL_TYPE {
  ODM_CLOCK = 0,
  ODM_RESETN = 1,
  ODM_IREADY = 2,
  ODM_IVALID = 3,
  ODM_OREADY = 4,
  ODM_OVALID = 5,
  ODM_SIGNAL_TYPE_COUNT = NUM_ODM_SIGNALS
};
inline constexpr const char* ODM_SIGNAL_NAME[NUM_ODM_SIGNALS] = {"clock",  "resetn", "iready",
                                                                 "ivalid", "oready", "ovalid"};
// 0: flows into the component, 1: driven by it.
inline constexpr unsigned ODM_SIGNAL_DIRECTION[NUM_ODM_SIGNALS] = {0, 0, 0, 0, 1, 1};
inline constexpr unsigned ODM_SIGNAL_WIDTH[NUM_ODM_SIGNALS] = {1, 1, 1, 1, 1, 1};

// Signals of a memory-mapped master port. Width 0: follows the port's data width.
constexpr unsigned NUM_ODM_MEM_SIGNALS = 10;
inline constexpr const char* ODM_MEM_SIGNAL_NAME[NUM_ODM_MEM_SIGNALS] = {
    "readdata", "readdatavalid", "waitrequest", "address",    "read",
    "write",    "writeack",      "writedata",   "byteenable", "burstcount"};
inline constexpr unsigned ODM_MEM_SIGNAL_DIRECTION[NUM_ODM_MEM_SIGNALS] = {0, 0, 0, 1, 1,
                                                                           1, 0, 1, 1, 1};
inline constexpr unsigned ODM_MEM_SIGNAL_WIDTH[NUM_ODM_MEM_SIGNALS] = {0, 1, 1, 32, 1,
                                                                       1, 1, 0, 0, 5};

enum MEM_INPUT_ACCESS_TYPE {
  READONLY = 0,
  READWRITE = 1,
  SCALAR = 2,
  MEM_INPUT_ACCESS_TYPE_COUNT = 3
};
inline constexpr const char* MEM_INPUT_ACCESS_TYPE_NAME[MEM_INPUT_ACCESS_TYPE_COUNT] = {
    "readonly", "readwrite", "scalar"};

// A flag that also remembers whether it was ever assigned.
class tribool {
 public:
  tribool() = default;
  tribool(bool v) : m_set(true), m_value(v) {}
  tribool& operator=(const bool& v) {
    m_set = true;
    m_value = v;
    return *this;
  }
  operator bool() const { return m_value; }
  bool is_set() const { return m_set; }

 private:
  bool m_set = false;
  bool m_value = false;
};

// One HDL component.
class EFIElem {
 public:
  // Latency and capacity hold this value until they are set.
  static constexpr int NOT_SET = 2147483647;

  EFIElem(const std::string& function_name, const std::string& module_name);

  const std::string& get_function_name() const { return m_function_name; }
  const std::string& get_module_name() const { return m_module_name; }

  int get_latency() const { return m_latency; }
  void set_latency(int latency) { m_latency = latency; }
  int get_capacity() const { return m_capacity; }
  void set_capacity(int capacity) { m_capacity = capacity; }
  tribool is_stall_free() const { return m_is_stall_free; }
  void set_is_stall_free(bool v) { m_is_stall_free = v; }
  tribool is_fixed_latency() const { return m_is_fixed_latency; }
  void set_is_fixed_latency(bool v) { m_is_fixed_latency = v; }
  tribool allow_merging() const { return m_allow_merging; }
  void set_allow_merging(bool v) { m_allow_merging = v; }
  tribool has_side_effects() const { return m_has_side_effects; }
  void set_has_side_effects(bool v) { m_has_side_effects = v; }

  void add_parameter(const std::string& name, const std::string& value);
  unsigned get_num_parameters() const { return static_cast<unsigned>(m_parameter_names.size()); }
  const std::string& get_parameter_name(unsigned i) const;

  // Binds `port` to the streaming signal named `signal`; false (and nothing
  // changed) when no such signal exists.
  bool add_odm_port(const std::string& port, const std::string& signal);
  const std::string& get_odm_signal_name(ODM_SIGNAL_TYPE t) const;
  bool defines_odm_signal(const std::string& signal) const;
  bool defines_all_odm_signals(unsigned* first_undefined) const;

  // `access_kind` is one of MEM_INPUT_ACCESS_TYPE_NAME.
  void add_input_port(const std::string& name, unsigned width, const std::string& access_kind);
  unsigned get_num_inputs() const { return static_cast<unsigned>(m_input_names.size()); }
  const std::string& get_input_name(int i) const;
  unsigned get_input_width(int i) const;
  MEM_INPUT_ACCESS_TYPE get_input_access_type(int i) const;
  unsigned get_num_mem_inputs() const;
  unsigned get_num_mem_inputs(MEM_INPUT_ACCESS_TYPE kind) const;

  void add_output_port(const std::string& name, unsigned width);
  const std::string& get_output_name() const { return m_output_name; }
  unsigned get_output_width() const { return m_output_width; }
  bool defines_output_signal() const { return !m_output_name.empty(); }

  // Whether an input, the output or a streaming signal already uses `name`.
  // Unbound slots hold the empty name, so "" counts as used while any is unbound.
  bool uses_port_name(const std::string& name) const;

  void add_odm_mem_port(const std::string& port, unsigned width, unsigned burst_width,
                        const std::string& optype, const std::string& buffer_location);
  unsigned get_num_odm_mems() const { return static_cast<unsigned>(m_odm_mem_ports.size()); }
  unsigned get_num_odm_mems(const std::string& optype) const;
  const std::string& get_odm_mem_port(int i) const;
  unsigned get_odm_mem_width(int i) const;
  unsigned get_odm_mem_burst_width(int i) const;
  const std::string& get_odm_mem_optype(int i) const;
  const std::string& get_odm_mem_buffer_location(int i) const;
  bool defines_odm_memory(const std::string& port) const;

  void add_requirement(const std::string& name) { m_requirements.push_back(name); }
  unsigned get_num_requirements() const { return static_cast<unsigned>(m_requirements.size()); }
  const std::string& get_requirement(int i) const;
  void add_c_model_file(const std::string& name) { m_c_model_files.push_back(name); }
  unsigned get_num_c_model_files() const { return static_cast<unsigned>(m_c_model_files.size()); }
  const std::string& get_c_model_file(int i) const;

 private:
  std::string m_function_name;
  std::string m_module_name;
  int m_latency = NOT_SET;
  int m_capacity = NOT_SET;
  tribool m_is_fixed_latency;
  tribool m_is_stall_free;
  tribool m_allow_merging;
  tribool m_has_side_effects;
  std::vector<std::string> m_parameter_names;
  std::vector<std::string> m_parameter_values;
  std::string m_odm_signal_ports[NUM_ODM_SIGNALS];
  std::vector<std::string> m_input_names;
  std::vector<MEM_INPUT_ACCESS_TYPE> m_input_access_types;
  std::vector<unsigned> m_input_widths;
  std::string m_output_name;
  unsigned m_output_width = 0;
  std::vector<std::string> m_odm_mem_ports;
  std::vector<unsigned> m_odm_mem_widths;
  std::vector<unsigned> m_odm_mem_burst_widths;
  std::vector<std::string> m_odm_mem_optypes;
  std::vector<std::string> m_odm_mem_buffer_locations;
  std::vector<std::string> m_requirements;
  std::vector<std::string> m_c_model_files;

  // Name indexes, so that the reader's per-port uniqueness tests stay
  // constant-time on components with very many ports.
  NameIndex m_input_index;
  NameIndex m_odm_mem_port_index;
};

// A whole specification; owns its components.
class EFISpec {
 public:
  EFISpec() = default;
  ~EFISpec();
  EFISpec(const EFISpec&) = delete;
  EFISpec& operator=(const EFISpec&) = delete;

  void add_efi_elem(EFIElem* elem);
  int get_num_efi_elems() const { return static_cast<int>(m_efi_elems.size()); }
  const EFIElem* get_efi_elem(int i) const;
  EFIElem* get_efi_elem(int i);
  // Index of the first component with exactly this function name, or -1.
  int find_efi_elem_for_function_name(const std::string& name) const;

 private:
  std::vector<EFIElem*> m_efi_elems;
  NameIndex m_function_index;
};

std::ostream& operator<<(std::ostream& os, const EFISpec& spec);
std::ostream& operator<<(std::ostream& os, const EFIElem& elem);

}  // namespace qel::efi
