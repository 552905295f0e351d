// Loads the shared libraries of the program it stands for and exits: the floor
// under that program's start-up. With arguments it replaces itself with the
// program they name, as vexl replaces itself with perl.
#include <unistd.h>

#ifdef FLOOR_LOADS_BOARD_RUNTIME
#include <dlfcn.h>

#include "program/board_runtime_sonames.h"
#endif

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
#ifdef FLOOR_LOADS_BOARD_RUNTIME
  // In fpga-program's order and with its flags: it needs every symbol of the
  // runtime bound before it calls in, so that a broken runtime fails to load.
  static const char* const sonames[] = {QEL_BOARD_RUNTIME_SONAMES};
  for (const char* soname : sonames)
    if (!dlopen(soname, RTLD_NOW | RTLD_GLOBAL)) return 1;
#endif
  if (argc > 1) {
    execv(argv[1], argv + 1);
    return 127;
  }
  return 0;
}
