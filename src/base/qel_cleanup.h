/* Files that must not outlive a process that ends before its code could deal
 * with them: temporary and intermediate files, and outputs that a failed run
 * removes.
 *
 * The code that makes such a file registers it, with the moments at which it
 * must go, and unregisters it once it has removed or kept the file itself.
 * Registered files are acted on at exit (exit() or a return from main) and,
 * after qel_cleanup_catch_interrupts, on SIGINT, SIGTERM and SIGHUP, with
 * async-signal-safe calls only; an interrupt then ends the process with the
 * signal's default action, so that its parent sees the signal.
 */
#ifndef QEL_CLEANUP_H
#define QEL_CLEANUP_H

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
/* Installs the interrupt handlers; a signal that the process ignores stays
 * ignored. */
void qel_cleanup_catch_interrupts(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_CLEANUP_H */
