#include "board/BoardSpec.h"

#include <cassert>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "xml/BaseXmlLoader.h"

namespace qel::board {

// Ports start as hazard-free, so set_hazard_free_attributes(false) must come first or the width is
// silently dropped. Values already stored are not checked again against a new width.
void Port::set_attribute_width(unsigned width) {
  if (width != 0 && !m_hazard_free_attributes) m_attribute_width = width;
}

// With width 3 the limit is 1 << 3 = 8, so 7 is stored and 8 refused. While the width is still 0
// the limit is 1 and only the value 0 fits. The width test comes first because shifting a 64-bit
// value by 64 or more is undefined.
bool Port::set_attribute(const std::string& name, unsigned value) {
  // A width of 32 bits or more holds every 32-bit value.
  if (m_attribute_width < 32 && static_cast<unsigned long long>(value) >= (1ULL << m_attribute_width))
    return false;
  // A second value for the same name replaces the first.
  m_attributes[name] = value;
  return true;
}

unsigned Port::get_attribute(const std::string& name) const { return m_attributes.at(name); }

bool Port::has_attribute(const std::string& name) const {
  return m_attributes.find(name) != m_attributes.end();
}

Port* PortList::operator[](std::size_t i) const {
  if (!m_first) return m_given[i].get();
  return i == 0 ? const_cast<Port*>(&*m_first) : m_given[i - 1].get();
}

void PortList::push_back(std::unique_ptr<Port> port) {
  assert(port);
  m_given.push_back(std::move(port));
}

// Takes ownership, so the port must come from new and be added to one interface only.
void Interface::add_port(Port* port) {
  assert(port != __null);
  m_port.push_back(std::unique_ptr<Port>(port));
}

const Port& Interface::get_port(unsigned port) const {
  assert(port < m_port.size() && m_port[port] != __null);
  return *m_port[port];
}

Port& Interface::get_port(unsigned port) {
  assert(port < m_port.size() && m_port[port] != __null);
  return *m_port[port];
}

std::string Interface::get_port_name(unsigned port) const { return get_port(port).get_name(); }

Port::Direction Interface::get_port_direction(unsigned port) const {
  return get_port(port).get_direction();
}

// A READ_WRITE port sets neither flag, so READ_WRITE beside READ gives false, while READ beside
// WRITE gives true.
bool Interface::has_separate_rw_ports() const {
  bool has_read = false;
  bool has_write = false;
  for (std::size_t i = 0; i < m_port.size(); ++i) {
    if (m_port[i]->get_direction() == Port::READ) has_read = true;
    if (m_port[i]->get_direction() == Port::WRITE) has_write = true;
  }
  return has_read && has_write;
}

const dmodel::DeviceResources& DeviceConfig::get_used_resources() const {
  assert(m_used_resources != __null);
  return *m_used_resources;
}

dmodel::DeviceResources& DeviceConfig::get_used_resources() {
  assert(m_used_resources != __null);
  return *m_used_resources;
}

// Deletes the resources set before, so references from get_used_resources do not outlive this
// call.
void DeviceConfig::set_used_resources(dmodel::DeviceResources* resources) {
  assert(resources != __null);
  m_used_resources.reset(resources);
}

CompileConfig::CompileConfig() : m_name(DEFAULT_CONFIG_NAME) {}

// Zero is allowed here, unlike for sizes and widths; a NaN fails the assert.
void GlobalMemConfig::set_max_bandwidth(float bandwidth) {
  assert(bandwidth >= 0.0f);
  m_max_bandwidth = bandwidth;
}

void GlobalMemConfig::add_interface(Interface* intf) {
  assert(intf != __null);
  // A memory mostly has a handful of banks: room for them is taken at once.
  constexpr std::size_t FIRST_BANKS = 8;
  if (m_interfaces.empty()) m_interfaces.reserve(FIRST_BANKS);
  m_interfaces.emplace_back(intf);
}

const Interface& GlobalMemConfig::get_intf(unsigned i) const {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

Interface& GlobalMemConfig::get_intf(unsigned i) {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

// The loop only checks agreement; the answer is the first interface's width.
unsigned GlobalMemConfig::get_data_width_bits() const {
  assert(get_num_intfs() > 0);
  const unsigned width = m_interfaces[0]->get_data_width();
  for (const auto& intf : m_interfaces) {
    assert(intf->get_data_width() == width);
  }
  return width;
}

// A width of 512 bits gives 64 bytes; one that is not a whole number of bytes breaks the
// precondition.
unsigned GlobalMemConfig::get_data_width_bytes() const {
  const unsigned bits = get_data_width_bits();
  assert(bits % 8 == 0);
  return bits / 8;
}

unsigned GlobalMemConfig::get_max_burst_count() const {
  assert(get_num_intfs() > 0);
  const unsigned burst = m_interfaces[0]->get_max_burst_count();
  for (const auto& intf : m_interfaces) {
    assert(intf->get_max_burst_count() == burst);
  }
  return burst;
}

// Interleaving needs at least two interfaces. With one, or with no value from the board file, the
// block is the first interface's whole size; two interfaces and a raw value of 1024 give 1024.
unsigned GlobalMemConfig::get_num_interleaved_bytes() const {
  assert(get_num_intfs() > 0);
  if (m_interfaces.size() == 1 || m_raw_num_interleaved_bytes == 0)
    return m_interfaces[0]->get_size();
  return m_raw_num_interleaved_bytes;
}

unsigned GlobalMemConfig::get_min_byte_address() const {
  if (m_interfaces.empty()) return 0;
  return m_interfaces[0]->get_address();
}

// Gives 0 when there are no interfaces. An interface at 0x80000000 of size 0x80000000 sums to 0,
// and subtracting 1 gives the right last byte, 0xFFFFFFFF.
unsigned GlobalMemConfig::get_max_byte_address() const {
  unsigned max_address = 0;
  for (const auto& intf : m_interfaces) {
    // Unsigned arithmetic: wraps modulo 2^32 by design.
    const unsigned last = intf->get_address() + intf->get_size() - 1u;
    if (last > max_address) max_address = last;
  }
  return max_address;
}

void HostConfig::set_kernel_config_size(unsigned size) {
  assert(size > 0);
  m_kernel_config_size = size;
}

void ChannelConfig::add_interface(Interface* intf) {
  assert(intf != __null);
  m_interfaces.emplace_back(intf);
}

const Interface& ChannelConfig::get_intf(unsigned i) const {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

Interface& ChannelConfig::get_intf(unsigned i) {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

InterfaceConfig::~InterfaceConfig() {
  m_kernel_clk_reset.reset();
  m_interfaces.clear();
}

void InterfaceConfig::add_interface(Interface* intf) {
  assert(intf != __null);
  m_interfaces.emplace_back(intf);
}

const Interface& InterfaceConfig::get_intf(unsigned i) const {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

Interface& InterfaceConfig::get_intf(unsigned i) {
  assert(i < m_interfaces.size() && m_interfaces[i] != __null);
  return *m_interfaces[i];
}

const KernelClkReset& InterfaceConfig::get_kernel_clk_reset() const {
  assert(m_kernel_clk_reset != __null);
  return *m_kernel_clk_reset;
}

KernelClkReset& InterfaceConfig::get_kernel_clk_reset() {
  assert(m_kernel_clk_reset != __null);
  return *m_kernel_clk_reset;
}

void InterfaceConfig::set_kernel_clk_reset(KernelClkReset* clk_reset) {
  assert(clk_reset != __null);
  m_kernel_clk_reset.reset(clk_reset);
}

// The constructor is constexpr, so this value is ready before any dynamic initialiser runs and
// other static objects may use it.
const BoardSpec::Version BoardSpec::Version_0_9(0.9f);

BoardSpec::Version::Version(const std::string& text)
    : m_value(static_cast<float>(qel::xml::convert_like_atof(text.c_str()))) {}

std::string BoardSpec::Version::str() const {
  // What a default-formatted stream writes for the float, "%g"; a stream
  // formats in the "C" locale, whatever point a host program set for C.
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(m_value));
  const char* point = std::localeconv()->decimal_point;
  if (std::strcmp(point, ".") != 0) {
    // Whole numbers such as "17" contain no point and are left as they are.
    if (char* found = std::strstr(text, point)) {
      const std::size_t length = std::strlen(point);
      *found = '.';
      // The locale's point may be several bytes long, so the tail moves up to close the gap behind
      // the single '.'. The extra 1 carries the terminating zero along, and memmove is needed
      // because the ranges can overlap.
      std::memmove(found + 1, found + length, std::strlen(found + length) + 1);
    }
  }
  return text;
}

// Releases the parts in the order they are declared; implicit destruction would go the other way
// round.
BoardSpec::~BoardSpec() {
  m_device_config.reset();
  m_compile_configs.clear();
  m_global_mem_configs.clear();
  m_host_config.reset();
  m_channel_config.reset();
  m_interface_config.reset();
}

const DeviceConfig& BoardSpec::get_device_config() const {
  assert(m_device_config != __null);
  return *m_device_config;
}

DeviceConfig& BoardSpec::get_device_config() {
  assert(m_device_config != __null);
  return *m_device_config;
}

void BoardSpec::set_device_config(DeviceConfig* config) {
  assert(config != __null);
  m_device_config.reset(config);
}

// Setting "b", "a", "b" leaves three listed names but two flows, so num_compile_configs can be
// less than the length of the name list.
void BoardSpec::set_compile_config(CompileConfig* config, const std::string& name) {
  assert(config != __null);
  m_compile_config_names.push_back(name);
  // Creates an empty slot for a new name; for a known one it deletes the old flow, which
  // invalidates references to it.
  m_compile_configs[name].reset(config);
}

const CompileConfig& BoardSpec::get_compile_config(const std::string& name) const {
  const auto found = m_compile_configs.find(name);
  assert(found != m_compile_configs.end());
  return *found->second;
}

CompileConfig& BoardSpec::get_compile_config(const std::string& name) {
  const auto found = m_compile_configs.find(name);
  assert(found != m_compile_configs.end());
  return *found->second;
}

std::string BoardSpec::get_string_of_board_compile_config_names() const {
  std::string names;
  for (const auto& entry : m_compile_configs) {
    if (!names.empty()) names += ", ";
    names += entry.first;
  }
  return names;
}

// Each default goes in front of earlier ones: adding A, then B as default, C, and D as default
// gives D, B, A, C. Without any default, the first memory added takes that role. A front insertion
// shifts every index by one, but references to the memories stay valid because the deque holds
// only pointers.
void BoardSpec::add_global_mem_config(GlobalMemConfig* config, bool is_default) {
  assert(config != __null);
  if (is_default)
    m_global_mem_configs.emplace_front(config);
  else
    m_global_mem_configs.emplace_back(config);
}

const GlobalMemConfig& BoardSpec::get_global_mem_config() const {
  assert(!m_global_mem_configs.empty());
  return *m_global_mem_configs.front();
}

GlobalMemConfig& BoardSpec::get_global_mem_config() {
  assert(!m_global_mem_configs.empty());
  return *m_global_mem_configs.front();
}

const GlobalMemConfig& BoardSpec::get_global_mem_config(int index) const {
  assert(index >= 0 && static_cast<size_t>(index) < m_global_mem_configs.size());
  return *m_global_mem_configs[index];
}

GlobalMemConfig& BoardSpec::get_global_mem_config(int index) {
  assert(index >= 0 && static_cast<size_t>(index) < m_global_mem_configs.size());
  return *m_global_mem_configs[index];
}

// The search does not stop at a match, which is how the last duplicate wins: for names a, b, a,
// looking up "a" gives 2. The name must exist; is_valid_global_mem_interface tells beforehand.
unsigned BoardSpec::find_global_mem_config(const std::string& name) const {
  bool found = false;
  unsigned index = 0;
  for (size_t i = 0; i < m_global_mem_configs.size(); ++i) {
    if (m_global_mem_configs[i]->get_name() == name) {
      found = true;
      index = static_cast<unsigned>(i);
    }
  }
  assert(found && "no global memory of this name");
  (void)found;
  return index;
}

const GlobalMemConfig& BoardSpec::get_global_mem_config(const std::string& name) const {
  return *m_global_mem_configs[find_global_mem_config(name)];
}

GlobalMemConfig& BoardSpec::get_global_mem_config(const std::string& name) {
  return *m_global_mem_configs[find_global_mem_config(name)];
}

bool BoardSpec::is_valid_global_mem_interface(const std::string& name) const {
  for (const auto& config : m_global_mem_configs) {
    if (config->get_name() == name) return true;
  }
  return false;
}

// Compares names, not objects, so a later memory that shares the default's name also counts as
// default.
bool BoardSpec::is_default_global_mem(const std::string& name) const {
  assert(!m_global_mem_configs.empty());
  return m_global_mem_configs.front()->get_name() == name;
}

// The separator depends on the index, not on what out holds, so text already there is joined
// directly to the first name: "x" becomes "xa, b".
void BoardSpec::get_string_of_board_global_interface_names(std::string& out) const {
  for (size_t i = 0; i < m_global_mem_configs.size(); ++i) {
    if (i > 0) out += ", ";
    out += m_global_mem_configs[i]->get_name();
  }
}

const HostConfig& BoardSpec::get_host_config() const {
  assert(m_host_config != __null);
  return *m_host_config;
}

HostConfig& BoardSpec::get_host_config() {
  assert(m_host_config != __null);
  return *m_host_config;
}

// Deletes the config held before, so the pointer must not be the one already stored. The channel
// and interface setters below work the same way.
void BoardSpec::set_host_config(HostConfig* config) {
  assert(config != __null);
  m_host_config.reset(config);
}

const ChannelConfig& BoardSpec::get_channel_config() const {
  assert(m_channel_config != __null);
  return *m_channel_config;
}

ChannelConfig& BoardSpec::get_channel_config() {
  assert(m_channel_config != __null);
  return *m_channel_config;
}

void BoardSpec::set_channel_config(ChannelConfig* config) {
  assert(config != __null);
  m_channel_config.reset(config);
}

const InterfaceConfig& BoardSpec::get_interface_config() const {
  assert(m_interface_config != __null);
  return *m_interface_config;
}

InterfaceConfig& BoardSpec::get_interface_config() {
  assert(m_interface_config != __null);
  return *m_interface_config;
}

void BoardSpec::set_interface_config(InterfaceConfig* config) {
  assert(config != __null);
  m_interface_config.reset(config);
}

}  // namespace qel::board
