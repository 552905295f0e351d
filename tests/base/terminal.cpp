/*
 * Runs code in a forked child on a new pseudo-terminal, collects the bytes written there and turns
 * them into what a viewer would see. on_terminal forks, reads until the terminal closes and only
 * then waits for the child; program_on_terminal hands it a body that becomes another program.
 * line_events and last_row work on the collected text alone.
 */
#include "terminal.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.h"

namespace qel::test {

TerminalRun on_terminal(unsigned short columns, const std::function<int()>& body) {
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  // _exit skips the exit handlers and stream flushing the child inherited from the test program.
  if (pid == 0) _exit(body());
  TerminalRun result;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // EIO: the child and everything it started have closed the terminal.
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

TerminalRun program_on_terminal(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<std::string> full = emulator();
  full.insert(full.end(), argv.begin(), argv.end());
  return on_terminal(80, [&]() {
    if (chdir(cwd.c_str()) != 0) return 126;
    // execvp wants writable pointers ending in null; they point into full, which outlives the
    // call.
    std::vector<char*> pointers;
    for (std::string& arg : full) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    return 127;
  });
}

std::vector<std::string> line_events(const std::string& output) {
  std::vector<std::string> events;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\r', start);
    if (end == std::string::npos) end = output.size();
    const std::string piece = output.substr(start, end - start);
    const size_t last_text = piece.find_last_not_of(' ');
    if (last_text != std::string::npos)
      events.push_back("draw: " + piece.substr(0, last_text + 1));
    else if (!piece.empty())
      events.push_back("clear");
    // After the last piece this is one past the size, which ends the loop.
    start = end + 1;
  }
  return events;
}

std::string last_row(const std::string& output) {
  std::string row;
  size_t column = 0;
  for (char c : output) {
    if (c == '\r') {
      column = 0;
      continue;
    }
    // After a carriage return, new characters replace old ones in place, so a shorter text leaves
    // the old tail.
    if (column == row.size()) row.push_back(c);
    else row[column] = c;
    ++column;
  }
  return row;
}

}  // namespace qel::test
