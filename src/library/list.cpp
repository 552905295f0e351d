// The list command: prints a library's information and component table, as
// lines for people or, with -json, as one JSON document for scripts.
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text_sink.h"
#include "json/JsonWriter.h"
#include "library/signature_module.h"
#include "library/libedit.h"
#include "library/libedit_exe.h"

namespace {

constexpr char JSON_OPTION[] = "-json";
// The longest list of section names read from a stored package, as for
// extract_c_models.

// The information record and the table entries, released when they go.
struct Catalogue {
  libedit_info info = {};
  std::vector<libedit_comp_table_entry> table;
  size_t num_entries = 0;

  Catalogue() = default;
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  ~Catalogue() {
    libedit_free_info_section(&info);
    for (size_t i = 0; i < num_entries; ++i) libedit_free_comp_table_entry(&table[i]);
  }
};

struct SectionSize {
  std::string name;
  size_t size;
};

std::optional<size_t> section_size(qel_pkg_file* pkg, const char* name) {
  size_t size = 0;
  if (!qel_pkg_section_exists(pkg, name, &size)) return std::nullopt;
  return size;
}

// The names of a package's sections; the buffer grows until the list fits.
std::optional<std::vector<std::string>> section_names(qel_pkg_file* pkg) {
  std::vector<char> buffer(65536);
  while (!qel_pkg_section_names(pkg, buffer.data(), buffer.size())) {
    if (buffer.size() >= LIBEDIT_MAX_SECTION_NAME_LIST) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  std::vector<std::string> names;
  for (const char* name = buffer.data(); *name;) {
    const char* end = std::strchr(name, '\n');
    const size_t length = end ? static_cast<size_t>(end - name) : std::strlen(name);
    names.emplace_back(name, length);
    name += end ? length + 1 : length;
  }
  return names;
}

// The sections of the component package stored in a library section; none
// when the section is missing or holds no readable package.
class PackageFiles {
 public:
  explicit PackageFiles(qel_pkg_file* library) : m_library(library) {}

  // Every component of a package names the same section: it is read once.
  const std::optional<std::vector<SectionSize>>& of(const std::string& section) {
    auto found = m_files.find(section);
    if (found == m_files.end()) found = m_files.emplace(section, read(section)).first;
    return found->second;
  }

 private:
  std::optional<std::vector<SectionSize>> read(const std::string& section) {
    const std::optional<size_t> size = section_size(m_library, section.c_str());
    if (!size) return std::nullopt;
    LibraryHandle package = open_package(section, *size);
    if (!package) return std::nullopt;
    const std::optional<std::vector<std::string>> names = section_names(package.get());
    if (!names) return std::nullopt;
    std::vector<SectionSize> files;
    for (const std::string& name : *names) {
      const std::optional<size_t> file_size = section_size(package.get(), name.c_str());
      if (!file_size) return std::nullopt;
      files.push_back({name, *file_size});
    }
    return files;
  }

  // Only the package's headers and name table are read, however large it is.
  // One that cannot be read that way is damaged (or of an unusual byte
  // order): it is read whole, as libelf reads it, for the same verdict and
  // the same message on standard error.
  LibraryHandle open_package(const std::string& section, size_t size) {
    LibraryHandle package(qel_pkg_open_embedded_package(m_library, section.c_str(), 0), &qel_pkg_close_file);
    if (package) {
      qel_pkg_set_show_mode(package.get(), QEL_PKG_SHOW_ERROR);
      return package;
    }
    const char* bytes = nullptr;
    if (!qel_pkg_read_section_transient(m_library, section.c_str(), &bytes)) return package;
    return LibraryHandle(qel_pkg_open_file_from_memory(bytes, size, QEL_PKG_SHOW_ERROR), &qel_pkg_close_file);
  }

  qel_pkg_file* m_library;
  std::map<std::string, std::optional<std::vector<SectionSize>>> m_files;
};

void write_size_member(qel::json::Writer& json, const std::optional<size_t>& size) {
  if (size)
    json.unsigned_member("size", *size);
  else
    json.null_member("size");
}

void write_files(qel::json::Writer& json, const std::optional<std::vector<SectionSize>>& files) {
  if (!files) return json.null_member("files");
  json.key("files");
  json.begin_array();
  for (const SectionSize& file : *files) {
    json.begin_object();
    json.text_member("section", file.name);
    json.unsigned_member("size", file.size);
    json.end_object();
  }
  json.end_array();
}

void write_component(qel::json::Writer& json, qel_pkg_file* pkg, PackageFiles& packages,
                     const libedit_comp_table_entry& entry) {
  json.begin_object();
  json.text_member("name", entry.name);
  json.text_member("type", entry.type);
  json.text_member("section", entry.section);
  write_size_member(json, section_size(pkg, entry.section));
  if (std::strcmp(entry.type, LIBEDIT_HDL_TYPE) == 0) write_files(json, packages.of(entry.section));
  json.end_object();
}

void write_clang_ir(qel::json::Writer& json, qel_pkg_file* pkg) {
  json.key("clang_ir");
  json.begin_array();
  for (const char* section : CLANG_IR_TYPE_SECT_NAME) {
    const std::optional<size_t> size = section_size(pkg, section);
    if (!size) continue;
    json.begin_object();
    json.text_member("type", section + std::strlen(LIBEDIT_CLANG_IR_SECT_PREFIX));
    json.text_member("section", section);
    json.unsigned_member("size", *size);
    json.end_object();
  }
  json.end_array();
}

int write_listing_json(qel_pkg_file* pkg, const Catalogue& catalogue, const qel::base::Sinks& sinks) {
  std::optional<qel::library::SignerSummary> signer;
  if (!qel::library::read_library_signer(pkg, signer, sinks.err)) return 1;
  qel::base::TextSink& out = sinks.out;
  qel::json::Writer json(out.stream());
  json.begin_object();
  json.text_member("version", catalogue.info.version);
  json.text_member("name", catalogue.info.name);
  json.text_member("vendor", catalogue.info.vendor);
  json.key("components");
  json.begin_array();
  PackageFiles packages(pkg);
  for (size_t i = 0; i < catalogue.num_entries; ++i) write_component(json, pkg, packages, catalogue.table[i]);
  json.end_array();
  write_clang_ir(json, pkg);
  qel::library::write_signature_member(json, signer);
  json.end_object();
  json.finish();
  // A script takes the whole output as the document: one cut short must fail.
  return out.flush() ? 0 : 1;
}

void print_information(const libedit_info& info, qel::base::TextSink& out) {
  out.print("Library version: %s\n", info.version);
  out.print("Library name:    %s\n", info.name);
  out.print("Library vendor:  %s\n", info.vendor);
}

void print_components(const Catalogue& catalogue, qel::base::TextSink& out) {
  out.print("Components:\n");
  for (size_t i = 0; i < catalogue.num_entries; ++i)
    out.print("%s, %s\n", catalogue.table[i].name, catalogue.table[i].type);
}

// Opens the library and reads its information and component table. The
// plain listing shows the information before the table is read; a document
// is written only once both are known. Null after the failure's message,
// which goes to `messages`.
LibraryHandle read_catalogue(const char* library, bool as_json, Catalogue& catalogue,
                             qel::base::TextSink& messages) {
  LibraryHandle pkg = open_library_read_only(library, messages);
  if (!pkg) return pkg;
  if (!libedit_read_info_section(pkg.get(), &catalogue.info)) {
    messages.print("Error: Library file %s does not have well-formed section %s\n", library, LIBEDIT_INFO_SECT_NAME);
    return LibraryHandle(nullptr, &qel_pkg_close_file);
  }
  if (!as_json) print_information(catalogue.info, messages);
  if (!read_library_comp_table(pkg.get(), library, catalogue.table, &catalogue.num_entries, messages))
    return LibraryHandle(nullptr, &qel_pkg_close_file);
  return pkg;
}

}  // namespace

int list_library_content(int argc, char* argv[], bool /*verbose*/, const qel::base::Sinks& sinks) {
  // A library named -json alone is still listed as before; with the option
  // it must be given as ./-json.
  const bool as_json = argc > 3 && std::strcmp(argv[2], JSON_OPTION) == 0;
  // Standard output is the document's alone: every message goes to standard
  // error, so that a failure leaves it empty.
  qel::base::TextSink& messages = as_json ? sinks.err : sinks.out;
  if (argc != (as_json ? 4 : 3)) {
    show_help(argv[0], "list", messages);
    return 1;
  }
  Catalogue catalogue;
  LibraryHandle pkg = read_catalogue(argv[argc - 1], as_json, catalogue, messages);
  if (!pkg) return 1;
  if (!as_json) {
    print_components(catalogue, sinks.out);
    return 0;
  }
  return write_listing_json(pkg.get(), catalogue, sinks);
}
