/*
 * Walks a loaded board model and emits it as one JSON object through a single Writer that every
 * helper takes by reference. write_board_json opens the outermost object and calls the section
 * writers in turn; each adds members to whatever object is open at that moment, so the order of
 * calls is the order of the members, and every begin needs its matching end. Sections and words
 * that the model lacks are still written, as null, so a script finds the same keys for every
 * board.
 */
#include "boardspec/board_json.h"

#include <set>
#include <string>
#include <vector>

#include "board/BoardWords.h"
#include "json/JsonWriter.h"

namespace qel::boardspec {

namespace {

using qel::board::BoardSpec;
using qel::board::CompileConfig;
using qel::board::GlobalMemConfig;
using qel::board::spelling;
using qel::board::Interface;
using qel::board::Port;
using qel::json::Writer;

// The spelling functions return a null pointer for a value outside the enumeration. A port
// direction of 1 is written as "r", while 3, one past the last word, makes the member null.
void write_spelling(Writer& json, const char* name, const char* word) {
  if (word)
    json.text_member(name, word);
  else
    json.null_member(name);
}

// A member that holds an object when the model has one, and null otherwise.
template <typename WriteFields>
void optional_object_member(Writer& json, const char* name, bool present, WriteFields write_fields) {
  // write_fields runs only when the part is present, so the callers can put getters that need an
  // existing part inside their lambdas. The callback runs before this function returns, which is
  // what makes capturing locals by reference sound.
  if (!present) return json.null_member(name);
  json.key(name);
  json.begin_object();
  write_fields();
  json.end_object();
}

void write_device(Writer& json, const BoardSpec& spec) {
  const qel::board::DeviceConfig& device = spec.get_device_config();
  json.key("device");
  json.begin_object();
  json.text_member("model_file", device.get_device_model_file());
  optional_object_member(json, "used_resources", device.has_used_resources(), [&] {
    const qel::dmodel::DeviceResources& used = device.get_used_resources();
    json.unsigned_member("les", used.get_num_les());
    json.unsigned_member("ffs", used.get_num_ffs());
    json.unsigned_member("rams", used.get_num_rams());
    json.unsigned_member("dsps", used.get_num_dsps());
    json.unsigned_member("mlabs", used.get_num_mlabs());
  });
  json.end_object();
}

// Writes one element of the compile_flows array, hence an object without a key. The name comes
// from the caller's list, not from the flow itself.
void write_compile_flow(Writer& json, const std::string& name, const CompileConfig& flow, bool is_default) {
  json.begin_object();
  json.text_member("name", name);
  json.bool_member("default", is_default);
  json.text_member("project", flow.get_project());
  json.text_member("revision", flow.get_revision());
  json.text_member("wirx_file", flow.get_wirx_file());
  json.bool_member("generic_kernel", flow.get_generic_kernel());
  json.bool_member("has_generate", flow.has_generate());
  json.text_member("generate_cmd", flow.get_generate_cmd());
  json.bool_member("generate_additional_args", flow.has_generate_args());
  json.bool_member("has_synthesis", flow.has_synthesis());
  json.text_member("synthesize_cmd", flow.get_synthesize_cmd());
  json.bool_member("synthesize_additional_args", flow.has_synthesize_args());
  json.bool_member("has_automigrate", flow.has_automigrate());
  json.text_member("automigrate_type", flow.get_automigrate_type());
  json.text_member("automigrate_include", flow.get_automigrate_includes());
  json.text_member("automigrate_exclude", flow.get_automigrate_excludes());
  json.end_object();
}

// Each distinct flow once, in the order the board file first names it.
void write_compile_flows(Writer& json, const BoardSpec& spec) {
  const std::vector<std::string> names = spec.get_compile_config_names();
  // front() requires a non-empty list, which is why the board must have at least one compile flow.
  // The first name is the default, the same rule the command-line queries follow.
  json.text_member("default_compile_flow", names.front());
  json.key("compile_flows");
  json.begin_array();
  std::set<std::string> written;
  // insert reports false for a name already written. With the names a, b, a, the array holds a and
  // b, and only a is marked as default.
  for (const std::string& name : names)
    if (written.insert(name).second) write_compile_flow(json, name, spec.get_compile_config(name), name == names.front());
  json.end_array();
}

void write_port(Writer& json, const Port& port) {
  json.begin_object();
  json.text_member("name", port.get_name());
  write_spelling(json, "direction", spelling(port.get_direction()));
  json.bool_member("hazard_free_attributes", port.has_hazard_free_attributes());
  json.unsigned_member("attribute_width", port.get_attribute_width());
  // Attributes form an object keyed by attribute name, not an array, so a script can look one up
  // directly.
  json.key("attributes");
  json.begin_object();
  for (const auto& [name, value] : port.get_attributes()) json.unsigned_member(name, value);
  json.end_object();
  json.end_object();
}

void write_interface(Writer& json, const Interface& intf) {
  json.begin_object();
  json.text_member("name", intf.get_name());
  // Repeats the name of the first port, which also appears in the ports array below. An interface
  // without ports gets an empty string here, and get_port_name(0) is not called.
  json.text_member("port", intf.get_num_ports() > 0 ? intf.get_port_name(0) : std::string());
  // Uses the board file's words, so a stream source reads "streamsource" and not the text dump's
  // "stream-source".
  write_spelling(json, "type", spelling(intf.get_type()));
  json.unsigned_member("data_width", intf.get_data_width());
  json.unsigned_member("max_burst_count", intf.get_max_burst_count());
  json.unsigned_member("address", intf.get_address());
  json.unsigned_member("size", intf.get_size());
  json.unsigned_member("latency", intf.get_latency());
  write_spelling(json, "latency_type", spelling(intf.get_latency_type()));
  json.unsigned_member("waitrequest", intf.get_waitrequest());
  json.unsigned_member("addpipe", intf.get_addpipe());
  json.text_member("enable", intf.get_enable());
  json.text_member("clock", intf.get_clock());
  json.text_member("chan_id", intf.get_chan_id());
  json.unsigned_member("misc", intf.get_misc());
  json.float_member("sampling_rate", intf.get_sampling_rate());
  json.bool_member("separate_rw_ports", intf.has_separate_rw_ports());
  json.key("ports");
  json.begin_array();
  for (unsigned i = 0; i < intf.get_num_ports(); ++i) write_port(json, intf.get_port(i));
  json.end_array();
  json.end_object();
}

// Works for any type with get_num_intfs and get_intf(i); global memories, channels and kernel
// interfaces all share it. The caller must have an object open, since this adds a keyed member to
// it. A container without interfaces yields an empty array, not null.
template <typename Container>
void write_interfaces(Writer& json, const Container& container) {
  json.key("interfaces");
  json.begin_array();
  for (unsigned i = 0; i < container.get_num_intfs(); ++i) write_interface(json, container.get_intf(i));
  json.end_array();
}

void write_global_memory(Writer& json, const GlobalMemConfig& memory, bool is_default) {
  json.begin_object();
  json.text_member("name", memory.get_name());
  json.bool_member("default", is_default);
  write_spelling(json, "type", spelling(memory.get_type()));
  json.float_member("max_bandwidth", memory.get_max_bandwidth());
  json.unsigned_member("raw_interleaved_bytes", memory.get_raw_num_interleaved_bytes());
  json.unsigned_member("interleaved_bytes", memory.get_num_interleaved_bytes());
  json.unsigned_member("configuration_address", memory.get_configuration_address());
  // Read once, as it decides whether a width in bytes exists: 512 bits is a multiple of 8 and gets
  // a byte width, while 12 bits leaves a remainder of 4 and gets null. The byte getter is called
  // only in the first case.
  const unsigned width_bits = memory.get_data_width_bits();
  json.unsigned_member("data_width_bits", width_bits);
  // The reader accepts widths that are no whole number of bytes.
  if (width_bits % 8 == 0)
    json.unsigned_member("data_width_bytes", memory.get_data_width_bytes());
  else
    json.null_member("data_width_bytes");
  json.unsigned_member("max_burst_count", memory.get_max_burst_count());
  json.unsigned_member("min_byte_address", memory.get_min_byte_address());
  json.unsigned_member("max_byte_address", memory.get_max_byte_address());
  write_interfaces(json, memory);
  json.end_object();
}

void write_global_memories(Writer& json, const BoardSpec& spec) {
  json.key("global_memories");
  json.begin_array();
  // The definition at index 0 is the one marked as default. A board without global memories gives
  // an empty array.
  for (unsigned i = 0; i < spec.get_num_global_mem_definitions(); ++i)
    write_global_memory(json, spec.get_global_mem_config(static_cast<int>(i)), i == 0);
  json.end_array();
}

void write_host(Writer& json, const BoardSpec& spec) {
  optional_object_member(json, "host", spec.has_host_config(), [&] {
    const qel::board::HostConfig& host = spec.get_host_config();
    json.unsigned_member("kernel_config_start", host.get_kernel_config_start());
    json.unsigned_member("kernel_config_size", host.get_kernel_config_size());
  });
}

void write_channels(Writer& json, const BoardSpec& spec) {
  optional_object_member(json, "channels", spec.has_channel_config(),
                         [&] { write_interfaces(json, spec.get_channel_config()); });
}

void write_kernel_interfaces(Writer& json, const BoardSpec& spec) {
  // Null can occur at two levels: the whole section is null without an interface configuration,
  // while a configuration without clock and reset names has only kernel_clk_reset as null and
  // still lists its interfaces.
  optional_object_member(json, "kernel_interfaces", spec.has_interface_config(), [&] {
    const qel::board::InterfaceConfig& kernel = spec.get_interface_config();
    optional_object_member(json, "kernel_clk_reset", kernel.has_kernel_clk_reset(), [&] {
      const qel::board::KernelClkReset& clk_reset = kernel.get_kernel_clk_reset();
      json.text_member("clk", clk_reset.get_clk());
      json.text_member("clk2x", clk_reset.get_clk2x());
      json.text_member("reset", clk_reset.get_reset());
    });
    write_interfaces(json, kernel);
  });
}

}  // namespace

// Does not report a failed write itself; the command runner finds out when it flushes the output
// afterwards.
void write_board_json(const BoardSpec& spec, std::ostream& out) {
  Writer json(out);
  json.begin_object();
  json.text_member("name", spec.get_name());
  json.float_member("version", spec.get_version().get_value());
  write_device(json, spec);
  write_compile_flows(json, spec);
  write_global_memories(json, spec);
  write_host(json, spec);
  write_channels(json, spec);
  write_kernel_interfaces(json, spec);
  json.end_object();
  // Comes last, once the outermost object is closed, to complete the document.
  json.finish();
}

}  // namespace qel::boardspec
