#include "base/text_sink.h"

#include <cassert>
#include <string>

namespace qel::base {

TextSink::~TextSink() = default;

void TextSink::print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_list(format, args);
  va_end(args);
}

void TextSink::print_list(const char* format, std::va_list args) {
  char small[256];
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    write(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  text.pop_back();
  write(text);
}

StdioSink::StdioSink(std::FILE* file, std::ostream& (*make_stream)()) : m_file(file), m_make_stream(make_stream) {}

void StdioSink::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), m_file); }

void StdioSink::print_list(const char* format, std::va_list args) { std::vfprintf(m_file, format, args); }

std::ostream& StdioSink::stream() {
  assert(m_make_stream);
  if (!m_stream) m_stream = &m_make_stream();
  return *m_stream;
}

bool StdioSink::flush() {
  const bool stream_ok = !m_stream || m_stream->flush();
  return std::fflush(m_file) == 0 && !std::ferror(m_file) && stream_ok;
}

void StreamSink::write(std::string_view text) {
  m_stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool StreamSink::flush() { return static_cast<bool>(m_stream.flush()); }

}  // namespace qel::base
