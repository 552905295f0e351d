// The catalogue readers of a library: the information text, then after a zero
// byte the component table, each stored as its section of a package.
#include <vector>

#include "fuzz_support.h"
#include "library/libedit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> parts = qel::fuzz::split_input(data, size, 2);
  const std::string image =
      qel::fuzz::package_image({{LIBEDIT_INFO_SECT_NAME, parts[0]}, {LIBEDIT_COMP_TABLE_SECT_NAME, parts[1]}});
  qel_pkg_file* pkg = qel_pkg_open_file_from_memory(image.data(), image.size(), QEL_PKG_SHOW_ERROR);
  if (!pkg) __builtin_trap();

  libedit_info info = {};
  if (libedit_read_info_section(pkg, &info) && (!info.version || !info.name || !info.vendor)) __builtin_trap();
  libedit_free_info_section(&info);

  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  size_t entries = 0;
  if (libedit_read_component_table(pkg, table.data(), &entries)) {
    if (entries > table.size()) __builtin_trap();
    for (size_t i = 0; i < entries; ++i) {
      if (!table[i].name || !table[i].type || !table[i].section) __builtin_trap();
      libedit_free_comp_table_entry(&table[i]);
    }
  }
  qel_pkg_close_file(pkg);
  return 0;
}
