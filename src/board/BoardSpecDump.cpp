// Text forms of the board model, for people inspecting a loaded board.
#include <iomanip>
#include <ostream>

#include "board/BoardSpec.h"
#include "board/BoardWords.h"

namespace qel::board {

namespace {

// Writes `value` as zero-padded lower-case hexadecimal and puts the caller's
// number format back afterwards.
void write_hex(std::ostream& os, unsigned value, int digits) {
  // The lines below change the stream itself, so its flags and fill character are copied first.
  // The field width needs no copy, since the stream sets it back to 0 once the number is written.
  const std::ios::fmtflags flags = os.flags();
  const char fill = os.fill();
  // Replacing the whole set of flags, and not just adding hex, also clears any showbase, uppercase
  // or left alignment the caller had set. The callers therefore write the 0x prefix themselves,
  // and 4096 with 8 digits comes out as 00001000 whatever the stream's earlier format.
  os.flags(std::ios::hex | std::ios::right);
  os << std::setfill('0') << std::setw(digits) << value;
  os.flags(flags);
  os.fill(fill);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const BoardSpec::Version& version) {
  // A version equal to 0 is marked as unknown, with its raw value in brackets.
  if (version == 0.0f) return os << "<unknown>(" << version.get_value() << ")";
  return os << version.get_value();
}

std::ostream& operator<<(std::ostream& os, const BoardSpec& spec) {
  os << "Board specification (v" << spec.get_version().str() << "):\n";
  os << "  Name: " << spec.get_name() << "\n";
  // The configurations are optional in the model, so each getter is called only after its has_
  // test. A newline is added here after each part but the last, which leaves ending the final line
  // to the caller.
  if (spec.has_device_config())
    os << spec.get_device_config() << "\n";
  else
    os << "Device configuration: <null>\n";
  if (spec.has_global_mem_config())
    os << spec.get_global_mem_config() << "\n";
  else
    os << "Global memory configuration: <null>\n";
  if (spec.has_host_config())
    os << spec.get_host_config() << "\n";
  else
    os << "Host configuration: <null>\n";
  if (spec.has_interface_config())
    os << spec.get_interface_config() << "\n";
  else
    os << "Interface configuration: <null>\n";
  if (spec.has_channel_config())
    os << spec.get_channel_config();
  else
    os << "Channel configuration: <null>";
  return os;
}

std::ostream& operator<<(std::ostream& os, const DeviceConfig& config) {
  os << "Device configuration:\n";
  os << "  Device model file: " << config.get_device_model_file() << "\n";
  os << "  Used resources: ";
  if (config.has_used_resources())
    os << config.get_used_resources();
  else
    os << "<null>";
  return os;
}

std::ostream& operator<<(std::ostream& os, const GlobalMemConfig& config) {
  os << "Global memory configuration:\n";
  // A name is followed by a comma and no newline, so a memory called ddr gives a line such as "
  // name: ddr,  # interleaved bytes: 1024".
  if (!config.get_name().empty()) os << "  name: " << config.get_name() << ",";
  os << "  # interleaved bytes: " << config.get_num_interleaved_bytes();
  for (unsigned i = 0; i < config.get_num_intfs(); ++i) {
    os << "\n  Interface: " << config.get_intf(i);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const HostConfig& config) {
  os << "Host configuration:\n";
  os << "  Kernel configuration start: 0x";
  write_hex(os, config.get_kernel_config_start(), 8);
  os << "\n  Kernel configuration size:  0x";
  write_hex(os, config.get_kernel_config_size(), 8);
  return os;
}

std::ostream& operator<<(std::ostream& os, const InterfaceConfig& config) {
  os << "Interface configuration:\n";
  os << "  Kernel clock-reset: ";
  if (config.has_kernel_clk_reset())
    os << config.get_kernel_clk_reset();
  else
    os << "<null>";
  for (unsigned i = 0; i < config.get_num_intfs(); ++i) {
    os << "\n  Interface: " << config.get_intf(i);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const ChannelConfig& config) {
  os << "Channel configuration:";
  for (unsigned i = 0; i < config.get_num_intfs(); ++i) {
    os << "\n  Interface: " << config.get_intf(i);
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const KernelClkReset& clk_reset) {
  return os << "clk = " << clk_reset.get_clk() << " clk2x = " << clk_reset.get_clk2x()
            << " reset = " << clk_reset.get_reset();
}

std::ostream& operator<<(std::ostream& os, const Interface& intf) {
  os << "type = " << intf.get_type();
  os << ", name = " << intf.get_name();
  os << ", port = ";
  // Just the first port is named. For an interface without ports the text after "port = " stays
  // empty, as there is no port 0 to ask for.
  if (intf.get_num_ports() > 0) os << intf.get_port(0).get_name();
  os << ", dataw = " << intf.get_data_width();
  os << ", maxburst = " << intf.get_max_burst_count();
  os << ", address = 0x";
  // The number is padded to 16 digits, but write_hex takes an unsigned, so where that has 32 bits
  // the first eight digits are zeros.
  write_hex(os, intf.get_address(), 16);
  os << ", size = 0x";
  write_hex(os, intf.get_size(), 16);
  if (!intf.get_enable().empty()) os << ", enable = " << intf.get_enable();
  if (!intf.get_clock().empty()) os << ", clock = " << intf.get_clock();
  if (!intf.get_chan_id().empty()) os << ", chan_id = " << intf.get_chan_id();
  os << ", misc = " << intf.get_misc();
  return os;
}

std::ostream& operator<<(std::ostream& os, Interface::Type type) {
  const char* word = word_of(INTERFACE_TYPE_DUMP_WORDS, type);
  // A type without a word in the table is printed as its number, so the dump still shows what the
  // interface holds.
  if (word == nullptr) return os << "<unknown>(" << static_cast<int>(type) << ")";
  return os << word;
}

}  // namespace qel::board
