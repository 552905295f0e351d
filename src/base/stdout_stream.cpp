#include "base/stdout_stream.h"

#include <cstdio>

#include <ext/stdio_sync_filebuf.h>

namespace qel::base {
namespace {

// libstdc++'s own unbuffered buffer over a C stream, the one std::cout
// writes through when synchronised with stdio: every write goes straight to
// the C stream's buffer. Its vtable lives in libstdc++, so the program's
// start relocates one symbol for it instead of each of its virtual functions.
using StdioBuffer = __gnu_cxx::stdio_sync_filebuf<char>;

// Never destroyed, like std::cout, so that code running at exit can still write.
std::ostream& stream_over(FILE* file) { return *new std::ostream(new StdioBuffer(file)); }

}  // namespace

std::ostream& stdout_stream() {
  static std::ostream& stream = stream_over(stdout);
  return stream;
}

std::ostream& stderr_stream() {
  static std::ostream& stream = stream_over(stderr);
  return stream;
}

}  // namespace qel::base
