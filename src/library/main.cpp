#include "library/libedit_exe.h"
#include "base/qel_out_of_memory.h"

int main(int argc, char* argv[]) {
  qel_exit_when_out_of_memory();
  return libedit_exe_main(argc, argv);
}
