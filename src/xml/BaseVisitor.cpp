#include "xml/BaseVisitor.h"

#include <cstring>
#include <sstream>
#include <utility>

namespace qel::xml {

namespace {

std::string join_names(unsigned n, const char* const* names) {
  std::string key;
  for (unsigned i = 0; i < n; ++i) {
    if (i > 0) key += PATH_JOIN;
    key += names[i];
  }
  return key;
}

void assert_names(unsigned n, const char* const* names) {
  for (unsigned i = 0; i < n; ++i) {
    const char* elem_name = names[i];
    assert(elem_name != 0);
    (void)elem_name;
  }
}

std::vector<const char*> collect_names(unsigned n, va_list args) {
  std::vector<const char*> names(n);
  for (unsigned i = 0; i < n; ++i) names[i] = va_arg(args, const char*);
  return names;
}

}  // namespace

std::istream& operator>>(std::istream& in, unsigned_hex& out) {
  std::string word;
  if (!(in >> word)) return in;
  unsigned value = 0;
  if (convert_to_unsigned(word.c_str(), &value, 0)) {
    out.value = value;
  } else {
    in.setstate(std::ios::failbit);
  }
  return in;
}

std::istream& operator>>(std::istream& in, unsigned64_hex& out) {
  std::string word;
  if (!(in >> word)) return in;
  std::uint64_t value = 0;
  if (convert_to_unsigned64(word.c_str(), &value, 0)) {
    out.value = value;
  } else {
    in.setstate(std::ios::failbit);
  }
  return in;
}

namespace {

// The value is one word after optional leading white space, and nothing
// follows it: reading the word must reach the end of the text.
template <typename Hex>
bool convert_hex_word(const char* text, Hex* out) {
  std::istringstream in{std::string(text)};
  Hex value;
  if (!(in >> value) || !in.eof()) return false;
  *out = value;
  return true;
}

}  // namespace

bool convert_attribute_value(const char* text, std::string* out) {
  out->assign(text);
  return true;
}

bool convert_attribute_value(const char* text, unsigned* out) {
  unsigned value = 0;
  if (!convert_to_unsigned(text, &value, 10)) return false;
  *out = value;
  return true;
}

bool convert_attribute_value(const char* text, int* out) { return convert_to_int(text, out); }

bool convert_attribute_value(const char* text, float* out) { return convert_to_float(text, out); }

bool convert_attribute_value(const char* text, bool* out) { return convert_to_bool(text, out); }

bool convert_attribute_value(const char* text, unsigned_hex* out) { return convert_hex_word(text, out); }

bool convert_attribute_value(const char* text, unsigned64_hex* out) { return convert_hex_word(text, out); }

BaseVisitor::BaseVisitor(VisitorCallbacks* callbacks, bool debug)
    : m_failed(false), m_debug(debug), m_callbacks(callbacks) {}

BaseVisitor::BaseVisitor(BaseVisitor* parent)
    : m_failed(false),
      m_debug(parent != 0 ? parent->m_debug : false),
      m_callbacks(parent != 0 ? parent->m_callbacks : nullptr) {
  assert(parent != 0);
}

BaseVisitor::~BaseVisitor() = default;

bool BaseVisitor::VisitEnter(const tinyxml2::XMLDocument&) {
  if (m_debug) debug("[xml] entering document\n");
  return !m_failed;
}

bool BaseVisitor::VisitExit(const tinyxml2::XMLDocument&) {
  if (m_debug) debug("[xml] exiting document\n");
  return !m_failed;
}

bool BaseVisitor::VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute*) {
  if (m_failed) return false;
  m_elem_stack.push_back(elem.Value());
  const std::string key = get_elem_stack_key();
  ++m_elem_counts[key];
  if (m_debug) debug("[xml] entering " + key + "\n");
  return true;
}

bool BaseVisitor::VisitExit(const tinyxml2::XMLElement& elem) {
  if (m_failed) return false;
  assert(m_elem_stack.size() > 0);
  assert(m_elem_stack.back() == elem.Value());
  if (m_debug) debug("[xml] exiting " + get_elem_stack_key() + "\n");
  m_elem_stack.pop_back();
  return true;
}

bool BaseVisitor::Visit(const tinyxml2::XMLDeclaration&) { return !m_failed; }
bool BaseVisitor::Visit(const tinyxml2::XMLText&) { return !m_failed; }
bool BaseVisitor::Visit(const tinyxml2::XMLComment&) { return !m_failed; }
bool BaseVisitor::Visit(const tinyxml2::XMLUnknown&) { return !m_failed; }

bool BaseVisitor::check_element_stack_va(unsigned n, va_list args) const {
  const std::vector<const char*> names = collect_names(n, args);
  return check_element_stack_array(n, names.data());
}

namespace {

// The stack holds `size` names and its first n are the given ones.
bool stack_matches(const std::vector<std::string>& stack, std::size_t size, unsigned n,
                   const char* const* names) {
  assert_names(n, names);
  if (stack.size() != size) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (stack[i] != names[i]) return false;
  }
  return true;
}

}  // namespace

bool BaseVisitor::check_element_stack_array(unsigned n, const char* const* names) const {
  return stack_matches(m_elem_stack, static_cast<std::size_t>(n) + 1, n, names);
}

bool BaseVisitor::check_element_stack_with_top_va(unsigned n, va_list args) const {
  const std::vector<const char*> names = collect_names(n, args);
  return check_element_stack_with_top_array(n, names.data());
}

bool BaseVisitor::check_element_stack_with_top_array(unsigned n, const char* const* names) const {
  return stack_matches(m_elem_stack, n, n, names);
}

unsigned BaseVisitor::get_element_count_va(unsigned n, va_list args) const {
  const std::vector<const char*> names = collect_names(n, args);
  return get_element_count_array(n, names.data());
}

unsigned BaseVisitor::get_element_count_array(unsigned n, const char* const* names) const {
  assert_names(n, names);
  const auto found = m_elem_counts.find(join_names(n, names));
  return found == m_elem_counts.end() ? 0 : found->second;
}

std::string BaseVisitor::get_elem_stack_key() const {
  std::string key;
  for (std::size_t i = 0; i < m_elem_stack.size(); ++i) {
    if (i > 0) key += PATH_JOIN;
    key += m_elem_stack[i];
  }
  return key;
}

unsigned& BaseVisitor::get_elem_stack_count_entry() { return m_elem_counts[get_elem_stack_key()]; }

bool BaseVisitor::report_unexpected_elem_stack_count(const tinyxml2::XMLElement& elem, unsigned count) {
  return report_unexpected_elem_stack_count(elem, count, count);
}

bool BaseVisitor::report_unexpected_elem_stack_count(const tinyxml2::XMLElement& elem, unsigned min_count,
                                                     unsigned max_count) {
  assert(min_count <= max_count);
  const unsigned count = get_elem_stack_count_entry();
  return (min_count <= count && count <= max_count) ||
         report_unexpected_elem_count_error(elem, min_count, max_count);
}

bool BaseVisitor::report_unexpected_attrs(const tinyxml2::XMLElement& elem, unsigned n,
                                          const char* const* names) {
  assert_names(n, names);
  for (const tinyxml2::XMLAttribute* attr = elem.FirstAttribute(); attr != nullptr; attr = attr->Next()) {
    bool allowed = false;
    for (unsigned i = 0; i < n && !allowed; ++i) allowed = std::strcmp(attr->Name(), names[i]) == 0;
    if (!allowed) report_error(*attr, std::string("Unexpected attribute '") + attr->Name() + "'.");
  }
  return !m_failed;
}

bool BaseVisitor::report_unexpected_attrs(const tinyxml2::XMLElement& elem,
                                          const std::vector<std::string>& names) {
  std::vector<const char*> list;
  list.reserve(names.size());
  for (const std::string& name : names) list.push_back(name.c_str());
  return report_unexpected_attrs(elem, static_cast<unsigned>(list.size()), list.data());
}

namespace {

std::string with_extra(std::string msg, const std::string& extra) {
  if (!extra.empty()) {
    msg += "\n";
    msg += extra;
  }
  return msg;
}

}  // namespace

bool BaseVisitor::report_unexpected_elem(const tinyxml2::XMLElement& elem, const std::string& extra) {
  return report_error(elem, with_extra(std::string("Unexpected element '") + elem.Value() + "'.", extra));
}

bool BaseVisitor::report_missing_attr(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                                      const std::string& extra) {
  return report_error(
      elem, with_extra("Expected attribute '" + attr_name + "' on element '" + elem.Value() + "'.", extra));
}

bool BaseVisitor::report_attr_type_error(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                                         const std::string& extra) {
  return report_attr_error(
      elem, attr_name,
      with_extra("Incorrect type for attribute '" + attr_name + "' on element '" + elem.Value() + "'.", extra));
}

bool BaseVisitor::report_attr_error(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                                    const std::string& msg) {
  const tinyxml2::XMLAttribute* attr = elem.FindAttribute(attr_name.c_str());
  if (attr != nullptr) return report_error(*attr, msg);
  return report_error(elem, msg);
}

bool BaseVisitor::report_unexpected_elem_count_error(const tinyxml2::XMLElement& elem, unsigned min_count,
                                                     unsigned max_count) {
  if (min_count == 0 && max_count == 0) return report_unexpected_elem(elem, std::string());
  std::string msg = std::string("Expected element <") + elem.Value() + "> to appear ";
  if (min_count == max_count) {
    msg += "exactly ";
    msg += min_count == 1 ? std::string("once.") : std::to_string(min_count) + " times.";
  } else {
    msg += std::to_string(min_count) + "-" + std::to_string(max_count) + " times.";
  }
  return report_error(elem, msg);
}

namespace {

std::string located_head(const char* source_name, int line) {
  std::string text = "Error in '";
  text += source_name;
  text += "'";
  if (line > 0) text += ", line " + std::to_string(line);
  text += "\n";
  return text;
}

void append_msg(std::string& text, const std::string& msg) {
  if (!msg.empty()) {
    text += msg;
    text += "\n";
  }
}

}  // namespace

bool BaseVisitor::report_error(const tinyxml2::XMLNode& node, const std::string& msg) {
  std::string text = located_head(get_source_name(), node.GetLineNum());
  append_msg(text, msg);
  return emit_error(std::move(text));
}

bool BaseVisitor::report_error(const tinyxml2::XMLAttribute& attr, const std::string& msg) {
  std::string text = located_head(get_source_name(), attr.GetLineNum());
  append_msg(text, msg);
  return emit_error(std::move(text));
}

bool BaseVisitor::report_error(const std::string& msg) {
  std::string text = std::string("Error in '") + get_source_name() + "':\n";
  append_msg(text, msg);
  return emit_error(std::move(text));
}

bool BaseVisitor::emit_error(std::string text) {
  if (m_callbacks != nullptr) m_callbacks->report_error(text);
  m_failed = true;
  return false;
}

bool BaseVisitor::report_warning(const std::string& msg) {
  if (m_callbacks != nullptr) {
    std::string text = std::string("Warning in '") + get_source_name() + "':\n";
    append_msg(text, msg);
    m_callbacks->report_warning(text);
  }
  return true;
}

const char* BaseVisitor::get_source_name() const {
  const char* name = m_callbacks != nullptr ? m_callbacks->get_source_name() : nullptr;
  return name != nullptr ? name : "";
}

void BaseVisitor::debug(const std::string& msg) {
  if (m_debug && m_callbacks != nullptr) m_callbacks->debug(msg);
}

bool BaseVisitor::attribute_exists(const tinyxml2::XMLElement& elem, const char* name) const {
  assert(name != 0);
  return elem.FindAttribute(name) != nullptr;
}

}  // namespace qel::xml
