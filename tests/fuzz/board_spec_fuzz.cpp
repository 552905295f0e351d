// The board reader over any text, from memory and from a file, and the text
// dump of every board it accepts. A traced load from memory must give the
// same errors and the same board as the untraced one: the trace only adds
// lines.
#include <memory>
#include <sstream>
#include <string>

#include "board/BoardSpec.h"
#include "board/BoardSpecXml.h"
#include "boardspec/board_json.h"
#include "fuzz_support.h"

namespace {

// A traced loader whose trace is dropped: its text would only slow a campaign down.
class TracedLoader : public qel::board::BoardSpecXmlLoader {
 public:
  explicit TracedLoader(bool skip_overlap_check) : BoardSpecXmlLoader(true, skip_overlap_check) {}
  void debug(const std::string&) override {}
};

// The errors, then every field of the board when it loaded.
std::string outcome(const qel::board::BoardSpecXmlLoader& loader, const qel::board::BoardSpec* spec) {
  std::ostringstream text;
  for (auto error = loader.error_begin(); error != loader.error_end(); ++error) text << *error;
  if (spec != nullptr) qel::boardspec::write_board_json(*spec, text);
  return text.str();
}

}  // namespace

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
  TracedLoader traced_loader(skip_overlap_check);
  std::unique_ptr<qel::board::BoardSpec> traced(traced_loader.load_xml(text.c_str()));
  if (outcome(memory_loader, from_memory.get()) != outcome(traced_loader, traced.get())) __builtin_trap();

  qel::fuzz::write_scratch_file("board_spec.xml", text);
  qel::board::BoardSpecXmlLoader file_loader(false, skip_overlap_check);
  std::unique_ptr<qel::board::BoardSpec> from_file(
      file_loader.load_file(qel::fuzz::scratch_path("board_spec.xml").c_str()));
  // Text after a zero byte is not part of the text read from memory.
  if (text.find('\0') == std::string::npos && !from_memory != !from_file) __builtin_trap();
  return 0;
}
