// The commands of vexl-library, one file each, called by the front end.
#pragma once

// argv[1] is the command word, its arguments follow; the result is the exit
// status. `verbose` is set by "-v": the command then adds progress lines to
// standard output.
int create_component_container(int argc, char* argv[], bool verbose);
int create_full_library(int argc, char* argv[], bool verbose);
int list_library_content(int argc, char* argv[], bool verbose);
int extract_c_models(int argc, char* argv[], bool verbose);
int extract_clang_ir(int argc, char* argv[], bool verbose);
int verify_package_or_library(int argc, char* argv[], bool verbose);
int sign_package_or_library(int argc, char* argv[], bool verbose);
