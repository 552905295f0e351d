/* How a program ends when memory runs out where no caller can report it: a
 * std::bad_alloc that nothing catches, or an exception that could not even
 * be allocated. */
#ifndef QEL_OUT_OF_MEMORY_H
#define QEL_OUT_OF_MEMORY_H

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_OUT_OF_MEMORY_MESSAGE "Error: Out of memory\n"

/* From now on such an end prints QEL_OUT_OF_MEMORY_MESSAGE on standard output
 * (after what was already buffered there) and exits with status 1, instead
 * of aborting. Any other uncaught exception still aborts. */
void qel_exit_when_out_of_memory(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_OUT_OF_MEMORY_H */
