// Stands in for the hdl-comp-pkg command until it is built.
#include <cstdio>

#include "library/libedit_exe.h"

int create_component_container(int, char*[]) {
  std::printf("Error: hdl-comp-pkg is not available in this build\n");
  return 1;
}
