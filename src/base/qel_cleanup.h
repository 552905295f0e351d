/* Files that must not outlive a process that ends before its code could deal
 * with them: temporary and intermediate files, and outputs that a failed run
 * removes.
 *
 * The code that makes such a file registers it, with the moments at which it
 * must go, and unregisters it once it has removed or kept the file itself.
 * Once a program's main has called qel_cleanup_catch_interrupts, registered
 * files are acted on at exit (exit() or a return from main) and on SIGINT,
 * SIGTERM and SIGHUP, with async-signal-safe calls only; an interrupt then
 * ends the process with the signal's default action, so that its parent sees
 * the signal. Code in a library only registers: a host that never calls it
 * keeps its own exit, signal dispositions and SIGXFSZ.
 *
 * Any thread may register and unregister at any time; a handler running on
 * one thread waits for a change another thread is making.
 *
 * A child program that runs meanwhile is told of its start: an interrupt is
 * passed on to it and the handler waits for it to end (killing it when it has
 * not ended within a few seconds) before the files are acted on, so that no
 * child outlives the process or still writes a file that is being removed.
 */
#ifndef QEL_CLEANUP_H
#define QEL_CLEANUP_H

#include <signal.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_CLEANUP_AT_EXIT 0x1
#define QEL_CLEANUP_ON_INTERRUPT 0x2
/* Removed only when it is a regular file (following links). */
#define QEL_CLEANUP_REGULAR_ONLY 0x4
/* Created empty when missing, instead of removed. */
#define QEL_CLEANUP_CREATE_EMPTY 0x8

/* The path is copied. Returns the registration's id, or -1 when no memory is
 * left for it. */
int qel_cleanup_add(const char* path, int flags);
/* Forgets a registration; -1 is ignored. */
void qel_cleanup_remove(int id);
/* For a program's main, once, before any other thread starts: installs the
 * action at exit and the interrupt handlers; a signal that the process
 * ignores stays ignored. SIGXFSZ is ignored from then on: a write past the
 * file-size limit fails with EFBIG and takes the failure path, which says
 * which file could not be written and removes what a failure removes. */
void qel_cleanup_catch_interrupts(void);

/* Starting a child: block the interrupts, fork, and in the child call
 * qel_cleanup_prepare_child before exec; in the parent record the child
 * with qel_cleanup_watch_child, then restore the mask. No interrupt can
 * then come between the start and the record. One child is watched at a
 * time in the whole process. */
void qel_cleanup_block_interrupts(sigset_t* previous);
void qel_cleanup_restore_interrupts(const sigset_t* previous);
/* In the forked child: the signal mask and the dispositions the program had
 * before this registry changed them. Async-signal-safe. */
void qel_cleanup_prepare_child(const sigset_t* previous);
void qel_cleanup_watch_child(pid_t pid);
/* Waits for the watched child to end, forgets it and returns its wait status,
 * -1 when it cannot be waited for. */
int qel_cleanup_wait_child(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_CLEANUP_H */
