// vexl-boardspec: answers one question about one board_spec.xml.
#pragma once

#include <ostream>
#include <string>

#include "base/text_sink.h"

namespace qel::boardspec {

// Runs one query with the program's arguments (argv[0] is the program).
// The answer, or the error line, goes to sinks.out; returns the exit status:
// 0 for an answer, 1 for any failure (an answer that out refused included).
// The failures of the json and memorymap commands go to sinks.err instead,
// so that out holds a whole document or nothing. Nothing else is written.
int run(int argc, const char* const* argv, const qel::base::Sinks& sinks);
// The same on a caller's streams.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
// The same, with err the program's standard error.
int run(int argc, const char* const* argv, std::ostream& out);
// The same on the program's standard output and error, through C stdio: a
// plain answer is printed without building any C++ stream.
int run(int argc, const char* const* argv);

// The commands, one per line after `indent`: every name in byte order, then
// each flow command once more with ":<compile-flow-name>".
std::string command_list(const char* indent);

}  // namespace qel::boardspec
