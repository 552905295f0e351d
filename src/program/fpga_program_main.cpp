/*
 * Runs qel_exit_when_out_of_memory before the command, whose result becomes the exit status.
 */
#include "program/fpga_program.h"
#include "base/qel_out_of_memory.h"

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  return fpga_program_main(argc, argv);
}
