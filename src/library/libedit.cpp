#include "library/libedit.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/standard_sinks.h"

namespace {

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// A catalogue section read whole, ended by a zero byte; null when it is
// missing or cannot be read.
Text read_catalogue_section(qel_pkg_file* pkg, const char* name) {
  size_t size = 0;
  // The largest size_t is refused because adding one for the ending zero would wrap to 0.
  if (!qel_pkg_section_exists(pkg, name, &size) || size == static_cast<size_t>(-1)) return nullptr;
  Text text(static_cast<char*>(std::malloc(size + 1)));
  if (!text || !qel_pkg_read_section(pkg, name, text.get(), size + 1)) return nullptr;
  return text;
}

}  // namespace

extern "C" {

// Order matters: LIBEDIT_OPENCL_MARKER_IR_INDEX (2) picks the x86_64-unknown-linux-gnu entry.
const char* const CLANG_IR_TYPE_SECT_NAME[LIBEDIT_NUM_CLANG_IR_TYPES] = {
    ".qel.clang_ir.fpga64",
    ".qel.clang_ir.fpga64be",
    ".qel.clang_ir.x86_64-unknown-linux-gnu",
    ".qel.clang_ir.x86_64-pc-win32",
};

// Runs of delimiters count as one, so no word is empty. With "a  b" split at spaces, the first
// call ends "a" at the first space and saves the second, which the next call skips. "b" reaches
// the ending zero, so *save stays there and the call after returns null.
char* libedit_strtok_r(char* text, const char* delimiters, char** save) {
  assert(delimiters);
  assert(save);
  if (!text) text = *save;
  assert(text);
  text += std::strspn(text, delimiters);
  if (*text == '\0') {
    *save = text;
    return nullptr;
  }
  char* end = text + std::strcspn(text, delimiters);
  if (*end == '\0') {
    *save = end;
  } else {
    *end = '\0';
    *save = end + 1;
  }
  return text;
}

int libedit_first_three_words(char* text, char* words[3]) {
  assert(text);
  char* save = nullptr;
  int count = 0;
  for (; count < 3; ++count) {
    words[count] = libedit_strtok_r(count == 0 ? text : nullptr, " ", &save);
    if (!words[count]) break;
  }
  for (int i = count; i < 3; ++i) words[i] = nullptr;
  return count;
}

int libedit_read_info_section(qel_pkg_file* pkg, libedit_info* info) {
  assert(pkg);
  assert(info);
  Text text = read_catalogue_section(pkg, LIBEDIT_INFO_SECT_NAME);
  if (!text) return 0;
  char* words[3];
  if (libedit_first_three_words(text.get(), words) < 3) return 0;
  libedit_info read = {strdup(words[0]), strdup(words[1]), strdup(words[2])};
  if (!read.version || !read.name || !read.vendor) {
    libedit_free_info_section(&read);
    return 0;
  }
  *info = read;
  return 1;
}

void libedit_free_info_section(libedit_info* info) {
  if (!info) return;
  std::free(info->version);
  std::free(info->name);
  std::free(info->vendor);
  info->version = info->name = info->vendor = nullptr;
}

int libedit_read_component_table(qel_pkg_file* pkg, libedit_comp_table_entry* comp_table, size_t* num_entries) {
  return libedit_read_component_table(pkg, comp_table, num_entries, qel::base::standard_sinks().out);
}

}  // extern "C"

int libedit_read_component_table(qel_pkg_file* pkg, libedit_comp_table_entry* comp_table, size_t* num_entries,
                                 qel::base::TextSink& out) {
  assert(pkg);
  assert(comp_table);
  assert(num_entries);
  Text text = read_catalogue_section(pkg, LIBEDIT_COMP_TABLE_SECT_NAME);
  if (!text) return 0;
  size_t count = 0;
  bool well_formed = true;
  libedit_for_each_catalogue_line(text.get(), [&](const libedit_catalogue_line& line) {
    if (!line.words[2]) return well_formed = false;
    if (count == LIBEDIT_MAX_COMP_TABLE_ENTRIES) {
      out.print("Error: Section %s lists more than %d components\n", LIBEDIT_COMP_TABLE_SECT_NAME,
                  LIBEDIT_MAX_COMP_TABLE_ENTRIES);
      return well_formed = false;
    }
    libedit_comp_table_entry entry = {strdup(line.words[0]), strdup(line.words[1]), strdup(line.words[2])};
    if (!entry.name || !entry.type || !entry.section) {
      libedit_free_comp_table_entry(&entry);
      return well_formed = false;
    }
    comp_table[count++] = entry;
    return true;
  });
  if (!well_formed) {
    for (size_t i = 0; i < count; ++i) libedit_free_comp_table_entry(&comp_table[i]);
    return 0;
  }
  *num_entries = count;
  return 1;
}

extern "C" {

void libedit_free_comp_table_entry(libedit_comp_table_entry* entry) {
  if (!entry) return;
  std::free(entry->name);
  std::free(entry->type);
  std::free(entry->section);
  entry->name = entry->type = entry->section = nullptr;
}

}  // extern "C"
