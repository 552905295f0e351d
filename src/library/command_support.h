// The routines every command of vexl-library shares: the help texts, option
// parsing, file tests, buffer growth and opening a library.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/standard_sinks.h"
#include "library/libedit.h"

// Show mode combined with the open mode of every package the tool opens.
extern const int default_show_mode;

// The full help when `command` is null, otherwise the usage line of one of
// "hdl-comp-pkg", "create", "list", "extract_c_models", "extract_clang_ir".
// `program` is not used: the texts always name the tool "vexl library".
void show_help(const char* program, const char* command,
               qel::base::TextSink& out = qel::base::standard_sinks().out);

// Splits argv[2..] into the values of the `count` named options (one slot
// per name, empty when not given) and the other, positional, arguments.
// Returns 0 after printing an error to `out` for an option without a proper
// value. The messages of the routines below go to their `out` likewise.
// The positional arguments are the strings of argv themselves.
int fill_named_args(int argc, char* argv[], int count, const char* const names[], std::vector<std::string>& values,
                    std::vector<const char*>& positional, qel::base::TextSink& out = qel::base::standard_sinks().out);

// Whether the option `name` at argv[i] is followed by a value that does not
// begin with "-"; false after the message.
bool option_has_value(int argc, char* argv[], int i, const char* name, qel::base::TextSink& out);

int file_is_directory(const char* path);
bool file_is_a_regular_file(const std::string& path);

// Makes `buffer` (from malloc, or null with capacity 0) hold at least `needed`
// bytes, updating `capacity`; the contents are kept. When memory runs out it
// prints so and returns null, leaving `buffer` and `capacity` as they were.
char* grow_string(char* buffer, size_t needed, size_t* capacity,
                  qel::base::TextSink& out = qel::base::standard_sinks().out);

// A package that is closed when the holder goes.
using LibraryHandle = std::unique_ptr<qel_pkg_file, int (*)(qel_pkg_file*)>;

// The library opened read-only; null after "Error: Cannot open library file"
// when it cannot be opened.
LibraryHandle open_library_read_only(const char* library, qel::base::TextSink& out);

// Reads the component table of an open library into `table`, which is sized
// to the reader's limit; false after the message that the section is not
// well-formed. The caller releases the first *num_entries entries.
bool read_library_comp_table(qel_pkg_file* pkg, const char* library, std::vector<libedit_comp_table_entry>& table,
                             size_t* num_entries, qel::base::TextSink& out);
