// For the tools of this repository, not part of the container's C interface:
// a created package given up before anything was written to it.
#pragma once

#include "pkg/qel_pkg.h"

// Releases a handle opened with QEL_PKG_CREATE without writing anything: an
// existing file is left as it was, a missing one is left behind empty, as the
// clean-up at exit leaves a package that was opened and never closed.
void pkg_discard_created(qel_pkg_file* pkg);
