// State shared by the create command and its handling of OpenCL inputs: the
// compiler IR taken out of the inputs, linked per IR type and listed.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/standard_sinks.h"
#include "library/libedit.h"
#include "library/protected_files.h"
#include "pkg/qel_pkg.h"

// Sorts `names`, then prints `message` (a format with one %s) to `out` once
// for each value that occurs more than once; true when there is any.
bool find_duplicates(std::vector<std::string_view>& names, const char* message, qel::base::TextSink& out);

struct OpenclComponents {
  // Where the messages and the trace go.
  explicit OpenclComponents(qel::base::TextSink& out) : m_out(out) {}

  qel::base::TextSink& m_out;
  // Per IR type (index of CLANG_IR_TYPE_SECT_NAME): the IR taken out of each
  // OpenCL input, in processing order, and the linked module (empty until set).
  std::array<std::vector<std::string>, LIBEDIT_NUM_CLANG_IR_TYPES> m_temp_files;
  std::array<std::string, LIBEDIT_NUM_CLANG_IR_TYPES> m_linked_files;
  // What the listing of the linked x86-64 Linux module defines.
  std::vector<std::string> m_function_names;
  std::vector<std::string> m_kernel_names;
  // Registrations of the files above for removal on an interrupt.
  std::vector<int> m_cleanups;
  // Trace the commands run and what their listing defines.
  bool m_verbose = false;
};

// Writes the IR sections of an OpenCL input next to it. The caller closes the
// input afterwards.
bool take_opencl_input(OpenclComponents& opencl, qel_pkg_file* input, const std::string& input_name,
                       const ProtectedFiles& protected_files);
// Links the IR of each type with vexl-link, adds the linked modules to the
// library and lists the functions and kernels of the x86-64 Linux module.
bool link_opencl_inputs(OpenclComponents& opencl, qel_pkg_file* library, const std::string& output,
                        const ProtectedFiles& protected_files);
// False, after the list of kernels, when the linked code defines any.
bool check_no_opencl_kernels(const OpenclComponents& opencl);
// Component table lines of the listed functions, in ascending byte order.
std::string opencl_table_lines(const OpenclComponents& opencl);
// Deletes every temporary and linked file; those never written are not found.
void remove_intermediate_files(OpenclComponents& opencl);

// Reads an IR listing to its end, appending the names of the functions it
// defines and of the OpenCL kernels among them; `verbose` prints each
// definition line to `out`.
void extract_function_and_kernel_lists(FILE* listing, std::vector<std::string>& kernel_names,
                                       std::vector<std::string>& function_names, bool verbose,
                                       qel::base::TextSink& out = qel::base::standard_sinks().out);
