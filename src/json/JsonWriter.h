// JSON documents written as they are produced: an indented writer over an
// output stream and the string and number forms it uses.
//
// Texts in this system are byte strings. A JSON text is UTF-8, so a byte that
// is not part of a well-formed UTF-8 sequence is written as U+FFFD; every
// other byte, and every well-formed sequence, comes out unchanged or escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::json {

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of the
// bytes, or 0 when none starts there (a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF or a sequence cut short).
std::size_t utf8_sequence_length(const char* bytes, std::size_t size);

// Appends the bytes as a JSON string, quotes included: the quote and the
// backslash escaped, control characters as \b \f \n \r \t or \u00xx, and each
// byte outside a well-formed UTF-8 sequence as U+FFFD.
void append_string(std::string& out, const char* bytes, std::size_t size);
std::string quoted(std::string_view bytes);

// The shortest decimal text that reads back as the same float; "null" for
// infinities and NaN, which JSON cannot hold.
std::string float_text(float value);

// Writes one document, two blanks of indentation per level. Keys and values
// must alternate inside objects; the calls are checked by assertions.
class Writer {
 public:
  explicit Writer(std::ostream& out) : m_out(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void text_value(std::string_view text);
  void unsigned_value(std::uint64_t value);
  void float_value(float value);
  void bool_value(bool value);
  void null_value();

  void text_member(std::string_view name, std::string_view text);
  void unsigned_member(std::string_view name, std::uint64_t value);
  void float_member(std::string_view name, float value);
  void bool_member(std::string_view name, bool value);
  void null_member(std::string_view name);

  // Ends the document with a newline; every object and array must be closed.
  void finish();

 private:
  struct Level {
    bool is_object;
    bool empty;
  };

  // Separates and indents a value (or a key) from what came before it.
  void start_item(bool is_key);
  void open(char bracket, bool is_object);
  void close(char bracket, bool is_object);
  void indent(std::size_t depth);

  std::ostream& m_out;
  std::vector<Level> m_levels;
  bool m_after_key = false;
  bool m_has_root = false;
};

}  // namespace qel::json
