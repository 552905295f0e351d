// Standard output as a C++ stream, for the programs that hand their output to
// code written against std::ostream.
//
// <iostream>'s static initialiser builds the eight standard streams, narrow
// and wide, in every program that includes it, whether it writes through them
// or not. This one stream is built on first use, and writes through the C
// library's stdout as std::cout does when synchronised with stdio, so that
// output mixed with printf keeps its order.
#ifndef QEL_STDOUT_STREAM_H
#define QEL_STDOUT_STREAM_H

#include <ostream>

namespace qel::base {

std::ostream& stdout_stream();
// The same over stderr, for messages.
std::ostream& stderr_stream();

}  // namespace qel::base

#endif  // QEL_STDOUT_STREAM_H
