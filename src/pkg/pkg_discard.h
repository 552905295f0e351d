// For the tools of this repository, not part of the container's C interface:
// a created package given up before anything was written to it, or committed
// together with a second file, and a package read from one file and written
// to another.
#pragma once

#include "pkg/qel_pkg.h"

// Releases a handle opened with QEL_PKG_CREATE without writing anything: an
// existing file is left as it was, a missing one is left behind empty, as the
// clean-up at exit leaves a package that was opened and never closed.
void pkg_discard_created(qel_pkg_file* pkg);

// Has the close of a created package call `step(context)` once the package's
// new contents are flushed and before they are put in place; a step that
// returns 0 makes the close fail and keep the old file (qel_output.h).
void pkg_before_commit(qel_pkg_file* pkg, int (*step)(void*), void* context);

// As qel_pkg_open_file, except that a package opened read-write (without
// create) is written at close to `output_name`, through the same commit, and
// its own file is left as it was. A null output_name is the file itself.
qel_pkg_file* pkg_open_file_as(const char* file_name, const char* output_name, int mode);
