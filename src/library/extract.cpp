// The extraction commands: the linked compiler IR of one type, and the C model
// files of every HDL component stored in a library.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/command_support.h"
#include "library/commands.h"
#include "library/libedit.h"

namespace {

constexpr char EMU_MODELS_FOLDER[] = ".emu_models";

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// The text after the last "/" of `path`, or all of it.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the C models of one component package stored in the library.
class CModelExtractor {
 public:
  CModelExtractor(qel_pkg_file* library, const char* library_path, const char* destination,
                  qel::base::TextSink& out)
      : m_library(library), m_library_path(library_path), m_destination(destination),
        m_library_base(base_name(library_path)), m_out(out) {}
  CModelExtractor(const CModelExtractor&) = delete;
  CModelExtractor& operator=(const CModelExtractor&) = delete;

  // Writes the C models of the package in `section`. Every component of a
  // package names its section, and once its files are written a second pass
  // would only find them there: each section is taken once, so that a large
  // package of many components is not read again for each of them.
  bool extract_component(const char* section);

 private:
  bool extract_c_model(qel_pkg_file* component, const char* section, const std::string& c_model);

  qel_pkg_file* m_library;
  const char* m_library_path;
  const char* m_destination;
  std::string m_library_base;
  qel::base::TextSink& m_out;
  std::unique_ptr<char, FreeDeleter> m_names;
  std::set<std::string> m_extracted;
};

bool CModelExtractor::extract_component(const char* section) {
  if (!m_extracted.insert(section).second) return true;
  if (!qel_pkg_section_exists(m_library, section, nullptr)) {
    m_out.print("Error: Library file %s doesn't have component header section %s!\n", m_library_path, section);
    return false;
  }
  // Only the package's headers and the C models are read, however large its sources.
  qel_pkg_file* component = qel_pkg_open_embedded_package(m_library, section, QEL_PKG_SHOW_ERROR);
  if (!component) {
    m_out.print("Error: Couldn't read section %s from component package %s!\n", section, m_library_path);
    return false;
  }
  LibraryHandle closer(component, &qel_pkg_close_file);

  if (!m_names) m_names.reset(static_cast<char*>(std::malloc(LIBEDIT_MAX_SECTION_NAME_LIST)));
  if (!m_names || !qel_pkg_section_names(component, m_names.get(), LIBEDIT_MAX_SECTION_NAME_LIST)) {
    m_out.print("Error: Couldn't read internals of section %s in library file %s!\n", section, m_library_path);
    return false;
  }
  // A failure to create it shows when the C models are written into it.
  if (!file_is_directory(EMU_MODELS_FOLDER)) mkdir(EMU_MODELS_FOLDER, 0770);

  const char* names = m_names.get();
  while (*names) {
    const char* end = std::strchr(names, '\n');
    size_t length = end ? static_cast<size_t>(end - names) : std::strlen(names);
    std::string name(names, length);
    names += end ? length + 1 : length;
    if (name.compare(0, std::strlen(LIBEDIT_C_MODEL_SECT_PREFIX), LIBEDIT_C_MODEL_SECT_PREFIX) != 0) continue;
    if (!extract_c_model(component, section, name)) return false;
  }
  return true;
}

bool CModelExtractor::extract_c_model(qel_pkg_file* component, const char* section, const std::string& c_model) {
  // The library is outside input: neither name may lead out of the destination.
  if (std::strchr(section, '/')) {
    m_out.print("Error: Component section name %s in library file %s holds a '/'; not writing its C models!\n",
                section, m_library_path);
    return false;
  }
  std::string file_part = base_name(c_model.substr(std::strlen(LIBEDIT_C_MODEL_SECT_PREFIX)));
  if (file_part.empty() || file_part == "." || file_part == "..") {
    m_out.print("Error: C model section %s of component section %s in library file %s does not name a file!\n",
                c_model.c_str(), section, m_library_path);
    return false;
  }
  std::string output = std::string(m_destination) + "/" + m_library_base + "_" + section + "_" + file_part;
  if (file_is_a_regular_file(output)) return true;
  m_out.print("%s\n", output.c_str());
  if (!qel_pkg_read_section_into_file(component, c_model.c_str(), output.c_str())) {
    m_out.print("Cannot write section %s to file %s!\n", c_model.c_str(), output.c_str());
    return false;
  }
  return true;
}

}  // namespace

int extract_clang_ir(int argc, char* argv[], bool /*verbose*/, const qel::base::Sinks& sinks) {
  if (argc != 5) {
    show_help(argv[0], "extract_clang_ir", sinks.out);
    return 1;
  }
  const char* library = argv[2];
  const char* ir_type = argv[3];
  const char* destination = argv[4];
  LibraryHandle closer = open_library_read_only(library, sinks.out);
  qel_pkg_file* pkg = closer.get();
  if (!pkg) return 1;

  std::string section = std::string(LIBEDIT_CLANG_IR_SECT_PREFIX) + ir_type;
  bool valid = false;
  for (const char* name : CLANG_IR_TYPE_SECT_NAME) valid = valid || section == name;
  if (!valid) {
    sinks.out.print("Specified clang ir type '%s' is invalid!\n", ir_type);
    sinks.out.print("Valid ones are suffixes following '%s' in the following names:\n", ".qel.clang_ir");
    for (const char* name : CLANG_IR_TYPE_SECT_NAME) sinks.out.print("   %s\n", name);
  }
  if (!qel_pkg_section_exists(pkg, section.c_str(), nullptr)) {
    sinks.out.print("Section %s does not exist in file %s!\n", section.c_str(), library);
    return 1;
  }
  std::string output = std::string(destination) + "/" + base_name(library) + "." + ir_type + ".bc";
  sinks.out.print("%s\n", output.c_str());
  if (!qel_pkg_read_section_into_file(pkg, section.c_str(), output.c_str())) {
    sinks.out.print("Could not write section %s to file %s!\n", section.c_str(), output.c_str());
    return 1;
  }
  return 0;
}

int extract_c_models(int argc, char* argv[], bool /*verbose*/, const qel::base::Sinks& sinks) {
  if (argc != 4) {
    show_help(argv[0], "extract_c_models", sinks.out);
    return 1;
  }
  const char* library = argv[2];
  const char* destination = argv[3];
  LibraryHandle closer = open_library_read_only(library, sinks.out);
  qel_pkg_file* pkg = closer.get();
  if (!pkg) return 1;

  std::vector<libedit_comp_table_entry> table;
  size_t num_entries = 0;
  if (!read_library_comp_table(pkg, library, table, &num_entries, sinks.out)) return 1;
  CModelExtractor extractor(pkg, library, destination, sinks.out);
  bool succeeded = true;
  for (size_t i = 0; i < num_entries; ++i) {
    // OpenCL functions have the section word "<clang_ir>".
    if (succeeded && table[i].section[0] == '.') succeeded = extractor.extract_component(table[i].section);
    libedit_free_comp_table_entry(&table[i]);
  }
  return succeeded ? 0 : 1;
}
