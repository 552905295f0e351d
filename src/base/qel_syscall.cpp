#include "base/qel_syscall.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct InjectedFailure {
  unsigned long m_calls_left = 0;  // 0: none
  int m_error = 0;
};

int error_named(const char* name) {
  static const struct {
    const char* m_name;
    int m_error;
  } ERRORS[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR}, {"EFBIG", EFBIG},
                {"SIGKILL", QEL_SYS_KILL}, {"SIGINT", QEL_SYS_INTERRUPT}, {"SIGTERM", QEL_SYS_TERMINATE},
                {"SIGSTOP", QEL_SYS_STOP}};
  for (const auto& known : ERRORS)
    if (std::strcmp(name, known.m_name) == 0) return known.m_error;
  return 0;
}

InjectedFailure read_injected_failure() {
  InjectedFailure failure;
#ifdef VEXL_TEST_HOOKS
  const char* setting = std::getenv("VEXL_TEST_FAIL_CALL");
#else
  const char* setting = nullptr;
#endif
  if (!setting) return failure;
  char* end = nullptr;
  unsigned long call = std::strtoul(setting, &end, 10);
  int error = *end == ':' ? error_named(end + 1) : 0;
  if (call != 0 && error != 0) failure = InjectedFailure{call, error};
  return failure;
}

InjectedFailure& injected_failure() {
  static InjectedFailure failure = read_injected_failure();
  return failure;
}

// True when this call is the one to fail, with errno set.
bool fails_now() {
  InjectedFailure& failure = injected_failure();
  if (failure.m_calls_left == 0 || --failure.m_calls_left != 0) return false;
  if (failure.m_error == QEL_SYS_KILL) raise(SIGKILL);
  if (failure.m_error == QEL_SYS_STOP) {
    raise(SIGSTOP);
    return false;
  }
  // The program's own handler runs, as for a signal that arrives just then;
  // a program that does not end on it makes the call.
  if (failure.m_error == QEL_SYS_INTERRUPT) raise(SIGINT);
  if (failure.m_error == QEL_SYS_TERMINATE) raise(SIGTERM);
  if (failure.m_error < 0) return false;
  errno = failure.m_error;
  return true;
}

}  // namespace

extern "C" {

ssize_t qel_sys_pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  return fails_now() ? -1 : pwrite(fd, bytes, size, offset);
}

ssize_t qel_sys_copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t size) {
  if (fails_now()) return -1;
  // The call advances these copies by the bytes copied, and they are then stored back as off_t.
  loff_t from = *in_offset, to = *out_offset;
  ssize_t copied = copy_file_range(in, &from, out, &to, size, 0);
  *in_offset = static_cast<off_t>(from);
  *out_offset = static_cast<off_t>(to);
  return copied;
}

int qel_sys_ftruncate(int fd, off_t size) { return fails_now() ? -1 : ftruncate(fd, size); }

int qel_sys_fsync(int fd) { return fails_now() ? -1 : fsync(fd); }

// The descriptor is closed even when the failure is injected, as a failed
// close(2) leaves it closed too.
int qel_sys_close(int fd) {
  bool fail = fails_now();
  // Saved because the real close may overwrite the injected errno.
  int error = errno;
  int closed = close(fd);
  if (!fail) return closed;
  errno = error;
  return -1;
}

int qel_sys_rename(const char* from, const char* to) { return fails_now() ? -1 : rename(from, to); }

// Replaces what the environment set: 1 fails the very next call, 0 disarms.
void qel_sys_fail_call(unsigned long call, int error) { injected_failure() = InjectedFailure{call, error}; }

int qel_sys_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  return fails_now() ? -1 : linkat(from_folder, from, to_folder, to, flags);
}

}  // extern "C"
