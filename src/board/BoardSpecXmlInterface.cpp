// The readers of an interface element, its ports and their attributes.
#include "board/BoardSpecXml.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "board/BoardSpecXmlCommon.h"
#include "board/BoardWords.h"

namespace qel::board::xml {

using qel::xml::AttributeSlots;
using qel::xml::BaseVisitor;
using qel::xml::unsigned64_hex;
using tinyxml2::XMLElement;

namespace {

enum PortAttr : unsigned { PORT_NAME, PORT_DIRECTION, PORT_ATTRIBUTE_WIDTH, PORT_HAZARD_FREE_ATTRIBUTES };
const char* const PORT_ATTRS[] = {"name", "direction", "attribute_width", "hazard_free_attributes"};
enum PortAttributeAttr : unsigned { PORT_ATTRIBUTE_NAME, PORT_ATTRIBUTE_ENCODING };
const char* const PORT_ATTRIBUTE_ATTRS[] = {"name", "encoding"};

}  // namespace

ElemTrace::ElemTrace(BaseVisitor& visitor, const std::string& key) : ElemTrace(visitor) {
  if (m_on) m_key = key;
}

void ElemTrace::enter_key(const char* name) {
  if (!m_key.empty()) m_key += qel::xml::PATH_JOIN;
  m_key += name;
  if (!m_visitor.has_failed()) m_visitor.trace_entering(m_key);
}

void ElemTrace::leave_key() {
  if (!m_visitor.has_failed()) m_visitor.trace_exiting(m_key);
  const std::string::size_type join = m_key.rfind(qel::xml::PATH_JOIN);
  m_key.erase(join == std::string::npos ? 0 : join);
}

void ElemTrace::pass_keys(const char* name, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    enter_key(name);
    leave_key();
  }
}

Interface* InterfaceVisitor::read(BaseVisitor& container, const AttributeSlots& attrs, unsigned* num_port_elems) {
  InterfaceVisitor reader(container);
  if (!reader.visit_odl_interface_elem(attrs)) return nullptr;
  *num_port_elems = reader.get_num_port_elems();
  return reader.release_intf();
}

// The order of the messages is that of an interface visitor whose handler
// reads the name and the port attribute, lets a port visitor walk the
// element, reads the other attributes, and whose own walk then goes on into
// the children, refusing any that is not a port.
bool InterfaceVisitor::visit_odl_interface_elem(const AttributeSlots& attrs) {
  const XMLElement& elem = attrs.element();
  m_trace.enter(elem);
  // Made even when reading fails: an interface left without a port is
  // reported when the element is left.
  assert(m_intf == nullptr);
  m_intf = new Interface();
  PortVisitor ports(m_container, m_intf);
  if (read_name_and_port(attrs) && ports.walk(elem) && read_type_and_numbers(attrs)) {
    m_trace.pass("port", ports.get_num_leading_ports());
    if (const XMLElement* other = ports.get_first_other_elem()) {
      m_trace.enter(*other);
      m_container.report_unexpected_elem(*other);
      report_missing_port(*other);
      m_trace.leave();
    }
    m_num_port_elems = ports.get_num_leading_ports();
  }
  if (report_missing_port(elem)) return false;
  m_trace.leave();
  return !m_container.has_failed();
}

bool InterfaceVisitor::read_name_and_port(const AttributeSlots& attrs) {
  if (!m_container.report_unexpected_attrs(attrs)) return false;
  // The texts are the element's own, valid while the document lives.
  const char* text = nullptr;
  if (!m_container.query_attribute(attrs, INTF_NAME, &text, true, true)) return false;
  m_intf->set_name(text);
  if (m_container.query_optional_attribute(attrs, INTF_PORT, &text, true)) m_intf->add_port(text, Port::READ_WRITE);
  return !m_container.has_failed();
}

bool InterfaceVisitor::read_type_and_numbers(const AttributeSlots& attrs) {
  const char* text = nullptr;
  if (!m_container.query_attribute(attrs, INTF_TYPE, &text, true, true)) return false;
  const unsigned type = enumerator_of(INTERFACE_TYPE_WORDS, text);
  if (type == Interface::TypeCount)
    return m_container.report_attr_error(attrs, INTF_TYPE, std::string("Unrecognized Ondrel interface type '") + text + "'.");
  m_intf->set_type(static_cast<Interface::Type>(type));

  unsigned number = 0;
  if (m_container.query_optional_attribute(attrs, INTF_WIDTH, &number, true)) {
    if (number == 0) return m_container.report_attr_error(attrs, INTF_WIDTH, "Data width must be > 0.");
    m_intf->set_data_width(number);
  }
  if (m_container.has_failed()) return false;
  if (m_container.query_optional_attribute(attrs, INTF_MAXBURST, &number, true)) {
    if (number == 0) return m_container.report_attr_error(attrs, INTF_MAXBURST, "Max burst count must be > 0.");
    m_intf->set_max_burst_count(number);
  }
  if (m_container.has_failed()) return false;

  unsigned64_hex wide;
  if (m_container.query_optional_attribute(attrs, INTF_ADDRESS, &wide, true)) m_intf->set_written_address(wide);
  if (m_container.has_failed()) return false;
  if (m_container.query_optional_attribute(attrs, INTF_SIZE, &wide, true)) {
    if (wide == 0u) return m_container.report_attr_error(attrs, INTF_SIZE, "Interface size must be > 0.");
    // Only the low 32 bits are kept, and the model takes no empty interface.
    if (low_32_bits(wide) == 0)
      return m_container.report_attr_error(attrs, INTF_SIZE, "Interface size must be > 0 when truncated to 32 bits.");
    m_intf->set_written_size(wide);
  }
  if (m_container.has_failed()) return false;

  if (m_container.query_optional_attribute(attrs, INTF_CHAN_ID, &text, true)) m_intf->set_chan_id(text);
  if (m_container.query_optional_attribute(attrs, INTF_ENABLE, &text, true)) m_intf->set_enable(text);
  if (m_container.query_optional_attribute(attrs, INTF_CLOCK, &text, true)) m_intf->set_clock(text);
  if (m_container.has_failed()) return false;
  if (m_container.query_optional_attribute(attrs, INTF_MISC, &number, true)) m_intf->set_misc(number);
  if (m_container.has_failed()) return false;
  if (m_container.query_optional_attribute(attrs, INTF_LATENCY, &number, true)) m_intf->set_latency(number);
  if (m_container.has_failed()) return false;

  if (m_container.query_optional_attribute(attrs, INTF_LATENCY_TYPE, &text, true)) {
    const unsigned latency_type = enumerator_of(LATENCY_TYPE_WORDS, text);
    if (latency_type == Interface::LatencyTypeCount)
      return m_container.report_attr_error(attrs, INTF_LATENCY_TYPE,
                                           std::string("Unrecognized latency type in Ondrel interface '") + text + "'.");
    m_intf->set_latency_type(static_cast<Interface::LatencyType>(latency_type));
  }
  if (m_container.has_failed()) return false;

  if (m_container.query_optional_attribute(attrs, INTF_WAITREQUEST, &number, true)) m_intf->set_waitrequest(number);
  if (m_container.has_failed()) return false;
  if (m_container.query_optional_attribute(attrs, INTF_ADDPIPE, &number, true)) m_intf->set_addpipe(number);
  if (m_container.has_failed()) return false;

  float rate = 0.0f;
  if (m_container.query_optional_attribute(attrs, INTF_SAMPLING_RATE, &rate, true)) {
    // Also refuses NaN, which the model would not take.
    if (!(rate > 0.0f)) return m_container.report_attr_error(attrs, INTF_SAMPLING_RATE, "Interface sampling rate must be > 0.");
    m_intf->set_sampling_rate(rate);
  }
  return !m_container.has_failed();
}

bool InterfaceVisitor::report_no_port(const XMLElement& elem) {
  m_container.report_attr_error(elem, "port", "At least one port is required in interface ");
  return true;
}

bool PortVisitor::walk(const XMLElement& intf_elem) {
  m_trace.enter(intf_elem);
  visit_children(intf_elem, 1);
  m_trace.leave();
  return !m_container.has_failed();
}

// A port visitor's walk goes on into every element it does not refuse or
// skip: nested interfaces and the ports it reads.
bool PortVisitor::visit_elem(const XMLElement& elem, unsigned depth) {
  const char* name = elem.Value();
  const bool is_port = is_named(name, "port");
  if (depth == 1 && m_first_other == nullptr) {
    if (is_port) {
      ++m_num_leading_ports;
    } else {
      m_first_other = &elem;
    }
  }
  m_trace.enter(elem);
  if (is_port) {
    if (depth == 1) {
      visit_port_elem(elem);
    } else {
      m_container.report_unexpected_elem(elem);
    }
  } else if (is_named(name, "interface")) {
    visit_children(elem, depth + 1);
  } else if (!is_named(name, "attribute")) {
    // Attributes are read with their port, when it has a width.
    m_container.report_unexpected_elem(elem);
  }
  m_trace.leave();
  return !m_container.has_failed();
}

bool PortVisitor::visit_children(const XMLElement& elem, unsigned depth) {
  for (const XMLElement* child = first_child_elem(elem); child != nullptr; child = child->NextSiblingElement()) {
    if (!visit_elem(*child, depth)) return false;
  }
  return true;
}

bool PortVisitor::visit_port_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, PORT_ATTRS);
  if (!m_container.report_unexpected_attrs(attrs)) return false;
  Port port;

  const char* text = nullptr;
  if (!m_container.query_attribute(attrs, PORT_NAME, &text, true, true)) return false;
  port.set_name(text);

  if (!m_container.query_attribute(attrs, PORT_DIRECTION, &text, true, true)) return false;
  const unsigned direction = enumerator_of(DIRECTION_WORDS, text);
  if (direction == Port::DirectionCount)
    return m_container.report_attr_error(attrs, PORT_DIRECTION,
                                         std::string("Unrecognized direction in interface port '") + text + "'.");
  port.set_direction(static_cast<Port::Direction>(direction));

  if (m_container.query_optional_attribute(attrs, PORT_HAZARD_FREE_ATTRIBUTES, &text, true)) {
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
      port.set_hazard_free_attributes(true);
    } else if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
      port.set_hazard_free_attributes(false);
    } else {
      return m_container.report_attr_error(attrs, PORT_HAZARD_FREE_ATTRIBUTES,
                                           "hazard_free_attributes should be a boolean (true or false).");
    }
  }
  if (m_container.has_failed()) return false;

  unsigned width = 0;
  if (m_container.query_optional_attribute(attrs, PORT_ATTRIBUTE_WIDTH, &width, true)) {
    if (port.has_hazard_free_attributes())
      return m_container.report_attr_error(
          attrs, PORT_ATTRIBUTE_WIDTH,
          "Cannot specify additional attributes without specifying hazard_free_attributes=false");
    port.set_attribute_width(width);
    AttributeVisitor attributes(m_container, &port);
    if (!attributes.walk(elem)) return false;
    m_intf->add_port(std::move(port));
    // The attribute elements are read; the port visitor's walk only passes them.
    m_trace.pass("attribute", attributes.get_num_attribute_elems());
    return !m_container.has_failed();
  }
  if (m_container.has_failed()) return false;
  m_intf->add_port(std::move(port));
  // Without a width the attribute elements are passed unread.
  return visit_children(elem, 2);
}

AttributeVisitor::AttributeVisitor(BaseVisitor& container, Port* port)
    : m_container(container), m_cur_port(port), m_num_attribute_elems(0), m_trace(container) {
  assert(port != __null);
}

bool AttributeVisitor::walk(const XMLElement& port_elem) {
  m_trace.enter(port_elem);
  for (const XMLElement* child = first_child_elem(port_elem); child != nullptr; child = child->NextSiblingElement()) {
    m_trace.enter(*child);
    if (!is_named(*child, "attribute")) {
      m_container.report_unexpected_elem(*child);
    } else if (visit_attribute_elem(*child)) {
      // An attribute element holds no element.
      if (const XMLElement* inner = first_child_elem(*child)) {
        m_trace.enter(*inner);
        m_container.report_unexpected_elem(*inner);
      }
    }
    m_trace.leave();
    if (m_container.has_failed()) break;
    ++m_num_attribute_elems;
  }
  m_trace.leave();
  return !m_container.has_failed();
}

bool AttributeVisitor::visit_attribute_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, PORT_ATTRIBUTE_ATTRS);
  if (!m_container.report_unexpected_attrs(attrs)) return false;
  std::string name;
  if (!m_container.query_attribute(attrs, PORT_ATTRIBUTE_NAME, &name, true, true)) return false;
  unsigned encoding = 0;
  if (!m_container.query_attribute(attrs, PORT_ATTRIBUTE_ENCODING, &encoding, true, true)) return false;
  // A value too wide for the port is refused without a message.
  if (!m_cur_port->set_attribute(name, encoding)) return m_container.fail();
  return true;
}

}  // namespace qel::board::xml
