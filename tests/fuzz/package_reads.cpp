/*
 * Drives the package read calls over one open package and traps when a result breaks the expected
 * contract. The section list is fetched as text, split into names, and each name goes through
 * read_one_section, followed by a few fixed names. The package stays open, as closing it is left
 * to the caller.
 */
#include "package_reads.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace qel::fuzz {
namespace {

void read_one_section(qel_pkg_file* pkg, const char* name) {
  size_t size = 0;
  if (!qel_pkg_section_exists(pkg, name, &size)) {
    // The read operations report a missing section themselves.
    char byte;
    qel_pkg_read_section(pkg, name, &byte, 1);
    return;
  }
  // The extra byte is for the terminator that a successful read must place after the section's
  // bytes.
  std::vector<char> buffer(size + 1);
  if (qel_pkg_read_section(pkg, name, buffer.data(), buffer.size()) && buffer[size] != '\0') __builtin_trap();
  // One byte short must be refused, never overrun.
  if (size > 0 && qel_pkg_read_section(pkg, name, buffer.data(), size)) __builtin_trap();
  const char* transient = nullptr;
  if (qel_pkg_read_section_transient(pkg, name, &transient) && size > 0) {
    // The volatile read keeps the compiler from dropping the access, so a sanitizer can catch a
    // pointer that covers fewer than size bytes.
    volatile char last = transient[size - 1];
    (void)last;
  }
  qel_pkg_read_section_into_file(pkg, name, scratch_path("section.out").c_str());
}

}  // namespace

void exercise_package_reads(qel_pkg_file* pkg) {
  qel_pkg_list_file_sections(pkg);
  std::vector<char> names(1 << 16);
  // An emptied list makes the loop below run zero times, leaving just the fixed names.
  if (!qel_pkg_section_names(pkg, names.data(), names.size())) names[0] = '\0';
  std::vector<std::string> listed;
  for (const char* name = names.data(); *name;) {
    const char* end = name;
    while (*end && *end != '\n') ++end;
    listed.emplace_back(name, end);
    name = *end ? end + 1 : end;
  }
  // A buffer too small for the list is refused without an overrun.
  char tiny[4];
  qel_pkg_section_names(pkg, tiny, sizeof tiny);
  for (const std::string& name : listed) read_one_section(pkg, name.c_str());
  for (const char* name : {"", ".shstrtab", ".qel.info", ".comp_header", "no such section"}) read_one_section(pkg, name);
}

}  // namespace qel::fuzz
