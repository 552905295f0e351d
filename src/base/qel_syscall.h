/* The system calls through which outputs are written and committed, in one
 * place so that tests can make any one of them fail.
 *
 * Each call behaves as the system call of the same name. Tests set
 * VEXL_TEST_FAIL_CALL=N:ERROR (ERROR one of ENOSPC, EIO, EDQUOT, EINTR,
 * EFBIG) in the environment of a program to make the N-th call through this
 * table, counted from 1 in the whole process, fail with that error without
 * being made, N:SIGKILL to have the process killed at that call, N:SIGINT
 * or N:SIGTERM to have that signal raised at that call, or N:SIGSTOP to have
 * it stopped there, the call made once it continues. The variable is read
 * once, at the first call, and only in a build with VEXL_TEST_HOOKS (the
 * builds with the tests); others, the packages among them, ignore it. Tests
 * in the same process call qel_sys_fail_call instead.
 */
#ifndef QEL_SYSCALL_H
#define QEL_SYSCALL_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

ssize_t qel_sys_pwrite(int fd, const void* bytes, size_t size, off_t offset);
ssize_t qel_sys_copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t size);
int qel_sys_ftruncate(int fd, off_t size);
int qel_sys_fsync(int fd);
int qel_sys_close(int fd);
int qel_sys_rename(const char* from, const char* to);
int qel_sys_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);

#define QEL_SYS_KILL (-1)
#define QEL_SYS_INTERRUPT (-2)
#define QEL_SYS_TERMINATE (-3)
#define QEL_SYS_STOP (-4)

/* For tests: the `call`-th call from now fails with `error`, kills the
 * process when `error` is QEL_SYS_KILL, raises SIGINT or SIGTERM for
 * QEL_SYS_INTERRUPT or QEL_SYS_TERMINATE, or stops it when QEL_SYS_STOP;
 * 0 clears. */
void qel_sys_fail_call(unsigned long call, int error);

#ifdef __cplusplus
}
#endif

#endif /* QEL_SYSCALL_H */
