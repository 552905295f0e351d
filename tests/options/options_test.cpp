// --help and --version of the tools, which count only as the one argument of
// a command line; among other arguments each tool reads them as it always has.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace qel::test {
namespace {

const std::string BOARD = source_path("examples/boards/qel_dualmem/board_spec.xml");

RunResult run_tool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

TEST(Version, PrintsTheToolAndThePackageVersion) {
  for (const char* tool : {"vexl-library", "vexl-boardspec", "fpga-program"}) {
    const RunResult r = run_tool(tool, {"--version"});
    EXPECT_EQ(r.out, std::string(tool) + " " VEXL_VERSION "\n");
    EXPECT_EQ(r.err, "") << tool;
    EXPECT_EQ(r.status, 0) << tool;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` after the line `heading`, up to the next empty line,
// each without `indent`.
std::vector<std::string> section(const std::string& text, const std::string& heading, const std::string& indent) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<std::string> body;
  size_t i = 0;
  while (i < lines.size() && lines[i] != heading) ++i;
  for (++i; i < lines.size() && !lines[i].empty(); ++i)
    body.push_back(lines[i].compare(0, indent.size(), indent) == 0 ? lines[i].substr(indent.size()) : "?" + lines[i]);
  return body;
}

TEST(BoardspecHelp, ListsTheCommandsTheToolKnows) {
  const RunResult help = run_tool("vexl-boardspec", {"--help"});
  EXPECT_EQ(help.out.rfind("Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  const RunResult short_help = run_tool("vexl-boardspec", {"-h"});
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_EQ(short_help.status, 0);

  // The list the tool prints for a command it does not know.
  const RunResult unknown = run_tool("vexl-boardspec", {BOARD, "Name"});
  ASSERT_EQ(unknown.status, 1);
  const std::vector<std::string> known =
      section(unknown.out, "error Unknown command. Use one of the following commands:", "");
  ASSERT_EQ(known.size(), 29u) << unknown.out;
  EXPECT_EQ(section(help.out, "Commands:", "  "), known);
}

struct Case {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  std::vector<std::string> same_as;  // arguments whose output it must equal; or
  std::string out;                   // the exact output when there are none
  int status;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class OtherCommandLines : public testing::TestWithParam<Case> {};

TEST_P(OtherCommandLines, KeepTheirOutput) {
  const Case& c = GetParam();
  const RunResult r = run_tool(c.tool, c.args);
  if (c.same_as.empty()) {
    EXPECT_EQ(r.out, c.out);
  } else {
    const RunResult reference = run_tool(c.tool, c.same_as);
    EXPECT_FALSE(reference.out.empty());
    EXPECT_EQ(r.out, reference.out);
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

const std::string BOARDSPEC_USAGE = "error Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n";

INSTANTIATE_TEST_SUITE_P(
    Options, OtherCommandLines,
    testing::Values(
        // vexl-library prints its full help for every word that is not a command.
        Case{"library_help", "vexl-library", {"--help"}, {"help"}, "", 0},
        Case{"library_short_help", "vexl-library", {"-h"}, {"help"}, "", 0},
        Case{"library_verbose_version", "vexl-library", {"-v", "--version"}, {"help"}, "", 0},
        Case{"library_version_and_more", "vexl-library", {"--version", "x"}, {"help"}, "", 0},
        Case{"boardspec_version_and_help", "vexl-boardspec", {"--help", "--version", "name"}, {}, BOARDSPEC_USAGE, 1},
        Case{"boardspec_short_version", "vexl-boardspec", {"-v"}, {}, BOARDSPEC_USAGE, 1},
        Case{"boardspec_help_as_command", "vexl-boardspec", {BOARD, "--help"}, {BOARD, "Name"}, "", 1},
        Case{"fpga_program_help_and_more", "fpga-program", {"--help", "x"}, {},
             "Error: Invalid number of arguments.\n", 1}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace qel::test
