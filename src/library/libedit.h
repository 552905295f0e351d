/* The library catalogue: names of the sections in component packages and
 * libraries, the texts stored in some of them, and their readers. */
#ifndef QEL_LIBRARY_LIBEDIT_H
#define QEL_LIBRARY_LIBEDIT_H

#include <stddef.h>

#include "pkg/qel_pkg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sections of an HDL component package. The prefixed names are followed by a
 * file name (source, C model) or a base name (specification). */
#define LIBEDIT_DIR_CONTAINER_SECT_NAME ".dir_container"
#define LIBEDIT_SOURCE_SECT_PREFIX ".source."
#define LIBEDIT_C_MODEL_SECT_PREFIX ".c_model."
#define LIBEDIT_XML_SPEC_SECT_PREFIX ".xml_spec."
#define LIBEDIT_COMP_HEADER_SECT_NAME ".comp_header"

/* Sections of a library. A component section's name is the prefix followed
 * by the first function of the package it holds. */
#define LIBEDIT_COMP_SECT_PREFIX ".qel.comp."
#define LIBEDIT_COMP_TABLE_SECT_NAME ".qel.comp_table"
#define LIBEDIT_INFO_SECT_NAME ".qel.info"
#define LIBEDIT_VERSION_SECT_NAME ".qel.version"
#define LIBEDIT_VERSION_TEXT "18.0.0.614"

/* Compiler IR sections: the prefix followed by the IR type. */
#define LIBEDIT_CLANG_IR_SECT_PREFIX ".qel.clang_ir."
#define LIBEDIT_NUM_CLANG_IR_TYPES 4
extern const char* const CLANG_IR_TYPE_SECT_NAME[LIBEDIT_NUM_CLANG_IR_TYPES];
/* The IR section whose presence makes a package an OpenCL component package. */
#define LIBEDIT_OPENCL_MARKER_IR_INDEX 2

/* Words of the component header and component table texts. */
#define LIBEDIT_END_OF_TABLE "<END_OF_TABLE>"
#define LIBEDIT_HDL_TYPE "HDL"
#define LIBEDIT_LLVM_IR_TYPE "LLVM_IR"
#define LIBEDIT_CLANG_IR_SECTION_WORD "<clang_ir>"

/* Stand-ins for the values of the information text that were not given. */
#define LIBEDIT_NO_VERSION "no_version"
#define LIBEDIT_NO_LIB_NAME "no_lib_name"
#define LIBEDIT_NO_VENDOR "no_vendor"

/* Entries of the array that libedit_read_component_table fills. */
#define LIBEDIT_MAX_COMP_TABLE_ENTRIES 4096

/* The longest list of section names (qel_pkg_section_names) that the
 * commands read from a package: verify names a package whose list is longer. */
#define LIBEDIT_MAX_SECTION_NAME_LIST 16777216

typedef struct libedit_info {
  char* version;
  char* name;
  char* vendor;
} libedit_info;

typedef struct libedit_comp_table_entry {
  char* name;
  char* type;
  char* section;
} libedit_comp_table_entry;

/* The re-entrant tokeniser: with a null text it continues from *save. */
char* libedit_strtok_r(char* text, const char* delimiters, char** save);

/* Splits `text` in place at spaces (runs of them count as one) into its
 * first three words; the words it lacks are null. Returns how many it has,
 * at most 3. */
int libedit_first_three_words(char* text, char* words[3]);

/* 1 when the information section was read and has three words; the texts are
 * allocated and released by libedit_free_info_section. */
int libedit_read_info_section(qel_pkg_file* pkg, libedit_info* info);
void libedit_free_info_section(libedit_info* info);

/* 1 when the component table was read; the first *num_entries entries of
 * comp_table (an array of LIBEDIT_MAX_COMP_TABLE_ENTRIES) are then filled,
 * each released by libedit_free_comp_table_entry. A table with more entries
 * than the array holds is refused with a message on standard output. */
int libedit_read_component_table(qel_pkg_file* pkg, libedit_comp_table_entry* comp_table, size_t* num_entries);
void libedit_free_comp_table_entry(libedit_comp_table_entry* entry);

#ifdef __cplusplus
}

#include "base/text_sink.h"

/* The same with the message written to `out`. */
int libedit_read_component_table(qel_pkg_file* pkg, libedit_comp_table_entry* comp_table, size_t* num_entries,
                                 qel::base::TextSink& out);

#include <cstring>

/* One line of a catalogue text (a component header or a component table):
 * its number among all lines of the text, empty ones included, and its
 * first three words (null past the last). */
struct libedit_catalogue_line {
  size_t number;
  char* words[3];
};

/* Calls `visit` with each line of a catalogue text, split in place, as every
 * reader takes them: empty lines are skipped, and the text ends at its zero
 * byte or at the line that is exactly LIBEDIT_END_OF_TABLE. `visit` returns
 * false to stop. */
template <typename Visit>
void libedit_for_each_catalogue_line(char* text, Visit&& visit) {
  size_t number = 0;
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    char* next = end ? end + 1 : line + std::strlen(line);
    if (end) *end = '\0';
    ++number;
    if (std::strcmp(line, LIBEDIT_END_OF_TABLE) == 0) return;
    if (*line != '\0') {
      libedit_catalogue_line parsed = {number, {}};
      libedit_first_three_words(line, parsed.words);
      if (!visit(static_cast<const libedit_catalogue_line&>(parsed))) return;
    }
    line = next;
  }
}
#endif

#endif /* QEL_LIBRARY_LIBEDIT_H */
