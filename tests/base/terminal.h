// Running code or a program with a new pseudo-terminal as its standard
// streams, and reading back what the progress line did on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::test {

struct TerminalRun {
  std::string output;  // every byte written to the terminal
  int status = -1;     // exit status, or 128 + signal number
};

// Runs `body` in a forked child that is in the foreground of a terminal
// `columns` wide (0: of unknown width); the child ends with body's result.
TerminalRun on_terminal(unsigned short columns, const std::function<int()>& body);
// Runs a program of this build there, in the folder `cwd`.
TerminalRun program_on_terminal(const std::vector<std::string>& argv, const std::string& cwd);

// What the output did to the line, in order: "draw: <text>" (the blanks that
// cover a longer text before are left out) and "clear".
std::vector<std::string> line_events(const std::string& output);
// The text left on the terminal's row, as a terminal would show it; blanks
// only when the line was cleared.
std::string last_row(const std::string& output);

}  // namespace qel::test
