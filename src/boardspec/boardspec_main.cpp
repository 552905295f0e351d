#include <cstdio>
#include <cstring>
#include <string>

#include "boardspec/boardspec.h"
#include "base/qel_out_of_memory.h"
#include "base/standard_sinks.h"

namespace {

const char USAGE_HEAD[] =
    "Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n"
    "       vexl-boardspec --help | --version\n"
    "\n"
    "Prints the answer to one command about the board, without a newline.\n"
    "\n"
    "Commands:\n";

const char USAGE_OPTIONS[] =
    "\n"
    "Options:\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n";

int l_print(qel::base::TextSink& out, const std::string& text) {
  out.write(text);
  return out.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  qel::base::StandardSinks standard;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return l_print(standard.out, USAGE_HEAD + qel::boardspec::command_list("  ") + USAGE_OPTIONS);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return l_print(standard.out, std::string("vexl-boardspec ") + VEXL_VERSION + "\n");
  return qel::boardspec::run(argc, argv, standard.sinks());
}
