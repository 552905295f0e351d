#include "xml/BaseVisitor.h"

#include <cstring>
#include <utility>

namespace qel::xml {

namespace {

void assert_names(unsigned n, const char* const* names) {
  for (unsigned i = 0; i < n; ++i) {
    const char* elem_name = names[i];
    assert(elem_name != 0);
    (void)elem_name;
  }
}

// Most names that differ differ in their first character, which is tested
// in place; only a likely match costs a call. The first is an allowed name.
bool same_text(const char* allowed, const char* b) {
  assert(allowed != nullptr);
  return *allowed == *b && std::strcmp(allowed, b) == 0;
}

// Reads exactly n arguments, so the caller must have passed that many, each as a const char*. The
// reading uses up args: the caller may not read from its list again, only end it.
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
    // A word that was read but does not convert is reported like a failed extraction, and `out`
    // keeps its old value.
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

// White space as a stream in the classic locale skips it.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value is one word after optional leading white space, and nothing
// follows it, as when one word is read from the text as a stream and the
// stream is then at its end. The word must then convert whole, so it cannot
// hold white space either.
template <typename Hex, typename Value>
bool convert_hex_word(const char* text, Hex* out, bool (*convert)(const char*, Value*, int)) {
  while (is_blank(*text)) ++text;
  // Converted into a local first, so that *out is untouched when the text is refused.
  Value value = 0;
  if (!convert(text, &value, 0)) return false;
  *out = value;
  return true;
}

}  // namespace

bool convert_attribute_value(const char* text, int* out) { return convert_to_int(text, out); }

bool convert_attribute_value(const char* text, float* out) { return convert_to_float(text, out); }

bool convert_attribute_value(const char* text, bool* out) { return convert_to_bool(text, out); }

bool convert_attribute_value(const char* text, unsigned_hex* out) {
  // Value is deduced from the converter's pointer parameter and Hex from `out`, so one template
  // serves both widths.
  return convert_hex_word(text, out, convert_to_unsigned);
}

bool convert_attribute_value(const char* text, unsigned64_hex* out) {
  return convert_hex_word(text, out, convert_to_unsigned64);
}

unsigned find_allowed_name(const char* name, unsigned n, const char* const* names, unsigned first) {
  assert(first <= n);
  for (unsigned i = first; i < n; ++i) {
    if (same_text(names[i], name)) return i;
  }
  for (unsigned i = 0; i < first; ++i) {
    if (same_text(names[i], name)) return i;
  }
  return n;
}

// Keeps the addresses of the element and of the name list, not copies, so both must outlive this
// object.
AttributeSlots::AttributeSlots(const tinyxml2::XMLElement& elem, unsigned n, const char* const* names)
    : m_elem(&elem), m_names(names), m_num_names(n), m_found(), m_has_unexpected(false) {
  assert(n <= MAX_NAMES);
  // Each allowed name is checked as it is compared, not all for each element.
  // Files mostly write the attributes in the order of the names: the slot
  // after the one before is tried first.
  unsigned next = 0;
  for (const tinyxml2::XMLAttribute* attr = elem.FirstAttribute(); attr != nullptr; attr = attr->Next()) {
    const char* name = attr->Name();
    // The test next < n only fails for an empty name list, where names[0] must not be read. With
    // names a, b, c and attributes a, c, b: a hits slot 0 directly, c misses slot 1 and is found
    // at 2, next wraps to 0, and b is then found at 1.
    const unsigned slot = next < n && same_text(names[next], name) ? next : find_allowed_name(name, n, names, next);
    if (slot == n) {
      m_has_unexpected = true;
      // `next` stays where it was, so an unexpected attribute does not disturb the order of those
      // after it.
      continue;
    }
    // When a name is repeated, the first attribute keeps the slot.
    if (m_found[slot] == nullptr) m_found[slot] = attr;
    next = slot + 1 < n ? slot + 1 : 0;
  }
}

// Child visitors are made and dropped one element at a time, innermost
// first: each takes over the stack and count nodes that an earlier one left,
// so that a walk allocates only for the deepest nesting it reaches.
struct BaseVisitor::WalkStorage {
  std::vector<std::vector<ElemName>> stacks;
  std::vector<std::vector<ElemCount>> counts;
  // Raised by the child constructor and lowered by the destructor; the root checks that it is zero
  // before the storage goes.
  unsigned live_children = 0;
};

namespace {

// Room for the stack and the counts of the elements of a board file, taken
// at once rather than in the vector's doubling steps.
constexpr std::size_t FIRST_CAPACITY = 16;

template <typename T>
void take_spare(std::vector<std::vector<T>>& spares, std::vector<T>& into) {
  if (spares.empty()) {
    into.reserve(FIRST_CAPACITY);
    return;
  }
  // The constructors pass a vector that is still empty, so the swap leaves an empty one behind for
  // pop_back to drop, and the buffer moves without a copy.
  into.swap(spares.back());
  spares.pop_back();
}

template <typename T>
void give_back(std::vector<std::vector<T>>& spares, std::vector<T>& from) {
  // clear keeps the capacity, which is what makes the spare worth keeping.
  from.clear();
  spares.push_back(std::move(from));
}

}  // namespace

// Makes a root visitor, the only kind that owns a WalkStorage.
BaseVisitor::BaseVisitor(VisitorCallbacks* callbacks, bool debug)
    : m_failed(false),
      m_debug(debug),
      m_callbacks(callbacks),
      m_current_count(0),
      m_own_storage(new WalkStorage()),
      m_storage(m_own_storage.get()) {
  take_spare(m_storage->stacks, m_elem_stack);
  take_spare(m_storage->counts, m_elem_counts);
  // Node 0 stands above the outermost element. It is never anybody's child, so index 0 can also
  // mean "no node" in the links and in find_elem_count.
  m_elem_counts.emplace_back();
}

// Makes a child visitor with an empty stack and its own counts, so its paths start at the element
// it is given and not at the parent's. Its m_failed is separate too: an error here does not mark
// the parent, so the code that runs the child has to pass the result on.
BaseVisitor::BaseVisitor(BaseVisitor* parent)
    : m_failed(false),
      m_debug(parent != 0 ? parent->m_debug : false),
      m_callbacks(parent != 0 ? parent->m_callbacks : nullptr),
      m_current_count(0),
      m_storage(nullptr) {
  // The initializers above run before this assert, so they test for null themselves to let it be
  // reached.
  assert(parent != 0);
  // A child of a child gets the same pointer, so one root storage serves the whole nesting.
  m_storage = parent->m_storage;
  ++m_storage->live_children;
  take_spare(m_storage->stacks, m_elem_stack);
  take_spare(m_storage->counts, m_elem_counts);
  m_elem_counts.emplace_back();
}

BaseVisitor::~BaseVisitor() {
  // Only a root has m_own_storage. Its vectors need not be given back, since the storage goes with
  // it.
  if (m_own_storage) {
    assert(m_storage->live_children == 0);
    return;
  }
  give_back(m_storage->stacks, m_elem_stack);
  give_back(m_storage->counts, m_elem_counts);
  --m_storage->live_children;
}

bool BaseVisitor::VisitEnter(const tinyxml2::XMLDocument&) {
  if (m_debug) debug("[xml] entering document\n");
  return !m_failed;
}

bool BaseVisitor::VisitExit(const tinyxml2::XMLDocument&) {
  if (m_debug) debug("[xml] exiting document\n");
  return !m_failed;
}

inline unsigned BaseVisitor::find_elem_count(unsigned parent, const char* name, std::size_t length) const {
  for (unsigned child = m_elem_counts[parent].first_child; child != 0; child = m_elem_counts[child].next_sibling) {
    const ElemCount& node = m_elem_counts[child];
    if (node.length == length && std::memcmp(node.name, name, length) == 0) return child;
  }
  return 0;
}

unsigned BaseVisitor::enter_elem_count(unsigned parent, const ElemName& name) {
  const unsigned found = find_elem_count(parent, name.text, name.length);
  if (found != 0) return found;
  const unsigned child = static_cast<unsigned>(m_elem_counts.size());
  // This may move the vector's contents, which is why nodes are linked by index and the reference
  // is taken only afterwards.
  m_elem_counts.emplace_back();
  ElemCount& node = m_elem_counts.back();
  // Stores the pointer, not the characters, so the element's text must stay alive as long as the
  // counts are used.
  node.name = name.text;
  node.length = name.length;
  node.parent = parent;
  // New nodes go to the front of the sibling list. If a and then b appear under node 0, a is node
  // 1 and b is node 2, with first_child of node 0 = 2 and next_sibling of node 2 = 1.
  node.next_sibling = m_elem_counts[parent].first_child;
  m_elem_counts[parent].first_child = child;
  return child;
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
bool stack_matches(const std::vector<ElemName>& stack, std::size_t size, unsigned n,
                   const char* const* names) {
  assert_names(n, names);
  if (stack.size() != size) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (stack[i] != names[i]) return false;
  }
  return true;
}

}  // namespace

// Compares what lies below the top element and ignores the top's own name: with names a, b the
// stack a/b/x matches for any x, while a/b does not.
bool BaseVisitor::check_element_stack_array(unsigned n, const char* const* names) const {
  return stack_matches(m_elem_stack, static_cast<std::size_t>(n) + 1, n, names);
}

bool BaseVisitor::check_element_stack_with_top_va(unsigned n, va_list args) const {
  const std::vector<const char*> names = collect_names(n, args);
  return check_element_stack_with_top_array(n, names.data());
}

// Here the names are the whole stack, top included: a, b matches a/b only.
bool BaseVisitor::check_element_stack_with_top_array(unsigned n, const char* const* names) const {
  return stack_matches(m_elem_stack, n, n, names);
}

unsigned BaseVisitor::get_element_count_va(unsigned n, va_list args) const {
  const std::vector<const char*> names = collect_names(n, args);
  return get_element_count_array(n, names.data());
}

// Returns how often the path has been entered so far, so the answer can still grow while the walk
// goes on. The path starts at this visitor's outermost element.
unsigned BaseVisitor::get_element_count_array(unsigned n, const char* const* names) const {
  assert_names(n, names);
  // The names form a key: one that holds the join character names several levels.
  unsigned node = 0;
  for (unsigned i = 0; i < n; ++i) {
    const char* level = names[i];
    // Goes down one tree level per turn. A name without the join character takes one turn; one
    // that joins a and b takes two and reaches the same node as the separate names a, b.
    for (;;) {
      const char* join = std::strchr(level, PATH_JOIN);
      const std::size_t length = join != nullptr ? static_cast<std::size_t>(join - level) : std::strlen(level);
      node = find_elem_count(node, level, length);
      // No node means that the path was never entered, and so neither was anything below it.
      if (node == 0) return 0;
      if (join == nullptr) break;
      level = join + 1;
    }
  }
  return m_elem_counts[node].count;
}

std::string BaseVisitor::get_elem_stack_key() const {
  std::string key;
  for (std::size_t i = 0; i < m_elem_stack.size(); ++i) {
    if (i > 0) key += PATH_JOIN;
    key += m_elem_stack[i].text;
  }
  return key;
}

// The reference points into m_elem_counts and is good only until a new path is entered, which may
// move the vector.
unsigned& BaseVisitor::get_elem_stack_count_entry() { return m_elem_counts[m_current_count].count; }

bool BaseVisitor::report_unexpected_elem_stack_count(const tinyxml2::XMLElement& elem, unsigned count) {
  return report_unexpected_elem_stack_count(elem, count, count);
}

// Meant for the time when the element is open, as it tests the count up to and including this one.
// With limits 1 and 1 the first occurrence passes and the second, with count 2, is reported. It
// cannot notice an element that never appears.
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
    // The loop goes on after a report, so one call names each unexpected attribute of the element.
    if (find_allowed_name(attr->Name(), n, names) == n)
      report_error(*attr, std::string("Unexpected attribute '") + attr->Name() + "'.");
  }
  // Also false when an earlier check failed, even if these attributes are fine.
  return !m_failed;
}

bool BaseVisitor::report_unexpected_attrs(const AttributeSlots& attrs) {
  if (!attrs.has_unexpected()) return !m_failed;
  // The slots record only that something unexpected was there, so the attributes are scanned again
  // to name it.
  return report_unexpected_attrs(attrs.element(), attrs.num_names(), attrs.names());
}

bool BaseVisitor::report_unexpected_attrs(const tinyxml2::XMLElement& elem,
                                          const std::vector<std::string>& names) {
  std::vector<const char*> list;
  list.reserve(names.size());
  // The pointers borrow from `names`, which outlives the call below.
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

// Reports at the attribute's line when the element has it, otherwise at the element's.
bool BaseVisitor::report_attr_error(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                                    const std::string& msg) {
  const tinyxml2::XMLAttribute* attr = elem.FindAttribute(attr_name.c_str());
  if (attr != nullptr) return report_error(*attr, msg);
  return report_error(elem, msg);
}

bool BaseVisitor::report_attr_error(const AttributeSlots& attrs, unsigned slot, const std::string& msg) {
  const tinyxml2::XMLAttribute* attr = attrs.get(slot);
  if (attr != nullptr) return report_error(*attr, msg);
  return report_error(attrs.element(), msg);
}

bool BaseVisitor::report_unexpected_elem_count_error(const tinyxml2::XMLElement& elem, unsigned min_count,
                                                     unsigned max_count) {
  // Limits of 0 and 0 mean that the element is not allowed here, which reads better as "Unexpected
  // element" than as "exactly 0 times."
  if (min_count == 0 && max_count == 0) return report_unexpected_elem(elem, std::string());
  std::string msg = std::string("Expected element <") + elem.Value() + "> to appear ";
  // Limits 3 and 3 give "exactly 3 times.", and 1 and 2 give "1-2 times."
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
  // tinyxml2 numbers lines from 1, so zero means that no line is known and it is left out.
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
  return fail();
}

bool BaseVisitor::fail() {
  m_failed = true;
  return false;
}

// Unlike an error, a warning leaves m_failed alone and returns true, so the walk goes on.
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
  // Callers add the result to a std::string, which must not be given a null pointer.
  return name != nullptr ? name : "";
}

void BaseVisitor::debug(const std::string& msg) {
  if (m_debug && m_callbacks != nullptr) m_callbacks->debug(msg);
}

void BaseVisitor::trace_entering(const std::string& key) { debug("[xml] entering " + key + "\n"); }

void BaseVisitor::trace_exiting(const std::string& key) { debug("[xml] exiting " + key + "\n"); }

// Sorts out why an attribute could not be read. One that is present has the wrong type, an error
// even if it is optional; one that is absent is an error only if required. In the remaining cases
// the result is still false, but m_failed is not set, so the caller can fall back and carry on.
bool BaseVisitor::report_failed_query(const tinyxml2::XMLElement& elem, const char* name, bool present,
                                      bool report_errors, bool required) {
  if (!report_errors) return false;
  if (present) return report_attr_type_error(elem, name);
  if (required) return report_missing_attr(elem, name);
  return false;
}

bool BaseVisitor::attribute_exists(const tinyxml2::XMLElement& elem, const char* name) const {
  assert(name != 0);
  return elem.FindAttribute(name) != nullptr;
}

}  // namespace qel::xml
