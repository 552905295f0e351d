/*
 * Runs programs in child processes and returns what became of them, next to helpers for files,
 * folders and pattern matching. run and Started share one path: needs_emulator decides on a
 * command prefix, child_environment builds the variables, and exec_child prepares the forked child
 * and replaces it with the program. After the fork, run drains the pipes through pump before it
 * waits, while Started keeps the pid and leaves the waiting to reap. Failures detected in the
 * parent are thrown through fail; those detected in the child's setup end it with status 125, 126
 * or 127.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>
#include <regex.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qel::test {
namespace {

// Reads errno, so it has to be called before another library call can overwrite the value.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Empty items are dropped: "a;;b" gives a and b, and an empty text gives no items at all.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ';'))
    if (!item.empty()) items.push_back(item);
  return items;
}

constexpr unsigned char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned kMachineArm = 40;

// True for an ELF executable of a machine that the host cannot run itself.
bool needs_emulator(const std::string& path) {
  if (emulator().empty()) return false;
  std::ifstream in(path, std::ios::binary);
  unsigned char header[20] = {};
  // A file shorter than 20 bytes, such as a tiny script, or one that cannot be opened, counts as
  // runnable by the host.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (std::memcmp(header, kElfMagic, 4) != 0) return false;
  // Byte 5 of an ELF header gives the byte order, 2 being big-endian, and bytes 18 and 19 hold the
  // machine. Little-endian bytes 40, 0 give 0 << 8 | 40 = 40.
  unsigned machine = header[5] == 2 ? (header[18] << 8 | header[19]) : (header[19] << 8 | header[18]);
  return machine == kMachineArm;
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  if (!options.clear_env)
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  // The "=" is part of the comparison, so dropping PATH compares five characters and leaves a
  // variable such as PATH_EXTRA alone.
  auto drop = [&env](const std::string& name) {
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&name](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
              env.end());
  };
  // Removal comes first, so a name in both lists ends up set. Each set_env entry also drops
  // earlier ones of its name, so the last duplicate wins.
  for (const auto& name : options.unset_env) drop(name);
  for (const auto& [name, value] : options.set_env) {
    drop(name);
    env.push_back(name + "=" + value);
  }
  return env;
}

// The pointers borrow the strings' storage: the vector passed in must outlive them and stay
// unchanged. The closing null ends the list for execve.
std::vector<char*> as_pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Soft and hard limit alike. A limit that cannot be set ends the child with
// status 125, which no test expects.
void set_limit(int resource, unsigned long long value) {
  struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (setrlimit(resource, &limit) != 0) _exit(125);
}

[[noreturn]] void exec_child(std::vector<std::string> argv, std::vector<std::string> env,
                             const RunOptions& options, int in_fd, int out_fd, int err_fd) {
  // The copies made by dup2 do not inherit close-on-exec, so they stay open in the program while
  // the originals close.
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // This precedes the exec, so a relative program path is looked up from options.cwd.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // Interrupts that the test runner ignores (under nohup, say) reach the program.
  for (int interrupt : {SIGINT, SIGTERM, SIGHUP}) signal(interrupt, SIG_DFL);
  if (options.file_size_limit) {
    // An ignored signal stays ignored across exec: a write beyond the limit then fails with EFBIG
    // instead of ending the program.
    signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
    set_limit(RLIMIT_FSIZE, *options.file_size_limit);
  }
  if (options.address_space_limit) set_limit(RLIMIT_AS, *options.address_space_limit);
  if (options.descriptor_limit) set_limit(RLIMIT_NOFILE, *options.descriptor_limit);
  // An alarm outlives exec: it ends the program, whatever it waits on.
  if (options.time_limit_seconds) alarm(*options.time_limit_seconds);
  auto args = as_pointers(argv);
  auto vars = as_pointers(env);
  execve(args[0], args.data(), vars.data());
  // execvpe adds a PATH search for a name without a slash, and hands a script without an
  // interpreter line to the shell. The search uses this process's PATH, not the one in vars.
  if (errno == ENOENT || errno == EACCES || errno == ENOEXEC) execvpe(args[0], args.data(), vars.data());
  // _exit skips exit handlers and stdio flushing, which would otherwise write out the child's copy
  // of the test's buffered output.
  _exit(127);
}

// Reads both pipes to their end, feeding standard input as the child takes it.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
  size_t written = 0;
  // Closing at once lets the child see the end of its input right away.
  if (in_fd >= 0 && input.empty()) { close(in_fd); in_fd = -1; }
  char buffer[65536];
  // Both outputs are watched together, because draining one to its end first would leave a child
  // stuck once the other pipe was full. The loop ends when both are closed, even if input is left
  // over.
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int i = 0; i < n; ++i) {
      // Any event counts, not just the requested one: a hang-up or error must also reach the read
      // or write below, which then reports it.
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t k = write(in_fd, input.data() + written, input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        // A failed write, such as EPIPE after the child has gone, ends the feeding but does not
        // fail the run.
        if (k < 0 || written == input.size()) { close(in_fd); in_fd = -1; }
        continue;
      }
      ssize_t k = read(fd, buffer, sizeof buffer);
      if (k > 0) {
        (fd == out_fd ? result.out : result.err).append(buffer, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

std::string bin_dir() { return QEL_TEST_BIN_DIR; }
std::string build_dir() { return QEL_TEST_BUILD_DIR; }
#ifdef QEL_TEST_EMULATED_BOARD_DIR
std::string emulated_board_dir() { return QEL_TEST_EMULATED_BOARD_DIR; }
#else
std::string emulated_board_dir() { return std::string(); }
#endif
std::string program(const std::string& name) { return bin_dir() + "/" + name; }
std::string source_path(const std::string& relative) { return std::string(QEL_TEST_SOURCE_DIR) + "/" + relative; }
std::vector<std::string> emulator() { return split_list(QEL_TEST_EMULATOR); }

RunResult run_tool_in(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {program(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  // The other options keep their defaults, so the tool reads /dev/null and has no time limit.
  RunOptions options;
  options.cwd = cwd;
  return run(argv, options);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run: empty argument vector");
  std::vector<std::string> full_argv;
  // With an emulator command of {"emu", "-x"}, running {"prog", "a"} executes emu -x prog a.
  if (needs_emulator(argv[0])) full_argv = emulator();
  full_argv.insert(full_argv.end(), argv.begin(), argv.end());
  std::vector<std::string> env = child_environment(options);

  // Without this, writing to a child that has stopped reading would kill the test process.
  // Ignored, the signal turns into an EPIPE error that pump handles.
  signal(SIGPIPE, SIG_IGN);
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");
  int child_in;
  if (options.stdin_text) {
    // Close-on-exec matters here: a child that kept the write end of its own input pipe would
    // never see that input end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
    child_in = in_pipe[0];
  } else {
    child_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (child_in < 0) fail("open /dev/null");
  }

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) exec_child(full_argv, env, options, child_in, out_pipe[1], err_pipe[1]);

  // The parent's write ends must be closed before pump runs, or its reads would never reach end of
  // file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(child_in);
  RunResult result;
  // Draining comes before waitpid, since a child blocked on a full pipe would never exit. Without
  // stdin_text, in_pipe[1] is still -1, which pump takes as no input. pump closes the descriptors
  // it is given.
  pump(in_pipe[1], options.stdin_text.value_or(""), out_pipe[0], err_pipe[0], result);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // A program ended by SIGALRM (14) gets status 142. One that exits with 142 has the same
    // status, but its signal stays 0.
    result.signal = WTERMSIG(wstatus);
    result.status = 128 + result.signal;
  }
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) fail("mkdtemp");
  m_path = name.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their folder, which must be empty to be removed. FTW_PHYS
  // removes symbolic links themselves rather than following them.
  nftw(m_path.c_str(),
       [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
       16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot write " + path);
  out << contents;
  // The stream buffers its output, so an error such as a full disk may show only at this flush.
  if (!out.flush()) fail("cannot write " + path);
}

void write_executable(const std::string& path, const std::string& contents) {
  write_file(path, contents);
  if (chmod(path.c_str(), 0755) != 0) fail("chmod " + path);
}

StdoutTo::StdoutTo(const std::string& path) {
  // Text buffered so far belongs to the old destination and must leave before descriptor 1
  // changes.
  std::fflush(stdout);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open " + path);
  m_saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutTo::~StdoutTo() {
  // Flushed while descriptor 1 is still the file, so that the buffered text lands there and not in
  // the restored output.
  std::fflush(stdout);
  std::clearerr(stdout);
  dup2(m_saved, STDOUT_FILENO);
  close(m_saved);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream contents;
  // An empty file sets the stream's fail bit here, yet the result is still a correct empty string.
  contents << in.rdbuf();
  return contents.str();
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

void make_dirs(const std::string& path) {
  // The search starts at 1 to skip a leading slash. For "/a/b" the prefixes are "/a" and then,
  // with no slash left, the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + prefix);
    if (slash == std::string::npos) break;
  }
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) fail("opendir " + path);
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Returns once the fork is done, perhaps before the program itself has begun. Limits and
// environment options apply as in run, but stdin_text is not used.
Started::Started(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("Started: empty argument vector");
  std::vector<std::string> full_argv;
  if (needs_emulator(argv[0])) full_argv = emulator();
  full_argv.insert(full_argv.end(), argv.begin(), argv.end());
  std::vector<std::string> env = child_environment(options);
  int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in_fd < 0 || out_fd < 0) fail("open /dev/null");
  m_pid = fork();
  if (m_pid < 0) fail("fork");
  if (m_pid == 0) exec_child(full_argv, env, options, in_fd, out_fd, out_fd);
  close(in_fd);
  close(out_fd);
}

Started::~Started() {
  // A negative m_status means the child has not been reaped yet, so its pid still belongs to it.
  if (m_pid > 0 && m_status < 0) {
    kill(m_pid, SIGKILL);
    wait();
  }
}

size_t Started::files_open_in(const std::string& folder) const {
  const std::string descriptors = "/proc/" + std::to_string(m_pid) + "/fd";
  size_t count = 0;
  for (const std::string& fd : list_dir(descriptors)) {
    char target[4096];
    ssize_t length = readlink((descriptors + "/" + fd).c_str(), target, sizeof target);
    // readlink adds no terminating null, hence the explicit length; a descriptor closed meanwhile
    // gives -1 and is skipped. The added slash keeps /tmp/ab from counting for /tmp/a. The folder
    // must be written as the kernel reports it: absolute, with links resolved.
    if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind(folder + "/", 0) == 0) ++count;
  }
  return count;
}

// Meant for use before has_ended returns true or wait returns, as a reaped pid can be given to
// another process.
void Started::send(int signal) const { kill(m_pid, signal); }

bool Started::has_ended() { return reap(WNOHANG); }

int Started::wait() {
  reap(0);
  return m_status;
}

bool Started::reap(int options) {
  // A child can be reaped only once, so the stored status answers later calls.
  if (m_status >= 0) return true;
  int wstatus = 0;
  pid_t reaped;
  while ((reaped = waitpid(m_pid, &wstatus, options)) < 0)
    if (errno != EINTR) fail("waitpid");
  // Zero comes back only under WNOHANG, when the child is still running.
  if (reaped == 0) return false;
  m_status = WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  return true;
}

bool wait_for(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    usleep(1000);
  }
  // One last check catches a condition met during the final sleep, and ensures at least one check
  // when seconds is zero.
  return condition();
}

}  // namespace qel::test

namespace qel::test {

int run_failing_each_call(const std::vector<std::string>& argv, RunOptions options, const std::string& error,
                          int most, const std::function<void(const RunResult&)>& check) {
  // The entry is added last so that back() can rewrite it each round, and so that it overrides an
  // earlier entry of the same name.
  options.set_env.emplace_back("VEXL_TEST_FAIL_CALL", "");
  for (int call = 1; call <= most; ++call) {
    options.set_env.back().second = std::to_string(call) + ":" + error;
    RunResult result = run(argv, options);
    check(result);
    // With three such calls in the program, runs 1 to 3 fail, run 4 succeeds and the result is 3.
    // A result equal to most means that no run succeeded.
    if (result.status == 0) return call - 1;
  }
  return most;
}

}  // namespace qel::test

namespace qel::test {

bool matches_whole(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  // The parentheses make the anchors cover every alternative: "a|b" becomes "^(a|b)$", whereas
  // "^a|b$" would also accept "ax".
  const std::string anchored = "^(" + pattern + ")$";
  if (regcomp(&compiled, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    std::fprintf(stderr, "matches_whole: bad pattern %s\n", pattern.c_str());
    std::abort();
  }
  const bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return matched;
}

}  // namespace qel::test
