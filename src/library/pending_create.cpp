// Stands in for the create command until it is built.
#include <cstdio>

#include "library/libedit_exe.h"

int create_full_library(int, char*[]) {
  std::printf("Error: create is not available in this build\n");
  return 1;
}
