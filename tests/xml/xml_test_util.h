// Small helpers for the XML framework tests: a sink that records what the
// visitors send, and a visitor whose element handler is given by the test.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "xml/BaseVisitor.h"
#include "xml/BaseXmlLoader.h"

namespace qel::xml::test {

class RecordingCallbacks : public VisitorCallbacks {
 public:
  explicit RecordingCallbacks(std::string source = "t.xml") : m_source(std::move(source)) {}
  void report_error(const std::string& msg) override { errors.push_back(msg); }
  void report_warning(const std::string& msg) override { warnings.push_back(msg); }
  const char* get_source_name() const override { return m_source.c_str(); }
  void debug(const std::string& msg) override { debug_text += msg; }

  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string debug_text;

 private:
  std::string m_source;
};

// A visitor whose element handlers are given by the test. `on_enter` runs
// after the base bookkeeping and its result is the result of VisitEnter.
// `on_exit`, when given, runs first on leaving while nothing has failed; a
// false result is returned without the base VisitExit, as a reader does.
class ScriptVisitor : public BaseVisitor {
 public:
  using Handler = std::function<bool(ScriptVisitor&, const tinyxml2::XMLElement&)>;

  ScriptVisitor(VisitorCallbacks* callbacks, Handler on_enter, bool debug = false, Handler on_exit = nullptr)
      : BaseVisitor(callbacks, debug), m_on_enter(std::move(on_enter)), m_on_exit(std::move(on_exit)) {}
  ScriptVisitor(BaseVisitor& parent, Handler on_enter, Handler on_exit = nullptr)
      : BaseVisitor(&parent), m_on_enter(std::move(on_enter)), m_on_exit(std::move(on_exit)) {}

  bool VisitEnter(const tinyxml2::XMLElement& elem, const tinyxml2::XMLAttribute* attr) override {
    BaseVisitor::VisitEnter(elem, attr);
    return m_on_enter ? m_on_enter(*this, elem) : !m_failed;
  }
  bool VisitExit(const tinyxml2::XMLElement& elem) override {
    if (!m_failed && m_on_exit && !m_on_exit(*this, elem)) return false;
    return BaseVisitor::VisitExit(elem);
  }
  using BaseVisitor::VisitEnter;
  using BaseVisitor::VisitExit;

  // Exposes the protected fields to the tests.
  std::vector<std::string> stack() const {
    std::vector<std::string> names;
    for (const qel::xml::ElemName& name : m_elem_stack) names.emplace_back(name.text);
    return names;
  }
  bool debugging() const { return m_debug; }
  void set_failed() { m_failed = true; }

 private:
  Handler m_on_enter;
  Handler m_on_exit;
};

inline bool is(const tinyxml2::XMLElement& elem, const char* name) { return std::string(elem.Name()) == name; }

// Escapes a literal text for a death-test pattern.
inline std::string literal_pattern(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Parses text that the test knows to be well formed.
inline std::unique_ptr<tinyxml2::XMLDocument> parse(const std::string& text) {
  auto doc = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  doc->Parse(text.c_str());
  if (doc->Error()) throw std::runtime_error("test document does not parse: " + text);
  return doc;
}

// The element reached by following the first child of each name in turn.
inline const tinyxml2::XMLElement& element(const tinyxml2::XMLDocument& doc, std::vector<const char*> path) {
  const tinyxml2::XMLElement* elem = nullptr;
  for (const char* name : path) {
    elem = elem == nullptr ? doc.FirstChildElement(name) : elem->FirstChildElement(name);
    if (elem == nullptr) throw std::runtime_error(std::string("no element ") + name);
  }
  return *elem;
}

}  // namespace qel::xml::test
