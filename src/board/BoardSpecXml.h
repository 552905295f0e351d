// Reader of board_spec.xml: a loader that parses the file and collects the
// messages, and one validating visitor per element kind that checks the
// document and fills a BoardSpec.
#pragma once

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

 protected:
  bool read_child_in_place(const tinyxml2::XMLElement& child) override;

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

 protected:
  bool read_child_in_place(const tinyxml2::XMLElement& child) override;

 private:
  // The interface, once its place is checked.
  bool read_interface_elem(const tinyxml2::XMLElement& elem);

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

 protected:
  bool read_child_in_place(const tinyxml2::XMLElement& child) override;

 private:
  // The interface, once its place is checked.
  bool read_interface_elem(const tinyxml2::XMLElement& elem);

  BoardSpec* m_spec;
};

// One interface element, wherever it stands; its container adds the rules of
// the place.
class InterfaceVisitor : public qel::xml::BaseVisitor {
 public:
  // With the root element's attributes already sorted by the container,
  // unless root_attrs is null.
  InterfaceVisitor(BaseVisitor* parent, const qel::xml::AttributeSlots* root_attrs);
  ~InterfaceVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_odl_interface_elem(const tinyxml2::XMLElement& elem);
  // The interface that elem describes, read as a child visitor's walk of it
  // would read it, with attrs sorted already unless null; null when reading
  // failed, after the errors were reported through parent.
  static Interface* read(BaseVisitor& parent, const tinyxml2::XMLElement& elem,
                         const qel::xml::AttributeSlots* attrs);
  // Hands the interface over to the caller; null when none was built.
  Interface* release_intf();

 private:
  // How the port children are read: not at all, by a port visitor's walk,
  // or in place when that walk would only read them.
  enum class PortReading { NONE, WALK, IN_PLACE };
  static bool read_attrs(BaseVisitor& visitor, const qel::xml::AttributeSlots& attrs, Interface& intf,
                         PortReading ports);
  // Reports an interface left without a port; true when it did.
  static bool report_missing_port(BaseVisitor& visitor, const tinyxml2::XMLElement& elem, const Interface& intf);

  Interface* m_intf;
  const qel::xml::AttributeSlots* m_root_attrs;
};

// The port children of one interface element.
class PortVisitor : public qel::xml::BaseVisitor {
 public:
  PortVisitor(BaseVisitor* parent, Interface* intf);
  ~PortVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_port_elem(const tinyxml2::XMLElement& elem);
  // Reads one port element into intf, reporting through visitor; its
  // attribute elements are read by a walk of an attribute visitor, or in
  // place. False when reading failed, which can be without a message.
  static bool read_port(BaseVisitor& visitor, const tinyxml2::XMLElement& elem, Interface& intf,
                        bool walk_attributes);

 private:
  Interface* m_intf;
};

// The attribute children of one port element.
class AttributeVisitor : public qel::xml::BaseVisitor {
 public:
  AttributeVisitor(BaseVisitor* parent, Port* port);
  ~AttributeVisitor() override;

  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

  bool visit_attribute_elem(const tinyxml2::XMLElement& elem);
  // Reads one attribute element into port, reporting through visitor. False
  // when reading failed; an encoding too wide for the port has no message.
  static bool read_attribute(BaseVisitor& visitor, const tinyxml2::XMLElement& elem, Port& port);

 private:
  Port* m_cur_port;
};

}  // namespace xml
}  // namespace qel::board
