// Loads the shared libraries of the program it stands for and exits: the floor
// under that program's start-up. With arguments it replaces itself with the
// program they name, as vexl replaces itself with perl.
#include <unistd.h>

#ifdef FLOOR_USES_TLS
int* floor_tls_slot();
#endif

int main(int argc, char** argv) {
#ifdef FLOOR_USES_TLS
  // Referenced, never called: the reference alone is what makes the link
  // need the dynamic linker's __tls_get_addr, as the program's does.
  int* (*volatile keep)() = &floor_tls_slot;
  (void)keep;
#endif
  if (argc > 1) {
    execv(argv[1], argv + 1);
    return 127;
  }
  return 0;
}
