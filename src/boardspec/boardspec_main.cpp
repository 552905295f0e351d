#include <iostream>

#include "boardspec/boardspec.h"

int main(int argc, char** argv) { return qel::boardspec::run(argc, argv, std::cout); }
