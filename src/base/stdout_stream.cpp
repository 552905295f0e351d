#include "base/stdout_stream.h"

#include <cstdio>
#include <streambuf>

namespace qel::base {
namespace {

// Unbuffered: every write goes straight to the C stream's own buffer.
class StdioBuffer : public std::streambuf {
 public:
  explicit StdioBuffer(FILE* file) : m_file(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::putc(traits_type::to_char_type(c), m_file) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), m_file));
  }
  int sync() override { return std::fflush(m_file) == 0 ? 0 : -1; }

 private:
  FILE* m_file;
};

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
