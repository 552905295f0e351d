/*
 * Opens paths without blocking and then examines the descriptor with fstat, so that the file that
 * was checked is the file that is returned. The openers for input and for writing in place share
 * qel_file_open_without_waiting and refuse through fail_closing, which leaves no descriptor
 * behind. Identity is compared by path with stat, which opens nothing.
 */
#include "base/qel_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace {

// Closes the descriptor and fails with `error`, whatever close does to errno.
int fail_closing(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

int refusal_errno(mode_t type) {
  if (S_ISDIR(type)) return EISDIR;
  if (S_ISFIFO(type)) return ESPIPE;
  return EINVAL;
}

}  // namespace

extern "C" {

int qel_file_open_without_waiting(const char* path, int flags, mode_t mode) {
  assert(path);
  int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  int status = fcntl(fd, F_GETFL);
  // Left set, O_NONBLOCK could make later reads and writes fail with EAGAIN; the other status
  // flags are kept.
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) return fail_closing(fd, errno);
  return fd;
}

int qel_file_open_in_place(const char* path, int flags) {
  int fd = qel_file_open_without_waiting(path, O_RDWR | O_CLOEXEC | flags, 0666);
  struct stat info;
  // On Linux a pipe opens for O_RDWR even with no other end, so it can only be recognised after
  // the open.
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) return fail_closing(fd, ESPIPE);
  return fd;
}

int qel_file_open_input(const char* path) {
  struct stat info;
  return qel_file_open_input_with_status(path, &info);
}

int qel_file_open_input_with_status(const char* path, struct stat* info_out) {
  assert(info_out);
  int fd = qel_file_open_without_waiting(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (fstat(fd, info_out) != 0) return fail_closing(fd, errno);
  if (!S_ISREG(info_out->st_mode)) return fail_closing(fd, refusal_errno(info_out->st_mode));
  return fd;
}

int qel_file_get_id(const char* path, qel_file_id* id_out) {
  assert(path && id_out);
  struct stat info;
  if (stat(path, &info) != 0) return 0;
  id_out->m_dev = static_cast<unsigned long long>(info.st_dev);
  id_out->m_ino = static_cast<unsigned long long>(info.st_ino);
  return 1;
}

int qel_file_same(const char* first, const char* second) {
  qel_file_id a, b;
  // The order matters: a and b hold nothing until their lookups return 1. Inode numbers repeat
  // across devices, so both fields must match.
  return qel_file_get_id(first, &a) && qel_file_get_id(second, &b) && a.m_dev == b.m_dev && a.m_ino == b.m_ino;
}

}  // extern "C"
