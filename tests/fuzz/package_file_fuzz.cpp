// A package file opened read-only, as list and create read their inputs,
// with every read operation; then opened for update and closed unchanged,
// which must leave the file as it was.
#include "fuzz_support.h"
#include "package_reads.h"

#include <fstream>
#include <iterator>

namespace {

std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qel::fuzz::write_scratch_file("input.vexo", bytes);
  const std::string path = qel::fuzz::scratch_path("input.vexo");
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  if (!pkg) return 0;
  qel::fuzz::exercise_package_reads(pkg);
  if (!qel_pkg_close_file(pkg)) __builtin_trap();
  pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR);
  if (pkg && !qel_pkg_close_file(pkg)) __builtin_trap();
  if (contents_of(path) != bytes) __builtin_trap();
  return 0;
}
