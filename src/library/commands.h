// The commands of vexl-library, one file each, called by the front end.
#pragma once

#include "base/text_sink.h"

// argv[1] is the command word, its arguments follow; the result is the exit
// status. `verbose` is set by "-v": the command then adds progress lines to
// standard output. The tool's messages go to sinks.out, which stands for
// standard output; sinks.err takes those that a document command keeps off it.
int create_component_container(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int create_full_library(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int list_library_content(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int extract_c_models(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int extract_clang_ir(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int verify_package_or_library(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
int sign_package_or_library(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
