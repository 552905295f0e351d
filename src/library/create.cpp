// The create command: builds a library out of HDL component packages, OpenCL
// component packages and other libraries.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/command_support.h"
#include "library/commands.h"
#include "library/create.h"
#include "library/depfile.h"
#include "base/qel_cleanup.h"
#include "base/qel_file.h"

namespace {

enum CreateOption { NAME_OPTION, VENDOR_OPTION, VERSION_OPTION, OUTPUT_OPTION, CREATE_OPTION_COUNT };
const char* const CREATE_OPTION_NAMES[CREATE_OPTION_COUNT] = {"-name", "-vendor", "-version", "-o"};

constexpr char LIBRARY_SUFFIX[] = ".vexlib";

// Everything one run holds until its clean-up.
struct LibraryRun {
  explicit LibraryRun(qel::base::TextSink& out) : m_out(out), m_opencl(out) {}

  qel::base::TextSink& m_out;
  bool m_verbose = false;
  // Referenced by the open library handle: must not change while it is open.
  std::string m_output;
  qel_pkg_file* m_library = nullptr;
  // An interrupt removes the output as a failure does.
  int m_output_cleanup = -1;
  qel_pkg_file* m_input = nullptr;
  char* m_header = nullptr;
  size_t m_header_capacity = 0;
  OpenclComponents m_opencl;
  ProtectedFiles m_protected;
  // Null without "-MF"; the rule is made while the inputs are still known,
  // and committed with the library.
  const char* m_depfile = nullptr;
  DepfileCommit m_rule;
  // Section data of the library: kept unchanged until it is closed.
  std::string m_table;
  std::string m_info;
};

void close_input(LibraryRun& run) {
  qel_pkg_close_file(run.m_input);
  run.m_input = nullptr;
}

// Stores the whole package as one section and adds its components to the table.
bool take_hdl_input(LibraryRun& run, const char* input, size_t header_size) {
  char* header = grow_string(run.m_header, header_size + 1, &run.m_header_capacity, run.m_out);
  if (!header) return false;
  run.m_header = header;
  if (!qel_pkg_read_section(run.m_input, LIBEDIT_COMP_HEADER_SECT_NAME, run.m_header, header_size + 1)) {
    run.m_out.print("Error: Couldn't read section %s from component package %s!\n", LIBEDIT_COMP_HEADER_SECT_NAME,
                    input);
    return false;
  }
  close_input(run);

  std::string first_function;
  std::string section;
  std::string lines;
  bool well_formed = true;
  libedit_for_each_catalogue_line(run.m_header, [&](const libedit_catalogue_line& line) {
    const char* function = line.words[0];
    const char* type = line.words[1];
    // Such a line would make a table line that readers refuse.
    if (!type) {
      run.m_out.print("Error: Section %s of component package %s has a line without a function name and a type!\n",
                  LIBEDIT_COMP_HEADER_SECT_NAME, input);
      return well_formed = false;
    }
    if (section.empty()) {
      first_function = function;
      section = LIBEDIT_COMP_SECT_PREFIX + first_function;
    }
    lines.append(function).append(" ").append(type).append(" ").append(section).append("\n");
    if (run.m_verbose) run.m_out.print("File %s, function %s, section %s\n", input, function, section.c_str());
    return true;
  });
  if (!well_formed) return false;
  if (section.empty()) {
    run.m_out.print("Error: Section %s of component package %s lists no components!\n", LIBEDIT_COMP_HEADER_SECT_NAME,
                    input);
    return false;
  }
  run.m_table += lines;

  if (qel_pkg_section_exists(run.m_library, section.c_str(), nullptr)) {
    run.m_out.print("Error: Library already has function named %s!\n", first_function.c_str());
    return false;
  }
  if (!qel_pkg_add_data_section_from_file(run.m_library, section.c_str(), input)) {
    run.m_out.print("Error: Cannot add component section package file %s to the library!\n", input);
    return false;
  }
  return true;
}

bool take_input(LibraryRun& run, const char* input) {
  run.m_input = qel_pkg_open_file(input, default_show_mode | QEL_PKG_READ_ONLY);
  if (!run.m_input) {
    run.m_out.print("Error: Cannot open component package file %s!\n", input);
    return false;
  }
  size_t header_size = 0;
  if (qel_pkg_section_exists(run.m_input, LIBEDIT_COMP_HEADER_SECT_NAME, &header_size))
    return take_hdl_input(run, input, header_size);
  if (qel_pkg_section_exists(run.m_input, CLANG_IR_TYPE_SECT_NAME[LIBEDIT_OPENCL_MARKER_IR_INDEX], nullptr)) {
    if (!take_opencl_input(run.m_opencl, run.m_input, input, run.m_protected)) return false;
    close_input(run);
    return true;
  }
  run.m_out.print("Error: File %s cannot be included into a library! ", input);
  run.m_out.print("When compiling OpenCL files for inclusion into a library, make sure to use -shared option.\n");
  return false;
}

bool add_catalogue_section(LibraryRun& run, const char* name, const void* data, size_t size, const char* what) {
  if (qel_pkg_add_data_section(run.m_library, name, data, size)) return true;
  run.m_out.print("Error: Cannot add %s section to the new library!\n", what);
  return false;
}

// The function of each line of a table of HDL components, then the OpenCL
// functions: views of the text, which a library of thousands of components
// then holds once.
std::vector<std::string_view> function_names(const std::string& hdl_table, const std::vector<std::string>& opencl) {
  std::vector<std::string_view> names;
  names.reserve(static_cast<size_t>(std::count(hdl_table.begin(), hdl_table.end(), '\n')) + opencl.size());
  const std::string_view table(hdl_table);
  for (size_t line = 0, end = 0; (end = table.find('\n', line)) != std::string_view::npos; line = end + 1)
    names.push_back(table.substr(line, table.find(' ', line) - line));
  names.insert(names.end(), opencl.begin(), opencl.end());
  return names;
}

// The functions of the inputs: each defined once, and no more than a table holds.
bool check_function_names(const LibraryRun& run) {
  std::vector<std::string_view> names = function_names(run.m_table, run.m_opencl.m_function_names);
  if (find_duplicates(names, "Error: Have more than one definition of component named %s!\n", run.m_out)) return false;
  if (!check_no_opencl_kernels(run.m_opencl)) return false;
  // A larger table would make a library that list and extract_c_models refuse.
  if (names.size() > LIBEDIT_MAX_COMP_TABLE_ENTRIES) {
    run.m_out.print("Error: A library holds at most %zu components; these inputs have %zu!\n",
                    static_cast<size_t>(LIBEDIT_MAX_COMP_TABLE_ENTRIES), names.size());
    return false;
  }
  return true;
}

bool build_library(LibraryRun& run, const std::vector<const char*>& inputs, const std::vector<std::string>& values) {
  for (const char* input : inputs)
    if (!take_input(run, input)) return false;

  if (!link_opencl_inputs(run.m_opencl, run.m_library, run.m_output, run.m_protected)) return false;
  if (!check_function_names(run)) return false;

  run.m_table += opencl_table_lines(run.m_opencl);
  run.m_table += LIBEDIT_END_OF_TABLE;
  const std::string& version = values[VERSION_OPTION];
  const std::string& name = values[NAME_OPTION];
  const std::string& vendor = values[VENDOR_OPTION];
  run.m_info = (version.empty() ? LIBEDIT_NO_VERSION : version) + " " + (name.empty() ? LIBEDIT_NO_LIB_NAME : name) +
               " " + (vendor.empty() ? LIBEDIT_NO_VENDOR : vendor);

  return add_catalogue_section(run, LIBEDIT_COMP_TABLE_SECT_NAME, run.m_table.data(), run.m_table.size(), "table") &&
         add_catalogue_section(run, LIBEDIT_INFO_SECT_NAME, run.m_info.data(), run.m_info.size(), "info") &&
         add_catalogue_section(run, LIBEDIT_VERSION_SECT_NAME, LIBEDIT_VERSION_TEXT,
                               std::strlen(LIBEDIT_VERSION_TEXT), "version");
}

// Closes and releases everything; after a failure nothing of the run stays.
int finish(LibraryRun& run, bool succeeded) {
  close_input(run);
  if (succeeded) run.m_rule.commit_with(run.m_library);
  if (!qel_pkg_close_file(run.m_library) && succeeded) {
    run.m_out.print("Error: Cannot write library file %s!\n", run.m_output.c_str());
    succeeded = false;
  }
  run.m_library = nullptr;
  std::free(run.m_header);
  run.m_header = nullptr;
  remove_intermediate_files(run.m_opencl);
  if (!succeeded && file_is_a_regular_file(run.m_output)) unlink(run.m_output.c_str());
  if (!succeeded && run.m_depfile) remove_stale_depfile(run.m_depfile);
  qel_cleanup_remove(run.m_output_cleanup);
  run.m_output_cleanup = -1;
  return succeeded ? 0 : 1;
}

// "-MF <file>" stands among the arguments that fill_named_args leaves
// positional, apart from the four options it counts. Takes it out of them;
// false after the message when its value is missing or empty.
bool take_depfile_option(int argc, char* argv[], std::vector<const char*>& positional, const char*& depfile,
                         qel::base::TextSink& out) {
  size_t next = 0;
  size_t kept = 0;
  for (int i = 2; i < argc && next < positional.size(); ++i) {
    // The others are the options fill_named_args took, and their values.
    if (argv[i] != positional[next]) continue;
    ++next;
    if (std::strcmp(argv[i], DEPFILE_OPTION) != 0) {
      positional[kept++] = argv[i];
      continue;
    }
    if (!option_has_value(argc, argv, i, DEPFILE_OPTION, out)) return false;
    depfile = argv[++i];
    ++next;
  }
  positional.resize(kept);
  if (depfile && depfile[0] == '\0') {
    out.print("Error: The dependency file name is empty!\n");
    return false;
  }
  return true;
}

}  // namespace

bool find_duplicates(std::vector<std::string_view>& names, const char* message, qel::base::TextSink& out) {
  assert(message);
  std::sort(names.begin(), names.end());
  bool found = false;
  for (size_t i = 1; i < names.size(); ++i) {
    // Once per value, however often it occurs.
    if (names[i] == names[i - 1] && (i == 1 || names[i - 1] != names[i - 2])) {
      out.print(message, std::string(names[i]).c_str());
      found = true;
    }
  }
  return found;
}

int create_full_library(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks) {
  std::vector<std::string> values;
  // The strings of argv: a library of thousands of packages keeps no copy of their names.
  std::vector<const char*> inputs;
  const char* depfile = nullptr;
  if (!fill_named_args(argc, argv, CREATE_OPTION_COUNT, CREATE_OPTION_NAMES, values, inputs, sinks.out) ||
      !take_depfile_option(argc, argv, inputs, depfile, sinks.out)) {
    show_help(argv[0], "create", sinks.out);
    return 1;
  }
  if (inputs.empty()) {
    sinks.out.print("Error: No component package files are given! Not making an empty library.\n");
    show_help(argv[0], "create", sinks.out);
    return 1;
  }
  // The inputs are taken in sorted order.
  std::vector<std::string_view> input_names(inputs.begin(), inputs.end());
  const bool repeated =
      find_duplicates(input_names, "Error: supplied source filename %s appears more than once!\n", sinks.out);
  for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = input_names[i].data();
  std::vector<std::string_view>().swap(input_names);
  if (repeated) return 1;

  LibraryRun run(sinks.out);
  run.m_verbose = verbose;
  run.m_opencl.m_verbose = verbose;
  run.m_output = values[OUTPUT_OPTION];
  if (run.m_output.empty()) {
    if (values[NAME_OPTION].empty()) {
      sinks.out.print("Error: Neither -o nor -name arguments are specified. Don't know how to name the output!\n");
      show_help(argv[0], "create", sinks.out);
      return 1;
    }
    run.m_output = values[NAME_OPTION] + LIBRARY_SUFFIX;
  }
  if (verbose) sinks.out.print("library create called with %zu component files\n", inputs.size());

  // A failed run deletes its output, so the output must not be one of the inputs.
  run.m_protected.reserve(inputs.size() + 1);
  for (const char* input : inputs) run.m_protected.add(input);
  if (const char* input = run.m_protected.match(run.m_output)) {
    sinks.out.print("Error: Output file %s is the same file as input %s!\n", run.m_output.c_str(), input);
    return 1;
  }
  if (depfile) {
    if (!check_depfile(depfile, run.m_output.c_str(), inputs, sinks.out)) return 1;
    if (!run.m_rule.open(depfile, depfile_rule(run.m_output.c_str(), inputs), sinks.out)) return 1;
    run.m_depfile = depfile;
  }

  run.m_library = qel_pkg_open_file(run.m_output.c_str(), default_show_mode | QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
  if (!run.m_library) {
    sinks.out.print("Error: Cannot create library file %s\n", run.m_output.c_str());
    return 1;
  }
  run.m_output_cleanup =
      qel_cleanup_add(run.m_output.c_str(), QEL_CLEANUP_ON_INTERRUPT | QEL_CLEANUP_REGULAR_ONLY);
  run.m_protected.add(run.m_output.c_str());
  bool succeeded = build_library(run, inputs, values);
  // Writing the library takes memory for each of its sections: what only the
  // checks needed is released first.
  run.m_protected = ProtectedFiles();
  std::vector<const char*>().swap(inputs);
  return finish(run, succeeded);
}
