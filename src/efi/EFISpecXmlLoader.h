// Loads an HDL component specification from a file or from XML text and
// collects the reader's errors and warnings.
#pragma once

#include <tinyxml2.h>

#include "efi/EFISpec.h"
#include "xml/BaseXmlLoader.h"

namespace qel::efi {

class EFISpecXmlLoader : public qel::xml::BaseXmlLoader {
 public:
  // With check_files the components' C model and HDL source files are
  // searched for the names the specification gives.
  EFISpecXmlLoader(bool debug, bool check_files, const qel::base::Sinks& sinks = qel::base::standard_sinks());
  ~EFISpecXmlLoader() override;

  // A new specification owned by the caller, or null with the reasons in the
  // error list.
  EFISpec* load_file(const char* filename);
  EFISpec* load_xml(const char* text);
  // Walks and then deletes the document; null when `doc` is null.
  EFISpec* load_efi_spec(tinyxml2::XMLDocument* doc);

 private:
  bool m_debug;
  bool m_check_files;
};

// The first line of a failed load's report, before its reasons.
constexpr char LOAD_FAILED[] = "Errors in HDL component specification file:";

// Loads and checks the specification file and writes its diagnostics to
// sinks.out: the errors after a failed load, the warnings after a good one.
// A new specification owned by the caller, or null on any failure.
EFISpec* load_spec_file_reporting(const char* filename, const qel::base::Sinks& sinks);

}  // namespace qel::efi
