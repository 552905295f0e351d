// The routines every command of vexl-library shares: the help texts, option
// parsing, file tests, buffer growth and opening a library.
#include "library/command_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pkg/qel_pkg.h"

// Combined with the access flags when a package is opened, here and in the create command.
const int default_show_mode = QEL_PKG_SHOW_ERROR;

namespace {

#define TOOL_NAME "vexl library"

constexpr char FULL_HELP[] =
    "\n" TOOL_NAME " - Manage OpenCL Libraries\n\n"
    "Usage:\n"
    "   " TOOL_NAME " hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n"
    "          Package a single HDL component into an object file suitable\n"
    "          for inclusion into a library.\n"
    "          To package OpenCL files into a library, run vex with -shared option instead.\n"
    "          -MF <depfile>, after -o, also writes a make rule naming the files read.\n"
    "\n"
    "   " TOOL_NAME " -c ...\n"
    "          same as hdl-comp-pkg\n"
    "\n"
    "   " TOOL_NAME " create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>] "
    "[-o <output_file>] [vexo...] [vexlib...]\n"
    "          Create a library file out of vexo files created by hdl-comp-pkg\n"
    "          or 'vex -shared', and/or other vexlib libraries.\n"
    "          -name, -vendor, and -version are optional information strings.\n"
    "          -MF <depfile> also writes a make rule naming the packages read.\n"
    "\n"
    "   " TOOL_NAME " list [-json] <library_name>\n"
    "          Lists all HDL components in the library.\n"
    "          OpenCL components are currently not listable.\n"
    "          -json lists every component with its section and size as one JSON document.\n"
    "\n"
    "   " TOOL_NAME " verify [-json] [-trust <ca.pem>] <file>\n"
    "          Checks a package or a library and names every problem found.\n"
    "          -json prints the problems as one JSON document.\n"
    "          -trust also checks its signature against the trusted certificates.\n"
    "\n"
    "   " TOOL_NAME " sign -key <key.pem> -cert <cert.pem> [-chain <certs.pem>] [-passin <source>] "
    "[-o <output_file>] <file>\n"
    "          Signs a package or a library: adds its signature section, or replaces it.\n"
    "\n"
    "   " TOOL_NAME " help\n"
    "          Displays this message.\n"
    "\n";

struct UsageLine {
  const char* command;
  const char* text;
};

constexpr UsageLine USAGE_LINES[] = {
    {"hdl-comp-pkg", "Usage: " TOOL_NAME " hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n"},
    {"create", "Usage: " TOOL_NAME
               " create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>] "
               "[-o <output_file>] [vexo...] [vexlib...]\n"},
    {"list", "Usage: " TOOL_NAME " list [-json] <library_name>\n"},
    {"extract_c_models", "Usage: " TOOL_NAME " extract_c_models <library_name> <dest_subfolder>\n"},
    {"extract_clang_ir", "Usage: " TOOL_NAME " extract_clang_ir <library_name> <ir_type> <dest_subfolder>\n"},
    {"verify", "Usage: " TOOL_NAME " verify [-json] <file>\n"},
    {"sign", "Usage: " TOOL_NAME " sign -key <key.pem> -cert <cert.pem> [-chain <certs.pem>] [-passin <source>] "
             "[-o <output_file>] <file>\n"},
};

#undef TOOL_NAME

}  // namespace

void show_help(const char* /*program*/, const char* command, qel::base::TextSink& out) {
  if (!command) {
    out.write(FULL_HELP);
    return;
  }
  for (const UsageLine& usage : USAGE_LINES) {
    if (std::strcmp(command, usage.command) == 0) {
      out.write(usage.text);
      return;
    }
  }
  assert(!"show_help: unknown command");
}

bool option_has_value(int argc, char* argv[], int i, const char* name, qel::base::TextSink& out) {
  if (i + 1 >= argc) {
    out.print("Error: argument %s is given without value!\n", name);
    return false;
  }
  if (argv[i + 1][0] == '-') {
    out.print("Error: option %s has value %s, which doesn't look like a valid file name!\n", name, argv[i + 1]);
    return false;
  }
  return true;
}

int fill_named_args(int argc, char* argv[], int count, const char* const names[], std::vector<std::string>& values,
                    std::vector<const char*>& positional, qel::base::TextSink& out) {
  assert(count >= 0);
  size_t first_slot = values.size();
  values.resize(first_slot + static_cast<size_t>(count));
  int taken = 0;
  for (int i = 2; i < argc; ++i) {
    int k = -1;
    if (taken < count) {
      for (int n = 0; n < count; ++n) {
        if (std::strcmp(argv[i], names[n]) == 0) {
          k = n;
          break;
        }
      }
    }
    if (k < 0) {
      positional.push_back(argv[i]);
      continue;
    }
    if (!option_has_value(argc, argv, i, names[k], out)) return 0;
    values[first_slot + static_cast<size_t>(k)] = argv[i + 1];
    ++taken;
    ++i;
  }
  return 1;
}

int file_is_directory(const char* path) {
  struct stat info;
  // stat follows symbolic links, so a link to a directory counts as one; a null path or a failed
  // stat gives 0.
  return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

bool file_is_a_regular_file(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

char* grow_string(char* buffer, size_t needed, size_t* capacity, qel::base::TextSink& out) {
  assert(capacity);
  if (needed < *capacity || needed == 0) return buffer;
  size_t grown = *capacity > SIZE_MAX / 2 ? SIZE_MAX : *capacity * 2;
  grown = std::max(grown, needed);
  char* moved = static_cast<char*>(std::realloc(buffer, grown));
  if (!moved) {
    out.print("Error: Out of memory (%zu bytes)\n", grown);
    return nullptr;
  }
  *capacity = grown;
  return moved;
}

LibraryHandle open_library_read_only(const char* library, qel::base::TextSink& out) {
  LibraryHandle pkg(qel_pkg_open_file(library, QEL_PKG_READ_ONLY | default_show_mode), &qel_pkg_close_file);
  if (!pkg) out.print("Error: Cannot open library file %s\n", library);
  return pkg;
}

bool read_library_comp_table(qel_pkg_file* pkg, const char* library, std::vector<libedit_comp_table_entry>& table,
                             size_t* num_entries, qel::base::TextSink& out) {
  table.assign(LIBEDIT_MAX_COMP_TABLE_ENTRIES, libedit_comp_table_entry{});
  if (libedit_read_component_table(pkg, table.data(), num_entries, out)) return true;
  out.print("Error: Library file %s does not have well-formed section %s. It's either empty or corrupt.\n", library,
            LIBEDIT_COMP_TABLE_SECT_NAME);
  return false;
}
