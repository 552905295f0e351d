/*
 * Turns a sequence of calls into one indented JSON document written straight to the stream, with
 * no tree kept in memory. Values, keys and opening brackets pass through start_item, which decides
 * on comma, line break and indentation from the stack of open levels and from whether a key is
 * waiting for its value. Strings go through append_string, which relies on utf8_sequence_length to
 * find the bytes it can copy. The order of calls is checked by assertions alone, so a build with
 * NDEBUG does not notice a wrong one.
 */
#include "json/JsonWriter.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qel::json {

namespace {

constexpr char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte must fall in after this lead byte; the bytes
// after the second are plain continuation bytes.
struct LeadByte {
  // Zero marks a byte that cannot start a sequence; with 1 the second-byte range is unused.
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

// The order of the tests matters: 0xE0, 0xED and 0xF0 must be caught before the wider range that
// contains them.
LeadByte lead_byte(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};  // a continuation byte or an overlong two-byte lead
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong three-byte forms
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // no overlong four-byte forms
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

void append_control(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static const char HEX_DIGITS[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX_DIGITS[byte >> 4];
  out += HEX_DIGITS[byte & 0xF];
}

}  // namespace

std::size_t utf8_sequence_length(const char* bytes, std::size_t size) {
  if (size == 0) return 0;
  const auto* text = reinterpret_cast<const unsigned char*>(bytes);
  const LeadByte lead = lead_byte(text[0]);
  if (lead.length <= 1) return lead.length;
  // Must come before the look at text[1], which may lie past the end.
  if (size < lead.length) return 0;
  if (text[1] < lead.second_min || text[1] > lead.second_max) return 0;
  for (std::size_t i = 2; i < lead.length; ++i)
    if (!is_continuation(text[i])) return 0;
  return lead.length;
}

void append_string(std::string& out, const char* bytes, std::size_t size) {
  out += '"';
  std::size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20) {
      append_control(out, byte);
      ++i;
    } else if (const std::size_t length = utf8_sequence_length(bytes + i, size - i)) {
      out.append(bytes + i, length);
      i += length;
    } else {
      // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives two
      // replacements and then A.
      out += REPLACEMENT_CHARACTER;
      ++i;
    }
  }
  out += '"';
}

std::string quoted(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  append_string(out, bytes.data(), bytes.size());
  return out;
}

std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  // Six digits are what the plain answers show; nine always read back.
  char text[32];
  // The g format drops trailing zeros, so 0.1f stops at six digits as 0.1, while 16777216 needs
  // eight because 1.677722e+07 reads back as 16777220.
  for (int precision = 6; precision < 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) return text;
  }
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

void Writer::indent(std::size_t depth) {
  m_out << '\n';
  for (std::size_t i = 0; i < depth; ++i) m_out << "  ";
}

void Writer::start_item(bool is_key) {
  if (m_levels.empty()) {
    assert(!is_key && "a key outside an object");
    assert(!m_has_root && "a second document");
    m_has_root = true;
    return;
  }
  Level& level = m_levels.back();
  // The key already wrote the comma, the line break and the colon, so its value follows on the
  // same line.
  if (m_after_key) {
    assert(!is_key && "two keys in a row");
    m_after_key = false;
    return;
  }
  assert(level.is_object == is_key && (is_key ? "a key inside an array" : "an object member without a key"));
  if (!level.empty) m_out << ',';
  level.empty = false;
  // A new container is pushed only after this call, so the size counts the levels around the item:
  // a member of the root object gets depth 1.
  indent(m_levels.size());
}

void Writer::open(char bracket, bool is_object) {
  start_item(false);
  m_out << bracket;
  m_levels.push_back({is_object, true});
}

void Writer::close(char bracket, bool is_object) {
  assert(!m_levels.empty() && m_levels.back().is_object == is_object && "a bracket that closes nothing open");
  assert(!m_after_key && "a key without a value");
  // Read before the pop discards it. An empty container closes right after its opening bracket, as
  // in []; otherwise the closing bracket lines up with the line that opened it.
  const bool empty = m_levels.back().empty;
  m_levels.pop_back();
  if (!empty) indent(m_levels.size());
  m_out << bracket;
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}', true); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']', false); }

void Writer::key(std::string_view name) {
  start_item(true);
  m_out << quoted(name) << ": ";
  m_after_key = true;
}

void Writer::text_value(std::string_view text) {
  start_item(false);
  m_out << quoted(text);
}

void Writer::unsigned_value(std::uint64_t value) {
  start_item(false);
  m_out << std::to_string(value);
}

void Writer::float_value(float value) {
  start_item(false);
  m_out << float_text(value);
}

void Writer::bool_value(bool value) {
  start_item(false);
  m_out << (value ? "true" : "false");
}

void Writer::null_value() {
  start_item(false);
  m_out << "null";
}

void Writer::text_member(std::string_view name, std::string_view text) {
  key(name);
  text_value(text);
}

void Writer::unsigned_member(std::string_view name, std::uint64_t value) {
  key(name);
  unsigned_value(value);
}

void Writer::float_member(std::string_view name, float value) {
  key(name);
  float_value(value);
}

void Writer::bool_member(std::string_view name, bool value) {
  key(name);
  bool_value(value);
}

void Writer::null_member(std::string_view name) {
  key(name);
  null_value();
}

void Writer::finish() {
  assert(m_levels.empty() && m_has_root && "an unfinished document");
  m_out << '\n';
}

}  // namespace qel::json
