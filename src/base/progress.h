/* A progress line for long copies and searches: one line on standard error,
 * rewritten in place and cleared at the end, shown only when standard error
 * is a terminal, so that scripts see exactly the output they always saw.
 *
 * A job is started with the number of bytes it will go through, names what
 * it works on now as it moves from one file or section to the next, adds the
 * bytes done as they are done, and ends (after success or failure alike).
 * Calls outside a started job are ignored, and a job started inside another
 * is counted as part of it. Jobs are per thread; while one thread's job has
 * the line, those of other threads draw nothing.
 *
 * Nothing is drawn until the program has called qel_progress_enable from its
 * main: the same code in a library leaves its callers' terminal alone.
 */
#ifndef QEL_PROGRESS_H
#define QEL_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

void qel_progress_enable(void);

void qel_progress_start(const char* job, unsigned long long total_bytes);
void qel_progress_item(const char* what);
void qel_progress_add(unsigned long long bytes);
void qel_progress_end(void);

/* Takes the line off the screen, before a message is printed while a job
 * runs or before the process ends by a signal; the next add draws it again.
 * Async-signal-safe. */
void qel_progress_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_PROGRESS_H */
