// Helpers shared by the tests: running a built program and capturing what it
// prints, throw-away folders and small file utilities.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct RunResult {
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
  int status = -1;     // exit status, or 128 + signal number
  int signal = 0;      // the signal that ended the program, 0 if it exited
};

struct RunOptions {
  std::string cwd;                                          // empty: the test's own
  std::vector<std::pair<std::string, std::string>> set_env; // added or replaced
  std::vector<std::string> unset_env;
  bool clear_env = false;                                   // start from an empty environment
  std::optional<std::string> stdin_text;                    // unset: /dev/null
  std::optional<unsigned long long> file_size_limit;        // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  bool file_size_signal = false;  // with file_size_limit: SIGXFSZ at its default, as after a shell's ulimit -f
  std::optional<unsigned long long> address_space_limit;    // RLIMIT_AS in bytes
  std::optional<unsigned> descriptor_limit;                 // RLIMIT_NOFILE
  // A program still running after this many seconds is ended by SIGALRM, so
  // that a hang fails the test instead of stopping the run.
  std::optional<unsigned> time_limit_seconds;
};

// Runs argv[0] (a path) with the arguments that follow. A program built for
// another machine is run through the build's emulator, so the same tests run
// on the host and on the target.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs this build's `tool` with `args` in the folder `cwd`.
RunResult run_tool_in(const std::string& tool, const std::vector<std::string>& args, const std::string& cwd);

// Path of a program of this build, e.g. program("vexl-library").
std::string program(const std::string& name);
std::string bin_dir();
std::string build_dir();
// Path below the source tree, e.g. source_path("examples/board").
std::string source_path(const std::string& relative);
// Folder of the emulated board runtime, for LD_LIBRARY_PATH when a test
// programs a board; empty in a build without the emulation.
std::string emulated_board_dir();
// The emulator command that runs target programs; empty on a native build.
std::vector<std::string> emulator();

// A folder that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

void write_file(const std::string& path, const std::string& contents);
// Writes a file and makes it executable (for scripts standing in for tools).
void write_executable(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Creates the folder and its missing parents.
void make_dirs(const std::string& path);
// Points this process's descriptor 1 at a file (made or emptied) for the life
// of the object, then back; C's stdout is flushed and its error cleared on
// both sides.
class StdoutTo {
 public:
  explicit StdoutTo(const std::string& path);
  ~StdoutTo();
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int m_saved = -1;
};

// Names of the entries of a folder, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

// A program started without waiting for it, for tests that signal or kill it
// while it runs, or run several at once. Uses the options' cwd and set_env;
// both output streams are thrown away.
class Started {
 public:
  explicit Started(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void send(int signal) const;
  // How many of the program's descriptors are open on files in `folder`,
  // unnamed temporary files included.
  size_t files_open_in(const std::string& folder) const;
  // Whether the program has ended, without waiting for it.
  bool has_ended();
  // The exit status, or 128 + the signal that ended the program.
  int wait();

 private:
  bool reap(int options);

  pid_t m_pid = -1;
  int m_status = -1;
};

// Runs `argv` again and again with its 1st, 2nd, ... system call through the
// seam of writes and commits failing with `error` (such as "ENOSPC"), calling
// `check` after each run, until a run succeeds or `most` runs failed; returns
// the number of failed runs.
int run_failing_each_call(const std::vector<std::string>& argv, RunOptions options, const std::string& error,
                          int most, const std::function<void(const RunResult&)>& check);

// Waits up to `seconds` for `condition` to hold; false when it never did.
bool wait_for(const std::function<bool()>& condition, double seconds);

// True when the whole of `text` matches the POSIX extended regular expression
// `pattern`. The C library's matcher, not std::regex, whose inlined code GCC
// warns about in the sanitizer build.
bool matches_whole(const std::string& text, const std::string& pattern);

}  // namespace qel::test
