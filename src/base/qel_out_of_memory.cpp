#include "base/qel_out_of_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

bool is_out_of_memory(std::exception_ptr active) {
  // Without an active exception, terminate was called because the exception
  // itself could not be allocated.
  if (!active) return true;
  try {
    std::rethrow_exception(active);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void end_on_terminate() {
  static bool ending = false;
  if (ending) _exit(1);
  ending = true;
  if (!is_out_of_memory(std::current_exception())) std::abort();
  std::fflush(stdout);
  ssize_t written = write(STDOUT_FILENO, QEL_OUT_OF_MEMORY_MESSAGE, sizeof QEL_OUT_OF_MEMORY_MESSAGE - 1);
  (void)written;
  // exit, not _exit: the clean-up registered with atexit still runs.
  std::exit(1);
}

}  // namespace

extern "C" void qel_exit_when_out_of_memory(void) { std::set_terminate(end_on_terminate); }
