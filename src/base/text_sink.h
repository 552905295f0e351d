// Where a program's answers and messages go. main hands its standard output
// and error down as two sinks, and everything below writes through them, so
// that a program which runs a command in its own process, with its own
// streams, finds every line of it there and nothing on its descriptors.
#ifndef QEL_TEXT_SINK_H
#define QEL_TEXT_SINK_H

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace qel::base {

class TextSink {
 public:
  TextSink() = default;
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  virtual ~TextSink();

  virtual void write(std::string_view text) = 0;
  // The arguments formatted as printf formats them.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // For the writers of whole documents, which are written against streams.
  virtual std::ostream& stream() = 0;
  // Passes on what is held; false when anything written so far was refused.
  virtual bool flush() = 0;

 protected:
  virtual void print_list(const char* format, std::va_list args);
};

// A C stdio stream, written as printf writes it, so that its text keeps its
// place among what the C library and the child processes print. Any C++
// stream builds the classic locale when it is made, a cost a program that
// prints one short answer would pay at every start: the stream for documents
// is made on first use.
class StdioSink final : public TextSink {
 public:
  // `make_stream` gives the C++ stream over the same C stream; a program
  // that writes no documents passes null and keeps the C++ streams' start-up
  // cost out of its own.
  StdioSink(std::FILE* file, std::ostream& (*make_stream)());
  void write(std::string_view text) override;
  std::ostream& stream() override;
  bool flush() override;

 private:
  void print_list(const char* format, std::va_list args) override;

  std::FILE* m_file;
  std::ostream& (*m_make_stream)();
  std::ostream* m_stream = nullptr;
};

// A caller's C++ stream.
class StreamSink final : public TextSink {
 public:
  explicit StreamSink(std::ostream& stream) : m_stream(stream) {}
  void write(std::string_view text) override;
  std::ostream& stream() override { return m_stream; }
  bool flush() override;

 private:
  std::ostream& m_stream;
};

// What a command writes to: `out` for its answers and the messages that the
// tools print on standard output, `err` for what goes to standard error.
struct Sinks {
  TextSink& out;
  TextSink& err;
};

}  // namespace qel::base

#endif  // QEL_TEXT_SINK_H
