#include "base/progress.h"
#include "library/libedit_exe.h"
#include "pkg/qel_out_of_memory.h"

int main(int argc, char* argv[]) {
  qel_exit_when_out_of_memory();
  qel_progress_enable();
  return libedit_exe_main(argc, argv);
}
