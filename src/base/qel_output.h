/* Outputs written through one crash-safe commit: the new contents go to a
 * temporary file in the output's folder, which is flushed and renamed over
 * the output, and the folder is flushed, so that the output's name holds the
 * old file or the complete new one whatever happens in between.
 *
 * The temporary file has no name while it is written where the file system
 * offers such files, so that a process killed outright leaves nothing
 * behind; elsewhere it is a hidden ".<name>.XXXXXX" registered for removal at
 * exit and on an interrupt. The writer holds a lock on the file from its
 * creation to the end of the commit. Opening an output removes its hidden
 * files whose lock can be taken, those of writers killed in between, as
 * found when the process first read the output's folder (each folder is
 * read once). An existing output keeps its owner and
 * permissions, a symbolic link keeps pointing where it did and the file it
 * points to is replaced. An output that is not a regular file (a device), or
 * that cannot be replaced (its folder takes no new file, or another user owns
 * it in a folder with the sticky bit), is written in place.
 */
#ifndef QEL_OUTPUT_H
#define QEL_OUTPUT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qel_output qel_output;

/* Opens `path` for its new contents; qel_output_fd() gives the descriptor
 * (open for reading and writing, at offset 0) to write them to. Null with
 * errno when the output cannot be opened: ESPIPE for a pipe, or the errno of
 * the failed open (a missing output is created). */
qel_output* qel_output_open(const char* path);
int qel_output_fd(const qel_output* output);
/* 1 when the output is written through a temporary file. */
int qel_output_replaces(const qel_output* output);

/* Flushes and closes the descriptor and puts the new contents in place, then
 * frees `output`. 0 with errno when any step failed, after a message
 * "<who>: Failed to <step> <path>: <reason>" on standard error when `show`;
 * the output then keeps its old contents (or, written in place, whatever
 * was written). */
int qel_output_commit(qel_output* output, const char* who, int show);
/* Has qel_output_commit() call `step(context)` once the new contents are
 * flushed and closed, before they are put in place: the commit of a second
 * file that must not outlive a failed commit of this one. A step that
 * returns 0 fails the commit, which then keeps the old contents; a dropped
 * output never calls it. */
void qel_output_before_commit(qel_output* output, int (*step)(void*), void* context);
/* Closes the descriptor and drops the new contents, then frees `output`. */
void qel_output_abandon(qel_output* output);
/* The same, except that an output that was missing is left behind empty, as
 * the clean-up at exit leaves an output that was opened and never written. */
void qel_output_abandon_leaving_empty(qel_output* output);

#ifdef __cplusplus
}
#endif

#endif /* QEL_OUTPUT_H */
