// Base of the validating visitors: the path of open elements, per-path
// element counts, position/count/attribute checks, typed attribute queries
// and the one layout of every error and warning text.
#pragma once

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <tinyxml2.h>

#include "xml/BaseXmlLoader.h"

namespace qel::xml {

// Joins the names of the element stack into a key.
constexpr char PATH_JOIN = '/';

// A 32-bit unsigned value read in C notation (decimal, octal or hexadecimal).
struct unsigned_hex {
  std::uint32_t value = 0;
  unsigned_hex() = default;
  unsigned_hex(std::uint32_t v) : value(v) {}
  operator std::uint32_t() const { return value; }
};

// A 64-bit unsigned value read in C notation.
struct unsigned64_hex {
  std::uint64_t value = 0;
  unsigned64_hex() = default;
  unsigned64_hex(std::uint64_t v) : value(v) {}
  operator std::uint64_t() const { return value; }
};

// Read one blank-delimited word and convert it with base 0; a word that does
// not convert sets the stream's fail state.
std::istream& operator>>(std::istream& in, unsigned_hex& out);
std::istream& operator>>(std::istream& in, unsigned64_hex& out);

// Conversion of an attribute's text to each type the queries support; false
// when the text does not have the type's form (*out is then unchanged).
inline bool convert_attribute_value(const char* text, std::string* out) {
  out->assign(text);
  return true;
}
// The text itself, borrowed from the element: valid while its document lives.
inline bool convert_attribute_value(const char* text, const char** out) {
  *out = text;
  return true;
}
// Decimal, the most frequent conversion: in place at each query.
inline bool convert_attribute_value(const char* text, unsigned* out) {
  unsigned value = 0;
  if (!convert_to_unsigned(text, &value, 10)) return false;
  *out = value;
  return true;
}
bool convert_attribute_value(const char* text, int* out);
bool convert_attribute_value(const char* text, float* out);
bool convert_attribute_value(const char* text, bool* out);
bool convert_attribute_value(const char* text, unsigned_hex* out);
bool convert_attribute_value(const char* text, unsigned64_hex* out);

namespace detail {

template <typename Name>
struct is_elem_name
    : std::bool_constant<std::is_convertible_v<const Name&, const char*> || std::is_same_v<Name, std::string>> {};

inline const char* elem_name_ptr(const char* name) { return name; }
inline const char* elem_name_ptr(const std::string& name) { return name.c_str(); }

}  // namespace detail

// The attributes of one element sorted, in one pass, into one slot per name
// that its schema allows (in the order given; the first attribute of a name
// fills its slot). Attributes of other names are only noted: the visitor's
// report_unexpected_attrs(attrs) reports them. The element and the names must
// outlive the slots.
class AttributeSlots {
 public:
  static constexpr unsigned MAX_NAMES = 16;

  AttributeSlots(const tinyxml2::XMLElement& elem, unsigned n, const char* const* names);
  template <std::size_t N>
  AttributeSlots(const tinyxml2::XMLElement& elem, const char* const (&names)[N])
      : AttributeSlots(elem, static_cast<unsigned>(N), names) {
    static_assert(N <= MAX_NAMES, "too many attribute names for one element");
  }

  const tinyxml2::XMLElement& element() const { return *m_elem; }
  const char* name(unsigned slot) const {
    assert(slot < m_num_names);
    return m_names[slot];
  }
  // Null when the element has no attribute of the slot's name.
  const tinyxml2::XMLAttribute* get(unsigned slot) const {
    assert(slot < m_num_names);
    return m_found[slot];
  }
  bool has(unsigned slot) const { return get(slot) != nullptr; }
  bool has_unexpected() const { return m_has_unexpected; }
  unsigned num_names() const { return m_num_names; }
  const char* const* names() const { return m_names; }

 private:
  const tinyxml2::XMLElement* m_elem;
  const char* const* m_names;
  unsigned m_num_names;
  const tinyxml2::XMLAttribute* m_found[MAX_NAMES];
  bool m_has_unexpected;
};

// The slot of the allowed name equal to name (exact, case-sensitive), or n
// when none is. The search starts at slot first and wraps around.
unsigned find_allowed_name(const char* name, unsigned n, const char* const* names, unsigned first = 0);

// The name of an open element, borrowed from its document, which outlives
// the walk; compared by its text.
struct ElemName {
  const char* text;
  std::size_t length;

  explicit ElemName(const char* name) : text(name), length(std::strlen(name)) {}
  // An element's own name is the same pointer each time it is asked for.
  bool operator==(const char* other) const { return text == other || std::strcmp(text, other) == 0; }
  bool operator!=(const char* other) const { return !(*this == other); }
  // The test against a literal, whose length is known: a few compares in
  // place, without a call.
  template <std::size_t N>
  bool is(const char (&word)[N]) const {
    return length == N - 1 && std::memcmp(text, word, N - 1) == 0;
  }
};

class BaseVisitor : public tinyxml2::XMLVisitor {
  // Name lists are C strings (or std::string, for convenience).
  template <typename... Names>
  using if_names = std::enable_if_t<std::conjunction_v<detail::is_elem_name<Names>...>, bool>;

 public:
  // A root visitor; without callbacks texts are dropped but errors still stop the walk.
  BaseVisitor(VisitorCallbacks* callbacks, bool debug);
  // A child visitor: the parent's callbacks and debug flag, a fresh stack and counts.
  explicit BaseVisitor(BaseVisitor* parent);
  ~BaseVisitor() override;

  bool VisitEnter(const tinyxml2::XMLDocument& doc) override;
  bool VisitExit(const tinyxml2::XMLDocument& doc) override;
  // In place: every visitor's own VisitEnter and VisitExit begin or end with these.
  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute*) override {
    if (m_failed) return false;
    m_elem_stack.emplace_back(elem.Value());
    m_current_count = enter_elem_count(m_current_count, m_elem_stack.back());
    ++m_elem_counts[m_current_count].count;
    if (m_debug) trace_entering(get_elem_stack_key());
    return true;
  }
  bool VisitExit(const tinyxml2::XMLElement& elem) override {
    if (m_failed) return false;
    assert(m_elem_stack.size() > 0);
    assert(m_elem_stack.back() == elem.Value());
    if (m_debug) trace_exiting(get_elem_stack_key());
    m_elem_stack.pop_back();
    m_current_count = m_elem_counts[m_current_count].parent;
    return true;
  }
  bool Visit(const tinyxml2::XMLDeclaration& declaration) override;
  bool Visit(const tinyxml2::XMLText& text) override;
  bool Visit(const tinyxml2::XMLComment& comment) override;
  bool Visit(const tinyxml2::XMLUnknown& unknown) override;

  bool has_failed() const { return m_failed; }
  bool is_debugging() const { return m_debug; }
  // Stops the walk without a message of its own, for a refusal that has none;
  // returns false.
  bool fail();

  // In the checks below the count n must equal the number of names given.

  // The current element's ancestors, from this visitor's root, are exactly
  // the given names.
  template <typename... Names, if_names<Names...> = true>
  bool check_element_stack(unsigned n, const Names&... names) const {
    assert(n == sizeof...(Names));
    if constexpr ((std::is_array_v<Names> && ...)) {
      // Literals, each compared in place.
      if (m_elem_stack.size() != sizeof...(Names) + 1) return false;
      std::size_t level = 0;
      return (m_elem_stack[level++].is(names) && ...);
    } else {
      const char* list[] = {detail::elem_name_ptr(names)..., nullptr};
      return check_element_stack_array(n, list);
    }
  }
  bool check_element_stack_va(unsigned n, va_list args) const;
  bool check_element_stack_array(unsigned n, const char* const* names) const;

  // The stack, current element included, is exactly the given names.
  template <typename... Names, if_names<Names...> = true>
  bool check_element_stack_with_top(unsigned n, const Names&... names) const {
    const char* list[] = {detail::elem_name_ptr(names)..., nullptr};
    assert(n == sizeof...(Names));
    return check_element_stack_with_top_array(n, list);
  }
  bool check_element_stack_with_top_va(unsigned n, va_list args) const;
  bool check_element_stack_with_top_array(unsigned n, const char* const* names) const;

  // How many elements were entered at the key the names form; 0 if never.
  template <typename... Names, if_names<Names...> = true>
  unsigned get_element_count(unsigned n, const Names&... names) const {
    const char* list[] = {detail::elem_name_ptr(names)..., nullptr};
    assert(n == sizeof...(Names));
    return get_element_count_array(n, list);
  }
  unsigned get_element_count_va(unsigned n, va_list args) const;
  unsigned get_element_count_array(unsigned n, const char* const* names) const;

  // The name of the element entered last and not yet left, borrowed from
  // its document: a dispatch on it takes no further call into the parser.
  const ElemName& current_elem_name() const {
    assert(!m_elem_stack.empty());
    return m_elem_stack.back();
  }
  std::string get_elem_stack_key() const;
  // The count of the current key (0 for the empty key); valid until the next
  // element is entered.
  unsigned& get_elem_stack_count_entry();

  // Checks that report: true when the check passes, else an error is
  // reported and the result is false.
  template <typename... Names, if_names<Names...> = true>
  bool report_unexpected_elem_stack(const tinyxml2::XMLElement& elem, unsigned n, const Names&... names) {
    return check_element_stack(n, names...) || report_unexpected_elem(elem, std::string());
  }
  template <typename... Names, if_names<Names...> = true>
  bool report_unexpected_elem_stack_with_top(const tinyxml2::XMLElement& elem, unsigned n, const Names&... names) {
    return check_element_stack_with_top(n, names...) || report_unexpected_elem(elem, std::string());
  }
  // Counts of the current key, which include the current element.
  bool report_unexpected_elem_stack_count(const tinyxml2::XMLElement& elem, unsigned count);
  bool report_unexpected_elem_stack_count(const tinyxml2::XMLElement& elem, unsigned min_count,
                                          unsigned max_count);
  // Counts of the key the names form; the message names elem.
  template <typename... Names, if_names<Names...> = true>
  bool report_unexpected_elem_count(const tinyxml2::XMLElement& elem, unsigned count, unsigned n,
                                    const Names&... names) {
    return report_unexpected_elem_count(elem, count, count, n, names...);
  }
  template <typename... Names, if_names<Names...> = true>
  bool report_unexpected_elem_count(const tinyxml2::XMLElement& elem, unsigned min_count,
                                    unsigned max_count, unsigned n, const Names&... names) {
    assert(min_count <= max_count);
    const unsigned count = get_element_count(n, names...);
    return (min_count <= count && count <= max_count) ||
           report_unexpected_elem_count_error(elem, min_count, max_count);
  }
  // Every attribute of elem must carry one of the names; each one that does
  // not is reported. Returns not failed.
  template <typename... Names, if_names<Names...> = true>
  bool report_unexpected_attrs(const tinyxml2::XMLElement& elem, unsigned n, const Names&... names) {
    const char* list[] = {detail::elem_name_ptr(names)..., nullptr};
    assert(n == sizeof...(Names));
    return report_unexpected_attrs(elem, n, list);
  }
  bool report_unexpected_attrs(const tinyxml2::XMLElement& elem, unsigned n, const char* const* names);
  bool report_unexpected_attrs(const tinyxml2::XMLElement& elem, const std::vector<std::string>& names);
  // The same for attributes already sorted into slots.
  bool report_unexpected_attrs(const AttributeSlots& attrs);

  // Reporting. Every form that ends in report_error returns false.
  bool report_unexpected_elem(const tinyxml2::XMLElement& elem, const std::string& extra = std::string());
  bool report_missing_attr(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                           const std::string& extra = std::string());
  bool report_attr_type_error(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                              const std::string& extra = std::string());
  // At the element's first attribute of that name, else at the element.
  bool report_attr_error(const tinyxml2::XMLElement& elem, const std::string& attr_name,
                         const std::string& msg);
  bool report_attr_error(const AttributeSlots& attrs, unsigned slot, const std::string& msg);
  bool report_unexpected_elem_count_error(const tinyxml2::XMLElement& elem, unsigned min_count,
                                          unsigned max_count);
  bool report_error(const tinyxml2::XMLNode& node, const std::string& msg);
  bool report_error(const tinyxml2::XMLAttribute& attr, const std::string& msg);
  // Without a line: for what is found after a whole element or document.
  bool report_error(const std::string& msg);
  // Returns true; does not stop the walk.
  bool report_warning(const std::string& msg);

  const char* get_source_name() const;
  void debug(const std::string& msg);
  // The trace lines of entering and leaving the element at a stack key, for
  // the walks that read elements without a visitor of their own as well.
  void trace_entering(const std::string& key);
  void trace_exiting(const std::string& key);

  // Typed attribute queries. True when the attribute is present and has the
  // form of T. A missing attribute leaves *out unchanged and is reported only
  // when required; a value of the wrong form is reported as a type error.
  // With report_errors false nothing is reported.
  bool attribute_exists(const tinyxml2::XMLElement& elem, const char* name) const;

  template <typename T>
  bool query_attribute(const tinyxml2::XMLElement& elem, const char* name, T* out, bool report_errors,
                       bool required) {
    assert(name != 0);
    return query_found_attribute(NamedPlace{elem, name}, elem.FindAttribute(name), out, report_errors, required);
  }

  template <typename T>
  bool query_optional_attribute(const tinyxml2::XMLElement& elem, const char* name, T* out,
                                bool report_errors) {
    return query_attribute(elem, name, out, report_errors, false);
  }

  // The same queries of the attribute in one slot, without a search.
  template <typename T>
  bool query_attribute(const AttributeSlots& attrs, unsigned slot, T* out, bool report_errors, bool required) {
    return query_found_attribute(SlotPlace{attrs, slot}, attrs.get(slot), out, report_errors, required);
  }

  template <typename T>
  bool query_optional_attribute(const AttributeSlots& attrs, unsigned slot, T* out, bool report_errors) {
    return query_attribute(attrs, slot, out, report_errors, false);
  }

 protected:
  // One node per element-stack key this visitor has entered: the key's last
  // name, how many elements were entered at it, and the links of the tree.
  struct ElemCount {
    const char* name = nullptr;
    std::size_t length = 0;
    unsigned count = 0;
    unsigned parent = 0;
    unsigned first_child = 0;  // 0: none (the root is never a child)
    unsigned next_sibling = 0;
  };

  std::vector<ElemName> m_elem_stack;
  bool m_failed;
  bool m_debug;
  // Node 0 is the empty key.
  std::vector<ElemCount> m_elem_counts;
  VisitorCallbacks* m_callbacks;

 private:
  struct WalkStorage;

  // Where a queried attribute is, asked for only when a query is reported.
  struct NamedPlace {
    const tinyxml2::XMLElement& elem;
    const char* attr_name;
    const tinyxml2::XMLElement& element() const { return elem; }
    const char* name() const { return attr_name; }
  };
  struct SlotPlace {
    const AttributeSlots& attrs;
    unsigned slot;
    const tinyxml2::XMLElement& element() const { return attrs.element(); }
    const char* name() const { return attrs.name(slot); }
  };

  // Small enough to be inlined at each query; only what is reported takes
  // a call. A missing optional attribute is the common case of a false.
  template <typename Place, typename T>
  bool query_found_attribute(const Place& place, const tinyxml2::XMLAttribute* attr, T* out, bool report_errors,
                             bool required) {
    assert(out != 0);
    if (attr == nullptr && !(report_errors && required)) return false;
    if (attr != nullptr && convert_attribute_value(attr->Value(), out)) return true;
    return report_failed_query(place.element(), place.name(), attr != nullptr, report_errors, required);
  }
  // A missing attribute is reported when required, a bad value always;
  // nothing without report_errors. Returns false.
  bool report_failed_query(const tinyxml2::XMLElement& elem, const char* name, bool present, bool report_errors,
                           bool required);
  // The node of the child key name below node parent; 0 when there is none.
  unsigned find_elem_count(unsigned parent, const char* name, std::size_t length) const;
  unsigned enter_elem_count(unsigned parent, const ElemName& name);
  bool emit_error(std::string text);

  // The node of the current key.
  unsigned m_current_count;
  // A root visitor owns the storage; its children borrow and return it.
  std::unique_ptr<WalkStorage> m_own_storage;
  WalkStorage* m_storage;
};

}  // namespace qel::xml
