// The board reader over any text, from memory and from a file, and the text
// dump of every board it accepts.
#include <memory>
#include <sstream>

#include "board/BoardSpec.h"
#include "board/BoardSpecXml.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the way in; both must give the same verdict.
  const bool skip_overlap_check = size > 0 && (data[0] & 1);
  qel::board::BoardSpecXmlLoader memory_loader(false, skip_overlap_check);
  std::unique_ptr<qel::board::BoardSpec> from_memory(memory_loader.load_xml(text.c_str()));
  if (from_memory) {
    std::ostringstream dump;
    dump << *from_memory;
  }
  qel::fuzz::write_scratch_file("board_spec.xml", text);
  qel::board::BoardSpecXmlLoader file_loader(false, skip_overlap_check);
  std::unique_ptr<qel::board::BoardSpec> from_file(
      file_loader.load_file(qel::fuzz::scratch_path("board_spec.xml").c_str()));
  // Text after a zero byte is not part of the text read from memory.
  if (text.find('\0') == std::string::npos && !from_memory != !from_file) __builtin_trap();
  return 0;
}
