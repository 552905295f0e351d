/* Opening named files without hanging, and telling whether two names are one
 * file. Shared by every reader of a named input, so that a pipe, a device or
 * a directory named where a file is expected is refused at once instead of
 * waited on or read without end.
 */
#ifndef QEL_FILE_H
#define QEL_FILE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2) that does not wait for the other end of a pipe: a pipe with no
 * writer opens for reading at once, one with no reader fails with ENXIO for
 * writing. The descriptor then blocks as usual. -1 with errno on failure. */
int qel_file_open_without_waiting(const char* path, int flags, mode_t mode);

/* Opens a named input for reading (close-on-exec, blocking). Anything that is
 * not a regular file (symbolic links followed) is refused without waiting:
 * -1 with errno EISDIR for a directory, ESPIPE for a pipe, EINVAL for any
 * other kind (device, socket), or the errno of the failed open. */
int qel_file_open_input(const char* path);

struct stat;
/* qel_file_open_input that also stores the opened file's status, for a
 * caller that needs its size: the status it was accepted by. */
int qel_file_open_input_with_status(const char* path, struct stat* info_out);

/* Opens a file to be written in place, for reading and writing
 * (close-on-exec, blocking; `flags` may add O_CREAT, which creates it with
 * mode 0666 less the umask). A pipe is refused with ESPIPE, as nothing that
 * writes at offsets can use one; -1 with errno on failure. */
int qel_file_open_in_place(const char* path, int flags);

/* The device and inode that name one file whatever its path spelling. */
typedef struct qel_file_id {
  unsigned long long m_dev;
  unsigned long long m_ino;
} qel_file_id;

/* Stores the identity of the file the path names (links followed); 1 on
 * success, 0 when the path cannot be examined. */
int qel_file_get_id(const char* path, qel_file_id* id_out);
/* 1 when both paths can be examined and name the same file. */
int qel_file_same(const char* first, const char* second);

#ifdef __cplusplus
}
#endif

#endif /* QEL_FILE_H */
