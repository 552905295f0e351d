// Parsing XML files and in-memory text, and collecting the errors, warnings
// and debug text that the validating visitors report while they walk them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "base/standard_sinks.h"

namespace qel::xml {

// The sink a visitor reports to.
class VisitorCallbacks {
 public:
  virtual ~VisitorCallbacks();
  // One complete, formatted error text.
  virtual void report_error(const std::string& msg) = 0;
  // One complete, formatted warning text.
  virtual void report_warning(const std::string& msg) = 0;
  // Name of the document being read, for messages.
  virtual const char* get_source_name() const = 0;
  virtual void debug(const std::string& msg) = 0;
};

class BaseXmlLoader : public VisitorCallbacks {
 public:
  typedef std::vector<std::string>::const_iterator message_iterator;

  // The note on a file that cannot be parsed goes to sinks.out, debug text
  // to sinks.err; both must outlive the loader.
  explicit BaseXmlLoader(const qel::base::Sinks& sinks = qel::base::standard_sinks());
  ~BaseXmlLoader() override;
  BaseXmlLoader(const BaseXmlLoader&) = delete;
  BaseXmlLoader& operator=(const BaseXmlLoader&) = delete;

  // Both return a document owned by the caller, or null with the reason in
  // the error list. Each starts afresh: source name replaced, lists emptied.
  tinyxml2::XMLDocument* parse_file(const char* filename);
  tinyxml2::XMLDocument* parse_xml(const char* xml);

  void reset_errors();
  unsigned get_num_errors() const;
  const std::string& get_error(unsigned index) const;
  unsigned get_num_warnings() const;
  const std::string& get_warning(unsigned index) const;
  message_iterator error_begin() const;
  message_iterator error_end() const;
  message_iterator warning_begin() const;
  message_iterator warning_end() const;

  void report_error(const std::string& msg) override;
  void report_warning(const std::string& msg) override;
  const char* get_source_name() const override;
  // Writes msg to the sinks' err as it is.
  void debug(const std::string& msg) override;

  // The document as indented text, two blanks per level.
  static std::string doc_to_string(tinyxml2::XMLDocument* doc);

 private:
  void set_last_error(const tinyxml2::XMLDocument* doc);

  std::string m_source_name;
  std::vector<std::string> m_errors;
  std::vector<std::string> m_warnings;
  qel::base::Sinks m_sinks;
};

// An in-memory, non-compact printer that indents each level by two blanks.
class PrettyPrinter : public tinyxml2::XMLPrinter {
 public:
  explicit PrettyPrinter(std::FILE* file = 0, bool compact = false, int depth = 0);

 protected:
  void PrintSpace(int depth) override;
};

// Strict conversions of C-notation numbers. The text must start with a digit
// (no blank, no sign) and be consumed whole; base 0 reads a "0x"/"0X" prefix
// as hexadecimal and a leading 0 as octal. Values too large for the target
// type saturate at its largest value and still count as converted.
bool convert_to_unsigned(const char* text, unsigned* out, int base);
bool convert_to_unsigned64(const char* text, std::uint64_t* out, int base);

// A decimal integer as "%d" reads it (leading white space and a sign are
// allowed) with nothing after it. Values beyond the int range saturate.
bool convert_to_int(const char* text, int* out);
// A number as "%f" reads it, with nothing after it; not-a-number is refused.
bool convert_to_float(const char* text, float* out);
// As atof: leading white space skipped, the longest number at the start
// taken, 0.0 when there is none.
double convert_like_atof(const char* text);
// An integer as above (non-zero is true), else exactly "true" or "false".
bool convert_to_bool(const char* text, bool* out);

}  // namespace qel::xml
