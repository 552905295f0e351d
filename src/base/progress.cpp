#include "base/progress.h"

// Nothing is drawn yet: the terminal line comes with its own change. The
// calls are in place so that the copies and searches report their bytes.
void qel_progress_start(const char*, unsigned long long) {}
void qel_progress_item(const char*) {}
void qel_progress_add(unsigned long long) {}
void qel_progress_end(void) {}
