// Visitors that read an HDL component specification document into an
// EFISpec and check it, and the checks made on each finished component.
#pragma once

#include <string>
#include <vector>

#include <tinyxml2.h>

#include "efi/EFISpec.h"
#include "xml/BaseVisitor.h"

namespace qel::efi::xml {

// Appended to the messages about a component's missing interface parts.
extern const char* const ONDREL_SIGNAL_HELP;

// The document: its root and the components in it.
class EFIVisitor : public qel::xml::BaseVisitor {
 public:
  EFIVisitor(EFISpec* spec, qel::xml::VisitorCallbacks* callbacks, bool debug, bool check_files);
  ~EFIVisitor() override;

  using qel::xml::BaseVisitor::VisitEnter;
  using qel::xml::BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem,
                  const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLDocument& doc) override;

 private:
  bool visit_efi_spec(const tinyxml2::XMLElement& elem);
  bool visit_efi_elem(const tinyxml2::XMLElement& elem);

  EFISpec* m_spec;
  bool m_check_files;
};

// One component: its FUNCTION element and everything in it.
class EFIElemVisitor : public qel::xml::BaseVisitor {
 public:
  EFIElemVisitor(qel::xml::BaseVisitor* parent, EFISpec* spec, bool check_files);
  ~EFIElemVisitor() override;

  using qel::xml::BaseVisitor::VisitEnter;
  using qel::xml::BaseVisitor::VisitExit;
  bool VisitEnter(const tinyxml2::XMLElement& elem,
                  const tinyxml2::XMLAttribute* first_attribute) override;
  bool VisitExit(const tinyxml2::XMLElement& elem) override;

 private:
  bool visit_efi_elem(const tinyxml2::XMLElement& elem);
  bool visit_attributes(const tinyxml2::XMLElement& elem);
  bool visit_is_stall_free(const tinyxml2::XMLElement& elem);
  bool visit_is_fixed_latency(const tinyxml2::XMLElement& elem);
  bool visit_expected_latency(const tinyxml2::XMLElement& elem);
  bool visit_capacity(const tinyxml2::XMLElement& elem);
  bool visit_has_side_effects(const tinyxml2::XMLElement& elem);
  bool visit_allow_merging(const tinyxml2::XMLElement& elem);
  bool visit_parameter(const tinyxml2::XMLElement& elem);
  bool visit_interface(const tinyxml2::XMLElement& elem);
  bool visit_ondrel(const tinyxml2::XMLElement& elem);
  bool visit_mem_input(const tinyxml2::XMLElement& elem);
  bool visit_input(const tinyxml2::XMLElement& elem);
  bool visit_output(const tinyxml2::XMLElement& elem);
  bool visit_ondrel_mem(const tinyxml2::XMLElement& elem);
  bool visit_requirements(const tinyxml2::XMLElement& elem);
  bool visit_c_model(const tinyxml2::XMLElement& elem);
  bool visit_file(const tinyxml2::XMLElement& elem);

  // The common start of the handlers of ATTRIBUTES' value elements.
  bool check_attribute_elem(const tinyxml2::XMLElement& elem);
  // A value element of ATTRIBUTES read and stored with `set`.
  bool visit_yes_no_elem(const tinyxml2::XMLElement& elem, const char* element_name,
                         void (EFIElem::*set)(bool));
  bool visit_int_elem(const tinyxml2::XMLElement& elem, const char* element_name,
                      void (EFIElem::*set)(int));
  bool get_yes_no_attribute_value(std::string element_name, const tinyxml2::XMLElement& elem,
                                  bool& out);
  bool get_int_attribute_value(std::string element_name, const tinyxml2::XMLElement& elem,
                               int& out);
  // Reads a required attribute; when it cannot be read, `msg` follows the
  // framework's own message.
  template <typename T>
  bool read_attribute(const tinyxml2::XMLElement& elem, const char* name, T* out,
                      const char* msg);

  bool check_attributes_end();
  bool check_function_end(const tinyxml2::XMLElement& elem);
  bool check_files();

  EFISpec* m_spec;
  EFIElem* m_efi_elem = nullptr;
  bool m_check_files;
};

// dir + "/" + name, or name alone when dir is empty.
std::string addPrefix(const char* dir, std::string name);
// The file can be opened for reading (a directory cannot).
bool fileOK(std::string path);
// Reads the file line by line and looks for every key whose flag is not set
// as a substring of each line (case-sensitive, never across a line break),
// setting the flags of those found; stops reading once all are found.
// Returns whether every flag is set. `found` holds one flag per key.
bool strings_in_file(const std::string& path, const std::vector<std::string>& keys,
                     std::vector<bool>& found);
bool isTrue(bool b);
bool port_width_ok(unsigned width);

}  // namespace qel::efi::xml
