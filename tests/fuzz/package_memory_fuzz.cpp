// A package image from memory, as extract_c_models reads the packages a
// library embeds, with every read operation.
#include "fuzz_support.h"
#include "package_reads.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel_pkg_file* pkg = qel_pkg_open_file_from_memory(data, size, QEL_PKG_SHOW_ERROR);
  if (!pkg) return 0;
  qel::fuzz::exercise_package_reads(pkg);
  if (!qel_pkg_close_file(pkg)) __builtin_trap();
  return 0;
}
