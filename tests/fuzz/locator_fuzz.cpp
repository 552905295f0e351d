// The locator's path and quoting functions over any text: the first byte
// picks a number of levels and a query, the rest is a path, then after a
// zero byte a name.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/qel_holt_entry.h"
#include "fuzz_support.h"

namespace {

// Passing malloc as the allocator is what lets free release the result. Even an empty argument
// must come back as two quotes, hence the minimum length of 2.
void check_quoting(const std::string& arg) {
  char* quoted = qel_holt_entry_quote_cmd_arg_for_windows(arg.c_str(), &std::malloc);
  if (!quoted) __builtin_trap();
  const size_t length = std::strlen(quoted);
  if (length < 2 || quoted[0] != '"' || quoted[length - 1] != '"') __builtin_trap();
  std::free(quoted);
}

// The extra byte at buffer[len] is a guard that the copy must leave as 'x'. With len 4 the result
// may hold at most three characters and its terminator. With len 0 there is no room for a
// terminator, so only the guard is checked.
void check_slashes(const std::string& path, size_t len) {
  std::vector<char> buffer(len + 1, 'x');
  qel_holt_entry_copy_as_file_slashes(buffer.data(), path.c_str(), len);
  if (len > 0 && std::strlen(buffer.data()) >= len) __builtin_trap();
  if (buffer[len] != 'x') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned char choice = data[0];
  const std::vector<std::string> parts = qel::fuzz::split_input(data + 1, size - 1, 2);
  const std::string& path = parts[0];
  const std::string& name = parts[1];

  check_quoting(path);
  check_slashes(path, QEL_HOLT_ENTRY_PATH_MAX);
  // One byte drives several choices: 43 gives a length of 11 here, 3 levels for the peer search
  // and query 11 below.
  check_slashes(path, choice % 16);

  char buffer[QEL_HOLT_ENTRY_PATH_MAX];
  qel_holt_entry_realpath_existing(path.c_str(), buffer);
  qel_holt_entry_is_dir(path.c_str());
  qel_holt_entry_is_file(path.c_str());
  // The copy includes the terminator, so the longest path that fits is one character below the
  // maximum.
  if (path.size() < QEL_HOLT_ENTRY_PATH_MAX) {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    qel_holt_entry_find_peer_dir(buffer, name.c_str(), choice % 8);
  }
  qel_holt_entry_force_arch(name.c_str());
  (void)qel_holt_entry_current_arch();
  qel_holt_entry_force_arch(nullptr);
  char found[QEL_HOLT_ENTRY_PATH_MAX];
  qel_holt_entry_find(path.c_str(), choice % 16, found, sizeof found, nullptr, nullptr);
  return 0;
}
