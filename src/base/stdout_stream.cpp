#include "base/stdout_stream.h"

#include <cstdio>
#include <streambuf>

namespace qel::base {
namespace {

// Unbuffered: every write goes straight to stdout's own buffer.
class StdoutBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::putc(traits_type::to_char_type(c), stdout) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), stdout));
  }
  int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

}  // namespace

std::ostream& stdout_stream() {
  // Never destroyed, like std::cout, so that code running at exit can still write.
  static StdoutBuffer* const buffer = new StdoutBuffer;
  static std::ostream* const stream = new std::ostream(buffer);
  return *stream;
}

}  // namespace qel::base
