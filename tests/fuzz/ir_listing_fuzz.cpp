// The parser of the IR listing that create reads from the listing tool: the
// functions it defines and the OpenCL kernels among them.
#include <cstdio>
#include <string>
#include <vector>

#include "library/create.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* listing = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
  if (!listing) return 0;
  std::vector<std::string> kernels, functions;
  extract_function_and_kernel_lists(listing, kernels, functions, false);
  std::fclose(listing);
  // Every name is a piece of one line of the listing.
  for (const auto* names : {&kernels, &functions})
    for (const std::string& name : *names)
      if (name.find('\n') != std::string::npos || text.find(name) == std::string::npos) __builtin_trap();
  return 0;
}
