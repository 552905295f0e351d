#include "program/fpga_program.h"
#include "base/qel_out_of_memory.h"
#include "base/text_sink.h"

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  qel::base::StandardSinks standard;
  return fpga_program_main(argc, argv, standard.sinks());
}
