// The containers of board_spec.xml: global memories, the host, the channels
// and the kernel interfaces, with the rules of an interface in each place.
#include "board/BoardSpecXml.h"

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "board/BoardSpecXmlCommon.h"
#include "board/BoardWords.h"

namespace qel::board::xml {

using qel::xml::AttributeSlots;
using qel::xml::BaseVisitor;
using qel::xml::unsigned64_hex;
using qel::xml::unsigned_hex;
using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

namespace {

// The attributes each element allows; the enumerators name their slots.
enum GlobalMemAttr : unsigned {
  GMEM_MAX_BANDWIDTH, GMEM_TYPE, GMEM_INTERLEAVED_BYTES, GMEM_NAME, GMEM_CONFIG_ADDR, GMEM_DEFAULT
};
const char* const GLOBAL_MEM_ATTRS[] = {"max_bandwidth", "type", "interleaved_bytes", "name", "config_addr",
                                        "default"};
enum KernelConfigAttr : unsigned { KERNEL_CONFIG_START, KERNEL_CONFIG_SIZE };
const char* const KERNEL_CONFIG_ATTRS[] = {"start", "size"};
enum ClkResetAttr : unsigned { CLK_RESET_CLK, CLK_RESET_CLK2X, CLK_RESET_RESET };
const char* const CLK_RESET_ATTRS[] = {"clk", "clk2x", "reset"};

// A channel or kernel interface holds no element: the container's walk going
// on into one refuses its first child element, if it has one. Returns false,
// so that the walk does not go on into it again.
bool refuse_child_elems(BaseVisitor& container, const XMLElement& intf_elem) {
  const XMLElement* child = first_child_elem(intf_elem);
  if (child == nullptr) return false;
  if (container.is_debugging())
    container.trace_entering(container.get_elem_stack_key() + qel::xml::PATH_JOIN + child->Value());
  return container.report_unexpected_elem(*child);
}

}  // namespace

GlobalMemVisitor::GlobalMemVisitor(BaseVisitor* parent, BoardSpec* spec)
    : BaseVisitor(parent), m_spec(spec), m_gmem(nullptr) {
  assert(spec != __null);
}

GlobalMemVisitor::~GlobalMemVisitor() = default;

bool GlobalMemVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "global_mem")) return visit_global_mem_elem(elem);
  if (is_named(name, "interface")) return visit_interface_elem(elem);
  // Ports are read with their interface; one anywhere else in a memory is
  // skipped.
  if (is_named(name, "port")) return false;
  return report_unexpected_elem(elem);
}

bool GlobalMemVisitor::visit_global_mem_elem(const XMLElement& elem) {
  // A global_mem nested in another would take over the outer one's interfaces
  // and leave the outer memory without any.
  if (!report_unexpected_elem_stack(elem, 0)) return false;
  const AttributeSlots attrs(elem, GLOBAL_MEM_ATTRS);
  if (!report_unexpected_attrs(attrs)) return false;

  std::unique_ptr<GlobalMemConfig> gmem(new GlobalMemConfig());
  int is_default = 0;
  const bool default_given = query_optional_attribute(attrs, GMEM_DEFAULT, &is_default, true);
  if (m_failed) return false;
  if (default_given && is_default != 0 && is_default != 1)
    return report_attr_error(attrs, GMEM_DEFAULT, "Global memmory attribute 'default' must equal to  0 or 1.");
  m_gmem = gmem.get();
  m_spec->add_global_mem_config(gmem.release(), is_default == 1);

  float max_bandwidth = 0.0f;
  if (!query_attribute(attrs, GMEM_MAX_BANDWIDTH, &max_bandwidth, true, true)) return false;
  // Also refuses NaN, which the model would not take.
  if (!(max_bandwidth >= 0.0f))
    return report_attr_error(attrs, GMEM_MAX_BANDWIDTH, "Max global memory bandwidth must be non-negative.");
  m_gmem->set_max_bandwidth(max_bandwidth);

  const char* type = nullptr;
  if (query_optional_attribute(attrs, GMEM_TYPE, &type, true)) {
    const unsigned memory_type = enumerator_of(GLOBAL_MEM_TYPE_WORDS, type);
    if (memory_type == GlobalMemConfig::TypeCount)
      return report_attr_error(attrs, GMEM_TYPE, std::string("Unrecognized type '") + type + "'.");
    m_gmem->set_type(static_cast<GlobalMemConfig::Type>(memory_type));
  }
  if (m_failed) return false;

  unsigned64_hex interleaved_bytes;
  if (query_optional_attribute(attrs, GMEM_INTERLEAVED_BYTES, &interleaved_bytes, true))
    m_gmem->set_raw_num_interleaved_bytes(low_32_bits(interleaved_bytes));
  if (m_failed) return false;

  std::string name;
  if (query_optional_attribute(attrs, GMEM_NAME, &name, true)) m_gmem->set_name(name);
  if (m_failed) return false;

  // Every earlier memory was checked at its own element once there were two,
  // so only the first pair needs a look back.
  const unsigned count = m_spec->get_num_global_mem_definitions();
  bool all_named = true;
  if (count == 2) {
    all_named = !m_spec->get_global_mem_config(0).get_name().empty() &&
                !m_spec->get_global_mem_config(1).get_name().empty();
  } else if (count > 2) {
    all_named = !m_gmem->get_name().empty();
  }
  if (!all_named)
    return report_error(elem, "All global memories must have a name when there are more than 1 global memories.");

  unsigned64_hex config_addr;
  if (query_optional_attribute(attrs, GMEM_CONFIG_ADDR, &config_addr, true))
    m_gmem->set_configuration_address(low_32_bits(config_addr));
  return !m_failed;
}

bool GlobalMemVisitor::visit_interface_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, INTERFACE_ATTRS);
  if (!has_required_attrs(*this, attrs, {INTF_NAME, INTF_TYPE, INTF_WIDTH, INTF_ADDRESS, INTF_SIZE})) return false;
  unsigned num_ports = 0;
  std::unique_ptr<Interface> intf(InterfaceVisitor::read(*this, attrs, &num_ports));
  if (!intf) return false;
  assert(m_spec != __null);
  assert(m_gmem != __null);
  if (intf->get_type() != Interface::SLAVE) return report_error(elem, "Global memory interface must be a slave.");
  m_gmem->add_interface(intf.release());
  // The interface's children are all ports now, read with it; this walk
  // would only enter and leave each.
  if (m_debug) ElemTrace(*this, get_elem_stack_key()).pass("port", num_ports);
  return false;
}

bool GlobalMemVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed && is_named(current_elem_name(), "global_mem")) {
    if (m_gmem->get_num_intfs() == 0)
      return report_error(elem, "At least one global memory interface must be defined.");
    const Interface& first = m_gmem->get_intf(0);
    for (unsigned i = 1; i < m_gmem->get_num_intfs(); ++i) {
      const Interface& intf = m_gmem->get_intf(i);
      if (intf.get_data_width() != first.get_data_width())
        return report_error(elem, "All global memory interfaces must have the same data width.");
      if (intf.get_max_burst_count() != first.get_max_burst_count())
        return report_error(elem, "All global memory interfaces must have the same max burst count.");
    }
  }
  return BaseVisitor::VisitExit(elem);
}

HostVisitor::HostVisitor(BaseVisitor* parent, BoardSpec* spec) : BaseVisitor(parent), m_spec(spec) {
  assert(spec != __null);
}

HostVisitor::~HostVisitor() = default;

bool HostVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "host")) return visit_host_elem(elem);
  if (is_named(name, "kernel_config")) return visit_kernel_config_elem(elem);
  return report_unexpected_elem(elem);
}

bool HostVisitor::visit_host_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(elem, 0))
    return false;
  assert(!m_spec->has_host_config());
  m_spec->set_host_config(new HostConfig());
  return true;
}

bool HostVisitor::visit_kernel_config_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, KERNEL_CONFIG_ATTRS);
  if (!report_unexpected_elem_stack(elem, 1, "host") || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;
  HostConfig& host = m_spec->get_host_config();
  unsigned_hex start;
  if (!query_attribute(attrs, KERNEL_CONFIG_START, &start, true, true)) return false;
  host.set_kernel_config_start(start);
  unsigned_hex size;
  if (!query_attribute(attrs, KERNEL_CONFIG_SIZE, &size, true, true)) return false;
  if (size == 0u) return report_attr_error(attrs, KERNEL_CONFIG_SIZE, "Kernel configuration size expected to be > 0.");
  host.set_kernel_config_size(size);
  return true;
}

bool HostVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed && is_named(current_elem_name(), "host") && m_spec->get_host_config().get_kernel_config_size() == 0)
    return report_error("Missing kernel configuration (<kernel_config>) in host specification (<host>).");
  return BaseVisitor::VisitExit(elem);
}

ChannelsVisitor::ChannelsVisitor(BaseVisitor* parent, BoardSpec* spec) : BaseVisitor(parent), m_spec(spec) {
  assert(spec != __null);
}

ChannelsVisitor::~ChannelsVisitor() = default;

bool ChannelsVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "channels")) return visit_channels_elem(elem);
  if (is_named(name, "interface")) return visit_interface_elem(elem);
  return report_unexpected_elem(elem);
}

bool ChannelsVisitor::visit_channels_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(elem, 0)) return false;
  assert(!m_spec->has_channel_config());
  m_spec->set_channel_config(new ChannelConfig());
  return true;
}

bool ChannelsVisitor::visit_interface_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "channels")) return false;
  const AttributeSlots attrs(elem, INTERFACE_ATTRS);
  if (!has_required_attrs(*this, attrs, {INTF_NAME, INTF_PORT, INTF_TYPE, INTF_WIDTH, INTF_CHAN_ID})) return false;
  unsigned num_ports = 0;
  std::unique_ptr<Interface> intf(InterfaceVisitor::read(*this, attrs, &num_ports));
  if (!intf) return false;
  if (intf->get_type() != Interface::STREAM_SOURCE && intf->get_type() != Interface::STREAM_SINK)
    return report_error(elem, "Channel interface must be a stream.");
  m_spec->get_channel_config().add_interface(intf.release());
  // A channel's port is given by its port attribute.
  return refuse_child_elems(*this, elem);
}

namespace {

// The first channel, in document order, whose ID is empty or repeats an
// earlier one; the count of channels when there is none.
unsigned first_bad_chan_id(const ChannelConfig& channels) {
  const unsigned count = channels.get_num_intfs();
  // A few channels are compared with each earlier one, without hashing
  // (a board usually has none or a handful); more go through a hash set.
  constexpr unsigned FEW_CHANNELS = 8;
  if (count <= FEW_CHANNELS) {
    for (unsigned i = 0; i < count; ++i) {
      const std::string& id = channels.get_intf(i).get_chan_id();
      if (id.empty()) return i;
      for (unsigned earlier = 0; earlier < i; ++earlier)
        if (channels.get_intf(earlier).get_chan_id() == id) return i;
    }
    return count;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::string& id = channels.get_intf(i).get_chan_id();
    if (id.empty() || !seen.insert(id).second) return i;
  }
  return count;
}

}  // namespace

bool ChannelsVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed && is_named(current_elem_name(), "channels")) {
    const ChannelConfig& channels = m_spec->get_channel_config();
    const unsigned bad = first_bad_chan_id(channels);
    if (bad < channels.get_num_intfs()) {
      if (channels.get_intf(bad).get_chan_id().empty()) return report_error(elem, "Empty channel ID name.");
      return report_error(elem, "Two or more channels share the same channel ID.");
    }
  }
  return BaseVisitor::VisitExit(elem);
}

InterfacesVisitor::InterfacesVisitor(BaseVisitor* parent, BoardSpec* spec)
    : BaseVisitor(parent), m_spec(spec) {
  assert(spec != __null);
}

InterfacesVisitor::~InterfacesVisitor() = default;

bool InterfacesVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "interfaces")) return visit_interfaces_elem(elem);
  if (is_named(name, "interface")) return visit_interface_elem(elem);
  if (is_named(name, "kernel_clk_reset")) return visit_kernel_clk_reset_elem(elem);
  return report_unexpected_elem(elem);
}

bool InterfacesVisitor::visit_interfaces_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(elem, 0)) return false;
  assert(!m_spec->has_interface_config());
  m_spec->set_interface_config(new InterfaceConfig());
  return true;
}

bool InterfacesVisitor::visit_interface_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "interfaces")) return false;
  unsigned num_ports = 0;
  Interface* intf = InterfaceVisitor::read(*this, AttributeSlots(elem, INTERFACE_ATTRS), &num_ports);
  if (intf == nullptr) return false;
  m_spec->get_interface_config().add_interface(intf);
  return refuse_child_elems(*this, elem);
}

bool InterfacesVisitor::visit_kernel_clk_reset_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, CLK_RESET_ATTRS);
  if (!report_unexpected_elem_stack(elem, 1, "interfaces") || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;
  InterfaceConfig& intf_config = m_spec->get_interface_config();
  assert(!intf_config.has_kernel_clk_reset());
  KernelClkReset* clk_reset = new KernelClkReset();
  intf_config.set_kernel_clk_reset(clk_reset);

  std::string text;
  if (!query_attribute(attrs, CLK_RESET_CLK, &text, true, true)) return false;
  clk_reset->set_clk(text);
  if (query_optional_attribute(attrs, CLK_RESET_CLK2X, &text, true)) clk_reset->set_clk2x(text);
  if (m_failed) return false;
  if (!query_attribute(attrs, CLK_RESET_RESET, &text, true, true)) return false;
  clk_reset->set_reset(text);
  return true;
}

bool InterfacesVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed && is_named(current_elem_name(), "interfaces") && !m_spec->get_interface_config().has_kernel_clk_reset())
    return report_error("Missing kernel clock-reset interface (<kernel_clk_reset>).");
  return BaseVisitor::VisitExit(elem);
}

}  // namespace qel::board::xml
