// Stands in for the extraction commands until they are built.
#include <cstdio>

#include "library/libedit_exe.h"

int extract_c_models(int, char*[]) {
  std::printf("Error: extract_c_models is not available in this build\n");
  return 1;
}

int extract_clang_ir(int, char*[]) {
  std::printf("Error: extract_clang_ir is not available in this build\n");
  return 1;
}
