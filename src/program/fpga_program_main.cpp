#include "program/fpga_program.h"

int main(int argc, char** argv) { return fpga_program_main(argc, argv); }
