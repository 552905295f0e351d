/*
 * Lets a test change process-wide state and have it undone, and supplies helpers for paths, text
 * and captured output. ScopedEnv notes a variable's old value before each change and plays the
 * notes back in reverse; ScopedCwd does the same for the working directory. run_in_child forks, so
 * what its body changes in memory stays in the child, and only the captured output and a status
 * come back.
 */
#include "entry_test_util.h"

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace qel::entry_test {

ScopedEnv::~ScopedEnv() {
  // Newest first, so repeated changes unwind to the oldest value: with A at first, then set to B
  // and C, the saved values A, B are restored as B, then A.
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  if (setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("setenv " + name);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char old[PATH_MAX];
  if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
  m_old = old;
  // If this throws, the destructor does not run, and none is needed because the directory has not
  // changed.
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (chdir(m_old.c_str()) != 0) std::perror("chdir back");
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) throw std::runtime_error("realpath " + path + ": " + std::strerror(errno));
  return resolved;
}

std::string expected_arch() {
#if defined(__arm__)
  return "arm32";
#elif defined(__x86_64__)
  return "linux64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#else
  return "linux64";
#endif
}

std::string system_perl() {
  const char* search = std::getenv("PATH");
  std::string list = search ? search : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/perl").c_str(), X_OK) == 0) return dir + "/perl";
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw std::runtime_error("no perl along PATH");
}

std::string make_dir_of_length(const std::string& base, size_t length) {
  if (length < base.size() + 2) throw std::invalid_argument("make_dir_of_length: too short");
  std::string path = base;
  while (path.size() < length) {
    size_t left = length - path.size() - 1;  // room after the next slash
    // Components stay below the 255-byte name limit, and no remainder is
    // left that would need an empty name.
    size_t component = left <= 200 ? left : (left == 201 ? 199 : 200);
    // With 201 left, 199 are used and 2 remain, enough for a slash and a one-letter name.
    path += "/" + std::string(component, 'd');
  }
  qel::test::make_dirs(path);
  return path;
}

std::string without_pointers(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // A bare "0x" is copied as it is; "0x1fz" becomes "Pz".
    if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      i += 2;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
      out += 'P';
    } else {
      out += text[i++];
    }
  }
  return out;
}

ChildResult run_in_child(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Text still buffered at the fork would otherwise be written by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int status = body();
    // _exit does not flush stdio, so buffered output would be lost.
    std::fflush(nullptr);
    _exit(status);
  }
  // While the parent holds a write end, read never reports the end of the output.
  close(fds[1]);
  ChildResult result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid");
  // A child killed by signal 11 gives 128 + 11 = 139, as in a shell.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace qel::entry_test
