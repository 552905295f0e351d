// The loader, the document with its end checks, and the device and compile
// elements of board_spec.xml.
#include "board/BoardSpecXml.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "board/BoardSpecXmlCommon.h"

namespace qel::board {

using qel::xml::AttributeSlots;
using qel::xml::BaseVisitor;
using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using xml::is_named;

namespace {

// Apart from Version_0_9, 14.1 is the lowest version visit_board_elem accepts. From 17.0 on,
// compile elements carry a name and must contain auto_migrate, generate and synthesize.
const float VERSION_14_1 = 14.1f;
const float VERSION_17_0 = 17.0f;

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

// Takes ownership of doc, which is freed on return, and gives the caller ownership of the spec
// returned. The result is null when there is no document or when the walk failed; a partly filled
// spec is not handed out.
BoardSpec* BoardSpecXmlLoader::load_board_spec(XMLDocument* doc) {
  if (doc == nullptr) return nullptr;
  // Ownership is taken before anything else runs, so the document is freed on each way out, an
  // exception included.
  std::unique_ptr<XMLDocument> owned_doc(doc);
  if (m_debug) debug(doc_to_string(doc));

  std::unique_ptr<BoardSpec> spec(new BoardSpec());
  // The visitor borrows the spec. It is declared after the spec and is therefore destroyed before
  // it, and the spec can be released once the walk is over.
  xml::BoardVisitor visitor(spec.get(), this, m_debug, m_skip_overlap_check);
  // Accept returns what VisitExit returns for the document, where the checks of the whole board
  // are made. The failed flag is tested as well, so an error noted on the way is enough to drop
  // the spec.
  if (!doc->Accept(&visitor) || visitor.has_failed()) spec.reset();
  return spec.release();
}

namespace xml {

// Each pair holds the first and the last byte of a range, both included, and the pairs may come in
// any order. {0,9} and {10,19} do not overlap, while {0,10} and {10,19} share byte 10. Sorting and
// a binary search for each range keep the cost at n log n instead of comparing all pairs.
bool byte_ranges_overlap(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // Sorted by first byte, the ranges that range j can overlap are a prefix:
  // those whose first byte is at most j's last. One of them other than j
  // must reach j's first byte, so the prefix keeps its two largest last bytes.
  const std::size_t n = ranges.size();
  // Indexes are sorted and not the ranges, so that a range can still be told apart from an equal
  // one when it must be left out of its own comparison.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Ranges with the same first byte may end up in either order. That does not matter, because the
  // search below takes in all ranges with an equal first byte together.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return ranges[a].first < ranges[b].first; });

  // The two largest last bytes among the first k + 1 ranges in sorted order. best_index refers to
  // the unsorted input, and has_second tells a missing second range from one that ends at byte 0.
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
    // The first range is stored without a comparison. With the default best of 0, a range that
    // ends at byte 0 would not count as larger and would be filed as the second without a first.
    if (k == 0) {
      reach.best = last;
      reach.best_index = index;
    } else if (last > reach.best) {
      // The old best moves down before it is overwritten; after last bytes 9 and 14 the entry
      // holds 14 as best and 9 as second.
      reach.second = reach.best;
      reach.has_second = true;
      reach.best = last;
      reach.best_index = index;
    } else if (!reach.has_second || last > reach.second) {
      // A last byte equal to the best one also lands here. Two identical ranges thus fill both
      // places, and each of them finds the other.
      reach.second = last;
      reach.has_second = true;
    }
    prefix[k] = reach;
  }

  // The first bytes in sorted order, as the binary search needs them.
  std::vector<std::uint32_t> firsts(n);
  for (std::size_t k = 0; k < n; ++k) firsts[k] = ranges[order[k]].first;
  for (std::size_t j = 0; j < n; ++j) {
    // Counts the ranges that start at or before the last byte of range j. upper_bound includes an
    // equal first byte, which is right for inclusive ends. For {0,9} and {10,19} the count is 1
    // for the first range and 2 for the second.
    const std::size_t length =
        std::upper_bound(firsts.begin(), firsts.end(), ranges[j].second) - firsts.begin();
    // This happens when a range ends before the lowest first byte, its own included, so for a pair
    // whose last byte is below its first. Without the test the index length - 1 would wrap around.
    if (length == 0) continue;
    const Reach& reach = prefix[length - 1];
    // When the largest last byte is range j's own, it says nothing about an overlap and the second
    // largest decides. With {0,9} and {10,19}, range 1 is its own best, and the second value 9
    // does not reach 10, so there is no overlap. With {0,9} and {5,14}, range 0 sees the best
    // value 14 of the other range, which reaches its first byte 0.
    if (reach.best_index != j) {
      if (reach.best >= ranges[j].first) return true;
    } else if (reach.has_second && reach.second >= ranges[j].first) {
      return true;
    }
  }
  return false;
}

// The spec is borrowed: load_board_spec owns it and must keep it alive for the whole walk. The
// nested visitors receive the same pointer.
BoardVisitor::BoardVisitor(BoardSpec* spec, qel::xml::VisitorCallbacks* callbacks, bool debug,
                           bool skip_overlap_check)
    : BaseVisitor(callbacks, debug), m_spec(spec), m_skip_overlap_check(skip_overlap_check) {
  assert(spec != __null);
}

BoardVisitor::~BoardVisitor() = default;

bool BoardVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "board")) return visit_board_elem(elem);
  if (is_named(name, "device")) return visit_device_elem(elem);
  if (is_named(name, "compile")) return visit_compile_elem(elem);
  if (is_named(name, "global_mem")) return visit_global_mem_elem(elem);
  if (is_named(name, "host")) return visit_host_elem(elem);
  if (is_named(name, "channels")) return visit_channels_elem(elem);
  if (is_named(name, "interfaces")) return visit_interfaces_elem(elem);
  return report_unexpected_elem(elem);
}

template <class Child>
bool BoardVisitor::delegate(const XMLElement& elem) {
  Child child(this, m_spec);
  if (!elem.Accept(&child)) m_failed = true;
  // The child has walked the element's subtree; this walk does not descend again.
  return false;
}

// The board must be the outermost element, which is what depth 0 stands for, and may occur once.
// Version and name are both required.
bool BoardVisitor::visit_board_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, BOARD_ATTRS);
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;

  std::string version_text;
  if (!query_attribute(attrs, BOARD_VERSION, &version_text, true, true)) return false;
  // Version_0_9 is accepted, as is anything from 14.1 up; a version of 13.1 is refused.
  const BoardSpec::Version version(version_text);
  // Written as "not at least 14.1" so that a text reading as NaN is refused too.
  if (version != BoardSpec::Version_0_9 && !(version >= VERSION_14_1))
    return report_attr_error(attrs, BOARD_VERSION, "Unsupported version string.");
  // The version has to be in the spec before the walk goes on to the children, since
  // CompileVisitor asks the spec for it to choose its rules.
  m_spec->set_version(version);

  std::string name;
  if (!query_attribute(attrs, BOARD_NAME, &name, true, true)) return false;
  m_spec->set_name(name);
  return true;
}

// A second device element is refused here, before a visitor is made for it. DeviceVisitor relies
// on that when it asserts that the spec has no device configuration yet.
bool BoardVisitor::visit_device_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board") || !report_unexpected_elem_stack_count(elem, 1))
    return false;
  return delegate<DeviceVisitor>(elem);
}

// Unlike device, host, channels and interfaces, compile has no limit of one element here, because
// a board may hold several compile configurations.
bool BoardVisitor::visit_compile_elem(const XMLElement& elem) {
  if (!report_unexpected_elem_stack(elem, 1, "board")) return false;
  return delegate<CompileVisitor>(elem);
}

// Several global memories are allowed as well. What they must fulfil together is checked partly in
// GlobalMemVisitor, for the names, and partly when the document is left, for the addresses.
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

// The model's lowest and highest byte addresses form the inclusive pairs that byte_ranges_overlap
// expects. Empty memories do not get this far, since GlobalMemVisitor refuses a memory without
// interfaces.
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
  // The checks below wait for the end of the document because the elements under board may come in
  // any order. The first check that fails gives the message, and a document that failed earlier
  // gets no further ones here.
  if (m_failed) return false;
  if (!m_spec->has_device_config())
    return report_error("Missing device configuration (<device>) in board specification.");
  if (!m_spec->has_global_mem_config())
    return report_error("Missing global memory configuration (<global_mem>) in board specification.");
  // The skip flag is tested first, so the ranges are not even collected when the loader was told
  // to leave this check out.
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
    // The adjacent literals join into one command, and the space at the end of a piece keeps the
    // arguments on both sides of the join apart.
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
  // By now every required part is present; channels are the one optional part and are therefore
  // not asked for.
  return !m_failed;
}

DeviceVisitor::DeviceVisitor(BaseVisitor* parent, BoardSpec* spec) : BaseVisitor(parent), m_spec(spec) {
  assert(spec != __null);
}

DeviceVisitor::~DeviceVisitor() = default;

bool DeviceVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "device")) return visit_device_elem(elem);
  if (is_named(name, "used_resources")) return visit_used_resources_elem(elem);
  if (check_element_stack(2, "device", "used_resources")) return visit_used_resources_single_elem(elem);
  return report_unexpected_elem(elem);
}

bool DeviceVisitor::visit_device_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, DEVICE_ATTRS);
  // The depth is 0 here and 1 in BoardVisitor for the same element, because this visitor starts
  // its own walk at device and does not count the board around it.
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_elem_stack_count(elem, 1) ||
      !report_unexpected_attrs(attrs))
    return false;
  assert(!m_spec->has_device_config());
  // The configuration goes into the spec before its attribute is read, since the handlers for the
  // children reach it through the spec. If the attribute turns out wrong, it is freed with the
  // whole spec.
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
  // The resources object must exist before the children are entered, because their handler fills
  // in one count after the other through it. It also marks that used_resources was present, which
  // VisitExit tests for device.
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
  // Both alms and les write the count of logic elements, which is why VisitExit accepts only one
  // of the two. For alms, 1000 is stored as 2000 and 2147483647 as 4294967294, while 2147483648
  // would no longer fit and is stored as 4294967295.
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
    const qel::xml::ElemName& name = current_elem_name();
    if (is_named(name, "used_resources")) {
      if (!report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "ffs") ||
          !report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "dsps") ||
          !report_unexpected_elem_count(elem, 1, 3, "device", "used_resources", "rams"))
        return false;
      const unsigned logic = get_element_count(3, "device", "used_resources", "alms") +
                             get_element_count(3, "device", "used_resources", "les");
      if (logic != 1) return report_unexpected_elem_count_error(elem, 1, 1);
    } else if (is_named(name, "device")) {
      if (!m_spec->get_device_config().has_used_resources())
        return report_error(elem, "Used device resources (<used_resources>) must be defined.");
    }
  }
  return BaseVisitor::VisitExit(elem);
}

// m_config is null until visit_compile_elem has made the configuration. The other handlers use it
// without a test, which works because compile is the element the walk starts at and a failure
// there stops them. This visitor does not delete it, as it is handed to the spec.
CompileVisitor::CompileVisitor(BaseVisitor* parent, BoardSpec* spec)
    : BaseVisitor(parent), m_spec(spec), m_config(nullptr) {
  assert(spec != __null);
}

CompileVisitor::~CompileVisitor() = default;

// Decides between two sets of rules. From 17.0 on, a compile element needs a name and its three
// children must each be present and occur once. Before that the default name is used and the
// children are not required.
bool CompileVisitor::is_named_flow_version() const {
  return m_spec->get_version() >= VERSION_17_0;
}

bool CompileVisitor::VisitEnter(const XMLElement& elem, const XMLAttribute* first_attribute) {
  BaseVisitor::VisitEnter(elem, first_attribute);
  if (m_failed) return false;
  const qel::xml::ElemName& name = current_elem_name();
  if (is_named(name, "compile")) return visit_compile_elem(elem);
  if (is_named(name, "auto_migrate")) return visit_auto_migration_elem(elem);
  if (is_named(name, "generate")) return visit_generate_elem(elem);
  if (is_named(name, "synthesize")) return visit_synthesize_elem(elem);
  if (check_element_stack(2, "compile", "auto_migrate")) return visit_auto_migration_single_elem(elem);
  return report_unexpected_elem(elem);
}

bool CompileVisitor::visit_compile_elem(const XMLElement& elem) {
  const AttributeSlots attrs(elem, COMPILE_ATTRS);
  if (!report_unexpected_elem_stack(elem, 0) || !report_unexpected_attrs(attrs)) return false;

  // Below 17.0 this default stays in use. A name attribute is then allowed but not read, because
  // the version is tested before the query.
  std::string name(CompileConfig::DEFAULT_CONFIG_NAME);
  if (is_named_flow_version() && !query_attribute(attrs, COMPILE_NAME, &name, true, true)) return false;
  m_config = new CompileConfig();
  m_config->set_name(name);
  // The spec receives the configuration while most of it is still empty. An early return further
  // down therefore needs no cleanup, since the configuration goes away with the spec.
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

// An empty value counts as true, as do "true" and "1"; "false" and "0" give false. The comparison
// is exact, so "True" is an error. An error also returns false, which means the caller must look
// at m_failed to tell it from a real false.
bool CompileVisitor::has_additional_args(const XMLElement& elem, const std::string& value) {
  const char* text = value.c_str();
  if (*text == '\0' || std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0) return false;
  return report_attr_error(elem, "additional_args",
                           "additional_args must be a boolean (true or false) or unspecified.");
}

// Shared by generate and synthesize. The command is required. args_given tells whether
// additional_args was present, and has_args is written only in that case.
bool CompileVisitor::read_command_elem(const XMLElement& elem, std::string* cmd, bool* has_args,
                                       bool* args_given) {
  if (!report_unexpected_elem_stack(elem, 1, "compile")) return false;
  // Below 17.0 a repeated generate or synthesize is not refused.
  if (is_named_flow_version() && !report_unexpected_elem_stack_count(elem, 1)) return false;
  const AttributeSlots attrs(elem, COMMAND_ATTRS);
  if (!report_unexpected_attrs(attrs)) return false;
  if (!query_attribute(attrs, COMMAND_CMD, cmd, true, true)) return false;
  std::string args;
  *args_given = query_optional_attribute(attrs, COMMAND_ADDITIONAL_ARGS, &args, true);
  if (*args_given) *has_args = has_additional_args(elem, args);
  // The result comes from the failed flag, because neither the optional query nor
  // has_additional_args shows an error through its return value alone.
  return !m_failed;
}

bool CompileVisitor::visit_generate_elem(const XMLElement& elem) {
  std::string cmd;
  bool has_args = false;
  bool args_given = false;
  if (!read_command_elem(elem, &cmd, &has_args, &args_given)) return false;
  m_config->set_generate_cmd(cmd);
  // Without the attribute the configuration keeps its own default, which a call with false could
  // overwrite.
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
  // The result is left untested on purpose of the flow below: a failed query leaves m_failed set,
  // which the return for a known type still takes into account.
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
  // The fixes are read before the element's name is looked at. An unknown element without fixes is
  // therefore reported for the missing attribute and not for its name.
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
    const qel::xml::ElemName& name = current_elem_name();
    if (is_named_flow_version()) {
      if (is_named(name, "auto_migrate")) {
        m_config->set_has_automigrate(true);
      } else if (is_named(name, "generate")) {
        m_config->set_has_generate(true);
      } else if (is_named(name, "synthesize")) {
        m_config->set_has_synthesis(true);
      } else if (is_named(name, "compile")) {
        if (!m_config->has_automigrate())
          return report_error(elem, "Missing auto migration (<auto_migrate>) in compile configuration (<compile>).");
        if (!m_config->has_generate())
          return report_error(elem, "Missing generate command (<generate>) in compile configuration (<compile>).");
        if (!m_config->has_synthesis())
          return report_error(elem,
                              "Missing synthesize command (<synthesize>) in compile configuration (<compile>).");
      }
    } else if (is_named(name, "compile")) {
      if (m_spec->get_version() < VERSION_14_1)
        return report_error(elem, "Compile not supported in this version.");
    } else if (is_named(name, "auto_migrate")) {
      // Counted over the whole compile element, earlier auto_migrate elements included.
      if (!report_unexpected_elem_count(elem, 1, 3, "compile", "auto_migrate", "include") ||
          !report_unexpected_elem_count(elem, 1, 3, "compile", "auto_migrate", "exclude"))
        return false;
    }
  }
  return BaseVisitor::VisitExit(elem);
}

}  // namespace xml
}  // namespace qel::board
