#include "efi/EFISpecXmlLoader.h"

#include "efi/EFISpecXml.h"

namespace qel::efi {

EFISpecXmlLoader::EFISpecXmlLoader(bool debug, bool check_files, const qel::base::Sinks& sinks)
    : BaseXmlLoader(sinks), m_debug(debug), m_check_files(check_files) {}

EFISpecXmlLoader::~EFISpecXmlLoader() = default;

EFISpec* EFISpecXmlLoader::load_file(const char* filename) {
  return load_efi_spec(parse_file(filename));
}

EFISpec* EFISpecXmlLoader::load_xml(const char* text) { return load_efi_spec(parse_xml(text)); }

EFISpec* EFISpecXmlLoader::load_efi_spec(tinyxml2::XMLDocument* doc) {
  if (doc == nullptr) return nullptr;
  if (m_debug) debug(doc_to_string(doc));
  EFISpec* spec = new EFISpec;
  bool ok;
  {
    // The scope ends the visitor before the document and the specification can be deleted.
    xml::EFIVisitor visitor(spec, this, m_debug, m_check_files);
    ok = doc->Accept(&visitor);
  }
  delete doc;
  if (!ok) {
    delete spec;
    return nullptr;
  }
  return spec;
}

EFISpec* load_spec_file_reporting(const char* filename, const qel::base::Sinks& sinks) {
  EFISpecXmlLoader loader(false, true, sinks);
  EFISpec* spec = loader.load_file(filename);
  if (spec == nullptr) {
    sinks.out.write(LOAD_FAILED);
    for (auto it = loader.error_begin(); it != loader.error_end(); ++it) {
      sinks.out.write(*it);
      sinks.out.write("\n");
    }
    return nullptr;
  }
  if (spec->get_num_efi_elems() == 0) {
    sinks.out.print("Error: XML specification file %s has no defined components\n", filename);
    delete spec;
    return nullptr;
  }
  for (auto it = loader.warning_begin(); it != loader.warning_end(); ++it) {
    sinks.out.write(*it);
    sinks.out.write("\n");
  }
  return spec;
}

}  // namespace qel::efi
