// For the tools of this repository, not part of the container's C interface:
// a created package given up before anything was written to it, and a
// package read from one file and written to another.
#pragma once

#include "pkg/qel_pkg.h"

// Releases a handle opened with QEL_PKG_CREATE without writing anything: an
// existing file is left as it was, a missing one is left behind empty, as the
// clean-up at exit leaves a package that was opened and never closed.
void pkg_discard_created(qel_pkg_file* pkg);

// As qel_pkg_open_file, except that a package opened read-write (without
// create) is written at close to `output_name`, through the same commit, and
// its own file is left as it was. A null output_name is the file itself.
qel_pkg_file* pkg_open_file_as(const char* file_name, const char* output_name, int mode);
