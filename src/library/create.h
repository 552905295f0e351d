// State shared by the create command and its handling of OpenCL inputs: the
// compiler IR taken out of the inputs, linked per IR type and listed.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/libedit.h"
#include "pkg/qel_pkg.h"

// Files that a create run must neither overwrite nor delete: its inputs and,
// once it is open, its output. They are known by device and inode, so every
// spelling of a path (and every link to the file) is recognised; a file that
// does not exist yet (a new output) is known by its folder's full name and its
// own name.
class ProtectedFiles {
 public:
  void reserve(size_t count) { m_files.reserve(count); }
  // Does nothing when the path cannot be examined (a missing folder, say).
  // The path is referenced, not copied: it must outlive this object.
  void add(const char* path);
  // The protected name that `path` designates as well (the first added of
  // those that do), or null.
  const char* match(const std::string& path) const;

 private:
  struct File {
    std::pair<unsigned long long, unsigned long long> m_identity;  // device and inode
    const char* m_path;
  };
  // In the order added until a match is asked for, then by identity. A
  // library can have thousands of inputs: no allocation for each.
  mutable std::vector<File> m_files;
  mutable bool m_sorted = true;
  std::map<std::string, const char*> m_missing_files;
};

// Sorts `names`, then prints `message` (a format with one %s) once for each
// value that occurs more than once; true when there is any.
bool find_duplicates(std::vector<std::string_view>& names, const char* message);

struct OpenclComponents {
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
// definition line.
void extract_function_and_kernel_lists(FILE* listing, std::vector<std::string>& kernel_names,
                                       std::vector<std::string>& function_names, bool verbose);
