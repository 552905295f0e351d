// hdl-comp-pkg: packs an HDL component specification, every file it names
// and the component header into a component package.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "efi/EFISpecXmlLoader.h"
#include "efi/efi_spec_c.h"
#include "library/command_support.h"
#include "library/commands.h"
#include "library/depfile.h"
#include "library/libedit.h"
#include "base/qel_file.h"
#include "pkg/pkg_discard.h"
#include "pkg/qel_pkg.h"

namespace {

std::string my_strjoin(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "/" + second;
}

// How many levels above the specification's folder any of the names reaches:
// ".." climbs a level, any other folder name descends one.
long find_max_directory_depth(const std::vector<std::string>& names) {
  long deepest = 0;
  for (const std::string& name : names) {
    long level = 0;
    size_t start = 0;
    for (size_t slash = name.find('/'); slash != std::string::npos;
         start = slash + 1, slash = name.find('/', start)) {
      const size_t length = slash - start;
      if (length == 0 || (length == 1 && name[start] == '.')) continue;
      if (length == 2 && name[start] == '.' && name[start + 1] == '.') {
        deepest = std::max(deepest, ++level);
      } else {
        --level;
      }
    }
  }
  return deepest;
}

// The last `depth` folders of the specification's full folder, each followed
// by "/". False after the message when the working directory is too long or
// has fewer levels.
bool gen_directory_prefix(long depth, const std::string& spec_dir, std::string& prefix, qel::base::TextSink& out) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    out.print("Error: Current working directory name is way too long!\n");
    return false;
  }
  const std::string full = my_strjoin(cwd, spec_dir);
  prefix.clear();
  if (depth == 0) return true;
  size_t cut = full.size();
  for (long i = 0; i < depth; ++i) {
    const size_t slash = cut == 0 ? std::string::npos : full.rfind('/', cut - 1);
    if (slash == std::string::npos) {
      out.print("Error: Cannot go %ld levels higher from %s.\n", depth, full.c_str());
      out.print("Number of levels is based on number of \"..\" in filenames inside XML file.\n");
      return false;
    }
    cut = slash;
  }
  prefix = full.substr(cut + 1);
  if (!prefix.empty()) prefix += "/";
  return true;
}

bool add_sourcefile_to_container(qel_pkg_file* pkg, const char* section_prefix,
                                 const std::string& name, const std::string& path, qel::base::TextSink& out) {
  const std::string section = section_prefix + name;
  if (!qel_pkg_add_data_section_from_file(pkg, section.c_str(), path.c_str())) {
    out.print("Error: Couldn't add section %s from file %s\n", section.c_str(), path.c_str());
    return false;
  }
  return true;
}

// Adds each distinct name once, in byte order.
bool add_filenames_to_pkg(qel_pkg_file* pkg, std::vector<std::string>& names,
                          const std::string& spec_dir, const char* section_prefix, bool verbose,
                          qel::base::TextSink& out) {
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0 && names[i] == names[i - 1]) continue;
    const std::string path = my_strjoin(spec_dir, names[i]);
    if (!file_is_a_regular_file(path)) {
      out.print("Error: File %s, specified in XML spec file, does not exist or is not a file!\n",
                path.c_str());
      return false;
    }
    if (verbose) out.print("Adding file %s located in %s\n", names[i].c_str(), path.c_str());
    if (!add_sourcefile_to_container(pkg, section_prefix, names[i], path, out)) return false;
  }
  return true;
}

// Writing the package over one of its own inputs would destroy that input.
// Returns the input the output path names, or null.
const std::string* input_named_by(const char* output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs)
    if (qel_file_same(output, input.c_str())) return &input;
  return nullptr;
}

// Each name once, in the order given.
std::vector<const char*> distinct_names(const std::vector<std::string>& names) {
  std::set<std::string_view> seen;
  std::vector<const char*> distinct;
  for (const std::string& name : names)
    if (seen.insert(name).second) distinct.push_back(name.c_str());
  return distinct;
}

// What the specification's components give the package.
struct Components {
  std::string m_header;
  std::vector<std::string> m_sources;
  std::vector<std::string> m_c_models;
};

// The usage line after the message, and false, for a command line that is
// not "<spec.xml> -o <output> [-MF <depfile>]" with names that are not empty.
bool check_arguments(int argc, char* argv[], qel::base::TextSink& out) {
  const bool with_depfile = argc == 7 && std::strcmp(argv[5], DEPFILE_OPTION) == 0;
  const char* error = nullptr;
  if (argc == 7 && std::strcmp(argv[3], DEPFILE_OPTION) == 0 && std::strcmp(argv[5], "-o") == 0)
    error = "Error: Option -MF <depfile> goes after -o <output_file>!\n";
  else if ((argc != 5 && !with_depfile) || std::strcmp(argv[3], "-o") != 0) {
    show_help(argv[0], "hdl-comp-pkg", out);
    return false;
  } else if (argv[4][0] == '\0')
    error = "Error: The output file name is empty!\n";
  else if (with_depfile && argv[6][0] == '\0')
    error = "Error: The dependency file name is empty!\n";
  if (error) {
    out.write(error);
    show_help(argv[0], "hdl-comp-pkg", out);
    return false;
  }
  return true;
}

// Loads the specification and gathers its header and file names; false when
// it does not load (its messages printed) or names a function the header
// cannot store.
bool read_components(const std::string& spec_path, Components& components, const qel::base::Sinks& sinks) {
  void* spec = qel::efi::load_spec_file_reporting(spec_path.c_str(), sinks);
  if (spec == nullptr) return false;
  for (int i = 0; i < get_num_efi_elems(spec); ++i) {
    void* elem = get_efi_elem(spec, i);
    const char* function = get_function_name(elem);
    // The header's readers split its lines at spaces and newlines, so such a
    // name would come back as another component, or as none.
    if (function[0] == '\0' || std::strpbrk(function, " \n") != nullptr) {
      sinks.out.print("Error: Function name '%s' is empty or holds a space or a newline, which the component "
                      "header cannot store!\n",
                      function);
      free_efi_spec_handle(spec);
      return false;
    }
    components.m_header += function;
    components.m_header += " " LIBEDIT_HDL_TYPE "\n";
    for (int j = 0; j < get_num_c_model_files(elem); ++j) components.m_c_models.emplace_back(get_c_model_file(elem, j));
    for (int j = 0; j < get_num_source_files(elem); ++j) components.m_sources.emplace_back(get_source_file(elem, j));
  }
  components.m_header += LIBEDIT_END_OF_TABLE;
  free_efi_spec_handle(spec);
  return true;
}

}  // namespace

int create_component_container(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks) {
  if (!check_arguments(argc, argv, sinks.out)) return 1;
  const std::string spec_path = argv[2];
  const char* output = argv[4];
  const char* depfile = argc == 7 ? argv[6] : nullptr;
  if (!file_is_a_regular_file(spec_path)) {
    sinks.out.print("Error: File %s does not exist or is not a regular file!\n", spec_path.c_str());
    show_help(argv[0], "hdl-comp-pkg", sinks.out);
    return 1;
  }
  const size_t slash = spec_path.rfind('/');
  const std::string spec_dir = slash == std::string::npos ? "" : spec_path.substr(0, slash);
  const std::string spec_base = slash == std::string::npos ? spec_path : spec_path.substr(slash + 1);

  Components components;
  if (!read_components(spec_path, components, sinks)) return 1;

  std::vector<std::string> inputs{spec_path};
  for (const auto* list : {&components.m_sources, &components.m_c_models}) {
    for (const std::string& name : *list) inputs.push_back(my_strjoin(spec_dir, name));
  }
  if (const std::string* input = input_named_by(output, inputs)) {
    sinks.out.print("Error: Output file %s is the same file as %s, which it would overwrite!\n", output,
                    input->c_str());
    return 1;
  }
  const std::vector<const char*> read_files = distinct_names(inputs);
  DepfileCommit rule;
  if (depfile && !(check_depfile(depfile, output, read_files, sinks.out) &&
                   rule.open(depfile, depfile_rule(output, read_files), sinks.out)))
    return 1;

  struct stat existing;
  const bool output_existed = lstat(output, &existing) == 0;
  qel_pkg_file* pkg =
      qel_pkg_open_file(output, default_show_mode | QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
  if (pkg == nullptr) {
    sinks.out.print("Error: Cannot create a new file %s\n", output);
    return 1;
  }

  const long depth =
      std::max(find_max_directory_depth(components.m_sources), find_max_directory_depth(components.m_c_models));
  std::string prefix;
  // The output is left as the open made it: it was never written. An old
  // one keeps its rule; a new empty one has none.
  if (!gen_directory_prefix(depth, spec_dir, prefix, sinks.out)) {
    pkg_discard_created(pkg);
    if (depfile && !output_existed) remove_stale_depfile(depfile);
    return 1;
  }

  bool ok = qel_pkg_add_data_section(pkg, LIBEDIT_DIR_CONTAINER_SECT_NAME, prefix.data(),
                                     prefix.size()) &&
            add_filenames_to_pkg(pkg, components.m_sources, spec_dir, LIBEDIT_SOURCE_SECT_PREFIX, verbose,
                                 sinks.out) &&
            add_filenames_to_pkg(pkg, components.m_c_models, spec_dir, LIBEDIT_C_MODEL_SECT_PREFIX, verbose,
                                 sinks.out) &&
            add_sourcefile_to_container(pkg, LIBEDIT_XML_SPEC_SECT_PREFIX, spec_base, spec_path, sinks.out);
  if (ok && !qel_pkg_add_data_section(pkg, LIBEDIT_COMP_HEADER_SECT_NAME, components.m_header.data(),
                                      components.m_header.size())) {
    sinks.out.print("Error: Couldn't add section %s\n", LIBEDIT_COMP_HEADER_SECT_NAME);
    ok = false;
  }
  // The package is written also after a failure, and its rule with it; one
  // that did not reach the disk is a failure too, and leaves the old package
  // and its old rule.
  rule.commit_with(pkg);
  if (!qel_pkg_close_file(pkg)) ok = false;
  return ok ? 0 : 1;
}
