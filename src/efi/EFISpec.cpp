/*
 * Holds the descriptions of external functions: an EFISpec owns a list of EFIElem objects, and
 * each element records one function's ports, widths, parameters and memories. Elements are filled
 * through the add calls, which append to parallel lists sharing one position per entry, and are
 * then read back by position or by name. Name lookups go through NameIndex objects that store
 * positions and fetch the names through callbacks into those lists. Position checks are asserts,
 * which a build with NDEBUG drops, so callers must stay within the counts themselves.
 */
#include "efi/EFISpec.h"

#include <cassert>
#include <ostream>

namespace qel::efi {

EFIElem::EFIElem(const std::string& function_name, const std::string& module_name)
    : m_function_name(function_name), m_module_name(module_name) {}

// Names and values are paired by position. Nothing is checked for duplicates, so a repeated name
// becomes a second entry.
void EFIElem::add_parameter(const std::string& name, const std::string& value) {
  m_parameter_names.push_back(name);
  m_parameter_values.push_back(value);
}

const std::string& EFIElem::get_parameter_name(unsigned i) const {
  assert(i < m_parameter_names.size());
  return m_parameter_names[i];
}

// Binds a port to one of the fixed signals in ODM_SIGNAL_NAME. Binding the same signal again
// replaces the earlier port; an unknown signal changes nothing and returns false.
bool EFIElem::add_odm_port(const std::string& port, const std::string& signal) {
  for (unsigned t = 0; t < NUM_ODM_SIGNALS; ++t) {
    if (signal == ODM_SIGNAL_NAME[t]) {
      m_odm_signal_ports[t] = port;
      return true;
    }
  }
  return false;
}

// Returns the port bound to the signal, not the signal's own name; an empty string means that no
// port is bound.
const std::string& EFIElem::get_odm_signal_name(ODM_SIGNAL_TYPE t) const {
  assert(static_cast<unsigned>(t) < NUM_ODM_SIGNALS);
  return m_odm_signal_ports[t];
}

// False covers two cases: a known signal without a port and a name that is no ODM signal at all.
bool EFIElem::defines_odm_signal(const std::string& signal) const {
  for (unsigned t = 0; t < NUM_ODM_SIGNALS; ++t) {
    if (signal == ODM_SIGNAL_NAME[t]) return !m_odm_signal_ports[t].empty();
  }
  return false;
}

// Stops at the first gap in signal order: if signals 0 and 1 have ports and 2 has none, it stores
// 2 and returns false. On success first_undefined is left untouched.
bool EFIElem::defines_all_odm_signals(unsigned* first_undefined) const {
  assert(first_undefined != nullptr);
  for (unsigned t = 0; t < NUM_ODM_SIGNALS; ++t) {
    if (m_odm_signal_ports[t].empty()) {
      *first_undefined = t;
      return false;
    }
  }
  return true;
}

// The access kind is turned into its enum value by its position in the name table, so table and
// enum must keep the same order. A kind outside the table breaks the precondition.
void EFIElem::add_input_port(const std::string& name, unsigned width,
                             const std::string& access_kind) {
  unsigned kind = 0;
  while (kind < MEM_INPUT_ACCESS_TYPE_COUNT && access_kind != MEM_INPUT_ACCESS_TYPE_NAME[kind]) {
    ++kind;
  }
  // The three input lists must stay parallel.
  assert(kind < MEM_INPUT_ACCESS_TYPE_COUNT);
  m_input_names.push_back(name);
  m_input_widths.push_back(width);
  m_input_access_types.push_back(static_cast<MEM_INPUT_ACCESS_TYPE>(kind));
  // Runs after the push, so that the position handed over, 2 for the third input, already resolves
  // through the callback.
  m_input_index.add(static_cast<uint32_t>(m_input_names.size() - 1), name,
                    [this](uint32_t i) -> const std::string& { return m_input_names[i]; });
}

const std::string& EFIElem::get_input_name(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_input_names.size());
  return m_input_names[i];
}

unsigned EFIElem::get_input_width(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_input_widths.size());
  return m_input_widths[i];
}

MEM_INPUT_ACCESS_TYPE EFIElem::get_input_access_type(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_input_access_types.size());
  return m_input_access_types[i];
}

// Counts the read-only and read-write inputs together; an input of any other kind is left out.
// With kinds READONLY, READWRITE and READWRITE this gives 3, while the overload below gives 2 for
// READWRITE.
unsigned EFIElem::get_num_mem_inputs() const {
  unsigned count = 0;
  for (MEM_INPUT_ACCESS_TYPE kind : m_input_access_types) {
    if (kind == READONLY || kind == READWRITE) ++count;
  }
  return count;
}

unsigned EFIElem::get_num_mem_inputs(MEM_INPUT_ACCESS_TYPE kind) const {
  unsigned count = 0;
  for (MEM_INPUT_ACCESS_TYPE k : m_input_access_types) {
    if (k == kind) ++count;
  }
  return count;
}

// An element has a single output, so a second call replaces the first.
void EFIElem::add_output_port(const std::string& name, unsigned width) {
  m_output_name = name;
  m_output_width = width;
}

// Looks through the inputs, the output and the ports bound to ODM signals. ODM memory ports are
// not consulted; defines_odm_memory answers for those.
bool EFIElem::uses_port_name(const std::string& name) const {
  if (m_input_index.find(name, [this](uint32_t i) -> const std::string& {
        return m_input_names[i];
      }) != NameIndex::NONE) {
    return true;
  }
  if (name == m_output_name) return true;
  for (const std::string& port : m_odm_signal_ports) {
    if (name == port) return true;
  }
  return false;
}

// Five lists grow together here, and the getters rely on one position meaning the same memory in
// each. The port is pushed before it is indexed, as for inputs.
void EFIElem::add_odm_mem_port(const std::string& port, unsigned width, unsigned burst_width,
                               const std::string& optype, const std::string& buffer_location) {
  m_odm_mem_ports.push_back(port);
  m_odm_mem_widths.push_back(width);
  m_odm_mem_burst_widths.push_back(burst_width);
  m_odm_mem_optypes.push_back(optype);
  m_odm_mem_buffer_locations.push_back(buffer_location);
  m_odm_mem_port_index.add(static_cast<uint32_t>(m_odm_mem_ports.size() - 1), port,
                           [this](uint32_t i) -> const std::string& { return m_odm_mem_ports[i]; });
}

// Operation types are kept as plain strings, so only an exact, case-sensitive match counts.
unsigned EFIElem::get_num_odm_mems(const std::string& optype) const {
  unsigned count = 0;
  for (const std::string& kind : m_odm_mem_optypes) {
    if (kind == optype) ++count;
  }
  return count;
}

const std::string& EFIElem::get_odm_mem_port(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_odm_mem_ports.size());
  return m_odm_mem_ports[i];
}

unsigned EFIElem::get_odm_mem_width(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_odm_mem_widths.size());
  return m_odm_mem_widths[i];
}

unsigned EFIElem::get_odm_mem_burst_width(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_odm_mem_burst_widths.size());
  return m_odm_mem_burst_widths[i];
}

const std::string& EFIElem::get_odm_mem_optype(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_odm_mem_optypes.size());
  return m_odm_mem_optypes[i];
}

const std::string& EFIElem::get_odm_mem_buffer_location(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_odm_mem_buffer_locations.size());
  return m_odm_mem_buffer_locations[i];
}

bool EFIElem::defines_odm_memory(const std::string& port) const {
  return m_odm_mem_port_index.find(port, [this](uint32_t i) -> const std::string& {
           return m_odm_mem_ports[i];
         }) != NameIndex::NONE;
}

const std::string& EFIElem::get_requirement(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_requirements.size());
  return m_requirements[i];
}

const std::string& EFIElem::get_c_model_file(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_c_model_files.size());
  return m_c_model_files[i];
}

// The spec owns its elements: each must come from new, be added once and not be deleted elsewhere.
EFISpec::~EFISpec() {
  for (EFIElem* elem : m_efi_elems) delete elem;
}

// Takes ownership of the element. It is indexed under the function name it has at this moment, so
// the name must be settled before the call.
void EFISpec::add_efi_elem(EFIElem* elem) {
  assert(elem != nullptr);
  m_efi_elems.push_back(elem);
  m_function_index.add(static_cast<uint32_t>(m_efi_elems.size() - 1), elem->get_function_name(),
                       [this](uint32_t i) -> const std::string& {
                         return m_efi_elems[i]->get_function_name();
                       });
}

const EFIElem* EFISpec::get_efi_elem(int i) const {
  assert(i >= 0 && static_cast<size_t>(i) < m_efi_elems.size());
  return m_efi_elems[i];
}

EFIElem* EFISpec::get_efi_elem(int i) {
  assert(i >= 0 && static_cast<size_t>(i) < m_efi_elems.size());
  return m_efi_elems[i];
}

// Turns the index's NONE into -1. Callers must test for that before passing the result to
// get_efi_elem, which accepts no negative position.
int EFISpec::find_efi_elem_for_function_name(const std::string& name) const {
  const uint32_t index = m_function_index.find(name, [this](uint32_t i) -> const std::string& {
    return m_efi_elems[i]->get_function_name();
  });
  return index == NameIndex::NONE ? -1 : static_cast<int>(index);
}

std::ostream& operator<<(std::ostream& os, const EFISpec& spec) {
  os << "EFI specification:\n";
  for (int i = 0; i < spec.get_num_efi_elems(); ++i) {
    // The element's own output already ends its last line, so the extra newline leaves a blank
    // line between elements.
    os << "  Element#" << i << ":\n" << *spec.get_efi_elem(i) << '\n';
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const EFIElem& elem) {
  os << "    Function Name: " << elem.get_function_name() << '\n'
     << "    Module Name:   " << elem.get_module_name() << '\n'
     << "    Latency:       " << elem.get_latency() << '\n'
     << "    Stall Free:    " << (elem.is_stall_free() ? "yes" : "no") << '\n'
     << "    Fixed Latency: " << (elem.is_fixed_latency() ? "yes" : "no") << '\n'
     << "    ODM Signals:\n";
  // Signals without a port are listed too, with nothing after the colon.
  for (unsigned t = 0; t < NUM_ODM_SIGNALS; ++t) {
    os << "      " << ODM_SIGNAL_NAME[t] << ": "
       << elem.get_odm_signal_name(static_cast<ODM_SIGNAL_TYPE>(t)) << '\n';
  }
  os << "    Input Signals:\n";
  for (unsigned j = 0; j < elem.get_num_inputs(); ++j) {
    os << "     #" << j << ": " << elem.get_input_name(j) << ", width:" << elem.get_input_width(j)
       << '\n';
  }
  os << "    Output Signal: " << elem.get_output_name() << ", width:" << elem.get_output_width()
     << '\n';
  os << "    Requirements:\n";
  for (unsigned j = 0; j < elem.get_num_requirements(); ++j) {
    os << "  " << elem.get_requirement(j) << '\n';
  }
  return os;
}

}  // namespace qel::efi
