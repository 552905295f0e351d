// Helpers of the front-end tests: environment changes undone at the end of a
// test, canonical paths, the expected architecture and long directory paths.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::entry_test {

// Sets and unsets variables of this process; restores them when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Changes the working directory of this process until it goes.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string m_old;
};

std::string canonical(const std::string& path);

// The architecture directory name for the processor this test was built for,
// independent of the locator: arm32 on 32-bit ARM, linux64 on x86-64.
std::string expected_arch();

// The system's Perl interpreter, found along PATH.
std::string system_perl();

// Creates a directory below `base` whose path is exactly `length` characters.
std::string make_dir_of_length(const std::string& base, size_t length);

// The text with every "0x" and the hexadecimal digits after it replaced by "P".
std::string without_pointers(const std::string& text);

struct ChildResult {
  std::string out;
  int status = -1;
};
// Runs `body` in a forked copy of this process with standard output captured;
// the child exits with what `body` returns.
ChildResult run_in_child(const std::function<int()>& body);

}  // namespace qel::entry_test
