#include <cstdio>
#include <cstring>

#include "base/progress.h"
#include "base/qel_cleanup.h"
#include "base/standard_sinks.h"
#include "library/libedit_exe.h"
#include "base/qel_out_of_memory.h"

int main(int argc, char* argv[]) {
  qel_exit_when_out_of_memory();
  qel::base::StandardSinks standard;
  // Every other command line, "--help" included, is the tool's own.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    standard.out.print("vexl-library %s\n", VEXL_VERSION);
    return 0;
  }
  qel_progress_enable();
  qel_cleanup_catch_interrupts();
  return libedit_exe_main(argc, argv, standard.sinks());
}
