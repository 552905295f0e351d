#include "library/libedit_exe.h"

int main(int argc, char* argv[]) { return libedit_exe_main(argc, argv); }
