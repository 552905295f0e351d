// Starts like vexl-boardspec (same libraries, same static constructors) and
// exits before reading anything.
#include <ostream>

#include "boardspec/boardspec.h"

int main() {
  // Taking the address keeps the reader's code in the program, as it is in
  // vexl-boardspec, without running it.
  int (*volatile keep)(int, const char* const*, std::ostream&) = &qel::boardspec::run;
  (void)keep;
  return 0;
}
