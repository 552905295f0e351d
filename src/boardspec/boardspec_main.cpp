#include <cstring>
#include <ostream>

#include "base/stdout_stream.h"
#include "boardspec/boardspec.h"
#include "base/qel_out_of_memory.h"

namespace {

// The commands as the unknown-command message lists them, in its order.
const char USAGE[] =
    "Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n"
    "       vexl-boardspec --help | --version\n"
    "\n"
    "Prints the answer to one command about the board, without a newline.\n"
    "\n"
    "Commands:\n"
    "  automigrate_exclude\n"
    "  automigrate_include\n"
    "  automigrate_type\n"
    "  channelnames\n"
    "  compileflownames\n"
    "  defaultname\n"
    "  devicemodel\n"
    "  generate_cmd\n"
    "  generic_kernel\n"
    "  globalmemnames\n"
    "  json\n"
    "  memorymap\n"
    "  name\n"
    "  numcompileflows\n"
    "  numglobalmems\n"
    "  project\n"
    "  revision\n"
    "  synthesize_cmd\n"
    "  version\n"
    "  wirx_file\n"
    "  project:<compile-flow-name>\n"
    "  revision:<compile-flow-name>\n"
    "  wirx_file:<compile-flow-name>\n"
    "  generic_kernel:<compile-flow-name>\n"
    "  generate_cmd:<compile-flow-name>\n"
    "  synthesize_cmd:<compile-flow-name>\n"
    "  automigrate_type:<compile-flow-name>\n"
    "  automigrate_include:<compile-flow-name>\n"
    "  automigrate_exclude:<compile-flow-name>\n"
    "\n"
    "Options:\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  std::ostream& out = qel::base::stdout_stream();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    out << USAGE << std::flush;
    return out ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    out << "vexl-boardspec " << VEXL_VERSION << "\n" << std::flush;
    return out ? 0 : 1;
  }
  return qel::boardspec::run(argc, argv, out);
}
