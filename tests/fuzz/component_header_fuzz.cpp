// The component header of a package, read by create in process: the input
// is the header text, stored in an otherwise valid component package, which
// create then takes into a library.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "library/libedit.h"
#include "library/libedit_exe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  qel::fuzz::write_scratch_file("input.vexo",
                                qel::fuzz::package_image({{LIBEDIT_DIR_CONTAINER_SECT_NAME, "hw"},
                                                          {LIBEDIT_COMP_HEADER_SECT_NAME, header}}));
  std::string input = qel::fuzz::scratch_path("input.vexo");
  std::string output = qel::fuzz::scratch_path("out.vexlib");
  std::vector<std::string> words = {"vexl-library", "create", input, "-o", output};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  libedit_exe_main(static_cast<int>(words.size()), argv.data());
  return 0;
}
