#include "library/libedit_exe.h"

#include <cstring>
#include <vector>

#include "library/command_support.h"
#include "library/commands.h"

namespace {

struct Command {
  const char* word;
  int (*handler)(int argc, char* argv[], bool verbose, const qel::base::Sinks& sinks);
};

constexpr Command COMMANDS[] = {
    {"hdl-comp-pkg", create_component_container},
    {"-c", create_component_container},
    {"create", create_full_library},
    {"list", list_library_content},
    {"extract_c_models", extract_c_models},
    {"extract_clang_ir", extract_clang_ir},
    {"verify", verify_package_or_library},
    {"sign", sign_package_or_library},
};

}  // namespace

int libedit_exe_main(int argc, char* argv[], const qel::base::Sinks& sinks) {
  std::vector<char*> args;
  args.reserve(static_cast<size_t>(argc) + 1);
  bool verbose = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  if (count >= 2) {
    for (const Command& command : COMMANDS)
      if (std::strcmp(args[1], command.word) == 0) return command.handler(count, args.data(), verbose, sinks);
  }
  show_help(count > 0 ? args[0] : nullptr, nullptr, sinks.out);
  return 0;
}
