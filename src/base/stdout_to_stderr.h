// For code that prints its messages on standard output, when the caller must
// keep that stream for one document: while a StdoutToStderr lives, whatever
// the process writes to file descriptor 1 goes to standard error. (With no
// descriptor left to keep standard output in, nothing is redirected.)
#pragma once

#include <cstdio>

#include <unistd.h>

namespace qel::base {

class StdoutToStderr {
 public:
  StdoutToStderr() {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    if (m_saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;
  ~StdoutToStderr() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }

 private:
  int m_saved = -1;
};

}  // namespace qel::base
