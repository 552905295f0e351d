#include "efi/EFISpecXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/progress.h"
#include "efi/KeySearch.h"
#include "base/qel_file.h"

namespace qel::efi::xml {

using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Appended to the port and requirement errors of check_function_end, so it has to stay in step
// with the tests there. It begins with a line break and can follow a sentence directly.
const char* const ONDREL_SIGNAL_HELP =
    "\nEach HDL component must conform to the following specification:\n"
    "  - Use Ondrel Streaming interface with these signals defined:\n"
    "     - clock, resetn, iready, ivalid, oready, ovalid\n"
    "  - Have at least one data input signal\n"
    "  - If ONDREL_MEM port is requested, at least one MEM_INPUT must\n"
    "    be provided.\n";

namespace {

// In tinyxml2 the value of an element is its tag name. The comparison is exact, so "Function" is
// not taken for "FUNCTION".
bool is_named(const XMLElement& elem, const char* name) {
  return std::strcmp(elem.Value(), name) == 0;
}

}  // namespace

// The spec belongs to the caller and must outlive the visitor, which keeps a plain pointer to it.
// `check_files` has no effect at this level; it is handed on to the visitor of each component.
EFIVisitor::EFIVisitor(EFISpec* spec, qel::xml::VisitorCallbacks* callbacks, bool debug,
                       bool check_files)
    : BaseVisitor(callbacks, debug), m_spec(spec), m_check_files(check_files) {
  assert(spec != nullptr);
}

EFIVisitor::~EFIVisitor() = default;

// Returning false makes tinyxml2 skip the element's children. That alone is no error: m_failed is
// what records one. The base class is told of the element before a handler runs, because the
// handlers ask it about the element's ancestors.
bool EFIVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  if (m_failed) return false;
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (is_named(elem, "EFI_SPEC") || is_named(elem, "RTL_SPEC")) return visit_efi_spec(elem);
  if (is_named(elem, "FUNCTION")) return visit_efi_elem(elem);
  return report_unexpected_elem(elem);
}

// With m_failed set an error has already been found, and the empty spec may just follow from it.
// The count covers the whole spec, including components it held before this document.
bool EFIVisitor::VisitExit(const XMLDocument&) {
  if (!m_failed && m_spec->get_num_efi_elems() == 0) {
    return report_error("Missing Function (<FUNCTION>) in EFI specification.");
  }
  return !m_failed;
}

bool EFIVisitor::visit_efi_spec(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 0) && report_unexpected_elem_stack_count(elem, 1);
}

// Reads the FUNCTION subtree through a visitor of its own, so that the current EFIElem and the
// element stack start afresh for each component.
bool EFIVisitor::visit_efi_elem(const XMLElement& elem) {
  if (!check_element_stack(1, "EFI_SPEC") && !check_element_stack(1, "RTL_SPEC")) {
    // A FUNCTION root: what it holds is judged as document content.
    return true;
  }
  if (!report_unexpected_attrs(elem, 2, "name", "module")) return false;
  EFIElemVisitor component(this, m_spec, m_check_files);
  // Accept walks the whole subtree here. A failure is copied to this visitor, whose m_failed then
  // turns away later functions. The false returned below keeps tinyxml2 from descending again into
  // children that have already been read.
  if (!elem.Accept(&component)) m_failed = true;
  return false;
}

// The element stack of this visitor begins at FUNCTION, not at the document root, which is why the
// handlers name FUNCTION as the outermost ancestor and visit_efi_elem expects none.
EFIElemVisitor::EFIElemVisitor(qel::xml::BaseVisitor* parent, EFISpec* spec, bool check_files)
    : BaseVisitor(parent), m_spec(spec), m_check_files(check_files) {
  assert(spec != nullptr);
}

EFIElemVisitor::~EFIElemVisitor() = default;

bool EFIElemVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  if (m_failed) return false;
  BaseVisitor::VisitEnter(elem, first_attribute);
  typedef bool (EFIElemVisitor::*Handler)(const XMLElement&);
  // Maps a tag to its handler. Position is left to the handlers: a known tag in the wrong place is
  // refused there, an unknown tag after the loop. A new element needs an entry here as well as a
  // handler.
  static const struct {
    const char* name;
    Handler handler;
  } handlers[] = {
      {"FUNCTION", &EFIElemVisitor::visit_efi_elem},
      {"ATTRIBUTES", &EFIElemVisitor::visit_attributes},
      {"IS_STALL_FREE", &EFIElemVisitor::visit_is_stall_free},
      {"IS_FIXED_LATENCY", &EFIElemVisitor::visit_is_fixed_latency},
      {"EXPECTED_LATENCY", &EFIElemVisitor::visit_expected_latency},
      {"CAPACITY", &EFIElemVisitor::visit_capacity},
      {"HAS_SIDE_EFFECTS", &EFIElemVisitor::visit_has_side_effects},
      {"ALLOW_MERGING", &EFIElemVisitor::visit_allow_merging},
      {"PARAMETER", &EFIElemVisitor::visit_parameter},
      {"INTERFACE", &EFIElemVisitor::visit_interface},
      {"ONDREL", &EFIElemVisitor::visit_ondrel},
      {"MEM_INPUT", &EFIElemVisitor::visit_mem_input},
      {"INPUT", &EFIElemVisitor::visit_input},
      {"OUTPUT", &EFIElemVisitor::visit_output},
      {"ONDREL_MEM", &EFIElemVisitor::visit_ondrel_mem},
      {"REQUIREMENTS", &EFIElemVisitor::visit_requirements},
      {"C_MODEL", &EFIElemVisitor::visit_c_model},
      {"FILE", &EFIElemVisitor::visit_file},
  };
  for (const auto& entry : handlers) {
    if (is_named(elem, entry.name)) return (this->*entry.handler)(elem);
  }
  return report_unexpected_elem(elem);
}

// tinyxml2 calls this even for an element whose children were skipped, hence the m_failed test.
// Without it the end checks would judge a half-read component, or use a null m_efi_elem when the
// FUNCTION itself was refused.
bool EFIElemVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed) {
    if (is_named(elem, "ATTRIBUTES") && !check_attributes_end()) return false;
    if (is_named(elem, "FUNCTION") && !check_function_end(elem)) return false;
  }
  return BaseVisitor::VisitExit(elem);
}

// Reads a required attribute as a T and turns a failure into an error that names the attribute.
// Callers chain these calls with ||, so the first bad attribute is reported and those after it are
// not read.
template <typename T>
bool EFIElemVisitor::read_attribute(const XMLElement& elem, const char* name, T* out,
                                    const char* msg) {
  if (query_attribute(elem, name, out, true, true)) return true;
  return report_attr_error(elem, name, msg);
}

bool EFIElemVisitor::visit_efi_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0)) return false;
  if (!report_unexpected_attrs(elem, 2, "name", "module")) return false;
  std::string name;
  if (!query_attribute(elem, "name", &name, true, true)) {
    return report_error(elem, "Unsupported function_name string.");
  }
  // Has to come before the new component is added, or the name would find itself.
  if (m_spec->find_efi_elem_for_function_name(name) != -1) {
    return report_error(elem, "Function_name string must be unique.");
  }
  std::string module;
  if (!query_attribute(elem, "module", &module, true, true)) {
    return report_error(elem, "Unsupported module_name string.");
  }
  // The spec takes ownership at once, so an error in a later element needs no cleanup here; the
  // spec then keeps a partly filled component. m_efi_elem merely points to it for the other
  // handlers.
  m_efi_elem = new EFIElem(name, module);
  m_spec->add_efi_elem(m_efi_elem);
  return true;
}

bool EFIElemVisitor::visit_attributes(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "FUNCTION") &&
         report_unexpected_elem_stack_count(elem, 1) && report_unexpected_attrs(elem, 0);
}

// Common entry test of the elements that carry a single value. The FUNCTION ancestor it demands is
// what makes m_efi_elem valid, since the handler of FUNCTION creates the component before the
// children are visited.
bool EFIElemVisitor::check_attribute_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "ATTRIBUTES")) return false;
  if (!report_unexpected_attrs(elem, 1, "value")) return false;
  assert(m_efi_elem != nullptr);
  return true;
}

// `out` is written only when the text is accepted; on an error it keeps its old value.
bool EFIElemVisitor::get_yes_no_attribute_value(std::string element_name, const XMLElement& elem,
                                                bool& out) {
  std::string value;
  if (!read_attribute(elem, "value", &value, "Unsupported value string.")) return false;
  // Folds ASCII capitals by hand, whatever the locale: "Yes" and "YES" both become "yes".
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (value == "yes") {
    out = true;
  } else if (value == "no") {
    out = false;
  } else {
    return report_error(elem, element_name + " value must be set to \"yes\" or \"no\".");
  }
  return true;
}

// The element name is not used. The sign is not judged here either: -3 is stored and then refused
// by check_attributes_end.
bool EFIElemVisitor::get_int_attribute_value(std::string, const XMLElement& elem, int& out) {
  return read_attribute(elem, "value", &out, "Unsupported value string.");
}

// `set` is the EFIElem setter that belongs to the tag, so a handler is just a tag name and a
// setter. The setter also marks the tribool as assigned, by which check_attributes_end tells an
// explicit "no" from a missing element.
bool EFIElemVisitor::visit_yes_no_elem(const XMLElement& elem, const char* element_name,
                                       void (EFIElem::*set)(bool)) {
  bool value = false;
  if (!check_attribute_elem(elem) || !get_yes_no_attribute_value(element_name, elem, value)) {
    return false;
  }
  (m_efi_elem->*set)(value);
  return true;
}

// Integers have no separate "assigned" mark: EFIElem::NOT_SET stands for a missing element, so
// 2147483647 written in the XML counts as missing too.
bool EFIElemVisitor::visit_int_elem(const XMLElement& elem, const char* element_name,
                                    void (EFIElem::*set)(int)) {
  int value = 0;
  if (!check_attribute_elem(elem) || !get_int_attribute_value(element_name, elem, value)) {
    return false;
  }
  (m_efi_elem->*set)(value);
  return true;
}

bool EFIElemVisitor::visit_is_stall_free(const XMLElement& elem) {
  return visit_yes_no_elem(elem, "IS_STALL_FREE", &EFIElem::set_is_stall_free);
}

bool EFIElemVisitor::visit_is_fixed_latency(const XMLElement& elem) {
  return visit_yes_no_elem(elem, "IS_FIXED_LATENCY", &EFIElem::set_is_fixed_latency);
}

bool EFIElemVisitor::visit_expected_latency(const XMLElement& elem) {
  return visit_int_elem(elem, "EXPECTED_LATENCY", &EFIElem::set_latency);
}

bool EFIElemVisitor::visit_capacity(const XMLElement& elem) {
  return visit_int_elem(elem, "CAPACITY", &EFIElem::set_capacity);
}

bool EFIElemVisitor::visit_has_side_effects(const XMLElement& elem) {
  return visit_yes_no_elem(elem, "HAS_SIDE_EFFECTS", &EFIElem::set_has_side_effects);
}

bool EFIElemVisitor::visit_allow_merging(const XMLElement& elem) {
  return visit_yes_no_elem(elem, "ALLOW_MERGING", &EFIElem::set_allow_merging);
}

// Carries a name besides the value, so check_attribute_elem does not fit. With file checks on, the
// name is later searched for in the requirement files; the value is not.
bool EFIElemVisitor::visit_parameter(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "ATTRIBUTES")) return false;
  if (!report_unexpected_attrs(elem, 2, "name", "value")) return false;
  std::string name, value;
  if (!read_attribute(elem, "name", &name, "Unsupported name string.") ||
      !read_attribute(elem, "value", &value, "Unsupported value string.")) {
    return false;
  }
  m_efi_elem->add_parameter(name, value);
  return true;
}

bool EFIElemVisitor::visit_interface(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "FUNCTION") &&
         report_unexpected_elem_stack_count(elem, 1) && report_unexpected_attrs(elem, 0);
}

bool EFIElemVisitor::visit_ondrel(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "INTERFACE")) return false;
  if (!report_unexpected_attrs(elem, 2, "port", "type")) return false;
  std::string port, type;
  if (!read_attribute(elem, "port", &port, "Unsupported port string.") ||
      !read_attribute(elem, "type", &type, "Unsupported type string.")) {
    return false;
  }
  // Each signal can be bound once. A second element of type "iready" stops here, even if it names
  // another port.
  if (m_efi_elem->defines_odm_signal(type)) {
    return report_attr_error(elem, "type", "Multiple type string.");
  }
  // Inputs, the output and streaming signals share one set of port names, so whichever element
  // comes second is refused.
  if (m_efi_elem->uses_port_name(port)) {
    return report_attr_error(elem, "port", "Multiple uses of port.");
  }
  // Clock and reset must keep their own names as port names. The other four signals may go to
  // ports of any free name, such as "in_valid" for "ivalid".
  if (type == "clock" && port != "clock") {
    return report_attr_error(elem, "port", "expected \"clock\" as port name.");
  }
  if (type == "resetn" && port != "resetn") {
    return report_attr_error(elem, "port", "expected \"resetn\" as port name.");
  }
  // This call is also the test for an unknown type: given "ready", add_odm_port finds no such
  // signal, changes nothing and returns false.
  if (!m_efi_elem->add_odm_port(port, type)) {
    return report_attr_error(elem, "type", "Unsupported ondrel signal.");
  }
  return true;
}

bool EFIElemVisitor::visit_mem_input(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "INTERFACE")) return false;
  if (!report_unexpected_attrs(elem, 2, "port", "access")) return false;
  std::string port, access;
  if (!read_attribute(elem, "port", &port, "Unsupported port string.") ||
      !read_attribute(elem, "access", &access, "Unsupported access string.")) {
    return false;
  }
  // "scalar" is in the same name table but is refused here; it is the kind that visit_input stores
  // by itself.
  if (access != MEM_INPUT_ACCESS_TYPE_NAME[READONLY] &&
      access != MEM_INPUT_ACCESS_TYPE_NAME[READWRITE]) {
    return report_attr_error(elem, "access",
                             "Unsupported access string. Must be either 'readonly' or "
                             "'readwrite'.");
  }
  if (m_efi_elem->uses_port_name(port)) {
    return report_attr_error(elem, "port", "Multiple uses of port name.");
  }
  // A pointer input is always 64 bits wide.
  m_efi_elem->add_input_port(port, 64, access);
  return true;
}

bool EFIElemVisitor::visit_input(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "INTERFACE")) return false;
  if (!report_unexpected_attrs(elem, 2, "port", "width")) return false;
  std::string port;
  unsigned width = 0;
  if (!read_attribute(elem, "port", &port, "Unsupported port string.") ||
      !read_attribute(elem, "width", &width, "Unsupported width string.")) {
    return false;
  }
  if (!port_width_ok(width)) {
    return report_attr_error(elem, "width", "Input port width must be a multiple of 8.");
  }
  if (m_efi_elem->uses_port_name(port)) {
    return report_attr_error(elem, "port", "Multiple uses of port.");
  }
  // Scalars go through the same call as memory inputs and differ by access kind alone, so
  // get_num_inputs counts both.
  m_efi_elem->add_input_port(port, width, MEM_INPUT_ACCESS_TYPE_NAME[SCALAR]);
  return true;
}

bool EFIElemVisitor::visit_output(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "INTERFACE")) return false;
  // EFIElem has room for one output name and one width. A second OUTPUT would replace the first,
  // so it is stopped here.
  if (!report_unexpected_elem_stack_count(elem, 1)) return false;
  if (!report_unexpected_attrs(elem, 2, "port", "width")) return false;
  std::string port;
  unsigned width = 0;
  if (!read_attribute(elem, "port", &port, "Unsupported port string.") ||
      !read_attribute(elem, "width", &width, "Unsupported width string.")) {
    return false;
  }
  if (!port_width_ok(width)) {
    return report_attr_error(elem, "width", "Output port width must be a multiple of 8.");
  }
  if (m_efi_elem->uses_port_name(port)) {
    return report_attr_error(elem, "port", "Multiple uses of port.");
  }
  m_efi_elem->add_output_port(port, width);
  return true;
}

bool EFIElemVisitor::visit_ondrel_mem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 2, "FUNCTION", "INTERFACE")) return false;
  if (!report_unexpected_attrs(elem, 5, "port", "width", "burstwidth", "optype",
                               "buffer_location")) {
    return false;
  }
  std::string port, optype, buffer_location;
  unsigned width = 0, burst_width = 0;
  if (!read_attribute(elem, "port", &port, "Unsupported port string.") ||
      !read_attribute(elem, "width", &width, "Unsupported width string.") ||
      !read_attribute(elem, "burstwidth", &burst_width, "Unsupported width string.") ||
      !read_attribute(elem, "optype", &optype, "Unsupported optype string.")) {
    return false;
  }
  // Tested before buffer_location is read, so with both attributes bad the error is about optype.
  if (optype != "read" && optype != "write") {
    return report_attr_error(elem, "optype", "Unsupported optype string.");
  }
  if (!read_attribute(elem, "buffer_location", &buffer_location,
                      "Unsupported buffer_location string.")) {
    return false;
  }
  // Memory ports are compared with each other and not through uses_port_name: their names form a
  // set of their own, apart from the inputs, the output and the streaming signals.
  if (m_efi_elem->defines_odm_memory(port)) {
    return report_attr_error(elem, "port", "Multiple memory port string.");
  }
  m_efi_elem->add_odm_mem_port(port, width, burst_width, optype, buffer_location);
  return true;
}

bool EFIElemVisitor::visit_requirements(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "FUNCTION") &&
         report_unexpected_elem_stack_count(elem, 1) && report_unexpected_attrs(elem, 0);
}

bool EFIElemVisitor::visit_c_model(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "FUNCTION") &&
         report_unexpected_elem_stack_count(elem, 1) && report_unexpected_attrs(elem, 0);
}

// FILE may stand under two parents, so the place is probed with check_element_stack first and an
// error is raised only when neither fits. The answer also picks the list the name goes to.
bool EFIElemVisitor::visit_file(const XMLElement& elem) {
  const bool in_requirements = check_element_stack(2, "FUNCTION", "REQUIREMENTS");
  if (!in_requirements && !check_element_stack(2, "FUNCTION", "C_MODEL")) {
    report_unexpected_elem(elem);
    report_unexpected_attrs(elem, 1, "name");
    return false;
  }
  if (!report_unexpected_attrs(elem, 1, "name")) return false;
  std::string name;
  if (!read_attribute(elem, "name", &name, "Unsupported name string.")) return false;
  if (in_requirements) {
    m_efi_elem->add_requirement(name);
  } else {
    m_efi_elem->add_c_model_file(name);
  }
  // Whatever a FILE holds is of no interest.
  return false;
}

// Judges the attributes together, once ATTRIBUTES closes and their order in the XML no longer
// matters. Of the four pairings of IS_STALL_FREE and IS_FIXED_LATENCY, "yes" with "no" is refused,
// "no" with "no" needs an explicit CAPACITY, and the other two may leave it out.
bool EFIElemVisitor::check_attributes_end() {
  EFIElem& e = *m_efi_elem;
  if (!e.is_stall_free().is_set()) return report_error("IS_STALL_FREE attribute is not set!");
  if (!e.is_fixed_latency().is_set()) {
    return report_error("IS_FIXED_LATENCY attribute is not set!");
  }
  // NOT_SET is a large positive number, so the test for negative values below would let it
  // through.
  if (e.get_latency() == EFIElem::NOT_SET) {
    return report_error("EXPECTED_LATENCY attribute is not set!");
  }
  if (e.get_latency() < 0) return report_error("EXPECTED_LATENCY attribute must be at least 0!");
  if (!e.has_side_effects().is_set()) {
    return report_error("HAS_SIDE_EFFECTS attribute is not set!");
  }
  if (e.get_capacity() == EFIElem::NOT_SET && !e.is_stall_free() && !e.is_fixed_latency()) {
    return report_error(
        "CAPACITY attribute is not set for a function that is stallable and doesn't have fixed "
        "latency! Set the CAPACITY attribute or double-check IS_STALL_FREE and "
        "IS_FIXED_LATENCY attributes. Incorrectly set CAPACITY may lead to non-functioning "
        "hardware.");
  }
  if (e.get_capacity() != EFIElem::NOT_SET && e.get_capacity() < 0) {
    return report_error("CAPACITY attribute must be at least 0!");
  }
  if (!e.allow_merging().is_set()) {
    return report_error("ALLOW_MERGING attribute is not set. If unsure, set it to \"yes\"");
  }
  if (e.is_stall_free() && !e.is_fixed_latency()) {
    return report_error(
        "Function is marked as IS_STALL_FREE but IS_FIXED_LATENCY set to \"no\". "
        "Variable-latency functions that do not stall will NOT work inside OpenCL pipelines. "
        "Either also set IS_FIXED_LATENCY to \"yes\" or set IS_STALL_FREE to \"no\" and make "
        "sure your function properly handles valid/stall signals.");
  }
  // The result of the warning is ignored on purpose of control flow: unlike the errors, it does
  // not end the checks, and the component is still accepted.
  if (e.is_stall_free() && e.has_side_effects()) {
    report_warning(
        "Function is marked as both IS_STALL_FREE and HAS_SIDE_EFFECTS. Ensure your RTL module "
        "handles ivalid properly. See documentation for details.");
  }
  // A capacity still unset here implies a fixed latency, as the tests above refuse the other
  // cases. Latency 0 gives capacity 0, latency 5 gives 1. After this step get_capacity no longer
  // returns NOT_SET.
  if (e.get_capacity() == EFIElem::NOT_SET) e.set_capacity(e.get_latency() == 0 ? 0 : 1);
  return true;
}

bool EFIElemVisitor::check_function_end(const XMLElement& elem) {
  const EFIElem& e = *m_efi_elem;
  unsigned first_undefined = 0;
  // first_undefined is an index into ODM_SIGNAL_NAME. With clock, resetn and iready bound but
  // ivalid not, it is 3 and the message names 'ivalid'.
  if (!e.defines_all_odm_signals(&first_undefined)) {
    return report_error(elem, std::string("Component is missing Ondrel signal '") +
                                  ODM_SIGNAL_NAME[first_undefined] +
                                  "' in HDL component specification." + ONDREL_SIGNAL_HELP);
  }
  // Memory inputs count as well: a component with one MEM_INPUT and no INPUT passes.
  if (e.get_num_inputs() == 0) {
    return report_error(elem,
                        std::string("Missing Input Signals (<INPUT>) in HDL component "
                                    "specification.") +
                            ONDREL_SIGNAL_HELP);
  }
  if (e.get_num_requirements() == 0) {
    return report_error(std::string("Missing HDL component source file requirement "
                                    "(<REQUIREMENTS>) in HDL component specification.") +
                        ONDREL_SIGNAL_HELP);
  }
  if (e.get_num_c_model_files() == 0) {
    return report_error("Missing OpenCL C model (<C_MODEL>) in HDL component specification.");
  }
  const unsigned mem_inputs = e.get_num_mem_inputs();
  if (e.get_num_odm_mems() > 0 && mem_inputs == 0) {
    return report_error(
        std::string("Expecting at least one <MEM_INPUT> in HDL component specification.") +
        ONDREL_SIGNAL_HELP);
  }
  // Memory ports and memory inputs must agree in both directions. A write port needs a readwrite
  // input to write through, and the next test asks for the reverse.
  const unsigned write_mems = e.get_num_odm_mems("write");
  if (write_mems > 0 && e.get_num_mem_inputs(READWRITE) == 0) {
    return report_error(std::string("Expecting at least one <MEM_INPUT> with \"readwrite\" "
                                    "attribute in HDL component specification.") +
                        ONDREL_SIGNAL_HELP);
  }
  // Without a write port each memory input must be readonly. Two memory inputs, one of them
  // readwrite, give 1 != 2 and an error; with no memory inputs both counts are 0 and the test
  // passes.
  if (write_mems == 0 && e.get_num_mem_inputs(READONLY) != mem_inputs) {
    return report_error(std::string("Expecting <ONDREL_MEM> with \"write\" attribute in HDL "
                                    "component specification.") +
                        ONDREL_SIGNAL_HELP);
  }
  // The search needs the complete lists of names and files and reads whole files, so it runs only
  // after the cheaper tests have passed.
  return !m_check_files || check_files();
}

namespace {

constexpr size_t READ_SIZE = size_t(1) << 20;

// What the search of one file has done.
struct FileSearch {
  KeySearch& search;
  std::vector<bool>& found;
  const size_t remaining;
  size_t count = 0;
  bool first_piece = true;

  bool done() const { return count >= remaining; }
  void feed(const char* bytes, size_t size) {
    // Any text holds at least one line, on which the empty key is found.
    if (first_piece) count += search.mark_empty_keys(found);
    first_piece = false;
    count += search.feed(bytes, size, found, remaining - count);
    qel_progress_add(size);
  }
};

// Feeds `fd` from its start, read into `buffer`. A file that another process
// cuts short meanwhile ends where the reads end.
void feed_read(int fd, FileSearch& state, std::unique_ptr<char[]>& buffer) {
  if (!buffer) buffer.reset(new char[READ_SIZE]);
  while (!state.done()) {
    ssize_t got = ::read(fd, buffer.get(), READ_SIZE);
    // An interrupted read took no data and is simply repeated. Another error ends the text just as
    // the end of the file does, and keys found until then stay found. Short reads, as from a pipe,
    // are fed as they come.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    state.feed(buffer.get(), static_cast<size_t>(got));
  }
}

// Searches one more file for the keys of `search`, which keeps what earlier
// files found. Returns the number of flags newly set. `buffer` is made on
// first use and kept for the next file.
size_t search_file(const std::string& path, KeySearch& search, std::vector<bool>& found,
                   size_t remaining, std::unique_ptr<char[]>& buffer) {
  if (remaining == 0) return 0;
  // The checks refuse what is not a regular file before searching it (fileOK);
  // a pipe searched on its own is waited on and read as far as the keys need.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  qel_progress_item(path.c_str());
  search.restart();
  FileSearch state{search, found, remaining};
  feed_read(fd, state, buffer);
  ::close(fd);
  return state.count;
}

// The progress line of one component's search, ended on every return.
class SearchProgress {
 public:
  // The total is an upper estimate taken before the search. Reading stops once no key is missing,
  // so the progress may end short of it.
  SearchProgress(const EFIElem& e, const std::string& directory) {
    unsigned long long total = 0;
    for (unsigned i = 0; i < e.get_num_c_model_files(); ++i)
      total += regular_file_size(addPrefix(directory.c_str(), e.get_c_model_file(i)));
    for (unsigned i = 0; i < e.get_num_requirements(); ++i)
      total += regular_file_size(addPrefix(directory.c_str(), e.get_requirement(i)));
    qel_progress_start(("Searching the files of " + e.get_function_name()).c_str(), total);
  }
  ~SearchProgress() { qel_progress_end(); }
  SearchProgress(const SearchProgress&) = delete;
  SearchProgress& operator=(const SearchProgress&) = delete;

 private:
  // The bytes the search may go through: the whole file, when it is one.
  static unsigned long long regular_file_size(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<unsigned long long>(info.st_size)
                                                                    : 0;
  }
};

}  // namespace

// Makes two searches: the function name in the C model files, then the other names in the
// requirement files. Names not found are gathered in `pending` and reported together, while a file
// that cannot be opened ends the check at once.
bool EFIElemVisitor::check_files() {
  const EFIElem& e = *m_efi_elem;
  std::string directory = get_source_name();
  const size_t slash = directory.rfind('/');
  // File names in the XML are relative to the XML file: "specs/fir.xml" gives "specs". A plain
  // "fir.xml" has no slash and gives "", with which addPrefix leaves the names unchanged.
  directory.resize(slash == std::string::npos || slash == 0 ? 0 : slash);
  const SearchProgress progress(e, directory);

  std::unique_ptr<char[]> buffer;
  std::string pending;
  bool function_found = false;
  const std::vector<std::string> function_key{e.get_function_name()};
  // One file with the function name is enough; the C model files after it are not opened.
  for (unsigned i = 0; i < e.get_num_c_model_files() && !function_found; ++i) {
    const std::string path = addPrefix(directory.c_str(), e.get_c_model_file(i));
    if (!fileOK(path)) return report_error("Couldn't open OpenCL C model file " + path);
    std::vector<bool> found(1, false);
    KeySearch search(function_key, found);
    function_found = search_file(path, search, found, 1, buffer) == 1;
  }
  if (!function_found) {
    pending += "Function name '" + e.get_function_name() +
               "' is not found in any specified OpenCL C model files!\n";
    pending += "OpenCL C model function name must match function name in the XML file.\n\n";
  }

  // found[k] belongs to keys[k], which the list of missing names below relies on. Ports of
  // streaming signals are not among the keys.
  std::vector<std::string> keys;
  keys.push_back(e.get_module_name());
  for (unsigned i = 0; i < e.get_num_inputs(); ++i) keys.push_back(e.get_input_name(i));
  if (e.defines_output_signal()) keys.push_back(e.get_output_name());
  for (unsigned i = 0; i < e.get_num_odm_mems(); ++i) keys.push_back(e.get_odm_mem_port(i));
  for (unsigned i = 0; i < e.get_num_parameters(); ++i) keys.push_back(e.get_parameter_name(i));
  std::vector<bool> found(keys.size(), false);
  // One search and one set of flags serve the requirement files together, so the names may be
  // spread over them. If the first file holds 4 of 6 keys, `remaining` drops to 2 and the next
  // file is searched for those.
  KeySearch search(keys, found);
  size_t remaining = keys.size();
  for (unsigned i = 0; i < e.get_num_requirements() && remaining > 0; ++i) {
    const std::string path = addPrefix(directory.c_str(), e.get_requirement(i));
    if (!fileOK(path)) return report_error("Couldn't open Requirements file " + path);
    remaining -= search_file(path, search, found, remaining, buffer);
  }
  if (remaining > 0) {
    pending +=
        "The following module name, parameter name, input or an output name specified in XML "
        "file is not found in any requirement file:\n";
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!found[k]) pending += "   '" + keys[k] + "'\n";
    }
  }
  if (pending.empty()) return true;
  pending += "A simple 'grep' method was used to search the files\n\n";
  return report_error(pending);
}

// An empty directory must not add the slash, or "fir.v" would become "/fir.v" and point to the
// root directory.
std::string addPrefix(const char* dir, std::string name) {
  if (dir == nullptr || *dir == '\0') return name;
  return std::string(dir) + "/" + name;
}

// Tells only that the file could be opened at this moment. The descriptor is closed again, and
// search_file opens the path anew.
bool fileOK(std::string path) {
  int fd = qel_file_open_input(path.c_str());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Flags already set on entry count as found, and the file is searched for the rest: with 5 keys
// and 2 flags set, it must supply 3 for the result to be true. If no flag is missing, the file is
// not opened.
bool strings_in_file(const std::string& path, const std::vector<std::string>& keys,
                     std::vector<bool>& found) {
  assert(found.size() == keys.size());
  const size_t already = static_cast<size_t>(std::count_if(found.begin(), found.end(), isTrue));
  if (already == keys.size()) return true;
  KeySearch search(keys, found);
  std::unique_ptr<char[]> buffer;
  return search_file(path, search, found, keys.size() - already, buffer) == keys.size() - already;
}

bool isTrue(bool b) { return b; }

// 24 leaves no remainder and passes, 12 leaves 4 and is refused; 0 passes as well.
bool port_width_ok(unsigned width) { return width % 8 == 0; }

}  // namespace qel::efi::xml
