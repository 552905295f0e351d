// Every read operation of the container, on every section a package names
// and on a few names it may not have.
#pragma once

#include "pkg/qel_pkg.h"

namespace qel::fuzz {

void exercise_package_reads(qel_pkg_file* pkg);

}  // namespace qel::fuzz
