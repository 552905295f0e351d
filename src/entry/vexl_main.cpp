/*
 * Calls qel_exit_when_out_of_memory before l_run, whose result becomes the exit status.
 */
#include "entry/vexl_dispatch.h"
#include "base/qel_out_of_memory.h"

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  return l_run(argc, argv);
}
