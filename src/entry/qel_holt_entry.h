/* Install-tree locator of the SDK front end: finds the front end's own
 * executable, the SDK root and its internal directories, and the design suite
 * installed beside it. Every path is written to a caller's buffer of
 * QEL_HOLT_ENTRY_PATH_MAX bytes; failures are handed as complete texts to the
 * caller's notification callback and never printed.
 *
 * The debug level and the forced architecture are process-wide: change them
 * only while no other thread calls these functions. The queries read the
 * environment, which another thread must not change meanwhile; with those
 * two settings left alone, threads may query at once, each into its own
 * buffer. */
#ifndef QEL_HOLT_ENTRY_H
#define QEL_HOLT_ENTRY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_HOLT_ENTRY_PATH_MAX 4096

/* Query codes of qel_holt_entry_find. */
enum qel_holt_entry_query {
  QEL_HOLT_ENTRY_SELF = 0,
  QEL_HOLT_ENTRY_SDK = 1,
  QEL_HOLT_ENTRY_SDK_BIN = 2,
  QEL_HOLT_ENTRY_SDK_HOST_BIN = 3,
  QEL_HOLT_ENTRY_SDK_LIB = 4,
  QEL_HOLT_ENTRY_SDK_HOST_LIB = 5,
  QEL_HOLT_ENTRY_SDK_PERL = 6, /* reserved: always fails silently */
  QEL_HOLT_ENTRY_SDK_PERL_LIB = 7,
  QEL_HOLT_ENTRY_SDK_PERL_STDLIB = 8,
  QEL_HOLT_ENTRY_MORVALE = 9,
  QEL_HOLT_ENTRY_MORVALE_BINDIR = 10,
  QEL_HOLT_ENTRY_MORVALE_PERL = 11,
  QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR = 12,
  QEL_HOLT_ENTRY_MORVALE_JAVA = 13,
  QEL_HOLT_ENTRY_TEVO_BUILDER = 14,
  QEL_HOLT_ENTRY_WIRX_BIN = 15
};

/* Receives one failure message (no trailing newline) and the caller's pointer. */
typedef void (*qel_holt_entry_notify_fn)(const char* message, void* user);

/* Answers one query for the front end started as `exe` (its argv[0]).
 * Returns `path` on success, null on failure (with `path` cleared). WIRX_BIN
 * also succeeds when the directory is missing, returning an empty text that
 * is not `path`. `notify` may be null. */
const char* qel_holt_entry_find(const char* exe, int query, char* path, size_t path_len,
                                qel_holt_entry_notify_fn notify, void* user);

/* Canonical absolute path of an existing object into `buf`
 * (QEL_HOLT_ENTRY_PATH_MAX bytes); null, with `buf` cleared, otherwise. */
char* qel_holt_entry_realpath_existing(const char* path, char* buf);

int qel_holt_entry_is_dir(const char* path);
int qel_holt_entry_is_file(const char* path);

/* Looks for a directory `name` beside each ancestor of `path`, nearest first,
 * over at most `levels` levels. On success `path` holds the directory found
 * and is returned; on failure null, and `path` is left shortened. `path` is a
 * buffer of QEL_HOLT_ENTRY_PATH_MAX bytes. */
char* qel_holt_entry_find_peer_dir(char* path, const char* name, int levels);

/* "linux64", "windows64", "ppc64", "ppc64le" or "arm32", from the forced name
 * or the machine name of the running system. */
const char* qel_holt_entry_current_arch(void);
/* Maps `name` instead of the machine name from now on; null clears it. The
 * text must outlive its use. */
void qel_holt_entry_force_arch(const char* name);

/* Copies `src` into `dst` (at most `len` bytes, terminated) with trailing
 * separators dropped and inner backslashes turned into slashes. */
char* qel_holt_entry_copy_as_file_slashes(char* dst, const char* src, size_t len);

/* Quotes `arg` for a Windows command line in a buffer from `alloc`, which the
 * caller owns; null when an argument is null or `alloc` fails. */
char* qel_holt_entry_quote_cmd_arg_for_windows(const char* arg, void* (*alloc)(size_t));

void qel_holt_entry_debug_more(void);
void qel_holt_entry_debug_less(void);
int qel_holt_entry_debug(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_HOLT_ENTRY_H */
