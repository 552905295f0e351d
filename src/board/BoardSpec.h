// In-memory description of one board support package: the board's name and
// specification version, the device it targets, its compile flows, global
// memories, host window, kernel interfaces and channels.
//
// The model stores what it is given and derives what the tools need; checking
// the board file is the reader's job. Sub-objects are created by the caller
// on the heap and handed over by pointer; from then on the parent owns them.
#pragma once

#include <cassert>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/DeviceModel.h"

namespace qel::board {

class Port {
 public:
  enum Direction : int { READ_WRITE = 0, READ = 1, WRITE = 2, DirectionCount };

  Port() = default;
  // The direction is stored as set_direction stores it.
  Port(std::string_view name, Direction direction) : m_name(name) { set_direction(direction); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  Port(Port&&) = default;
  Port& operator=(Port&&) = default;

  const std::string& get_name() const { return m_name; }
  void set_name(std::string name) { m_name = std::move(name); }
  Direction get_direction() const { return m_direction; }
  // Values outside the enumeration leave the direction unchanged.
  void set_direction(Direction direction) {
    if (direction >= 0 && direction < DirectionCount) m_direction = direction;
  }

  bool has_hazard_free_attributes() const { return m_hazard_free_attributes; }
  void set_hazard_free_attributes(bool hazard_free) { m_hazard_free_attributes = hazard_free; }

  unsigned get_attribute_width() const { return m_attribute_width; }
  // Only a port without hazard-free attributes takes a width, and never 0.
  void set_attribute_width(unsigned width);
  // Stores the value when it fits the attribute width; false otherwise.
  bool set_attribute(const std::string& name, unsigned value);
  // Throws std::out_of_range for a name that was never stored.
  unsigned get_attribute(const std::string& name) const;
  bool has_attribute(const std::string& name) const;
  const std::map<std::string, unsigned>& get_attributes() const { return m_attributes; }

 private:
  std::string m_name;
  Direction m_direction = READ_WRITE;
  bool m_hazard_free_attributes = true;
  unsigned m_attribute_width = 0;
  std::map<std::string, unsigned> m_attributes;
};

// The ports of an interface. Most interfaces have one port: the first one
// made or moved in is held in the list itself, with no allocation of its
// own. Ports handed over by pointer keep their address.
class PortList {
 public:
  std::size_t size() const { return (m_first ? 1 : 0) + m_given.size(); }
  Port* operator[](std::size_t i) const;
  // A port made from args: a name and a direction, or a port moved in.
  template <typename... Args>
  void emplace_back(Args&&... args) {
    if (size() == 0)
      m_first.emplace(std::forward<Args>(args)...);
    else
      m_given.push_back(std::make_unique<Port>(std::forward<Args>(args)...));
  }
  // Ports are never null.
  void push_back(std::unique_ptr<Port> port);

 private:
  std::optional<Port> m_first;
  std::vector<std::unique_ptr<Port>> m_given;
};

class Interface {
 public:
  enum Type : int {
    SLAVE = 0,
    MASTER = 1,
    IRQ = 2,
    STREAM_SOURCE = 3,
    STREAM_SINK = 4,
    TypeCount
  };
  enum LatencyType : int { AVERAGE = 0, FIXED = 1, LatencyTypeCount };

  Interface() = default;
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  Type get_type() const { return m_type; }
  void set_type(Type type) {
    assert(type >= 0 && type < TypeCount);
    m_type = type;
  }
  unsigned get_data_width() const { return m_data_width; }
  void set_data_width(unsigned bits) {
    assert(bits > 0);
    m_data_width = bits;
  }
  unsigned get_max_burst_count() const { return m_max_burst_count; }
  void set_max_burst_count(unsigned count) {
    assert(count > 0);
    m_max_burst_count = count;
  }
  unsigned get_address() const { return m_address; }
  void set_address(unsigned address) { m_address = m_written_address = address; }
  unsigned get_size() const { return m_size; }
  void set_size(unsigned bytes) {
    assert(bytes > 0);
    m_size = bytes;
    m_written_size = bytes;
  }
  // The address and size as the board file writes them. The model keeps
  // their low 32 bits; the memory map shows them whole rather than cut.
  std::uint64_t get_written_address() const { return m_written_address; }
  void set_written_address(std::uint64_t address) {
    m_address = static_cast<unsigned>(address & 0xffffffffu);
    m_written_address = address;
  }
  std::uint64_t get_written_size() const { return m_written_size; }
  void set_written_size(std::uint64_t bytes) {
    set_size(static_cast<unsigned>(bytes & 0xffffffffu));
    m_written_size = bytes;
  }
  const std::string& get_chan_id() const { return m_chan_id; }
  void set_chan_id(std::string chan_id) { m_chan_id = std::move(chan_id); }
  const std::string& get_name() const { return m_name; }
  void set_name(std::string name) { m_name = std::move(name); }
  unsigned get_latency() const { return m_latency; }
  void set_latency(unsigned latency) { m_latency = latency; }
  LatencyType get_latency_type() const { return m_latency_type; }
  void set_latency_type(LatencyType type) { m_latency_type = type; }
  unsigned get_waitrequest() const { return m_waitrequest; }
  void set_waitrequest(unsigned waitrequest) { m_waitrequest = waitrequest; }
  unsigned get_addpipe() const { return m_addpipe; }
  void set_addpipe(unsigned addpipe) { m_addpipe = addpipe; }
  const std::string& get_enable() const { return m_enable; }
  void set_enable(std::string enable) { m_enable = std::move(enable); }
  const std::string& get_clock() const { return m_clock; }
  void set_clock(std::string clock) { m_clock = std::move(clock); }
  unsigned get_misc() const { return m_misc; }
  void set_misc(unsigned misc) { m_misc = misc; }
  float get_sampling_rate() const { return m_sampling_rate; }
  void set_sampling_rate(float rate) {
    assert(rate > 0);
    m_sampling_rate = rate;
  }

  unsigned get_num_ports() const { return static_cast<unsigned>(m_port.size()); }
  void add_port(std::string_view name, Port::Direction direction) { m_port.emplace_back(name, direction); }
  void add_port(Port* port);
  void add_port(Port&& port) { m_port.emplace_back(std::move(port)); }
  const Port& get_port(unsigned port) const;
  Port& get_port(unsigned port);
  std::string get_port_name(unsigned port) const;
  Port::Direction get_port_direction(unsigned port) const;
  // True when some port only reads and some other only writes.
  bool has_separate_rw_ports() const;

 private:
  Type m_type = TypeCount;
  unsigned m_data_width = 0;
  unsigned m_max_burst_count = 1;
  unsigned m_address = 0;
  unsigned m_size = 0;
  std::uint64_t m_written_address = 0;
  std::uint64_t m_written_size = 0;
  std::string m_chan_id;
  std::string m_name;
  unsigned m_latency = 240;
  LatencyType m_latency_type = AVERAGE;
  unsigned m_waitrequest = 0;
  unsigned m_addpipe = 0;
  PortList m_port;
  std::string m_enable;
  std::string m_clock;
  unsigned m_misc = 0;
  float m_sampling_rate = 0.0f;
};

class DeviceConfig {
 public:
  DeviceConfig() = default;
  DeviceConfig(const DeviceConfig&) = delete;
  DeviceConfig& operator=(const DeviceConfig&) = delete;

  const std::string& get_device_model_file() const { return m_device_model_file; }
  void set_device_model_file(const std::string& file) { m_device_model_file = file; }

  const dmodel::DeviceResources& get_used_resources() const;
  dmodel::DeviceResources& get_used_resources();
  bool has_used_resources() const { return m_used_resources != nullptr; }
  void set_used_resources(dmodel::DeviceResources* resources);

 private:
  std::string m_device_model_file;
  std::unique_ptr<dmodel::DeviceResources> m_used_resources;
};

class CompileConfig {
 public:
  static constexpr std::string_view DEFAULT_CONFIG_NAME = "default";

  CompileConfig();
  CompileConfig(const CompileConfig&) = delete;
  CompileConfig& operator=(const CompileConfig&) = delete;

  std::string get_name() const { return m_name; }
  void set_name(const std::string& name) { m_name = name; }
  std::string get_project() const { return m_project; }
  void set_project(const std::string& project) { m_project = project; }
  std::string get_revision() const { return m_revision; }
  void set_revision(const std::string& revision) { m_revision = revision; }
  std::string get_wirx_file() const { return m_wirx_file; }
  void set_wirx_file(const std::string& file) { m_wirx_file = file; }
  bool get_generic_kernel() const { return m_generic_kernel; }
  void set_generic_kernel(bool generic) { m_generic_kernel = generic; }

  bool has_automigrate() const { return m_has_automigrate; }
  void set_has_automigrate(bool has) { m_has_automigrate = has; }
  bool has_generate() const { return m_has_generate; }
  void set_has_generate(bool has) { m_has_generate = has; }
  bool has_synthesis() const { return m_has_synthesis; }
  void set_has_synthesis(bool has) { m_has_synthesis = has; }

  std::string get_generate_cmd() const { return m_generate_cmd; }
  void set_generate_cmd(const std::string& cmd) { m_generate_cmd = cmd; }
  bool has_generate_args() const { return m_has_generate_args; }
  void set_has_generate_args(bool has) { m_has_generate_args = has; }
  std::string get_synthesize_cmd() const { return m_synthesize_cmd; }
  void set_synthesize_cmd(const std::string& cmd) { m_synthesize_cmd = cmd; }
  bool has_synthesize_args() const { return m_has_synthesize_args; }
  void set_has_synthesize_args(bool has) { m_has_synthesize_args = has; }

  std::string get_automigrate_type() const { return m_automigrate_type; }
  void set_automigrate_type(const std::string& type) { m_automigrate_type = type; }
  std::string get_automigrate_includes() const { return m_automigrate_includes; }
  void set_automigrate_includes(const std::string& fixes) { m_automigrate_includes = fixes; }
  std::string get_automigrate_excludes() const { return m_automigrate_excludes; }
  void set_automigrate_excludes(const std::string& fixes) { m_automigrate_excludes = fixes; }

 private:
  std::string m_name;
  std::string m_project;
  std::string m_revision;
  std::string m_wirx_file;
  bool m_generic_kernel = false;
  bool m_has_automigrate = false;
  bool m_has_generate = false;
  bool m_has_synthesis = false;
  std::string m_generate_cmd;
  bool m_has_generate_args = false;
  std::string m_synthesize_cmd;
  bool m_has_synthesize_args = false;
  std::string m_automigrate_type;
  std::string m_automigrate_includes;
  std::string m_automigrate_excludes;
};

class GlobalMemConfig {
 public:
  enum Type : int { SHARED_VIRTUAL = 0, SHARED_PHYSICAL = 1, DEVICE_PRIVATE = 2, TypeCount };

  GlobalMemConfig() = default;
  GlobalMemConfig(const GlobalMemConfig&) = delete;
  GlobalMemConfig& operator=(const GlobalMemConfig&) = delete;

  const std::string& get_name() const { return m_name; }
  void set_name(const std::string& name) { m_name = name; }
  float get_max_bandwidth() const { return m_max_bandwidth; }
  void set_max_bandwidth(float bandwidth);
  Type get_type() const { return m_type; }
  void set_type(Type type) {
    assert(type >= 0 && type < TypeCount);
    m_type = type;
  }
  unsigned get_configuration_address() const { return m_configuration_address; }
  void set_configuration_address(unsigned address) { m_configuration_address = address; }
  // 0: the board file gives no interleaving.
  unsigned get_raw_num_interleaved_bytes() const { return m_raw_num_interleaved_bytes; }
  void set_raw_num_interleaved_bytes(unsigned bytes) { m_raw_num_interleaved_bytes = bytes; }

  void add_interface(Interface* intf);
  unsigned get_num_intfs() const { return static_cast<unsigned>(m_interfaces.size()); }
  const Interface& get_intf(unsigned i) const;
  Interface& get_intf(unsigned i);

  // Every interface must have the data width and burst count of the first.
  unsigned get_data_width_bits() const;
  unsigned get_data_width_bytes() const;
  unsigned get_max_burst_count() const;
  unsigned get_num_interleaved_bytes() const;
  // The first interface's address, not the smallest of all.
  unsigned get_min_byte_address() const;
  // The last byte covered, inclusive, over all interfaces (32-bit arithmetic).
  unsigned get_max_byte_address() const;

 private:
  std::vector<std::unique_ptr<Interface>> m_interfaces;
  float m_max_bandwidth = 0.0f;
  unsigned m_raw_num_interleaved_bytes = 0;
  unsigned m_configuration_address = 0;
  Type m_type = DEVICE_PRIVATE;
  std::string m_name;
};

// The byte window through which the host reaches the kernels' configuration.
class HostConfig {
 public:
  HostConfig() = default;
  HostConfig(const HostConfig&) = delete;
  HostConfig& operator=(const HostConfig&) = delete;

  unsigned get_kernel_config_start() const { return m_kernel_config_start; }
  void set_kernel_config_start(unsigned start) { m_kernel_config_start = start; }
  unsigned get_kernel_config_size() const { return m_kernel_config_size; }
  void set_kernel_config_size(unsigned size);

 private:
  unsigned m_kernel_config_start = 0;
  unsigned m_kernel_config_size = 0;
};

// One interface per channel; the channel's name is the interface's chan id.
class ChannelConfig {
 public:
  ChannelConfig() = default;
  ChannelConfig(const ChannelConfig&) = delete;
  ChannelConfig& operator=(const ChannelConfig&) = delete;

  void add_interface(Interface* intf);
  unsigned get_num_intfs() const { return static_cast<unsigned>(m_interfaces.size()); }
  const Interface& get_intf(unsigned i) const;
  Interface& get_intf(unsigned i);

 private:
  std::vector<std::unique_ptr<Interface>> m_interfaces;
};

class KernelClkReset {
 public:
  KernelClkReset() = default;
  KernelClkReset(const KernelClkReset&) = delete;
  KernelClkReset& operator=(const KernelClkReset&) = delete;

  const std::string& get_clk() const { return m_clk; }
  void set_clk(const std::string& clk) { m_clk = clk; }
  const std::string& get_clk2x() const { return m_clk2x; }
  void set_clk2x(const std::string& clk2x) { m_clk2x = clk2x; }
  const std::string& get_reset() const { return m_reset; }
  void set_reset(const std::string& reset) { m_reset = reset; }

 private:
  std::string m_clk;
  std::string m_clk2x;
  std::string m_reset;
};

class InterfaceConfig {
 public:
  InterfaceConfig() = default;
  ~InterfaceConfig();
  InterfaceConfig(const InterfaceConfig&) = delete;
  InterfaceConfig& operator=(const InterfaceConfig&) = delete;

  void add_interface(Interface* intf);
  unsigned get_num_intfs() const { return static_cast<unsigned>(m_interfaces.size()); }
  const Interface& get_intf(unsigned i) const;
  Interface& get_intf(unsigned i);

  const KernelClkReset& get_kernel_clk_reset() const;
  KernelClkReset& get_kernel_clk_reset();
  bool has_kernel_clk_reset() const { return m_kernel_clk_reset != nullptr; }
  void set_kernel_clk_reset(KernelClkReset* clk_reset);

 private:
  std::vector<std::unique_ptr<Interface>> m_interfaces;
  std::unique_ptr<KernelClkReset> m_kernel_clk_reset;
};

class BoardSpec {
 public:
  // The board file's version number, compared as a 32-bit float.
  class Version {
   public:
    constexpr Version() = default;
    constexpr Version(float value) : m_value(value) {}
    // Converts like atof: leading blanks skipped, the longest numeric prefix
    // taken, 0.0 when nothing converts.
    explicit Version(const std::string& text);

    Version& operator=(float value) {
      m_value = value;
      return *this;
    }
    bool operator==(float value) const { return m_value == value; }
    bool operator==(const Version& other) const { return m_value == other.m_value; }
    bool operator!=(float value) const { return m_value != value; }
    bool operator!=(const Version& other) const { return m_value != other.m_value; }
    bool operator<(float value) const { return m_value < value; }
    bool operator<=(float value) const { return m_value <= value; }
    bool operator>(float value) const { return m_value > value; }
    bool operator>=(float value) const { return m_value >= value; }

    float get_value() const { return m_value; }
    // Six significant digits, no trailing zeros: 17.0 gives "17".
    std::string str() const;

   private:
    float m_value = 0.0f;
  };

  static const Version Version_0_9;

  BoardSpec() = default;
  ~BoardSpec();
  BoardSpec(const BoardSpec&) = delete;
  BoardSpec& operator=(const BoardSpec&) = delete;

  Version get_version() const { return m_version; }
  void set_version(Version version) { m_version = version; }
  const std::string& get_name() const { return m_name; }
  void set_name(const std::string& name) { m_name = name; }

  const DeviceConfig& get_device_config() const;
  DeviceConfig& get_device_config();
  bool has_device_config() const { return m_device_config != nullptr; }
  void set_device_config(DeviceConfig* config);

  // Lists the name (again, if it came before) and stores the flow under it,
  // replacing a flow stored under the same name.
  void set_compile_config(CompileConfig* config, const std::string& name);
  const CompileConfig& get_compile_config(const std::string& name) const;
  CompileConfig& get_compile_config(const std::string& name);
  unsigned num_compile_configs() const { return static_cast<unsigned>(m_compile_configs.size()); }
  // In the order the flows were set, duplicates included.
  std::vector<std::string> get_compile_config_names() const { return m_compile_config_names; }
  // The distinct names in ascending byte order, joined with ", ".
  std::string get_string_of_board_compile_config_names() const;

  // The default memory goes to the front; element 0 is the default.
  void add_global_mem_config(GlobalMemConfig* config, bool is_default);
  const GlobalMemConfig& get_global_mem_config() const;
  GlobalMemConfig& get_global_mem_config();
  const GlobalMemConfig& get_global_mem_config(int index) const;
  GlobalMemConfig& get_global_mem_config(int index);
  // When several memories share the name, the last of them.
  const GlobalMemConfig& get_global_mem_config(const std::string& name) const;
  GlobalMemConfig& get_global_mem_config(const std::string& name);
  bool has_global_mem_config() const { return !m_global_mem_configs.empty(); }
  unsigned get_num_global_mem_definitions() const {
    return static_cast<unsigned>(m_global_mem_configs.size());
  }
  bool is_valid_global_mem_interface(const std::string& name) const;
  bool is_default_global_mem(const std::string& name) const;
  // Appends the memory names in list order, joined with ", ".
  void get_string_of_board_global_interface_names(std::string& out) const;

  const HostConfig& get_host_config() const;
  HostConfig& get_host_config();
  bool has_host_config() const { return m_host_config != nullptr; }
  void set_host_config(HostConfig* config);

  const ChannelConfig& get_channel_config() const;
  ChannelConfig& get_channel_config();
  bool has_channel_config() const { return m_channel_config != nullptr; }
  void set_channel_config(ChannelConfig* config);

  const InterfaceConfig& get_interface_config() const;
  InterfaceConfig& get_interface_config();
  bool has_interface_config() const { return m_interface_config != nullptr; }
  void set_interface_config(InterfaceConfig* config);

 private:
  unsigned find_global_mem_config(const std::string& name) const;

  Version m_version;
  std::string m_name;
  std::unique_ptr<DeviceConfig> m_device_config;
  std::map<std::string, std::unique_ptr<CompileConfig>> m_compile_configs;
  std::vector<std::string> m_compile_config_names;
  // A deque, because the default memory is inserted at the front.
  std::deque<std::unique_ptr<GlobalMemConfig>> m_global_mem_configs;
  std::unique_ptr<HostConfig> m_host_config;
  std::unique_ptr<ChannelConfig> m_channel_config;
  std::unique_ptr<InterfaceConfig> m_interface_config;
};

std::ostream& operator<<(std::ostream& os, const BoardSpec::Version& version);
std::ostream& operator<<(std::ostream& os, const BoardSpec& spec);
std::ostream& operator<<(std::ostream& os, const DeviceConfig& config);
std::ostream& operator<<(std::ostream& os, const GlobalMemConfig& config);
std::ostream& operator<<(std::ostream& os, const HostConfig& config);
std::ostream& operator<<(std::ostream& os, const InterfaceConfig& config);
std::ostream& operator<<(std::ostream& os, const ChannelConfig& config);
std::ostream& operator<<(std::ostream& os, const Interface& intf);
std::ostream& operator<<(std::ostream& os, Interface::Type type);
std::ostream& operator<<(std::ostream& os, const KernelClkReset& clk_reset);

}  // namespace qel::board
