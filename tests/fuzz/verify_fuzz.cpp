// The verify command's checks over a file: every problem has a place and a
// text, a file of unknown kind has at least one problem, and a file found
// sound is one that the other commands take: a library is read by the
// container and its catalogue readers, listed, and its C models and compiler
// IR extracted; an HDL component package is made into a library.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "library/libedit.h"
#include "library/libedit_exe.h"
#include "library/verify.h"

namespace {

constexpr char INPUT[] = "input.vexlib";
constexpr char DESTINATION[] = "out";
constexpr char EMU_MODELS[] = ".emu_models";
constexpr char CREATED[] = "created.vexlib";

// The IR types whose sections the library has.
std::vector<std::string> check_catalogue_is_readable(const char* path) {
  qel_pkg_file* pkg = qel_pkg_open_file(path, QEL_PKG_READ_ONLY);
  if (!pkg) __builtin_trap();
  libedit_info info = {};
  if (!libedit_read_info_section(pkg, &info)) __builtin_trap();
  libedit_free_info_section(&info);
  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  size_t entries = 0;
  if (!libedit_read_component_table(pkg, table.data(), &entries)) __builtin_trap();
  for (size_t i = 0; i < entries; ++i) libedit_free_comp_table_entry(&table[i]);
  std::vector<std::string> ir_types;
  for (const char* section : CLANG_IR_TYPE_SECT_NAME)
    if (qel_pkg_section_exists(pkg, section, nullptr))
      ir_types.emplace_back(section + std::strlen(LIBEDIT_CLANG_IR_SECT_PREFIX));
  qel_pkg_close_file(pkg);
  return ir_types;
}

// The status of one vexl-library command line, run in this process.
int run_command(std::vector<std::string> words) {
  words.insert(words.begin(), "vexl-library");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return libedit_exe_main(static_cast<int>(words.size()), argv.data());
}

// The commands run in the scratch folder, where extract_c_models makes its
// folder of models, and the fuzzer's own folder is given back after them.
class InScratchFolder {
 public:
  InScratchFolder() : m_previous(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_previous < 0 || chdir(qel::fuzz::scratch_dir().c_str()) != 0) __builtin_trap();
  }
  ~InScratchFolder() {
    if (fchdir(m_previous) != 0) __builtin_trap();
    close(m_previous);
  }
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;

 private:
  int m_previous;
};

// The C models of one input must not meet those of the next.
void remove_files_in(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (const dirent* entry = readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") unlinkat(dirfd(dir), entry->d_name, 0);
  closedir(dir);
}

void check_commands_take_library() {
  const InScratchFolder scratch;
  const std::vector<std::string> ir_types = check_catalogue_is_readable(INPUT);
  if (run_command({"list", INPUT}) != 0) __builtin_trap();
  if (run_command({"extract_c_models", INPUT, DESTINATION}) != 0) __builtin_trap();
  for (const std::string& type : ir_types)
    if (run_command({"extract_clang_ir", INPUT, type, DESTINATION}) != 0) __builtin_trap();
  remove_files_in(DESTINATION);
  remove_files_in(EMU_MODELS);
}

// An OpenCL package would need the link tools.
void check_create_takes_package() {
  const InScratchFolder scratch;
  qel_pkg_file* pkg = qel_pkg_open_file(INPUT, QEL_PKG_READ_ONLY);
  if (!pkg) __builtin_trap();
  const bool hdl = qel_pkg_section_exists(pkg, LIBEDIT_COMP_HEADER_SECT_NAME, nullptr);
  qel_pkg_close_file(pkg);
  if (hdl && run_command({"create", "-o", CREATED, INPUT}) != 0) __builtin_trap();
  unlink(CREATED);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  if (mkdir(qel::fuzz::scratch_path(DESTINATION).c_str(), 0755) != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qel::fuzz::write_scratch_file(INPUT, std::string(reinterpret_cast<const char*>(data), size));
  const qel::library::VerifyReport report = qel::library::verify_file(qel::fuzz::scratch_path(INPUT).c_str());
  for (const qel::library::VerifyProblem& problem : report.problems)
    if (problem.where.empty() || problem.problem.empty()) __builtin_trap();
  if (report.kind == qel::library::ContainerKind::Unknown && report.problems.empty()) __builtin_trap();
  if (!report.problems.empty()) return 0;
  if (report.kind == qel::library::ContainerKind::Library) check_commands_take_library();
  if (report.kind == qel::library::ContainerKind::Package) check_create_takes_package();
  return 0;
}
