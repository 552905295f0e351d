#include "entry/vexl_dispatch.h"

int main(int argc, char** argv) { return l_run(argc, argv); }
