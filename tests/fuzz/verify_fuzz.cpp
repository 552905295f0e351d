// The verify command's checks over a file: every problem has a place and a
// text, a file of unknown kind has at least one problem, and a library found
// sound is one whose catalogue the container and its readers take.
#include <vector>

#include "fuzz_support.h"
#include "library/libedit.h"
#include "library/verify.h"

namespace {

void check_catalogue_is_readable(const char* path) {
  qel_pkg_file* pkg = qel_pkg_open_file(path, QEL_PKG_READ_ONLY);
  if (!pkg) __builtin_trap();
  libedit_info info = {};
  if (!libedit_read_info_section(pkg, &info)) __builtin_trap();
  libedit_free_info_section(&info);
  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  size_t entries = 0;
  if (!libedit_read_component_table(pkg, table.data(), &entries)) __builtin_trap();
  for (size_t i = 0; i < entries; ++i) libedit_free_comp_table_entry(&table[i]);
  qel_pkg_close_file(pkg);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::fuzz::write_scratch_file("input.vexlib", std::string(reinterpret_cast<const char*>(data), size));
  const std::string path = qel::fuzz::scratch_path("input.vexlib");
  const qel::library::VerifyReport report = qel::library::verify_file(path.c_str());
  for (const qel::library::VerifyProblem& problem : report.problems)
    if (problem.where.empty() || problem.problem.empty()) __builtin_trap();
  if (report.kind == qel::library::ContainerKind::Unknown && report.problems.empty()) __builtin_trap();
  if (report.kind == qel::library::ContainerKind::Library && report.problems.empty())
    check_catalogue_is_readable(path.c_str());
  return 0;
}
