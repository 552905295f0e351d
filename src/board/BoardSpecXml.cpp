#include "board/BoardSpecXml.h"

#include "board/BoardWords.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace qel::board {

using qel::xml::AttributeSlots;
using qel::xml::BaseVisitor;
using qel::xml::unsigned64_hex;
using qel::xml::unsigned_hex;
using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

const float VERSION_14_1 = 14.1f;
const float VERSION_17_0 = 17.0f;

// The dispatches test several names in turn; most differ from the element's
// name in their first character.
bool is_named(const XMLElement& elem, const char* name) {
  const char* value = elem.Value();
  return *value == *name && std::strcmp(value, name) == 0;
}

std::uint32_t low_32_bits(std::uint64_t value) {
  return static_cast<std::uint32_t>(value & 0xffffffffu);
}

// The attributes each element allows; the enumerators name their slots.
enum BoardAttr : unsigned { BOARD_VERSION, BOARD_NAME };
const char* const BOARD_ATTRS[] = {"version", "name"};
enum DeviceAttr : unsigned { DEVICE_MODEL };
const char* const DEVICE_ATTRS[] = {"device_model"};
enum ResourceAttr : unsigned { RESOURCE_NUM };
const char* const RESOURCE_ATTRS[] = {"num"};
enum CompileAttr : unsigned {
  COMPILE_PROJECT, COMPILE_REVISION, COMPILE_WIRX_FILE, COMPILE_GENERIC_KERNEL, COMPILE_NAME
};
const char* const COMPILE_ATTRS[] = {"project", "revision", "wirx_file", "generic_kernel", "name"};
enum CommandAttr : unsigned { COMMAND_CMD, COMMAND_ADDITIONAL_ARGS };
const char* const COMMAND_ATTRS[] = {"cmd", "additional_args"};
enum AutoMigrateAttr : unsigned { AUTO_MIGRATE_PLATFORM_TYPE };
const char* const AUTO_MIGRATE_ATTRS[] = {"platform_type"};
enum FixesAttr : unsigned { FIXES };
const char* const FIXES_ATTRS[] = {"fixes"};
enum GlobalMemAttr : unsigned {
  GMEM_MAX_BANDWIDTH, GMEM_TYPE, GMEM_INTERLEAVED_BYTES, GMEM_NAME, GMEM_CONFIG_ADDR, GMEM_DEFAULT
};
const char* const GLOBAL_MEM_ATTRS[] = {"max_bandwidth", "type", "interleaved_bytes", "name", "config_addr",
                                        "default"};
enum KernelConfigAttr : unsigned { KERNEL_CONFIG_START, KERNEL_CONFIG_SIZE };
const char* const KERNEL_CONFIG_ATTRS[] = {"start", "size"};
enum ClkResetAttr : unsigned { CLK_RESET_CLK, CLK_RESET_CLK2X, CLK_RESET_RESET };
const char* const CLK_RESET_ATTRS[] = {"clk", "clk2x", "reset"};
enum InterfaceAttr : unsigned {
  INTF_NAME, INTF_PORT, INTF_TYPE, INTF_WIDTH, INTF_MAXBURST, INTF_ADDRESS, INTF_SIZE, INTF_CHAN_ID,
  INTF_ENABLE, INTF_CLOCK, INTF_MISC, INTF_LATENCY, INTF_LATENCY_TYPE, INTF_WAITREQUEST, INTF_ADDPIPE,
  INTF_SAMPLING_RATE, INTF_ATTR_COUNT
};
const char* const INTERFACE_ATTRS[] = {
    "name",   "port",  "type", "width",   "maxburst",     "address",     "size",    "chan_id",
    "enable", "clock", "misc", "latency", "latency_type", "waitrequest", "addpipe", "sampling_rate"};
static_assert(sizeof(INTERFACE_ATTRS) / sizeof(INTERFACE_ATTRS[0]) == INTF_ATTR_COUNT, "one name per slot");
enum PortAttr : unsigned { PORT_NAME, PORT_DIRECTION, PORT_ATTRIBUTE_WIDTH, PORT_HAZARD_FREE_ATTRIBUTES };
const char* const PORT_ATTRS[] = {"name", "direction", "attribute_width", "hazard_free_attributes"};
enum PortAttributeAttr : unsigned { PORT_ATTRIBUTE_NAME, PORT_ATTRIBUTE_ENCODING };
const char* const PORT_ATTRIBUTE_ATTRS[] = {"name", "encoding"};

// Untraced, the walks of the interface, port and attribute visitors over an
// interface whose child elements are ports, whose own child elements are
// attributes without children, only read those elements: the caller reads
// them in place instead. Any other shape is walked, for the walks' messages.
bool read_in_place(const BaseVisitor& visitor, const XMLElement& intf) {
  if (visitor.is_debugging()) return false;
  for (const XMLElement* port = intf.FirstChildElement(); port != nullptr; port = port->NextSiblingElement()) {
    if (!is_named(*port, "port")) return false;
    for (const XMLElement* attr = port->FirstChildElement(); attr != nullptr; attr = attr->NextSiblingElement()) {
      if (!is_named(*attr, "attribute") || attr->FirstChildElement() != nullptr) return false;
    }
  }
  return true;
}

bool is_leaf_interface(const XMLElement& elem) {
  return is_named(elem, "interface") && elem.FirstChildElement() == nullptr;
}

// The first required attribute that is missing is reported.
bool has_required_attrs(BaseVisitor& visitor, const AttributeSlots& attrs, std::initializer_list<unsigned> required) {
  for (const unsigned slot : required) {
    if (!attrs.has(slot)) return visitor.report_missing_attr(attrs.element(), attrs.name(slot));
  }
  return true;
}

}  // namespace

BoardSpecXmlLoader::BoardSpecXmlLoader(bool debug, bool skip_overlap_check, const qel::base::Sinks& sinks)
    : BaseXmlLoader(sinks), m_skip_overlap_check(skip_overlap_check), m_debug(debug) {}

BoardSpecXmlLoader::~BoardSpecXmlLoader() = default;

BoardSpec* BoardSpecXmlLoader::load_file(const char* filename) {
  return load_board_spec(parse_file(filename));
}

BoardSpec* BoardSpecXmlLoader::load_xml(const char* xml) {
  return load_board_spec(parse_xml(xml));
}

BoardSpec* BoardSpecXmlLoader::load_board_spec(XMLDocument* doc) {
  if (doc == nullptr) return nullptr;
  std::unique_ptr<XMLDocument> owned_doc(doc);
  if (m_debug) debug(doc_to_string(doc));

  std::unique_ptr<BoardSpec> spec(new BoardSpec());
  xml::BoardVisitor visitor(spec.get(), this, m_debug, m_skip_overlap_check);
  if (!doc->Accept(&visitor) || visitor.has_failed()) spec.reset();
  return spec.release();
}

namespace xml {

bool byte_ranges_overlap(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // Sorted by first byte, the ranges that range j can overlap are a prefix:
  // those whose first byte is at most j's last. One of them other than j
  // must reach j's first byte, so the prefix keeps its two largest last bytes.
  const std::size_t n = ranges.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return ranges[a].first < ranges[b].first; });

  struct Reach {
    std::uint32_t best = 0;
    std::size_t best_index = 0;
    std::uint32_t second = 0;
    bool has_second = false;
  };
  std::vector<Reach> prefix(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t index = order[k];
    const std::uint32_t last = ranges[index].second;
    Reach reach = k > 0 ? prefix[k - 1] : Reach();
    if (k == 0) {
      reach.best = last;
      reach.best_index = index;
    } else if (last > reach.best) {
      reach.second = reach.best;
      reach.has_second = true;
      reach.best = last;
      reach.best_index = index;
    } else if (!reach.has_second || last > reach.second) {
      reach.second = last;
      reach.has_second = true;
    }
    prefix[k] = reach;
  }

  std::vector<std::uint32_t> firsts(n);
  for (std::size_t k = 0; k < n; ++k) firsts[k] = ranges[order[k]].first;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t length =
        std::upper_bound(firsts.begin(), firsts.end(), ranges[j].second) - firsts.begin();
    if (length == 0) continue;
    const Reach& reach = prefix[length - 1];
    if (reach.best_index != j) {
      if (reach.best >= ranges[j].first) return true;
    } else if (reach.has_second && reach.second >= ranges[j].first) {
      return true;
    }
  }
  return false;
}

BoardVisitor::BoardVisitor(BoardSpec* spec, qel::xml::VisitorCallbacks* callbacks, bool debug,
                           bool skip_overlap_check)
    : BaseVisitor(callbacks, debug), m_spec(spec), m_skip_overlap_check(skip_overlap_check) {
  assert(spec != __null);
}

BoardVisitor::~BoardVisitor() = default;

bool BoardVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "board")) return visit_board_elem(elem);
  if (is_named(elem, "device")) return visit_device_elem(elem);
  if (is_named(elem, "compile")) return visit_compile_elem(elem);
  if (is_named(elem, "global_mem")) return visit_global_mem_elem(elem);
  if (is_named(elem, "host")) return visit_host_elem(elem);
  if (is_named(elem, "channels")) return visit_channels_elem(elem);
  if (is_named(elem, "interfaces")) return visit_interfaces_elem(elem);
  return report_unexpected_elem(elem);
}

template <class Child>
bool BoardVisitor::delegate(const XMLElement& elem) {
  Child child(this, m_spec);
  if (!child.accept(elem)) m_failed = true;
  // The child has walked the element's subtree; this walk does not descend again.
  return false;
}

bool BoardVisitor::visit_board_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, BOARD_ATTRS);
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;

  std::string version_text;
  if (!query_attribute(attrs, BOARD_VERSION, &version_text, true, true)) return false;
  const BoardSpec::Version version(version_text);
  // Written as "not at least 14.1" so that a text reading as NaN is refused too.
  if (version != BoardSpec::Version_0_9 && !(version >= VERSION_14_1))
    return report_attr_error(attrs, BOARD_VERSION, "Unsupported version string.");
  m_spec->set_version(version);

  std::string name;
  if (!query_attribute(attrs, BOARD_NAME, &name, true, true)) return false;
  m_spec->set_name(name);
  return true;
}

bool BoardVisitor::visit_device_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board") || !report_unexpected_elem_stack_count(elem, 1))
    return false;
  return delegate<DeviceVisitor>(elem);
}

bool BoardVisitor::visit_compile_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board")) return false;
  return delegate<CompileVisitor>(elem);
}

bool BoardVisitor::visit_global_mem_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board")) return false;
  return delegate<GlobalMemVisitor>(elem);
}

bool BoardVisitor::visit_host_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board") || !report_unexpected_elem_stack_count(elem, 1))
    return false;
  return delegate<HostVisitor>(elem);
}

bool BoardVisitor::visit_channels_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board") || !report_unexpected_elem_stack_count(elem, 1))
    return false;
  return delegate<ChannelsVisitor>(elem);
}

bool BoardVisitor::visit_interfaces_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board") || !report_unexpected_elem_stack_count(elem, 1))
    return false;
  return delegate<InterfacesVisitor>(elem);
}

bool BoardVisitor::global_mems_overlap() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  const unsigned count = m_spec->get_num_global_mem_definitions();
  ranges.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const GlobalMemConfig& gmem = m_spec->get_global_mem_config(static_cast<int>(i));
    ranges.emplace_back(gmem.get_min_byte_address(), gmem.get_max_byte_address());
  }
  return byte_ranges_overlap(ranges);
}

// The base class's trace of leaving the document is left out on purpose.
bool BoardVisitor::VisitExit(const XMLDocument&) {
  if (m_failed) return false;
  if (!m_spec->has_device_config())
    return report_error("Missing device configuration (<device>) in board specification.");
  if (!m_spec->has_global_mem_config())
    return report_error("Missing global memory configuration (<global_mem>) in board specification.");
  if (!m_skip_overlap_check && global_mems_overlap()) return report_error("Global memory regions overlap.");
  if (!m_spec->has_host_config())
    return report_error("Missing host configuration (<host>) in board specification.");
  if (!m_spec->has_interface_config())
    return report_error("Missing interface configuration (<interfaces>) in board specification.");

  if (m_spec->get_version() == BoardSpec::Version_0_9) {
    // The oldest board files have no compile element; their one flow is fixed.
    CompileConfig* config = new CompileConfig();
    config->set_name(std::string(CompileConfig::DEFAULT_CONFIG_NAME));
    config->set_project("top");
    config->set_revision("top");
    config->set_wirx_file("system.wirx");
    config->set_generic_kernel(false);
    config->set_generate_cmd(
        "wirx-generate --component-file=system.wirx --file-set=MORVALE_SYNTH "
        "--output-directory=system/synthesis --report-file=mip:system/synthesis/system.mip "
        "--jvm-max-heap-size=3G");
    config->set_synthesize_cmd("morvale_sh --flow compile top");
    config->set_automigrate_type("auto");
    m_spec->set_compile_config(config, std::string(CompileConfig::DEFAULT_CONFIG_NAME));
  } else if (m_spec->num_compile_configs() == 0) {
    return report_error("Missing compile configuration (<compile>) in board specification.");
  }
  return !m_failed;
}

DeviceVisitor::DeviceVisitor(BaseVisitor* parent, BoardSpec* spec) : BaseVisitor(parent), m_spec(spec) {
  assert(spec != __null);
}

DeviceVisitor::~DeviceVisitor() = default;

bool DeviceVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "device")) return visit_device_elem(elem);
  if (is_named(elem, "used_resources")) return visit_used_resources_elem(elem);
  if (check_element_stack(2, "device", "used_resources")) return visit_used_resources_single_elem(elem);
  return report_unexpected_elem(elem);
}

bool DeviceVisitor::visit_device_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, DEVICE_ATTRS);
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;
  assert(!m_spec->has_device_config());
  m_spec->set_device_config(new DeviceConfig());

  std::string model_file;
  if (!query_attribute(attrs, DEVICE_MODEL, &model_file, true, true)) return false;
  m_spec->get_device_config().set_device_model_file(model_file);
  return true;
}

bool DeviceVisitor::visit_used_resources_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "device") || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(elem, 0))
    return false;
  DeviceConfig& dev_config = m_spec->get_device_config();
  assert(!dev_config.has_used_resources());
  dev_config.set_used_resources(new dmodel::DeviceResources());
  return true;
}

bool DeviceVisitor::visit_used_resources_single_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, RESOURCE_ATTRS);
  if (!report_unexpected_elem_stack(elem, 2, "device", "used_resources") ||
      !report_unexpected_elem_stack_count(elem, 1) || !report_unexpected_attrs(attrs))
    return false;
  unsigned num = 0;
  if (!query_attribute(attrs, RESOURCE_NUM, &num, true, true)) return false;

  dmodel::DeviceResources& resources = m_spec->get_device_config().get_used_resources();
  if (is_named(elem, "alms")) {
    // An adaptive logic module holds two logic elements. Counts too large for
    // 32 bits saturate, as too large numbers do when they are read.
    resources.set_num_les(num > UINT32_MAX / 2 ? UINT32_MAX : 2 * num);
  } else if (is_named(elem, "les")) {
    resources.set_num_les(num);
  } else if (is_named(elem, "ffs")) {
    resources.set_num_ffs(num);
  } else if (is_named(elem, "dsps")) {
    resources.set_num_dsps(num);
  } else if (is_named(elem, "rams")) {
    resources.set_num_rams(num);
  } else {
    return report_unexpected_elem(elem);
  }
  return true;
}

bool DeviceVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed) {
    if (is_named(elem, "used_resources")) {
      if (!report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "ffs") ||
          !report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "dsps") ||
          !report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "rams"))
        return false;
      const unsigned logic = get_element_count(3, "device", "used_resources", "alms") +
                             get_element_count(3, "device", "used_resources", "les");
      if (logic != 1) return report_unexpected_elem_count_error(elem, 1, 1);
    } else if (is_named(elem, "device")) {
      if (!m_spec->get_device_config().has_used_resources())
        return report_error(elem, "Used device resources (<used_resources>) must be defined.");
    }
  }
  return BaseVisitor::VisitExit(elem);
}

CompileVisitor::CompileVisitor(BaseVisitor* parent, BoardSpec* spec)
    : BaseVisitor(parent), m_spec(spec), m_config(nullptr) {
  assert(spec != __null);
}

CompileVisitor::~CompileVisitor() = default;

bool CompileVisitor::is_named_flow_version() const {
  return m_spec->get_version() >= VERSION_17_0;
}

bool CompileVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "compile")) return visit_compile_elem(elem);
  if (is_named(elem, "auto_migrate")) return visit_auto_migration_elem(elem);
  if (is_named(elem, "generate")) return visit_generate_elem(elem);
  if (is_named(elem, "synthesize")) return visit_synthesize_elem(elem);
  if (check_element_stack(2, "compile", "auto_migrate")) return visit_auto_migration_single_elem(elem);
  return report_unexpected_elem(elem);
}

bool CompileVisitor::visit_compile_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, COMPILE_ATTRS);
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(attrs)) return false;

  std::string name(CompileConfig::DEFAULT_CONFIG_NAME);
  if (is_named_flow_version() && !query_attribute(attrs, COMPILE_NAME, &name, true, true)) return false;
  m_config = new CompileConfig();
  m_config->set_name(name);
  m_spec->set_compile_config(m_config, name);

  std::string text;
  if (!query_attribute(attrs, COMPILE_PROJECT, &text, true, true)) return false;
  m_config->set_project(text);
  if (!query_attribute(attrs, COMPILE_REVISION, &text, true, true)) return false;
  m_config->set_revision(text);
  if (!query_attribute(attrs, COMPILE_WIRX_FILE, &text, true, true)) return false;
  m_config->set_wirx_file(text);
  bool generic_kernel = false;
  if (!query_attribute(attrs, COMPILE_GENERIC_KERNEL, &generic_kernel, true, true)) return false;
  m_config->set_generic_kernel(generic_kernel);
  return true;
}

bool CompileVisitor::has_additional_args(const XMLElement& elem, const std::string& value) {
  const char* text = value.c_str();
  if (*text == '\0' || std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) return false;
  return report_attr_error(elem, "additional_args",
                           "additional_args must be a boolean (true or false) or unspecified.");
}

bool CompileVisitor::read_command_elem(const XMLElement& elem, std::string* cmd, bool* has_args,
                                       bool* args_given) {
  if (!report_unexpected_elem_stack(elem, 1, "compile")) return false;
  if (is_named_flow_version() && !report_unexpected_elem_stack_count(elem, 1)) return false;
  const AttributeSlots attrs(elem, COMMAND_ATTRS);
  if (!report_unexpected_attrs(attrs)) return false;
  if (!query_attribute(attrs, COMMAND_CMD, cmd, true, true)) return false;
  std::string args;
  *args_given = query_optional_attribute(attrs, COMMAND_ADDITIONAL_ARGS, &args, true);
  if (*args_given) *has_args = has_additional_args(elem, args);
  return !m_failed;
}

bool CompileVisitor::visit_generate_elem(const XMLElement& elem) {
  std::string cmd;
  bool has_args = false;
  bool args_given = false;
  if (!read_command_elem(elem, &cmd, &has_args, &args_given)) return false;
  m_config->set_generate_cmd(cmd);
  if (args_given) m_config->set_has_generate_args(has_args);
  return true;
}

bool CompileVisitor::visit_synthesize_elem(const XMLElement& elem) {
  std::string cmd;
  bool has_args = false;
  bool args_given = false;
  if (!read_command_elem(elem, &cmd, &has_args, &args_given)) return false;
  m_config->set_synthesize_cmd(cmd);
  if (args_given) m_config->set_has_synthesize_args(has_args);
  return true;
}

bool CompileVisitor::visit_auto_migration_elem(const XMLElement& elem) {
  static const char* const PLATFORM_TYPES[] = {"none",   "auto",    "k3_net",   "t3soc",
                                                "r3soc",  "pvzmxp_13.x", "r12_ref", "dnx_jtag",
                                                "dnx_pcie", "r12soc", "k12_ref"};
  if (!report_unexpected_elem_stack(elem, 1, "compile")) return false;
  if (is_named_flow_version() && !report_unexpected_elem_stack_count(elem, 1)) return false;
  const AttributeSlots attrs(elem, AUTO_MIGRATE_ATTRS);
  if (!report_unexpected_attrs(attrs)) return false;

  // A missing platform_type is reported and then also refused as invalid.
  std::string platform_type;
  query_attribute(attrs, AUTO_MIGRATE_PLATFORM_TYPE, &platform_type, true, true);
  m_config->set_automigrate_type(platform_type);
  for (const char* known : PLATFORM_TYPES) {
    if (std::strcmp(platform_type.c_str(), known) == 0) return !m_failed;
  }
  return report_error(elem, "Board auto migration platform_type is invalid");
}

bool CompileVisitor::visit_auto_migration_single_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, FIXES_ATTRS);
  if (!report_unexpected_elem_stack(elem, 2, "compile", "auto_migrate") || !report_unexpected_attrs(attrs))
    return false;
  std::string fixes;
  if (!query_attribute(attrs, FIXES, &fixes, true, true)) return false;
  if (is_named(elem, "include")) {
    m_config->set_automigrate_includes(fixes);
  } else if (is_named(elem, "exclude")) {
    m_config->set_automigrate_excludes(fixes);
  } else {
    return report_unexpected_elem(elem);
  }
  return true;
}

bool CompileVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed) {
    if (is_named_flow_version()) {
      if (is_named(elem, "auto_migrate")) {
        m_config->set_has_automigrate(true);
      } else if (is_named(elem, "generate")) {
        m_config->set_has_generate(true);
      } else if (is_named(elem, "synthesize")) {
        m_config->set_has_synthesis(true);
      } else if (is_named(elem, "compile")) {
        if (!m_config->has_automigrate())
          return report_error(elem, "Missing auto migration (<auto_migrate>) in compile configuration (<compile>).");
        if (!m_config->has_generate())
          return report_error(elem, "Missing generate command (<generate>) in compile configuration (<compile>).");
        if (!m_config->has_synthesis())
          return report_error(elem,
                              "Missing synthesize command (<synthesize>) in compile configuration (<compile>).");
      }
    } else if (is_named(elem, "compile")) {
      if (m_spec->get_version() < VERSION_14_1)
        return report_error(elem, "Compile not supported in this version.");
    } else if (is_named(elem, "auto_migrate")) {
      // Counted over the whole compile element, earlier auto_migrate elements included.
      if (!report_unexpected_elem_count(elem, 1, 3, "compile", "auto_migrate", "include") ||
          !report_unexpected_elem_count(elem, 1, 3, "compile", "auto_migrate", "exclude"))
        return false;
    }
  }
  return BaseVisitor::VisitExit(elem);
}

GlobalMemVisitor::GlobalMemVisitor(BaseVisitor* parent, BoardSpec* spec)
    : BaseVisitor(parent), m_spec(spec), m_gmem(nullptr) {
  assert(spec != __null);
}

GlobalMemVisitor::~GlobalMemVisitor() = default;

bool GlobalMemVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "global_mem")) return visit_global_mem_elem(elem);
  if (is_named(elem, "interface")) return visit_interface_elem(elem);
  // Ports belong to the interface visitor, which has read them already.
  if (is_named(elem, "port")) return false;
  return report_unexpected_elem(elem);
}

bool GlobalMemVisitor::visit_global_mem_elem(const XMLElement& elem) {
  // A global_mem nested in another would take over the outer one's interfaces
  // and leave the outer memory without any.
  if (!report_unexpected_elem_stack(elem, 0)) return false;
  const AttributeSlots attrs(elem, GLOBAL_MEM_ATTRS);
  if (!report_unexpected_attrs(attrs)) return false;

  std::unique_ptr<GlobalMemConfig> gmem(new GlobalMemConfig());
  unsigned children = 0;
  for (const XMLElement* child = elem.FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    ++children;
  gmem->reserve_interfaces(children);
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

// Every interface: once its handler has read it, its child elements are all
// ports, which the walk would only enter and leave.
bool GlobalMemVisitor::read_child_in_place(const XMLElement& child) {
  if (!is_named(child, "interface")) return false;
  visit_interface_elem(child);
  return true;
}

bool GlobalMemVisitor::visit_interface_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, INTERFACE_ATTRS);
  if (!has_required_attrs(*this, attrs, {INTF_NAME, INTF_TYPE, INTF_WIDTH, INTF_ADDRESS, INTF_SIZE})) return false;
  std::unique_ptr<Interface> intf(InterfaceVisitor::read(*this, elem, &attrs));
  if (!intf) {
    m_failed = true;
    return false;
  }
  assert(m_spec != __null);
  assert(m_gmem != __null);
  if (intf->get_type() != Interface::SLAVE) return report_error(elem, "Global memory interface must be a slave.");
  m_gmem->add_interface(intf.release());
  return true;
}

bool GlobalMemVisitor::VisitExit(const XMLElement& elem) {
  if (!m_failed && is_named(elem, "global_mem")) {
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
  if (is_named(elem, "host")) return visit_host_elem(elem);
  if (is_named(elem, "kernel_config")) return visit_kernel_config_elem(elem);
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
  if (!m_failed && is_named(elem, "host") && m_spec->get_host_config().get_kernel_config_size() == 0)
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
  if (is_named(elem, "channels")) return visit_channels_elem(elem);
  if (is_named(elem, "interface")) return visit_interface_elem(elem);
  return report_unexpected_elem(elem);
}

bool ChannelsVisitor::visit_channels_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(elem, 0)) return false;
  assert(!m_spec->has_channel_config());
  m_spec->set_channel_config(new ChannelConfig());
  return true;
}

// An interface without child elements; the walk refuses the children of one.
bool ChannelsVisitor::read_child_in_place(const XMLElement& child) {
  if (!is_leaf_interface(child)) return false;
  read_interface_elem(child);
  return true;
}

bool ChannelsVisitor::visit_interface_elem(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "channels") && read_interface_elem(elem);
}

bool ChannelsVisitor::read_interface_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, INTERFACE_ATTRS);
  if (!has_required_attrs(*this, attrs, {INTF_NAME, INTF_PORT, INTF_TYPE, INTF_WIDTH, INTF_CHAN_ID})) return false;
  std::unique_ptr<Interface> intf(InterfaceVisitor::read(*this, elem, &attrs));
  if (!intf) {
    m_failed = true;
    return false;
  }
  if (intf->get_type() != Interface::STREAM_SOURCE && intf->get_type() != Interface::STREAM_SINK)
    return report_error(elem, "Channel interface must be a stream.");
  m_spec->get_channel_config().add_interface(intf.release());
  // Going on into the interface's children refuses them: a channel's port is
  // given by its port attribute.
  return true;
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
  if (!m_failed && is_named(elem, "channels")) {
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
  if (is_named(elem, "interfaces")) return visit_interfaces_elem(elem);
  if (is_named(elem, "interface")) return visit_interface_elem(elem);
  if (is_named(elem, "kernel_clk_reset")) return visit_kernel_clk_reset_elem(elem);
  return report_unexpected_elem(elem);
}

bool InterfacesVisitor::visit_interfaces_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(elem, 0)) return false;
  assert(!m_spec->has_interface_config());
  m_spec->set_interface_config(new InterfaceConfig());
  return true;
}

bool InterfacesVisitor::read_child_in_place(const XMLElement& child) {
  if (!is_leaf_interface(child)) return false;
  read_interface_elem(child);
  return true;
}

bool InterfacesVisitor::visit_interface_elem(const XMLElement& elem) {
  return report_unexpected_elem_stack(elem, 1, "interfaces") && read_interface_elem(elem);
}

bool InterfacesVisitor::read_interface_elem(const XMLElement& elem) {
  Interface* intf = InterfaceVisitor::read(*this, elem, nullptr);
  if (intf == nullptr) {
    m_failed = true;
    return false;
  }
  m_spec->get_interface_config().add_interface(intf);
  // As for channels, the interface's children are refused on the way down.
  return true;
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
  if (!m_failed && is_named(elem, "interfaces") && !m_spec->get_interface_config().has_kernel_clk_reset())
    return report_error("Missing kernel clock-reset interface (<kernel_clk_reset>).");
  return BaseVisitor::VisitExit(elem);
}

InterfaceVisitor::InterfaceVisitor(BaseVisitor* parent, const AttributeSlots* root_attrs)
    : BaseVisitor(parent), m_intf(nullptr), m_root_attrs(root_attrs) {}

InterfaceVisitor::~InterfaceVisitor() { delete m_intf; }

Interface* InterfaceVisitor::release_intf() {
  Interface* intf = m_intf;
  m_intf = nullptr;
  return intf;
}

bool InterfaceVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (m_elem_stack.size() == 1) return visit_odl_interface_elem(elem);
  // Ports are read by the port visitor.
  if (is_named(elem, "port")) return false;
  return report_unexpected_elem(elem);
}

bool InterfaceVisitor::visit_odl_interface_elem(const XMLElement& elem) {
  std::optional<AttributeSlots> own_attrs;
  if (m_root_attrs == nullptr) own_attrs.emplace(elem, INTERFACE_ATTRS);
  const AttributeSlots& attrs = m_root_attrs != nullptr ? *m_root_attrs : *own_attrs;
  assert(&attrs.element() == &elem);
  // Made even after a failure: an interface left without a port is reported
  // again when the element is left.
  assert(m_intf == nullptr);
  m_intf = new Interface();
  // This walk runs only when the container could not read the interface in
  // place, so its ports are walked too; without child elements the port
  // visitor's walk would only trace itself.
  const PortReading ports = m_debug || elem.FirstChildElement() != nullptr ? PortReading::WALK : PortReading::NONE;
  if (!read_attrs(*this, attrs, *m_intf, ports)) m_failed = true;
  return !m_failed;
}

// Reads the element's attributes, and its ports when asked, into intf,
// reporting through visitor. False when reading failed, which a port walk
// can do without a message of its own.
bool InterfaceVisitor::read_attrs(BaseVisitor& visitor, const AttributeSlots& attrs, Interface& intf,
                                  PortReading ports) {
  const XMLElement& elem = attrs.element();
  if (!visitor.report_unexpected_attrs(attrs)) return false;

  // The texts are the element's own, valid while the document lives.
  const char* text = nullptr;
  if (!visitor.query_attribute(attrs, INTF_NAME, &text, true, true)) return false;
  intf.set_name(text);

  if (visitor.query_optional_attribute(attrs, INTF_PORT, &text, true)) intf.add_port(text, Port::READ_WRITE);
  if (visitor.has_failed()) return false;
  if (ports == PortReading::IN_PLACE) {
    for (const XMLElement* port = elem.FirstChildElement(); port != nullptr; port = port->NextSiblingElement()) {
      if (!PortVisitor::read_port(visitor, *port, intf, false)) return false;
    }
  } else if (ports == PortReading::WALK) {
    PortVisitor port_walk(&visitor, &intf);
    if (!elem.Accept(&port_walk)) return false;
  }

  if (!visitor.query_attribute(attrs, INTF_TYPE, &text, true, true)) return false;
  const unsigned type = enumerator_of(INTERFACE_TYPE_WORDS, text);
  if (type == Interface::TypeCount)
    return visitor.report_attr_error(attrs, INTF_TYPE, std::string("Unrecognized Ondrel interface type '") + text + "'.");
  intf.set_type(static_cast<Interface::Type>(type));

  unsigned number = 0;
  if (visitor.query_optional_attribute(attrs, INTF_WIDTH, &number, true)) {
    if (number == 0) return visitor.report_attr_error(attrs, INTF_WIDTH, "Data width must be > 0.");
    intf.set_data_width(number);
  }
  if (visitor.has_failed()) return false;
  if (visitor.query_optional_attribute(attrs, INTF_MAXBURST, &number, true)) {
    if (number == 0) return visitor.report_attr_error(attrs, INTF_MAXBURST, "Max burst count must be > 0.");
    intf.set_max_burst_count(number);
  }
  if (visitor.has_failed()) return false;

  unsigned64_hex wide;
  if (visitor.query_optional_attribute(attrs, INTF_ADDRESS, &wide, true)) intf.set_written_address(wide);
  if (visitor.has_failed()) return false;
  if (visitor.query_optional_attribute(attrs, INTF_SIZE, &wide, true)) {
    if (wide == 0u) return visitor.report_attr_error(attrs, INTF_SIZE, "Interface size must be > 0.");
    // Only the low 32 bits are kept, and the model takes no empty interface.
    if (low_32_bits(wide) == 0)
      return visitor.report_attr_error(attrs, INTF_SIZE, "Interface size must be > 0 when truncated to 32 bits.");
    intf.set_written_size(wide);
  }
  if (visitor.has_failed()) return false;

  if (visitor.query_optional_attribute(attrs, INTF_CHAN_ID, &text, true)) intf.set_chan_id(text);
  if (visitor.query_optional_attribute(attrs, INTF_ENABLE, &text, true)) intf.set_enable(text);
  if (visitor.query_optional_attribute(attrs, INTF_CLOCK, &text, true)) intf.set_clock(text);
  if (visitor.has_failed()) return false;
  if (visitor.query_optional_attribute(attrs, INTF_MISC, &number, true)) intf.set_misc(number);
  if (visitor.has_failed()) return false;
  if (visitor.query_optional_attribute(attrs, INTF_LATENCY, &number, true)) intf.set_latency(number);
  if (visitor.has_failed()) return false;

  if (visitor.query_optional_attribute(attrs, INTF_LATENCY_TYPE, &text, true)) {
    const unsigned latency_type = enumerator_of(LATENCY_TYPE_WORDS, text);
    if (latency_type == Interface::LatencyTypeCount)
      return visitor.report_attr_error(attrs, INTF_LATENCY_TYPE,
                               std::string("Unrecognized latency type in Ondrel interface '") + text + "'.");
    intf.set_latency_type(static_cast<Interface::LatencyType>(latency_type));
  }
  if (visitor.has_failed()) return false;

  if (visitor.query_optional_attribute(attrs, INTF_WAITREQUEST, &number, true)) intf.set_waitrequest(number);
  if (visitor.has_failed()) return false;
  if (visitor.query_optional_attribute(attrs, INTF_ADDPIPE, &number, true)) intf.set_addpipe(number);
  if (visitor.has_failed()) return false;

  float rate = 0.0f;
  if (visitor.query_optional_attribute(attrs, INTF_SAMPLING_RATE, &rate, true)) {
    // Also refuses NaN, which the model would not take.
    if (!(rate > 0.0f)) return visitor.report_attr_error(attrs, INTF_SAMPLING_RATE, "Interface sampling rate must be > 0.");
    intf.set_sampling_rate(rate);
  }
  return !visitor.has_failed();
}

Interface* InterfaceVisitor::read(BaseVisitor& parent, const XMLElement& elem, const AttributeSlots* attrs) {
  if (!read_in_place(parent, elem)) {
    InterfaceVisitor child(&parent, attrs);
    return elem.Accept(&child) ? child.release_intf() : nullptr;
  }
  std::optional<AttributeSlots> own_attrs;
  if (attrs == nullptr) attrs = &own_attrs.emplace(elem, INTERFACE_ATTRS);
  std::unique_ptr<Interface> intf(new Interface());
  const PortReading ports = elem.FirstChildElement() != nullptr ? PortReading::IN_PLACE : PortReading::NONE;
  const bool read = read_attrs(parent, *attrs, *intf, ports);
  if (report_missing_port(parent, elem, *intf) || !read) return nullptr;
  return intf.release();
}

// Not guarded by the failed flag: an interface whose reading stopped before
// it got a port is reported once more.
bool InterfaceVisitor::report_missing_port(BaseVisitor& visitor, const XMLElement& elem, const Interface& intf) {
  if (intf.get_num_ports() > 0) return false;
  visitor.report_attr_error(elem, "port", "At least one port is required in interface ");
  return true;
}

bool InterfaceVisitor::VisitExit(const XMLElement& elem) {
  if (m_intf != nullptr && report_missing_port(*this, elem, *m_intf)) return false;
  return BaseVisitor::VisitExit(elem);
}

PortVisitor::PortVisitor(BaseVisitor* parent, Interface* intf) : BaseVisitor(parent), m_intf(intf) {
  assert(intf != __null);
}

PortVisitor::~PortVisitor() = default;

bool PortVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "interface")) return true;
  if (is_named(elem, "port")) return visit_port_elem(elem);
  // Attributes are read by the attribute visitor, when the port has a width.
  if (is_named(elem, "attribute")) return false;
  return report_unexpected_elem(elem);
}

bool PortVisitor::visit_port_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "interface")) return false;
  if (!read_port(*this, elem, *m_intf, true)) m_failed = true;
  return !m_failed;
}

bool PortVisitor::read_port(BaseVisitor& visitor, const XMLElement& elem, Interface& intf, bool walk_attributes) {
  const AttributeSlots attrs(elem, PORT_ATTRS);
  if (!visitor.report_unexpected_attrs(attrs)) return false;
  std::unique_ptr<Port> port(new Port());

  const char* text = nullptr;
  if (!visitor.query_attribute(attrs, PORT_NAME, &text, true, true)) return false;
  port->set_name(text);

  if (!visitor.query_attribute(attrs, PORT_DIRECTION, &text, true, true)) return false;
  const unsigned direction = enumerator_of(DIRECTION_WORDS, text);
  if (direction == Port::DirectionCount)
    return visitor.report_attr_error(attrs, PORT_DIRECTION,
                                     std::string("Unrecognized direction in interface port '") + text + "'.");
  port->set_direction(static_cast<Port::Direction>(direction));

  if (visitor.query_optional_attribute(attrs, PORT_HAZARD_FREE_ATTRIBUTES, &text, true)) {
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
      port->set_hazard_free_attributes(true);
    } else if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
      port->set_hazard_free_attributes(false);
    } else {
      return visitor.report_attr_error(attrs, PORT_HAZARD_FREE_ATTRIBUTES,
                                       "hazard_free_attributes should be a boolean (true or false).");
    }
  }
  if (visitor.has_failed()) return false;

  unsigned width = 0;
  if (visitor.query_optional_attribute(attrs, PORT_ATTRIBUTE_WIDTH, &width, true)) {
    if (port->has_hazard_free_attributes())
      return visitor.report_attr_error(
          attrs, PORT_ATTRIBUTE_WIDTH,
          "Cannot specify additional attributes without specifying hazard_free_attributes=false");
    port->set_attribute_width(width);
    if (walk_attributes) {
      AttributeVisitor attributes(&visitor, port.get());
      if (!elem.Accept(&attributes)) return false;
    } else {
      for (const XMLElement* attr = elem.FirstChildElement(); attr != nullptr; attr = attr->NextSiblingElement()) {
        if (!AttributeVisitor::read_attribute(visitor, *attr, *port)) return false;
      }
    }
  }
  if (visitor.has_failed()) return false;

  intf.add_port(port.release());
  return true;
}

bool PortVisitor::VisitExit(const XMLElement& elem) { return BaseVisitor::VisitExit(elem); }

AttributeVisitor::AttributeVisitor(BaseVisitor* parent, Port* port) : BaseVisitor(parent), m_cur_port(port) {
  assert(port != __null);
}

AttributeVisitor::~AttributeVisitor() = default;

bool AttributeVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  if (is_named(elem, "port") && m_elem_stack.size() == 1) return true;
  if (is_named(elem, "attribute")) return visit_attribute_elem(elem);
  return report_unexpected_elem(elem);
}

bool AttributeVisitor::visit_attribute_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "port")) return false;
  if (!read_attribute(*this, elem, *m_cur_port)) m_failed = true;
  return !m_failed;
}

bool AttributeVisitor::read_attribute(BaseVisitor& visitor, const XMLElement& elem, Port& port) {
  const AttributeSlots attrs(elem, PORT_ATTRIBUTE_ATTRS);
  if (!visitor.report_unexpected_attrs(attrs)) return false;
  std::string name;
  if (!visitor.query_attribute(attrs, PORT_ATTRIBUTE_NAME, &name, true, true)) return false;
  unsigned encoding = 0;
  if (!visitor.query_attribute(attrs, PORT_ATTRIBUTE_ENCODING, &encoding, true, true)) return false;
  return port.set_attribute(name, encoding);
}

bool AttributeVisitor::VisitExit(const XMLElement& elem) { return BaseVisitor::VisitExit(elem); }

}  // namespace xml
}  // namespace qel::board
