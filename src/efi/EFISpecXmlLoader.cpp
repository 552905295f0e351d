/*
 * Parses a file or a text into a document, walks it with an EFIVisitor that fills a new EFISpec,
 * and returns the specification only when the walk succeeds.
 */
#include "efi/EFISpecXmlLoader.h"

#include "efi/EFISpecXml.h"

namespace qel::efi {

EFISpecXmlLoader::EFISpecXmlLoader(bool debug, bool check_files)
    : m_debug(debug), m_check_files(check_files) {}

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

}  // namespace qel::efi
