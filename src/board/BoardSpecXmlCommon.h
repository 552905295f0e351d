// What the board reader's source files share: the element-name test of the
// dispatches, the attribute slots of an interface element and the checks
// that a container makes before it hands an interface to its reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <tinyxml2.h>

#include "xml/BaseVisitor.h"

namespace qel::board::xml {

// The dispatches test several names in turn; most differ from the element's
// name in their first character.
inline bool is_named(const char* value, const char* name) { return *value == *name && std::strcmp(value, name) == 0; }
inline bool is_named(const tinyxml2::XMLElement& elem, const char* name) { return is_named(elem.Value(), name); }
// An open element's name, whose length is known, against a literal.
template <std::size_t N>
inline bool is_named(const qel::xml::ElemName& name, const char (&word)[N]) {
  return name.is(word);
}

// The first child element; most elements of a board have no child, which
// this tells without a call into the parser.
inline const tinyxml2::XMLElement* first_child_elem(const tinyxml2::XMLElement& elem) {
  return elem.NoChildren() ? nullptr : elem.FirstChildElement();
}

inline std::uint32_t low_32_bits(std::uint64_t value) { return static_cast<std::uint32_t>(value & 0xffffffffu); }

// The attributes of an interface element; the enumerators name their slots.
enum InterfaceAttr : unsigned {
  INTF_NAME, INTF_PORT, INTF_TYPE, INTF_WIDTH, INTF_MAXBURST, INTF_ADDRESS, INTF_SIZE, INTF_CHAN_ID,
  INTF_ENABLE, INTF_CLOCK, INTF_MISC, INTF_LATENCY, INTF_LATENCY_TYPE, INTF_WAITREQUEST, INTF_ADDPIPE,
  INTF_SAMPLING_RATE, INTF_ATTR_COUNT
};
inline constexpr const char* INTERFACE_ATTRS[] = {
    "name",   "port",  "type", "width",   "maxburst",     "address",     "size",    "chan_id",
    "enable", "clock", "misc", "latency", "latency_type", "waitrequest", "addpipe", "sampling_rate"};
static_assert(sizeof(INTERFACE_ATTRS) / sizeof(INTERFACE_ATTRS[0]) == INTF_ATTR_COUNT, "one name per slot");

// The first required attribute that is missing is reported.
inline bool has_required_attrs(qel::xml::BaseVisitor& visitor, const qel::xml::AttributeSlots& attrs,
                               std::initializer_list<unsigned> required) {
  for (const unsigned slot : required) {
    if (!attrs.has(slot)) return visitor.report_missing_attr(attrs.element(), attrs.name(slot));
  }
  return true;
}

}  // namespace qel::board::xml
