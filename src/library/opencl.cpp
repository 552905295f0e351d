// OpenCL inputs of create: their compiler IR is written to temporary files,
// linked per IR type with vexl-link, stored in the library, and the linked
// x86-64 Linux module is listed with vexl-opt to find its functions and to
// refuse OpenCL kernels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "library/create.h"
#include "library/libedit_exe.h"
#include "base/qel_cleanup.h"

namespace {

constexpr char LINK_TOOL[] = "vexl-link";
constexpr char LISTING_TOOL[] = "vexl-opt";
constexpr int LISTED_IR_INDEX = LIBEDIT_OPENCL_MARKER_IR_INDEX;

constexpr char DEFINE_KEYWORD[] = "define ";
constexpr char QEL_OPENCL_KERNELS_KEYWORD[] = "!qel.opencl.kernels = !{";
constexpr char METADATA_KERNEL_NAME_PREFIX[] = "metadata !\"name\", metadata !\"";
// Longest piece of the listing taken as one line.
constexpr size_t LISTING_PIECE_LENGTH = 4094;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The decimal number at the start of `text`; false without a digit or when it
// does not fit.
bool read_decimal(const char* text, unsigned long long* number) {
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  unsigned long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    unsigned digit = static_cast<unsigned>(*text - '0');
    if (value > (~0ULL - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

// The command as the verbose trace shows it: file names in double quotes.
std::string command_text(const std::vector<std::string>& args, const std::vector<bool>& is_file) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += is_file[i] ? "\"" + args[i] + "\"" : args[i];
  }
  return text;
}

// Starts `args[0]`, found on PATH, with exactly these arguments (no shell).
// With `stdout_read`, the child's standard output is a pipe whose reading end
// is stored there. Returns the child's id, or -1 with errno set when the
// program could not be started.
pid_t start_tool(const std::vector<std::string>& args, int* stdout_read) {
  assert(!args.empty());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec
  // closes it, so the parent reads nothing.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  int output[2] = {-1, -1};
  if (stdout_read && pipe2(output, O_CLOEXEC) != 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    errno = error;
    return -1;
  }
  // What this process has printed must come before anything the tool prints.
  std::fflush(nullptr);
  sigset_t mask;
  qel_cleanup_block_interrupts(&mask);
  pid_t pid = fork();
  if (pid == 0) {
    qel_cleanup_prepare_child(&mask);
    if (stdout_read) {
      if (output[1] == STDOUT_FILENO)
        fcntl(STDOUT_FILENO, F_SETFD, 0);
      else
        dup2(output[1], STDOUT_FILENO);
    }
    execvp(argv[0], argv.data());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  int fork_error = errno;
  if (pid > 0) qel_cleanup_watch_child(pid);
  qel_cleanup_restore_interrupts(&mask);
  close(report[1]);
  if (stdout_read) close(output[1]);
  if (pid < 0) {
    close(report[0]);
    if (stdout_read) close(output[0]);
    errno = fork_error;
    return -1;
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    qel_cleanup_wait_child();
    if (stdout_read) close(output[0]);
    errno = got == static_cast<ssize_t>(sizeof exec_error) ? exec_error : ENOEXEC;
    return -1;
  }
  if (stdout_read) *stdout_read = output[0];
  return pid;
}

// False, with a message, when `path` would overwrite an input or the output.
bool check_not_protected(const ProtectedFiles& protected_files, const std::string& path, qel::base::TextSink& out) {
  const char* victim = protected_files.match(path);
  if (!victim) return true;
  out.print("Error: Temporary file %s would overwrite %s!\n", path.c_str(), victim);
  return false;
}

// Intermediate files go at exit and on an interrupt as after a failure.
void register_intermediate_file(OpenclComponents& opencl, const std::string& path) {
  opencl.m_cleanups.push_back(
      qel_cleanup_add(path.c_str(), QEL_CLEANUP_AT_EXIT | QEL_CLEANUP_ON_INTERRUPT));
}

// Runs vexl-opt on the linked module and parses what it prints.
bool list_linked_module(OpenclComponents& opencl, const std::string& linked) {
  const std::vector<std::string> args = {LISTING_TOOL, "-S", linked};
  if (opencl.m_verbose) {
    opencl.m_out.print("Executing cmd: %s\n", command_text(args, {false, false, true}).c_str());
    opencl.m_out.print("Found function definitions: \n");
  }
  int out_fd = -1;
  pid_t pid = start_tool(args, &out_fd);
  FILE* listing = pid < 0 ? nullptr : fdopen(out_fd, "r");
  bool read_ok = false;
  if (listing) {
    extract_function_and_kernel_lists(listing, opencl.m_kernel_names, opencl.m_function_names, opencl.m_verbose,
                                      opencl.m_out);
    read_ok = !std::ferror(listing);
    std::fclose(listing);
  } else if (pid >= 0) {
    close(out_fd);
  }
  if (pid >= 0) qel_cleanup_wait_child();
  if (!read_ok) {
    opencl.m_out.print("Error: Failed to run command to extract OpenCL helper function names!\n");
    return false;
  }
  return true;
}

}  // namespace

bool take_opencl_input(OpenclComponents& opencl, qel_pkg_file* input, const std::string& input_name,
                       const ProtectedFiles& protected_files) {
  assert(input);
  for (int index = 0; index < LIBEDIT_NUM_CLANG_IR_TYPES; ++index) {
    const char* section = CLANG_IR_TYPE_SECT_NAME[index];
    if (!qel_pkg_section_exists(input, section, nullptr)) continue;
    std::string temp_file = input_name + section + ".bc";
    if (!check_not_protected(protected_files, temp_file, opencl.m_out)) return false;
    // Listed before it is written, so that a partly written file goes too.
    opencl.m_temp_files[index].push_back(temp_file);
    register_intermediate_file(opencl, temp_file);
    if (!qel_pkg_read_section_into_file(input, section, temp_file.c_str())) {
      opencl.m_out.print("Error: Couldn't write section %s into a new file %s!\n", section, temp_file.c_str());
      return false;
    }
  }
  return true;
}

bool link_opencl_inputs(OpenclComponents& opencl, qel_pkg_file* library, const std::string& output,
                        const ProtectedFiles& protected_files) {
  assert(library);
  for (int index = 0; index < LIBEDIT_NUM_CLANG_IR_TYPES; ++index) {
    const std::vector<std::string>& temp_files = opencl.m_temp_files[index];
    if (temp_files.empty()) continue;
    const char* section = CLANG_IR_TYPE_SECT_NAME[index];
    std::string linked = output + section + ".bc";
    if (!check_not_protected(protected_files, linked, opencl.m_out)) return false;
    opencl.m_linked_files[index] = linked;
    register_intermediate_file(opencl, linked);

    std::vector<std::string> args = {LINK_TOOL};
    args.insert(args.end(), temp_files.begin(), temp_files.end());
    args.push_back("-o");
    args.push_back(linked);
    if (opencl.m_verbose) {
      std::vector<bool> is_file(args.size(), true);
      is_file[0] = false;
      is_file[args.size() - 2] = false;
      opencl.m_out.print("Executing cmd: %s\n", command_text(args, is_file).c_str());
    }
    pid_t pid = start_tool(args, nullptr);
    if (pid < 0) {
      opencl.m_out.print("Error: Cannot run %s: %s\n", LINK_TOOL, std::strerror(errno));
      return false;
    }
    int status = qel_cleanup_wait_child();
    if (opencl.m_verbose) opencl.m_out.print("Return code is %d\n", status);
    if (status != 0) return false;

    if (!qel_pkg_add_data_section_from_file(library, section, linked.c_str())) {
      opencl.m_out.print("Error: Cannot add linked OpenCL section package file %s to the library!\n", linked.c_str());
      return false;
    }
    if (index == LISTED_IR_INDEX && !list_linked_module(opencl, linked)) return false;
  }
  return true;
}

bool check_no_opencl_kernels(const OpenclComponents& opencl) {
  if (opencl.m_kernel_names.empty()) return true;
  opencl.m_out.print("Error: The following functions are OpenCL kernels:\n");
  for (const std::string& kernel : opencl.m_kernel_names) opencl.m_out.print("   %s\n", kernel.c_str());
  opencl.m_out.print(
                     "Adding OpenCL kernels to the library would cause these kernels to be instantiated in every user design that "
                     "links to this library, with no control from the user!\n");
  return false;
}

std::string opencl_table_lines(const OpenclComponents& opencl) {
  std::vector<std::string> names = opencl.m_function_names;
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string& name : names)
    lines += name + " " LIBEDIT_LLVM_IR_TYPE " " LIBEDIT_CLANG_IR_SECTION_WORD "\n";
  return lines;
}

void remove_intermediate_files(OpenclComponents& opencl) {
  // unlink, not remove: a folder that happens to carry one of these names is
  // not ours to delete.
  for (const auto& temp_files : opencl.m_temp_files)
    for (const std::string& temp_file : temp_files) unlink(temp_file.c_str());
  for (const std::string& linked : opencl.m_linked_files)
    if (!linked.empty()) unlink(linked.c_str());
  for (int cleanup : opencl.m_cleanups) qel_cleanup_remove(cleanup);
  opencl.m_cleanups.clear();
}

void extract_function_and_kernel_lists(FILE* listing, std::vector<std::string>& kernel_names,
                                       std::vector<std::string>& function_names, bool verbose,
                                       qel::base::TextSink& out) {
  assert(listing);
  std::set<unsigned long long> kernel_numbers;
  char line[LISTING_PIECE_LENGTH + 1];
  while (std::fgets(line, sizeof line, listing)) {
    if (starts_with(line, DEFINE_KEYWORD)) {
      if (verbose) out.print("   %s", line);
      const char* at = std::strchr(line, '@');
      const char* paren = std::strchr(line, '(');
      if (at && paren && paren > at + 1) function_names.emplace_back(at + 1, paren);
    } else if (starts_with(line, QEL_OPENCL_KERNELS_KEYWORD)) {
      const char* rest = line + std::strlen(QEL_OPENCL_KERNELS_KEYWORD);
      for (const char* bang = std::strchr(rest, '!'); bang; bang = std::strchr(bang + 1, '!')) {
        unsigned long long number;
        if (read_decimal(bang + 1, &number)) kernel_numbers.insert(number);
      }
    } else if (!kernel_numbers.empty()) {
      if (line[0] != '!' || !std::isdigit(static_cast<unsigned char>(line[1]))) continue;
      const char* space = std::strchr(line, ' ');
      unsigned long long number;
      if (!space || !read_decimal(line + 1, &number) || kernel_numbers.count(number) == 0) continue;
      const char* prefix = std::strstr(space + 1, METADATA_KERNEL_NAME_PREFIX);
      if (!prefix) continue;
      const char* name = prefix + std::strlen(METADATA_KERNEL_NAME_PREFIX);
      if (*name == '\0') continue;
      const char* quote = std::strchr(name + 1, '"');
      if (quote) kernel_names.emplace_back(name, quote);
    }
  }
}
