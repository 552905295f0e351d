// vexl-boardspec as the SDK's scripts run it: one board file, one command,
// the answer alone on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/stdout_stream.h"
#include "boardspec/boardspec.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Paths are relative to the source tree and source_path() completes them. This board has two
// compile flows, two memories and two channels, so it shows order and selection. The other one has
// a single flow, no channels and a memory without a name, so it shows the fallbacks and the empty
// answers.
const std::string DUAL = "examples/boards/qel_dualmem/board_spec.xml";
const std::string LEGACY = "examples/boards/qel_legacy/board_spec.xml";

// The answer to an unknown command, compared whole, down to the empty line at its end. The second
// half lists commands whose answer depends on the flow. A flow after another command is accepted
// too, as name:flat shows.
const char* const HELP =
    "error Unknown command. Use one of the following commands:\n"
    "automigrate_exclude\n"
    "automigrate_include\n"
    "automigrate_type\n"
    "channelnames\n"
    "compileflownames\n"
    "defaultname\n"
    "devicemodel\n"
    "generate_cmd\n"
    "generic_kernel\n"
    "globalmemnames\n"
    "json\n"
    "memorymap\n"
    "name\n"
    "numcompileflows\n"
    "numglobalmems\n"
    "project\n"
    "revision\n"
    "synthesize_cmd\n"
    "version\n"
    "wirx_file\n"
    "project:<compile-flow-name>\n"
    "revision:<compile-flow-name>\n"
    "wirx_file:<compile-flow-name>\n"
    "generic_kernel:<compile-flow-name>\n"
    "generate_cmd:<compile-flow-name>\n"
    "synthesize_cmd:<compile-flow-name>\n"
    "automigrate_type:<compile-flow-name>\n"
    "automigrate_include:<compile-flow-name>\n"
    "automigrate_exclude:<compile-flow-name>\n"
    "\n";

// Like the help, this goes to standard output with status 1.
const char* const USAGE = "error Usage: vexl-boardspec <path-to-board_spec.xml> <command>\n";

// The rows below fill the members by position, so a new member goes at the end or into each row.
struct QueryCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string board;  // below the source tree
  std::string command;
  // The whole of standard output. An answer has no newline at its end, while an error message has
  // one.
  std::string out;
  int status;
};

// The table is built on first use and lives until the program ends, so the reference stays valid.
// It copies the board paths, which are defined above it in the same file and so are initialised
// first.
const std::vector<QueryCase>& query_cases() {
  // The command is split at colons and empty pieces are dropped: revision::flat gives revision and
  // flat, and revision:flat:top ignores the third piece. project: leaves one piece despite its
  // colon, which is an error and not a request for the default flow. The order of the checks shows
  // in two rows: bogus:nosuchflow complains about the flow, and bogus:flat, whose flow exists,
  // gets the help.
  static const std::vector<QueryCase> cases = {
      {"dual_name", DUAL, "name", "qel_dualmem", 0},
      {"dual_version", DUAL, "version", "17.1", 0},
      {"dual_devicemodel", DUAL, "devicemodel", "qel_soc32_dm.xml", 0},
      {"dual_defaultname", DUAL, "defaultname", "top", 0},
      {"dual_numglobalmems", DUAL, "numglobalmems", "2", 0},
      {"dual_numcompileflows", DUAL, "numcompileflows", "2", 0},
      {"dual_compileflownames_sorted", DUAL, "compileflownames", "flat, top", 0},
      {"dual_globalmemnames_default_first", DUAL, "globalmemnames", "hostmem, ddr", 0},
      {"dual_channelnames", DUAL, "channelnames", "sensor_in, sensor_out", 0},
      {"dual_project", DUAL, "project", "top", 0},
      {"dual_revision", DUAL, "revision", "top", 0},
      {"dual_wirx_file", DUAL, "wirx_file", "system.wirx", 0},
      {"dual_generic_kernel", DUAL, "generic_kernel", "0", 0},
      {"dual_generate_cmd", DUAL, "generate_cmd",
       "wirx-generate --component-file=system.wirx --file-set=MORVALE_SYNTH --output-directory=system/synthesis "
       "--report-file=mip:system/synthesis/system.mip",
       0},
      {"dual_synthesize_cmd", DUAL, "synthesize_cmd", "morvale_sh --flow compile top", 0},
      {"dual_automigrate_type", DUAL, "automigrate_type", "r12soc", 0},
      {"dual_automigrate_include", DUAL, "automigrate_include", "ddr_calib,pll_lock", 0},
      {"dual_automigrate_exclude", DUAL, "automigrate_exclude", "pre_skew", 0},

      // The second flow, selected by name.
      {"flat_project", DUAL, "project:flat", "top", 0},
      {"flat_revision", DUAL, "revision:flat", "flat", 0},
      {"flat_wirx_file", DUAL, "wirx_file:flat", "flat.wirx", 0},
      {"flat_generic_kernel", DUAL, "generic_kernel:flat", "1", 0},
      {"flat_generate_cmd", DUAL, "generate_cmd:flat",
       "wirx-generate --component-file=flat.wirx --output-directory=flat/synthesis", 0},
      {"flat_synthesize_cmd", DUAL, "synthesize_cmd:flat", "morvale_sh --flow compile top -c flat", 0},
      {"flat_automigrate_type", DUAL, "automigrate_type:flat", "none", 0},
      {"flat_automigrate_include_empty", DUAL, "automigrate_include:flat", "", 0},
      {"flat_automigrate_exclude_empty", DUAL, "automigrate_exclude:flat", "", 0},
      {"default_flow_by_name", DUAL, "revision:top", "top", 0},
      {"flow_ignored_by_board_commands", DUAL, "name:flat", "qel_dualmem", 0},
      {"defaultname_stays_with_another_flow", DUAL, "defaultname:flat", "top", 0},
      {"empty_pieces_dropped", DUAL, "revision::flat", "flat", 0},
      {"pieces_after_the_flow_ignored", DUAL, "revision:flat:top", "flat", 0},

      {"legacy_name", LEGACY, "name", "qel_legacy", 0},
      {"legacy_version", LEGACY, "version", "0.9", 0},
      {"legacy_devicemodel", LEGACY, "devicemodel", "qel_soc32_dm.xml", 0},
      {"legacy_defaultname", LEGACY, "defaultname", "default", 0},
      {"legacy_numglobalmems", LEGACY, "numglobalmems", "1", 0},
      {"legacy_numcompileflows", LEGACY, "numcompileflows", "1", 0},
      {"legacy_compileflownames", LEGACY, "compileflownames", "default", 0},
      {"legacy_globalmemnames_unnamed", LEGACY, "globalmemnames", "", 0},
      {"legacy_channelnames_none", LEGACY, "channelnames", "", 0},
      {"legacy_project", LEGACY, "project", "top", 0},
      {"legacy_revision", LEGACY, "revision", "top", 0},
      {"legacy_wirx_file", LEGACY, "wirx_file", "system.wirx", 0},
      {"legacy_generic_kernel", LEGACY, "generic_kernel", "0", 0},
      {"legacy_generate_cmd", LEGACY, "generate_cmd",
       "wirx-generate --component-file=system.wirx --file-set=MORVALE_SYNTH --output-directory=system/synthesis "
       "--report-file=mip:system/synthesis/system.mip --jvm-max-heap-size=3G",
       0},
      {"legacy_synthesize_cmd", LEGACY, "synthesize_cmd", "morvale_sh --flow compile top", 0},
      {"legacy_automigrate_type", LEGACY, "automigrate_type", "auto", 0},
      {"legacy_automigrate_include", LEGACY, "automigrate_include", "", 0},
      {"legacy_automigrate_exclude", LEGACY, "automigrate_exclude", "", 0},
      {"legacy_flow_by_name", LEGACY, "wirx_file:default", "system.wirx", 0},

      // Failures.
      {"flow_unknown", DUAL, "name:nosuchflow", "error Could not find the BSP nosuchflow in board_spec.xml!\n", 1},
      {"flow_name_case_sensitive", DUAL, "project:Flat", "error Could not find the BSP Flat in board_spec.xml!\n", 1},
      {"flow_checked_before_the_command", DUAL, "bogus:nosuchflow",
       "error Could not find the BSP nosuchflow in board_spec.xml!\n", 1},
      {"trailing_colon", DUAL, "project:", "error Expected <command>:<compile-flow-name> in 'project:'.\n", 1},
      {"leading_colon", DUAL, ":flat", "error Expected <command>:<compile-flow-name> in ':flat'.\n", 1},
      {"colons_only", DUAL, "::", "error Expected <command>:<compile-flow-name> in '::'.\n", 1},
      {"command_case_sensitive", DUAL, "Name", HELP, 1},
      {"command_unknown_with_flow", DUAL, "bogus:flat", HELP, 1},
      {"command_empty", LEGACY, "", HELP, 1},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QueryCase. Without it a failure would print the bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it ties the parameter type to the tests below.
class Query : public ::testing::TestWithParam<QueryCase> {};

TEST_P(Query, AnswersExactly) {
  const QueryCase& c = GetParam();
  // Runs the built program as a process of its own. The command is one element of the list, so the
  // empty command arrives as an empty argument and not as a missing one, which would give the
  // usage.
  const RunResult result = run({program("vexl-boardspec"), source_path(c.board), c.command});
  EXPECT_EQ(result.out, c.out);
  // This holds for the failing rows too: a plain command puts its error on standard output.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
}

// The lambda names a test after its row and not its index, so a row can be picked with a filter
// and keeps its name when others are inserted.
INSTANTIATE_TEST_SUITE_P(ExampleBoards, Query, ::testing::ValuesIn(query_cases()),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// The lists have none, one and three arguments, on both sides of the two that the program takes.
TEST(Arguments, AnythingButTwoGivesTheUsage) {
  const std::string board = source_path(DUAL);
  const std::vector<std::vector<std::string>> argument_lists = {{}, {board}, {board, "name", "version"}};
  for (const auto& arguments : argument_lists) {
    // The program's own path comes first, so the lists above count what the user types after it.
    std::vector<std::string> argv = {program("vexl-boardspec")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult result = run(argv);
    EXPECT_EQ(result.out, USAGE) << arguments.size() << " arguments";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

TEST(Versions, WrittenWithoutTrailingZeros) {
  const std::string example = read_file(source_path(DUAL));
  // Must match the example board to the letter, since it is both searched for and replaced.
  const std::string attribute = "version=\"17.1\"";
  const auto at = example.find(attribute);
  // replace() throws for npos, so a changed example stops the test here with a clear message.
  ASSERT_NE(at, std::string::npos);
  TempDir dir;
  // As a default-formatted stream writes the float: six significant digits,
  // rounded, exponent form past them.
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"17.0", "17"},          {"20.50", "20.5"},          {"17.1000004", "17.1"},
      {"123456.7", "123457"}, {"1234567", "1.23457e+06"},
  };
  for (const auto& [version, shown] : versions) {
    SCOPED_TRACE(version);
    // A fresh copy in each round: the position and length belong to the unchanged example, and the
    // versions differ in length.
    std::string board = example;
    board.replace(at, attribute.size(), "version=\"" + version + "\"");
    write_file(dir / "board_spec.xml", board);
    const RunResult result = run({program("vexl-boardspec"), dir / "board_spec.xml", "version"});
    EXPECT_EQ(result.out, shown);
    EXPECT_EQ(result.status, 0);
  }
}

TEST(LoadFailures, ErrorsThenTheFailureWithThePathAsTyped) {
  TempDir dir;
  // Well-formed XML that isn't a valid board, as the host lacks its kernel configuration. The
  // failure so comes from the loader and not from the parser.
  write_file(dir / "board_spec.xml", "<board version=\"17.1\" name=\"b\">\n<host/>\n</board>\n");
  RunOptions in_dir;
  // The program runs inside the directory, so that a relative path can be typed and found again
  // unchanged, with its leading dot, in both messages.
  in_dir.cwd = dir.path();
  const RunResult result = run({program("vexl-boardspec"), "./board_spec.xml", "name"}, in_dir);
  // First a heading with the path, then what is wrong with the board, then the closing failure
  // line that the other load failures share.
  EXPECT_EQ(result.out,
            "Error in './board_spec.xml':\n"
            "Missing kernel configuration (<kernel_config>) in host specification (<host>).\n"
            "error Failed to load board spec file: ./board_spec.xml\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

TEST(LoadFailures, MissingFileGivesTheParseLinesFirst) {
  TempDir dir;
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  const RunResult result = run({program("vexl-boardspec"), "absent.xml", "name"}, in_dir);
  // The second line goes on with detail that comes from the XML library, so only its beginning is
  // fixed here.
  const std::string first = "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\nXML error: XML_ERROR_FILE_NOT_FOUND";
  const std::string last = "\nerror Failed to load board spec file: absent.xml\n";
  // A search backwards from position 0 can match there and nowhere else, so this tests how the
  // output starts without scanning it.
  EXPECT_EQ(result.out.rfind(first, 0), 0u) << result.out;
  // The sizes are unsigned: with a shorter output the subtraction below would wrap round and
  // substr() would throw.
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << result.out;
  // The beginning holds one newline and the end two, which makes three. Nothing can stand between
  // them on a line of its own.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

TEST(LoadFailures, BrokenXmlGivesOneParseError) {
  TempDir dir;
  // The host element is still open when the board is closed, so the parser stops before there is a
  // board to check.
  write_file(dir / "board_spec.xml", "<board version=\"17.1\" name=\"b\">\n<host>\n</board>\n");
  const RunResult result = run({program("vexl-boardspec"), dir / "board_spec.xml", "name"});
  // Which error the library reports for this is left open; the test asks for the common start of
  // the names.
  EXPECT_EQ(result.out.rfind("ERROR FOUND: XML_ERROR_", 0), 0u) << result.out;
  // The newline in front ties the match to the start of a line.
  EXPECT_NE(result.out.find("\nXML error: XML_ERROR_"), std::string::npos) << result.out;
  const std::string last = "\nerror Failed to load board spec file: " + (dir / "board_spec.xml") + "\n";
  ASSERT_GE(result.out.size(), last.size());
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last);
  EXPECT_EQ(result.status, 1);
}

// A script reads a document command's standard output as one JSON or SVG
// document: its failures leave it empty and write the messages that the
// plain command writes on standard output to standard error instead.
TEST(DocumentFailures, MessagesOfThePlainCommandOnStandardError) {
  TempDir dir;
  write_file(dir / "invalid.xml", "<board version=\"17.1\" name=\"b\">\n<host/>\n</board>\n");
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first of them.
  write_file(dir / "notaboard.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string dual = source_path(DUAL);
  // A row pairs a document command with a plain one that fails for the same reason, so the
  // expected message is taken from the program and not repeated here.
  const struct {
    const char* name;
    std::string board;
    std::string command;
    std::string plain_command;  // fails alike on standard output
    // Stays empty where both messages are the same. json: and name: are quoted in their own
    // messages, so that row has to spell out its text.
    std::string err = "";       // when the message quotes the command
  } cases[] = {
      {"invalid board", dir / "invalid.xml", "json", "name"},
      {"invalid board, map", dir / "invalid.xml", "memorymap", "name"},
      {"invalid board with a flow", dir / "invalid.xml", "json:top", "name:top"},
      {"no XML", dir / "notaboard.png", "json", "name"},
      {"no XML, map", dir / "notaboard.png", "memorymap", "name"},
      {"missing file", dir / "absent.xml", "memorymap", "name"},
      {"unknown flow", dual, "json:nosuch", "name:nosuch"},
      {"unknown flow, map", dual, "memorymap:nosuch", "name:nosuch"},
      {"flow name in other case", dual, "memorymap:Flat", "name:Flat"},
      {"no flow after the colon", dual, "json:", "name:", "error Expected <command>:<compile-flow-name> in 'json:'.\n"},
      {"empty pieces dropped before the word", dual, "::json:nosuch", "::name:nosuch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This run is the reference. The assertions after it make sure that it failed and wrote
    // something, as otherwise the comparison below could hold for two empty strings.
    const RunResult plain = run({program("vexl-boardspec"), c.board, c.plain_command});
    ASSERT_EQ(plain.status, 1);
    ASSERT_NE(plain.out, "");
    ASSERT_EQ(plain.err, "");
    const RunResult document = run({program("vexl-boardspec"), c.board, c.command});
    EXPECT_EQ(document.out, "");
    // The same bytes as the plain command's, on the other stream.
    EXPECT_EQ(document.err, c.err.empty() ? plain.out : c.err);
    EXPECT_EQ(document.status, 1);
  }
}

TEST(DocumentFailures, OnlyTheDocumentWordsAreDocumentCommands) {
  // Words close to the real ones: other case, a letter or digit too many, and one with a flow.
  // That flow exists, so it is the word that is refused. The help comes on standard output, as for
  // other unknown commands.
  for (const char* command : {"JSON", "jsonx", "memorymap2", "json2:flat"}) {
    SCOPED_TRACE(command);
    const RunResult result = run({program("vexl-boardspec"), source_path(DUAL), command});
    EXPECT_EQ(result.out, HELP);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

// A stream buffer that takes nothing, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
 protected:
  // The buffer has no room of its own, so characters written to it end up here. Returning eof
  // makes the stream set its bad bit, the sign of a failed write.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(Output, AnAnswerThatCannotBeWrittenIsAFailure) {
  const std::string board = source_path(DUAL);
  // The arguments as main() gets them, with the program's name first, hence the count of 3.
  const char* const argv[] = {"vexl-boardspec", board.c_str(), "name"};
  // Declared before the stream, which keeps a pointer to it and must be destroyed first.
  RefusingBuffer refusing;
  std::ostream refused(&refusing);
  // The same arguments succeed below with a stream that accepts the text, so the status 1 comes
  // from the write alone.
  EXPECT_EQ(boardspec::run(3, argv, refused), 1);

  std::ostringstream written;
  EXPECT_EQ(boardspec::run(3, argv, written), 0);
  EXPECT_EQ(written.str(), "qel_dualmem");
}

// The program's own path writes through C stdio, documents included.
TEST(Output, TheProgramsStandardOutput) {
  const std::string board = source_path(DUAL);
  TempDir dir;
  // Short answers, both documents and two failing commands, with the status each gives when the
  // output can be written.
  const struct {
    const char* command;
    int status;
  } cases[] = {{"name", 0}, {"numglobalmems", 0}, {"json", 0}, {"memorymap", 0}, {"Name", 1}, {"name:nosuch", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const char* const argv[] = {"vexl-boardspec", board.c_str(), c.command};
    // The separate process is the reference for the calls inside this one.
    const RunResult program_run = run({program("vexl-boardspec"), board, c.command});
    // Neither 0 nor 1, so it can't pass for a result of the run.
    int status = -1;
    {
      // The inner block ends the redirection before the file is read and before an expectation can
      // fail, whose message would otherwise land in the file.
      StdoutTo redirect(dir / "out");
      // Without a stream argument the answer goes to the standard output of this process.
      status = boardspec::run(3, argv);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_file(dir / "out"), program_run.out);
    EXPECT_EQ(program_run.status, c.status);
    {
      // On Linux, writes to this device fail as on a full disk. The commands that gave 0 above
      // must now give 1 as well.
      StdoutTo redirect("/dev/full");
      status = boardspec::run(3, argv);
    }
    EXPECT_EQ(status, 1);
    // A refused write stays on the stream, as on C's stdout; the next run of
    // this process starts clean.
    base::stdout_stream().clear();
  }
}

}  // namespace
}  // namespace qel::test
