// The vexl-library front end: the switch "-v", the command table, the help
// texts, and the routines the commands share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/libedit_exe.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

const std::string FULL_HELP =
    "\n"
    "vexl library - Manage OpenCL Libraries\n"
    "\n"
    "Usage:\n"
    "   vexl library hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n"
    "          Package a single HDL component into an object file suitable\n"
    "          for inclusion into a library.\n"
    "          To package OpenCL files into a library, run vex with -shared option instead.\n"
    "          -MF <depfile>, after -o, also writes a make rule naming the files read.\n"
    "\n"
    "   vexl library -c ...\n"
    "          same as hdl-comp-pkg\n"
    "\n"
    "   vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>]"
    " [-o <output_file>] [vexo...] [vexlib...]\n"
    "          Create a library file out of vexo files created by hdl-comp-pkg\n"
    "          or 'vex -shared', and/or other vexlib libraries.\n"
    "          -name, -vendor, and -version are optional information strings.\n"
    "          -MF <depfile> also writes a make rule naming the packages read.\n"
    "\n"
    "   vexl library list [-json] <library_name>\n"
    "          Lists all HDL components in the library.\n"
    "          OpenCL components are currently not listable.\n"
    "          -json lists every component with its section and size as one JSON document.\n"
    "\n"
    "   vexl library verify [-json] [-trust <ca.pem>] <file>\n"
    "          Checks a package or a library and names every problem found.\n"
    "          -json prints the problems as one JSON document.\n"
    "          -trust also checks its signature against the trusted certificates.\n"
    "\n"
    "   vexl library sign -key <key.pem> -cert <cert.pem> [-chain <certs.pem>] [-passin <source>] "
    "[-o <output_file>] <file>\n"
    "          Signs a package or a library: adds its signature section, or replaces it.\n"
    "\n"
    "   vexl library help\n"
    "          Displays this message.\n"
    "\n";

// Expected on standard output even though the command fails with status 1; the error stream stays
// empty.
const std::string LIST_USAGE = "Usage: vexl library list [-json] <library_name>\n";

// args holds only what follows the program name. Both streams must match whole, so an empty err
// demands that nothing at all is written there.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// A mismatch doesn't stop the loop, so one run reports every failing row; the name added to each
// check tells which row it was.
void run_cases(const std::vector<CommandLineCase>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> argv = {program("vexl-library")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult result = run(argv);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
  }
}

// Words that match no command give the help and status 0, not an error. Matching is exact and
// minds the case, so List and --list are not list. The switch -v is dropped wherever it stands:
// "-v help -v" acts like plain help, and -v alone like no arguments.
TEST(FrontEnd, AnythingButACommandPrintsTheFullHelp) {
  run_cases({
      {"no arguments", {}, FULL_HELP, "", 0},
      {"only -v", {"-v"}, FULL_HELP, "", 0},
      {"-v twice", {"-v", "-v"}, FULL_HELP, "", 0},
      {"help", {"help"}, FULL_HELP, "", 0},
      {"help with -v", {"-v", "help", "-v"}, FULL_HELP, "", 0},
      {"help with a command", {"help", "list"}, FULL_HELP, "", 0},
      {"command in other case", {"List", "lib.vexlib"}, FULL_HELP, "", 0},
      {"unknown word", {"frobnicate"}, FULL_HELP, "", 0},
      {"other switch", {"-V"}, FULL_HELP, "", 0},
      {"command with a prefix", {"--list", "x"}, FULL_HELP, "", 0},
      {"empty word", {""}, FULL_HELP, "", 0},
  });
}

// The arguments are counted after -v has been taken out. "list -v" therefore leaves list without a
// library and gives the usage, instead of an attempt to open a file called -v.
TEST(FrontEnd, ListChecksItsArgumentCount) {
  run_cases({
      {"no library", {"list"}, LIST_USAGE, "", 1},
      {"two libraries", {"list", "a.vexlib", "b.vexlib"}, LIST_USAGE, "", 1},
      {"-v is not a library", {"list", "-v"}, LIST_USAGE, "", 1},
      {"-v is not a library, before", {"-v", "list"}, LIST_USAGE, "", 1},
  });
}

// Each command gets too few arguments on purpose: the usage line it answers with shows which
// handler was reached, and no input files are needed. The two extract commands are reachable
// although the full help doesn't mention them.
TEST(FrontEnd, CommandWordsReachTheirHandlers) {
  const std::string hdl_usage = "Usage: vexl library hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n";
  run_cases({
      {"hdl-comp-pkg", {"hdl-comp-pkg"}, hdl_usage, "", 1},
      {"-c", {"-c"}, hdl_usage, "", 1},
      {"-c after -v", {"-v", "-c"}, hdl_usage, "", 1},
      {"create",
       {"create"},
       "Error: No component package files are given! Not making an empty library.\n"
       "Usage: vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>]"
       " [-o <output_file>] [vexo...] [vexlib...]\n",
       "",
       1},
      {"extract_c_models", {"extract_c_models"},
       "Usage: vexl library extract_c_models <library_name> <dest_subfolder>\n", "", 1},
      {"extract_clang_ir", {"extract_clang_ir", "-v"},
       "Usage: vexl library extract_clang_ir <library_name> <ir_type> <dest_subfolder>\n", "", 1},
  });
}

// The two forms are compared with each other and not with fixed texts, so a message may change as
// long as it changes for both. Every list must also end with status 1, even the complete last one,
// because spec.xml holds an unclosed tag and no usable specification.
TEST(FrontEnd, ShortFormOfHdlCompPkgBehavesTheSame) {
  TempDir dir;
  write_file(dir / "spec.xml", "<not a specification");
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"spec.xml"}, {"spec.xml", "-o"}, {"missing.xml", "-o", "out.vexo"}, {"spec.xml", "-o", "out.vexo"}};
  RunOptions options;
  // The relative names in the lists are meant to resolve in the temporary directory; without this
  // the runs would look for spec.xml wherever the tests were started.
  options.cwd = dir.path();
  for (const auto& args : argument_lists) {
    std::vector<std::string> long_form = {program("vexl-library"), "hdl-comp-pkg"};
    std::vector<std::string> short_form = {program("vexl-library"), "-c"};
    long_form.insert(long_form.end(), args.begin(), args.end());
    short_form.insert(short_form.end(), args.begin(), args.end());
    RunResult expected = run(long_form, options);
    RunResult result = run(short_form, options);
    EXPECT_EQ(result.out, expected.out) << args.size();
    EXPECT_EQ(result.err, expected.err) << args.size();
    EXPECT_EQ(result.status, expected.status) << args.size();
    EXPECT_EQ(result.status, 1) << args.size();
  }
}

// The text depends on the command alone: with the program name some/other/name the lines still
// begin with "vexl library". A null command selects the full help.
TEST(FrontEnd, UsageLinesNameEachCommand) {
  struct Case {
    const char* command;
    const char* text;
  };
  const Case cases[] = {
      {"hdl-comp-pkg", "Usage: vexl library hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n"},
      {"create",
       "Usage: vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>]"
       " [-o <output_file>] [vexo...] [vexlib...]\n"},
      {"list", "Usage: vexl library list [-json] <library_name>\n"},
      {"extract_c_models", "Usage: vexl library extract_c_models <library_name> <dest_subfolder>\n"},
      {"extract_clang_ir", "Usage: vexl library extract_clang_ir <library_name> <ir_type> <dest_subfolder>\n"},
  };
  for (const auto& c : cases) {
    Captured output = capture_output([&] { show_help("some/other/name", c.command); });
    EXPECT_EQ(output.out, c.text) << c.command;
    EXPECT_EQ(output.err, "") << c.command;
  }
  Captured output = capture_output([&] { show_help("vexl-library", nullptr); });
  EXPECT_EQ(output.out, FULL_HELP);
}

// values has one slot per option, in the order of the names array, so {"", "", "", "4"} means that
// only -o was set. values and positional are compared only in rows with result 1.
struct NamedArgsCase {
  const char* name;
  std::vector<std::string> args;  // after the program name and "create"
  int result;
  std::vector<std::string> values;
  std::vector<std::string> positional;
  std::string out;
};

// Repeats count towards the limit of four options taken. In "-name a -vendor b -version c -name d
// -o out x.vexo" the second -name is the fourth, so -o, out and x.vexo all end up positional and
// the last slot stays empty. A value that begins with a dash is refused, even -1 for a version,
// while an empty value is accepted.
TEST(FrontEnd, NamedOptionsFillTheirSlots) {
  const char* const names[] = {"-name", "-vendor", "-version", "-o"};
  const std::vector<std::string> none = {"", "", "", ""};
  const NamedArgsCase cases[] = {
      {"nothing", {}, 1, none, {}, ""},
      {"all options and inputs",
       {"-name", "lib", "a.vexo", "-vendor", "acme", "-version", "1.0", "-o", "out.vexlib", "b.vexlib"},
       1,
       {"lib", "acme", "1.0", "out.vexlib"},
       {"a.vexo", "b.vexlib"},
       ""},
      {"unknown switches are positional", {"-x", "a.vexo", "--name"}, 1, none, {"-x", "a.vexo", "--name"}, ""},
      {"repeat replaces", {"-name", "a", "-name", "b", "x.vexo"}, 1, {"b", "", "", ""}, {"x.vexo"}, ""},
      {"four options taken, the rest positional",
       {"-name", "a", "-vendor", "b", "-version", "c", "-name", "d", "-o", "out", "x.vexo"},
       1,
       {"d", "b", "c", ""},
       {"-o", "out", "x.vexo"},
       ""},
      {"after four, a bare option is positional",
       {"-o", "1", "-o", "2", "-o", "3", "-o", "4", "-o"},
       1,
       {"", "", "", "4"},
       {"-o"},
       ""},
      {"empty value", {"-vendor", "", "x"}, 1, {"", "", "", ""}, {"x"}, ""},
      {"value looks like an option", {"-name", "-x", "a.vexo"}, 0, none, {},
       "Error: option -name has value -x, which doesn't look like a valid file name!\n"},
      {"negative version", {"-version", "-1"}, 0, none, {},
       "Error: option -version has value -1, which doesn't look like a valid file name!\n"},
      {"option as a value", {"-o", "-name", "x"}, 0, {"", "", "", ""}, {},
       "Error: option -o has value -name, which doesn't look like a valid file name!\n"},
      {"last without value", {"a.vexo", "-o"}, 0, none, {"a.vexo"}, "Error: argument -o is given without value!\n"},
  };
  for (const auto& c : cases) {
    // fill_named_args passes over these two leading words; neither shows up among the expected
    // positional arguments.
    std::vector<std::string> storage = {"vexl-library", "create"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, so storage must be complete before this loop:
    // a later insert could move the strings and leave the pointers dangling.
    for (auto& arg : storage) argv.push_back(arg.data());
    // The array ends with a null pointer like the argv of main, and the size passed below leaves
    // it out: for no arguments the size is 2 and the array has three elements.
    argv.push_back(nullptr);
    std::vector<std::string> values;
    std::vector<const char*> positional;
    int result = -1;
    Captured output = capture_output([&] {
      result = fill_named_args(static_cast<int>(storage.size()), argv.data(), 4, names, values, positional);
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(output.out, c.out) << c.name;
    EXPECT_EQ(output.err, "") << c.name;
    // values goes in empty, so the callee has to create the four slots itself, and it must do so
    // even when it reports an error, as this check also runs for rows with result 0.
    ASSERT_EQ(values.size(), 4u) << c.name;
    if (c.result) {
      EXPECT_EQ(values, c.values) << c.name;
      EXPECT_EQ(std::vector<std::string>(positional.begin(), positional.end()), c.positional) << c.name;
    }
  }
}

// A need equal to the capacity already makes the buffer grow: 8 and 8 give 16, while 8 and 7 leave
// it at 8. The new capacity is the larger of twice the old one and the need, so 8 and 9 give 16, 8
// and 20 give 20, and 0 and 5 give 5.
TEST(FrontEnd, GrowStringKeepsContentsAndAtLeastDoubles) {
  struct Case {
    size_t capacity;
    size_t needed;
    size_t grown;
  };
  const Case cases[] = {{0, 5, 5}, {8, 8, 16}, {8, 7, 8}, {8, 9, 16}, {8, 20, 20}, {0, 0, 0}, {1, 1, 2}};
  for (const auto& c : cases) {
    size_t capacity = c.capacity;
    // A capacity of 0 goes with a null buffer, so those rows cover the first allocation as well.
    char* buffer = capacity ? static_cast<char*>(std::malloc(capacity)) : nullptr;
    if (buffer) std::memset(buffer, 'k', capacity);
    char* before = buffer;
    buffer = grow_string(buffer, c.needed, &capacity);
    EXPECT_EQ(capacity, c.grown) << c.capacity << " " << c.needed;
    // With room to spare the very same pointer must come back. After growth the block may or may
    // not have moved, so the pointer isn't compared then.
    if (c.needed < c.capacity) {
      EXPECT_EQ(buffer, before);
    }
    // The buffer has no terminating null, so the old capacity serves as the length; each of those
    // bytes must still be k.
    EXPECT_EQ(std::string(buffer, c.capacity), std::string(c.capacity, 'k'));
    if (c.grown) {
      ASSERT_NE(buffer, nullptr);
      buffer[c.grown - 1] = 'e';  // the sanitizer sees a write past the new capacity
    }
    std::free(buffer);
  }
}

// The command that grows the buffer fails through its clean-up; the buffer
// is still the caller's to free.
TEST(FrontEnd, GrowStringReportsMemoryRunningOutAndKeepsTheBuffer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the program instead of failing the allocation";
#endif
  size_t capacity = 8;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  ASSERT_NE(buffer, nullptr);
  // Five bytes take the terminating null along, which the string comparison below relies on.
  std::memcpy(buffer, "kept", 5);
  testing::internal::CaptureStdout();
  // SIZE_MAX is more than twice 8, so it is requested as it stands, and no allocator can supply
  // it. The result goes into a variable of its own: assigning the null to buffer would lose the
  // only pointer to memory that still has to be freed.
  char* grown = grow_string(buffer, SIZE_MAX, &capacity);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(grown, nullptr);
  EXPECT_EQ(capacity, 8u);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(out, "Error: Out of memory (" + std::to_string(SIZE_MAX) + " bytes)\n");
  std::free(buffer);
}

// Links are followed, so link-to-dir counts as a directory and link-to-file as a regular file.
// Paths that lead nowhere, the empty one and file/below among them, are neither. The fifo exists
// and is neither too, so a no from one function doesn't mean a yes from the other.
TEST(FrontEnd, FileTestsFollowWhatStatSees) {
  TempDir dir;
  write_file(dir / "file", "x");
  make_dirs(dir / "dir");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "dir").c_str(), (dir / "link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  // Opening a fifo for reading can block until a writer appears, so a check that opened the path
  // instead of asking for its status could hang here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int directory;
    bool regular;
  };
  const Case cases[] = {
      {dir / "file", 0, true},         {dir / "dir", 1, false},     {dir / "link-to-file", 0, true},
      {dir / "link-to-dir", 1, false}, {dir / "dangling", 0, false}, {dir / "missing", 0, false},
      {dir / "fifo", 0, false},        {"", 0, false},               {dir / "file/below", 0, false},
  };
  for (const auto& c : cases) {
    // Only zero against non-zero matters, so the function is free to return any non-zero value for
    // a directory.
    EXPECT_EQ(file_is_directory(c.path.c_str()) != 0, c.directory != 0) << c.path;
    EXPECT_EQ(file_is_a_regular_file(c.path), c.regular) << c.path;
  }
}

}  // namespace
}  // namespace qel::test
