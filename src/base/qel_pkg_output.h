// How a created package reaches its output: written to a new file in the
// output's folder and renamed over the output once it is complete and
// flushed, so that the output name holds either the old file or the new one.
// Private to the container.
#pragma once

#include <string>

struct PackageOutput {
  // The file that is replaced: the output with its symbolic links followed.
  std::string m_target;
  // The new file; empty when the package is written in place.
  std::string m_temporary;
  int m_temporary_cleanup = -1;
  int m_new_target_cleanup = -1;

  bool replaces_target() const { return !m_temporary.empty(); }
};

// Given the descriptor of the output opened for writing (or -1 with errno
// set), returns the descriptor the package is written to: that of a new file
// beside a regular output, or `output_fd` itself for an output that cannot be
// replaced (a device, or in a folder that takes no new file). A missing output
// gives the new file's descriptor, or -1 with errno ENOENT when none can be
// made, and the caller then creates the output itself.
int open_package_output(const char* file_name, int output_fd, PackageOutput& output);

// After the package has been written, flushed and closed: puts the new file
// in place when `written`, removes it otherwise. False, after a message when
// `show`, when it could not be put in place.
bool finish_package_output(PackageOutput& output, bool written, bool show, const char* file_name);
