// The vexl-library front end: the command table, the help texts and the
// routines the commands share.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "library/libedit.h"

// Show mode combined with the open mode of every package the tool opens.
extern const int default_show_mode;

// Runs one command line of the tool and returns its exit status.
int libedit_exe_main(int argc, char* argv[]);

// The full help when `command` is null, otherwise the usage line of one of
// "hdl-comp-pkg", "create", "list", "extract_c_models", "extract_clang_ir",
// "verify".
// `program` is not used: the texts always name the tool "vexl library".
void show_help(const char* program, const char* command);

// Splits argv[2..] into the values of the `count` named options (one slot
// per name, empty when not given) and the other, positional, arguments.
// Returns 0 after printing an error for an option without a proper value.
// The positional arguments are the strings of argv themselves.
int fill_named_args(int argc, char* argv[], int count, const char* const names[], std::vector<std::string>& values,
                    std::vector<const char*>& positional);

int file_is_directory(const char* path);
bool file_is_a_regular_file(const std::string& path);

// Makes `buffer` (from malloc, or null with capacity 0) hold at least `needed`
// bytes, updating `capacity`; the contents are kept. Ends the tool when
// memory runs out.
char* grow_string(char* buffer, size_t needed, size_t* capacity);

// A package that is closed when the holder goes.
using LibraryHandle = std::unique_ptr<qel_pkg_file, int (*)(qel_pkg_file*)>;

// The library opened read-only; null after "Error: Cannot open library file"
// when it cannot be opened.
LibraryHandle open_library_read_only(const char* library);

// Reads the component table of an open library into `table`, which is sized
// to the reader's limit; false after the message that the section is not
// well-formed. The caller releases the first *num_entries entries.
bool read_library_comp_table(qel_pkg_file* pkg, const char* library, std::vector<libedit_comp_table_entry>& table,
                             size_t* num_entries);

// Command handlers: argv[1] is the command word, its arguments follow.
// `verbose` is set by "-v": the command then adds progress lines to
// standard output.
int create_component_container(int argc, char* argv[], bool verbose);
int create_full_library(int argc, char* argv[], bool verbose);
int list_library_content(int argc, char* argv[], bool verbose);
int extract_c_models(int argc, char* argv[], bool verbose);
int extract_clang_ir(int argc, char* argv[], bool verbose);
int verify_package_or_library(int argc, char* argv[], bool verbose);
