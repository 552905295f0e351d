// Reader of board_spec.xml: a loader that parses the file and collects the
// messages, and one validating visitor per element kind that checks the
// document and fills a BoardSpec.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "board/BoardSpec.h"
#include "xml/BaseVisitor.h"
#include "xml/BaseXmlLoader.h"

namespace qel::board {

class BoardSpecXmlLoader : public qel::xml::BaseXmlLoader {
 public:
  BoardSpecXmlLoader(bool debug, bool skip_overlap_check,
                     const qel::base::Sinks& sinks = qel::base::standard_sinks());
  ~BoardSpecXmlLoader() override;

  // Each returns a complete board owned by the caller, or null with the
  // reasons in the error list.
  BoardSpec* load_file(const char* filename);
  BoardSpec* load_xml(const char* xml);
  // Takes ownership of doc (null when its parse failed) and deletes it.
  BoardSpec* load_board_spec(tinyxml2::XMLDocument* doc);

 private:
  bool m_skip_overlap_check;
  bool m_debug;
};

namespace xml {

// Whether two of the inclusive byte ranges [first, second] share a byte:
// ranges i and j overlap when first(i) <= second(j) and first(j) <= second(i).
// O(n log n), so a board file with many memories stays cheap to check.
bool byte_ranges_overlap(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges);

// The document: board and its direct children, and the checks made once the
// whole document has been read.
class BoardVisitor : public qel::xml::BaseVisitor {
 public:
  BoardVisitor(BoardSpec* spec, qel::xml::VisitorCallbacks* callbacks, bool debug, bool skip_overlap_check);
  ~BoardVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitExit(const tinyxml2::XMLDocument& doc) override;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;

  bool visit_board_elem(const tinyxml2::XMLElement& elem);
  bool visit_device_elem(const tinyxml2::XMLElement& elem);
  bool visit_compile_elem(const tinyxml2::XMLElement& elem);
  bool visit_global_mem_elem(const tinyxml2::XMLElement& elem);
  bool visit_host_elem(const tinyxml2::XMLElement& elem);
  bool visit_channels_elem(const tinyxml2::XMLElement& elem);
  bool visit_interfaces_elem(const tinyxml2::XMLElement& elem);

 private:
  // Hands the element to a new child visitor of type Child over the board;
  // its failure is this walk's failure.
  template <class Child>
  bool delegate(const tinyxml2::XMLElement& elem);
  bool global_mems_overlap() const;

  BoardSpec* m_spec;
  bool m_skip_overlap_check;
};

class DeviceVisitor : public qel::xml::BaseVisitor {
 public:
  DeviceVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~DeviceVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_device_elem(const tinyxml2::XMLElement& elem);
  bool visit_used_resources_elem(const tinyxml2::XMLElement& elem);
  bool visit_used_resources_single_elem(const tinyxml2::XMLElement& elem);

 private:
  BoardSpec* m_spec;
};

// One compile element: one compile flow.
class CompileVisitor : public qel::xml::BaseVisitor {
 public:
  CompileVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~CompileVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_compile_elem(const tinyxml2::XMLElement& elem);
  bool visit_generate_elem(const tinyxml2::XMLElement& elem);
  bool visit_synthesize_elem(const tinyxml2::XMLElement& elem);
  bool visit_auto_migration_elem(const tinyxml2::XMLElement& elem);
  bool visit_auto_migration_single_elem(const tinyxml2::XMLElement& elem);
  // The meaning of an additional_args value; a value that is no boolean is
  // reported and gives false.
  bool has_additional_args(const tinyxml2::XMLElement& elem, const std::string& value);

 private:
  // From version 17.0 every flow is named and holds exactly one auto_migrate,
  // generate and synthesize element.
  bool is_named_flow_version() const;
  // Position, count and attribute checks shared by generate and synthesize;
  // reads cmd and additional_args into the two outputs.
  bool read_command_elem(const tinyxml2::XMLElement& elem, std::string* cmd, bool* has_args, bool* args_given);

  BoardSpec* m_spec;
  CompileConfig* m_config;
};

// One global_mem element: one global memory.
class GlobalMemVisitor : public qel::xml::BaseVisitor {
 public:
  GlobalMemVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~GlobalMemVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_global_mem_elem(const tinyxml2::XMLElement& elem);
  bool visit_interface_elem(const tinyxml2::XMLElement& elem);

 private:
  BoardSpec* m_spec;
  GlobalMemConfig* m_gmem;
};

class HostVisitor : public qel::xml::BaseVisitor {
 public:
  HostVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~HostVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_host_elem(const tinyxml2::XMLElement& elem);
  bool visit_kernel_config_elem(const tinyxml2::XMLElement& elem);

 private:
  BoardSpec* m_spec;
};

class ChannelsVisitor : public qel::xml::BaseVisitor {
 public:
  ChannelsVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~ChannelsVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_channels_elem(const tinyxml2::XMLElement& elem);
  bool visit_interface_elem(const tinyxml2::XMLElement& elem);

 private:
  BoardSpec* m_spec;
};

// The kernel interfaces and the kernel clock and reset.
class InterfacesVisitor : public qel::xml::BaseVisitor {
 public:
  InterfacesVisitor(BaseVisitor* parent, BoardSpec* spec);
  ~InterfacesVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_interfaces_elem(const tinyxml2::XMLElement& elem);
  bool visit_interface_elem(const tinyxml2::XMLElement& elem);
  bool visit_kernel_clk_reset_elem(const tinyxml2::XMLElement& elem);

 private:
  BoardSpec* m_spec;
};

// The readers of an interface element and of what it holds. They are not
// visitors of their own: the container visitor that meets the interface
// hands it to InterfaceVisitor::read, which goes over its children once,
// reads each port and each port's attributes in that one pass, and reports
// through the container. The trace lines are those that an interface
// visitor, a port visitor walking the interface and an attribute visitor
// walking each port would print.

// The stack key of a reader that has no visitor of its own, kept only while
// tracing, and the trace lines of entering and leaving its elements, which
// stop at the first error as a visitor's do.
class ElemTrace {
 public:
  explicit ElemTrace(qel::xml::BaseVisitor& visitor) : m_visitor(visitor), m_on(visitor.is_debugging()) {}
  ElemTrace(qel::xml::BaseVisitor& visitor, const std::string& key);

  void enter(const tinyxml2::XMLElement& elem) {
    if (m_on) enter_key(elem.Value());
  }
  void leave() {
    if (m_on) leave_key();
  }
  // Enters and leaves count elements of that name one after another.
  void pass(const char* name, unsigned count) {
    if (m_on) pass_keys(name, count);
  }

 private:
  void pass_keys(const char* name, unsigned count);
  void enter_key(const char* name);
  void leave_key();

  qel::xml::BaseVisitor& m_visitor;
  bool m_on;
  std::string m_key;
};

// One interface element, wherever it stands; its container adds the rules of
// the place.
class InterfaceVisitor {
 public:
  explicit InterfaceVisitor(qel::xml::BaseVisitor& container)
      : m_container(container), m_intf(nullptr), m_num_port_elems(0), m_trace(container) {}
  ~InterfaceVisitor() { delete m_intf; }
  InterfaceVisitor(const InterfaceVisitor&) = delete;
  InterfaceVisitor& operator=(const InterfaceVisitor&) = delete;

  // Reads the element, with attrs sorted from it, and the ports it holds.
  bool visit_odl_interface_elem(const qel::xml::AttributeSlots& attrs);
  // Hands the interface over to the caller; null when none was built.
  Interface* release_intf() {
    Interface* intf = m_intf;
    m_intf = nullptr;
    return intf;
  }
  // How many child elements the element has, once it is read: all of them ports.
  unsigned get_num_port_elems() const { return m_num_port_elems; }

  // The interface that attrs' element describes, or null when reading failed,
  // after the errors were reported through container (a port attribute that
  // does not fit has none). *num_port_elems: as get_num_port_elems().
  static Interface* read(qel::xml::BaseVisitor& container, const qel::xml::AttributeSlots& attrs,
                         unsigned* num_port_elems);

 private:
  bool read_name_and_port(const qel::xml::AttributeSlots& attrs);
  bool read_type_and_numbers(const qel::xml::AttributeSlots& attrs);
  // Reports an interface left without a port at elem; true when it did.
  // Not guarded by the failed flag: an interface whose reading stopped before
  // it got a port is reported once more, at each element its reading leaves.
  bool report_missing_port(const tinyxml2::XMLElement& elem) {
    return m_intf->get_num_ports() == 0 && report_no_port(elem);
  }
  bool report_no_port(const tinyxml2::XMLElement& elem);

  qel::xml::BaseVisitor& m_container;
  Interface* m_intf;
  unsigned m_num_port_elems;
  ElemTrace m_trace;
};

// The children of one interface element, read as a port visitor's walk of
// the element reads them.
class PortVisitor {
 public:
  PortVisitor(qel::xml::BaseVisitor& container, Interface* intf)
      : m_container(container), m_intf(intf), m_num_leading_ports(0), m_first_other(nullptr), m_trace(container) {
    assert(intf != __null);
  }

  // Goes over the interface element's children; notes the first that is no
  // port and how many ports come before it.
  bool walk(const tinyxml2::XMLElement& intf_elem);
  bool visit_port_elem(const tinyxml2::XMLElement& elem);
  unsigned get_num_leading_ports() const { return m_num_leading_ports; }
  const tinyxml2::XMLElement* get_first_other_elem() const { return m_first_other; }

 private:
  // One element below the interface; depth 1 for the interface's children.
  bool visit_elem(const tinyxml2::XMLElement& elem, unsigned depth);
  bool visit_children(const tinyxml2::XMLElement& elem, unsigned depth);

  qel::xml::BaseVisitor& m_container;
  Interface* m_intf;
  unsigned m_num_leading_ports;
  const tinyxml2::XMLElement* m_first_other;
  ElemTrace m_trace;
};

// The attribute children of one port element.
class AttributeVisitor {
 public:
  AttributeVisitor(qel::xml::BaseVisitor& container, Port* port);

  // Goes over the port element's children; false when reading failed, which
  // an encoding too wide for the port does without a message.
  bool walk(const tinyxml2::XMLElement& port_elem);
  bool visit_attribute_elem(const tinyxml2::XMLElement& elem);
  // How many attribute elements were read.
  unsigned get_num_attribute_elems() const { return m_num_attribute_elems; }

 private:
  qel::xml::BaseVisitor& m_container;
  Port* m_cur_port;
  unsigned m_num_attribute_elems;
  ElemTrace m_trace;
};

}  // namespace xml
}  // namespace qel::board
