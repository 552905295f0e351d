// Creates a package with one section of the given size and reports what
// closing it returned; the exit status is 0 only when the close succeeded.
// Run by the tests under limits that make the write fail.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/qel_pkg.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <package> <section size>\n", argv[0]);
    return 2;
  }
  std::string data(std::strtoul(argv[2], nullptr, 10), 'x');
  qel_pkg_file* pkg = qel_pkg_open_file(argv[1], QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR);
  if (!pkg) return 2;
  if (!qel_pkg_add_data_section(pkg, "data", data.data(), data.size())) return 2;
  int closed = qel_pkg_close_file(pkg);
  std::printf("close returned %d\n", closed);
  return closed ? 0 : 1;
}
