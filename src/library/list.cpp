// The list command: prints a library's information and component table.
#include <cstdio>
#include <vector>

#include "library/libedit.h"
#include "library/libedit_exe.h"

int list_library_content(int argc, char* argv[]) {
  if (argc != 3) {
    show_help(argv[0], "list");
    return 1;
  }
  const char* library = argv[2];
  LibraryHandle pkg = open_library_read_only(library);
  if (!pkg) return 1;

  libedit_info info = {};
  if (!libedit_read_info_section(pkg.get(), &info)) {
    std::printf("Error: Library file %s does not have well-formed section %s\n", library, LIBEDIT_INFO_SECT_NAME);
    return 1;
  }
  std::printf("Library version: %s\n", info.version);
  std::printf("Library name:    %s\n", info.name);
  std::printf("Library vendor:  %s\n", info.vendor);
  libedit_free_info_section(&info);

  std::vector<libedit_comp_table_entry> table;
  size_t num_entries = 0;
  if (!read_library_comp_table(pkg.get(), library, table, &num_entries)) return 1;
  std::printf("Components:\n");
  for (size_t i = 0; i < num_entries; ++i) {
    std::printf("%s, %s\n", table[i].name, table[i].type);
    libedit_free_comp_table_entry(&table[i]);
  }
  return 0;
}
