#include "xml/BaseXmlLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "base/qel_file.h"

namespace qel::xml {

VisitorCallbacks::~VisitorCallbacks() = default;

namespace {

// Opened without waiting, a pipe nobody writes to reads as a file that cannot
// be read instead of stopping the load; what cannot be opened is left to
// tinyxml2, which reports it with the file's name.
tinyxml2::XMLError load_without_waiting(tinyxml2::XMLDocument& doc, const char* filename) {
  const int fd = qel_file_open_without_waiting(filename, O_RDONLY | O_CLOEXEC, 0);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!file) {
    if (fd >= 0) close(fd);
    return doc.LoadFile(filename);
  }
  const tinyxml2::XMLError result = doc.LoadFile(file);
  std::fclose(file);
  return result;
}

}  // namespace

BaseXmlLoader::BaseXmlLoader(const qel::base::Sinks& sinks) : m_sinks(sinks) {}

BaseXmlLoader::~BaseXmlLoader() = default;

tinyxml2::XMLDocument* BaseXmlLoader::parse_file(const char* filename) {
  assert(filename != __null);
  m_source_name = filename;
  reset_errors();

  auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  const tinyxml2::XMLError result = load_without_waiting(*doc, filename);
  if (result != tinyxml2::XML_SUCCESS || doc->Error()) {
    m_sinks.out.print("ERROR FOUND: %s\n", doc->ErrorName());
    set_last_error(doc.get());
    return nullptr;
  }
  return doc.release();
}

tinyxml2::XMLDocument* BaseXmlLoader::parse_xml(const char* xml) {
  assert(xml != __null);
  m_source_name = "[mem]";
  reset_errors();

  auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  doc->Parse(xml, std::strlen(xml));
  if (doc->Error()) {
    set_last_error(doc.get());
    return nullptr;
  }
  return doc.release();
}

void BaseXmlLoader::set_last_error(const tinyxml2::XMLDocument* doc) {
  std::string text = "XML error: ";
  text += doc->ErrorName();
  // tinyxml2 gives a single detail text; there is no second one to add.
  const char* detail = doc->ErrorStr();
  if (detail != nullptr && detail[0] != '\0') {
    text += ", ";
    text += detail;
  }
  text += "\n";
  report_error(text);
}

void BaseXmlLoader::reset_errors() {
  m_errors.clear();
  m_warnings.clear();
}

unsigned BaseXmlLoader::get_num_errors() const { return static_cast<unsigned>(m_errors.size()); }

const std::string& BaseXmlLoader::get_error(unsigned index) const {
  assert(index < m_errors.size());
  return m_errors[index];
}

unsigned BaseXmlLoader::get_num_warnings() const { return static_cast<unsigned>(m_warnings.size()); }

const std::string& BaseXmlLoader::get_warning(unsigned index) const {
  assert(index < m_warnings.size());
  return m_warnings[index];
}

BaseXmlLoader::message_iterator BaseXmlLoader::error_begin() const { return m_errors.begin(); }
BaseXmlLoader::message_iterator BaseXmlLoader::error_end() const { return m_errors.end(); }
BaseXmlLoader::message_iterator BaseXmlLoader::warning_begin() const { return m_warnings.begin(); }
BaseXmlLoader::message_iterator BaseXmlLoader::warning_end() const { return m_warnings.end(); }

void BaseXmlLoader::report_error(const std::string& msg) { m_errors.push_back(msg); }

void BaseXmlLoader::report_warning(const std::string& msg) { m_warnings.push_back(msg); }

const char* BaseXmlLoader::get_source_name() const { return m_source_name.c_str(); }

void BaseXmlLoader::debug(const std::string& msg) { m_sinks.err.write(msg); }

std::string BaseXmlLoader::doc_to_string(tinyxml2::XMLDocument* doc) {
  assert(doc != __null);
  PrettyPrinter printer(0, false, 0);
  doc->Accept(&printer);
  // CStrSize() counts the terminating NUL.
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

PrettyPrinter::PrettyPrinter(std::FILE* file, bool compact, int depth)
    : tinyxml2::XMLPrinter(file, compact, depth) {}

void PrettyPrinter::PrintSpace(int depth) {
  for (int i = 0; i < depth; ++i) Write("  ", 2);
}

namespace {

bool starts_with_digit(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of each character as a digit of base 16 or below; 16 for a
// character that is no such digit, the end of the text included.
struct DigitValues {
  unsigned char value[256];
  constexpr DigitValues() : value() {
    for (int c = 0; c < 256; ++c) value[c] = 16;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<unsigned char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<unsigned char>(c - 'A' + 10);
  }
};
constexpr DigitValues DIGIT_VALUES;

unsigned digit_value(char c) { return DIGIT_VALUES.value[static_cast<unsigned char>(c)]; }

// The common case without the C library's locale-aware conversion: a text
// that is nothing but digits of the base (after "0x" for hexadecimal), few
// enough that the value cannot overflow, gets the value strtoull would give.
// False means "not that case", not "refused".
bool convert_plain_digits(const char* text, int base, std::uint64_t* out) {
  if (base == 0) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text += 2;
    } else {
      base = text[0] == '0' ? 8 : 10;
    }
  } else if (base != 10) {
    return false;
  }
  // Digits that always fit in 64 bits: 16 hexadecimal, 21 octal, 19 decimal.
  const int max_digits = base == 16 ? 16 : base == 8 ? 21 : 19;
  const unsigned radix = static_cast<unsigned>(base);
  // The end of the text is no digit either: the loop stops at it or before.
  std::uint64_t value = 0;
  const char* end = text;
  for (unsigned digit = digit_value(*end); digit < radix; digit = digit_value(*++end)) value = value * radix + digit;
  const std::ptrdiff_t count = end - text;
  // Past max_digits the value may have wrapped: such a text is not this case.
  if (*end != '\0' || count == 0 || count > max_digits) return false;
  *out = value;
  return true;
}

// The C library's conversion, which saturates at the largest value on
// overflow; the result is clamped for a target narrower than it.
bool convert_unsigned_checked(const char* text, std::uint64_t max, std::uint64_t* out, int base) {
  assert(text != 0);
  assert(base == 0 || (base >= 2 && base <= 36));
  if (!starts_with_digit(text)) return false;
  std::uint64_t value = 0;
  bool whole = convert_plain_digits(text, base, &value);
  if (!whole) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, base);
    whole = *end == '\0';
  }
  *out = value > max ? max : value;
  return whole;
}

}  // namespace

bool convert_to_unsigned(const char* text, unsigned* out, int base) {
  assert(text != 0);
  assert(out != 0);
  std::uint64_t value = 0;
  if (!starts_with_digit(text)) return false;
  // Most attribute numbers are a few decimal digits; nine always fit.
  if (base == 10) {
    unsigned small = 0;
    int count = 0;
    for (; count < 9 && starts_with_digit(text + count); ++count) small = small * 10 + digit_value(text[count]);
    if (text[count] == '\0') {
      *out = small;
      return true;
    }
  }
  const bool whole = convert_unsigned_checked(text, UINT32_MAX, &value, base);
  *out = static_cast<unsigned>(value);
  return whole;
}

bool convert_to_unsigned64(const char* text, std::uint64_t* out, int base) {
  assert(out != 0);
  return convert_unsigned_checked(text, UINT64_MAX, out, base);
}

bool convert_to_int(const char* text, int* out) {
  assert(text != 0);
  assert(out != 0);
  const char* p = text;
  while (is_c_space(*p)) ++p;
  // Digits alone, the common case, without the C library.
  std::uint64_t digits = 0;
  if (convert_unsigned_checked(p, UINT64_MAX, &digits, 10)) {
    *out = digits > INT_MAX ? INT_MAX : static_cast<int>(digits);
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(p, &end, 10);
  if (end == p || *end != '\0') return false;
  if (value > INT_MAX) {
    *out = INT_MAX;
  } else if (value < INT_MIN) {
    *out = INT_MIN;
  } else {
    *out = static_cast<int>(value);
  }
  return true;
}

namespace {

// A short plain decimal without the C library's conversion: with at most
// the digits of Real's precision (seven for float, fifteen for double), the
// digits as an integer and the power of ten of the fraction are both exact,
// so that one IEEE division of them is the correctly rounded value, which
// strtof and strtod give too. False means "not that case", not "refused".
template <typename Real, int MAX_DIGITS>
bool convert_short_decimal(const char* text, Real* out) {
#if FLT_EVAL_METHOD == 0
  static_assert(MAX_DIGITS <= 15, "the digits and the powers of ten must be exact");
  static const Real POWERS_OF_TEN[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // Nine digits fit in 32 bits, which convert to a float faster.
  using Digits = std::conditional_t<(MAX_DIGITS <= 9), std::uint32_t, std::uint64_t>;
  Digits digits = 0;
  int count = 0;
  int fraction = -1;  // digits after the point; -1 without a point
  const char* p = text;
  for (;; ++p) {
    if (starts_with_digit(p)) {
      if (++count > MAX_DIGITS) return false;
      digits = digits * 10 + static_cast<Digits>(*p - '0');
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  if (*p != '\0' || count == 0) return false;
  // The C library reads the point of the locale a host program may have set.
  if (fraction >= 0 && *std::localeconv()->decimal_point != '.') return false;
  *out = static_cast<Real>(digits) / POWERS_OF_TEN[fraction < 0 ? 0 : fraction];
  return true;
#else
  // Wider intermediate results would round twice.
  (void)text;
  (void)out;
  return false;
#endif
}

}  // namespace

bool convert_to_float(const char* text, float* out) {
  assert(text != 0);
  assert(out != 0);
  if (convert_short_decimal<float, 7>(text, out)) return true;
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text, &end);
  if (end == text || *end != '\0') return false;
  // "nan" is not a number: it would pass every range test of the readers.
  if (std::isnan(value)) return false;
  *out = value;
  return true;
}

double convert_like_atof(const char* text) {
  assert(text != 0);
  double value = 0.0;
  if (convert_short_decimal<double, 15>(text, &value)) return value;
  return std::atof(text);
}

bool convert_to_bool(const char* text, bool* out) {
  assert(text != 0);
  assert(out != 0);
  int number = 0;
  if (convert_to_int(text, &number)) {
    *out = number != 0;
    return true;
  }
  if (std::strcmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  if (std::strcmp(text, "false") == 0) {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace qel::xml
