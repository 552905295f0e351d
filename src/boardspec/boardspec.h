// vexl-boardspec: answers one question about one board_spec.xml.
#pragma once

#include <ostream>

namespace qel::boardspec {

// Runs one query with the program's arguments (argv[0] is the program).
// The answer, or the error line, goes to out; returns the exit status:
// 0 for an answer, 1 for any failure (an answer that out refused included).
int run(int argc, const char* const* argv, std::ostream& out);

}  // namespace qel::boardspec
