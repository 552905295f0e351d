// The list command: prints a library's information and component table.
#include <cstdio>
#include <memory>
#include <vector>

#include "library/libedit.h"
#include "library/libedit_exe.h"

int list_library_content(int argc, char* argv[]) {
  if (argc != 3) {
    show_help(argv[0], "list");
    return 1;
  }
  const char* library = argv[2];
  qel_pkg_file* pkg = qel_pkg_open_file(library, QEL_PKG_READ_ONLY | default_show_mode);
  if (!pkg) {
    std::printf("Error: Cannot open library file %s\n", library);
    return 1;
  }
  std::unique_ptr<qel_pkg_file, int (*)(qel_pkg_file*)> closer(pkg, &qel_pkg_close_file);

  libedit_info info = {};
  if (!libedit_read_info_section(pkg, &info)) {
    std::printf("Error: Library file %s does not have well-formed section %s\n", library, LIBEDIT_INFO_SECT_NAME);
    return 1;
  }
  std::printf("Library version: %s\n", info.version);
  std::printf("Library name:    %s\n", info.name);
  std::printf("Library vendor:  %s\n", info.vendor);
  libedit_free_info_section(&info);

  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  size_t num_entries = 0;
  if (!libedit_read_component_table(pkg, table.data(), &num_entries)) {
    std::printf("Error: Library file %s does not have well-formed section %s. It's either empty or corrupt.\n",
                library, LIBEDIT_COMP_TABLE_SECT_NAME);
    return 1;
  }
  std::printf("Components:\n");
  for (size_t i = 0; i < num_entries; ++i) {
    std::printf("%s, %s\n", table[i].name, table[i].type);
    libedit_free_comp_table_entry(&table[i]);
  }
  return 0;
}
