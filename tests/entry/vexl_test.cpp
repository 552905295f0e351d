// The front end `vexl` on throw-away install and design-suite trees. Its SDK
// script is a small Perl program that prints the argument vector it was
// started with and the environment the front end prepared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "entry/vexl_dispatch.h"
#include "entry_test_util.h"
#include "test_support.h"

using qel::entry_test::canonical;
using qel::entry_test::expected_arch;
using qel::entry_test::make_dir_of_length;
using qel::entry_test::run_in_child;
using qel::entry_test::ScopedEnv;
using qel::entry_test::system_perl;
using qel::test::make_dirs;
using qel::test::RunOptions;
using qel::test::RunResult;
using qel::test::TempDir;
using qel::test::write_executable;
using qel::test::write_file;

namespace {

// Reads /proc/self/cmdline instead of @ARGV so that the interpreter path and the script path are
// recorded too. The limit -1 makes split keep trailing empty fields, and pop then drops the one
// field that follows the last NUL. An empty final argument therefore still prints as a bare "arg:
// " line. Testing exists separates an unset variable from one set to the empty string.
const char kRecorder[] = R"(open my $f, '<', '/proc/self/cmdline' or die "cmdline: $!";
my $line = do { local $/; <$f> };
my @argv = split /\0/, $line, -1;
pop @argv;
print "arg: $_\n" for @argv;
for my $name (qw(NORVANESDKROOT MORVALE_ROOTDIR MORVALE_64BIT PATH LD_LIBRARY_PATH)) {
  print exists $ENV{$name} ? "$name=$ENV{$name}\n" : "$name unset\n";
}
)";

// Must name the same variables as the qw list in kRecorder, because parse_recording ignores a line
// for any name not listed here.
const char* const kVariables[] = {"NORVANESDKROOT", "MORVALE_ROOTDIR", "MORVALE_64BIT", "PATH", "LD_LIBRARY_PATH"};

// The argv part starts with the interpreter and the script, so the user's own arguments begin at
// index 2. In env, nullopt means unset, while an empty string means set but empty.
struct Recording {
  std::vector<std::string> argv;
  std::map<std::string, std::optional<std::string>> env;
};

// Turns the recorder's output back into data, one line at a time, so it suits only arguments
// without line breaks. Lines that match neither form, such as debug trace, are skipped.
Recording parse_recording(const std::string& out) {
  Recording recording;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("arg: ", 0) == 0) {
      recording.argv.push_back(line.substr(5));
      continue;
    }
    for (const char* name : kVariables) {
      std::string prefix = name;
      if (line == prefix + " unset") recording.env[name] = std::nullopt;
      // The match is anchored at the start of the line and includes the equals sign, so the
      // LD_LIBRARY_PATH line is not taken for PATH.
      if (line.rfind(prefix + "=", 0) == 0) recording.env[name] = line.substr(prefix.size() + 1);
    }
  }
  return recording;
}

// Builds the colon-separated form of PATH and LD_LIBRARY_PATH. The colon is left out while the
// list is still empty, so {"/a", "/b"} gives "/a:/b" and no directories give an empty string. Some
// tests also use it to label a case by its arguments.
std::string joined(const std::vector<std::string>& dirs) {
  std::string list;
  for (const auto& dir : dirs) list += (list.empty() ? "" : ":") + dir;
  return list;
}

// Expands placeholders such as {sdk} in expected texts and arguments. The search resumes behind
// the inserted value, so a value that contained its own key would not loop forever.
std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// What a tree holds; everything a required command needs by default.
struct Layout {
  // Holds the Perl scripts and is also what the front end looks for when it determines the SDK
  // root. Without it, script() has no directory to write to.
  bool share = true;
  bool arch_bin = true;
  // On linux64 this directory also comes into being through tarvo below, so a test that wants it
  // absent there must turn off both.
  bool arch_lib = true;
  bool host_lib = true;
  // Lies below linux64/lib whatever the machine's architecture is.
  bool tarvo = true;
  bool design_suite = true;
  // Has an effect only together with design_suite, since it is created inside the suite.
  bool tevo_builder = true;
  std::string sdk_below = "suite/sdk";  // the design suite is its sibling "morvale"
  size_t sdk_length = 0;                // when not 0, an SDK path of exactly this length
};

// Builds the directories on disk in the constructor and then hands out paths into them. The SDK
// and the design suite are siblings, which lets the front end find the suite near its own
// executable without any variable being set.
class Tree {
 public:
  // The root is made canonical because the front end reports resolved paths; a temporary directory
  // reached through a link would otherwise make the string comparisons fail.
  explicit Tree(const Layout& layout = Layout()) : root(canonical(m_tmp.path())), arch(expected_arch()) {
    sdk = layout.sdk_length ? make_dir_of_length(root + "/deep", layout.sdk_length) : root + "/" + layout.sdk_below;
    // Replaces the last path component, so {root}/suite/sdk gives {root}/suite/morvale. The path
    // is computed even when the layout leaves the suite out.
    morvale = sdk.substr(0, sdk.rfind('/')) + "/morvale";
    make_dirs(sdk + "/bin");
    if (layout.share) make_dirs(sdk + "/share/lib/perl/qel");
    if (layout.arch_bin) make_dirs(sdk + "/" + arch + "/bin");
    if (layout.arch_lib) make_dirs(sdk + "/" + arch + "/lib");
    if (layout.host_lib) make_dirs(sdk + "/host/" + arch + "/lib");
    if (layout.tarvo) make_dirs(sdk + "/linux64/lib/tarvo/linux64");
    if (layout.design_suite) {
      for (const char* dir : {"/bin", "/linux64/perl/bin", "/linux64/jre64/bin"}) make_dirs(morvale + dir);
      if (layout.tevo_builder) make_dirs(morvale + "/tevo_builder/bin");
      // The suite's Perl is a link to the system's. The front end starts it under the path inside
      // the suite, unresolved, which is how tests tell it from one given with --perl.
      if (symlink(system_perl().c_str(), (morvale + "/linux64/perl/bin/perl").c_str()) != 0)
        throw std::runtime_error("symlink perl");
    }
    // Kept outside both the SDK and the suite, so this Perl is reached only when a test names it.
    make_dirs(root + "/tools");
    if (symlink(system_perl().c_str(), (root + "/tools/perl-link").c_str()) != 0)
      throw std::runtime_error("symlink perl");
  }

  // A copy of the front end under another command name, in the SDK's bin/.
  std::string front_end(const std::string& name) const {
    // Read once and reused for each tree. It has to be a real copy: the front end works from its
    // canonical path, so a link would lead it out of the tree to the place where the program was
    // built.
    static const std::string binary = qel::test::read_file(qel::test::program("vexl"));
    std::string path = sdk + "/bin/" + name;
    write_executable(path, binary);
    return path;
  }
  // The recorder is stored under the command's name, so the second recorded argument shows which
  // script the front end chose.
  void script(const std::string& command) const { write_file(sdk + "/share/lib/perl/qel/" + command + ".pl", kRecorder); }

  std::string suite_perl() const { return morvale + "/linux64/perl/bin/perl"; }
  // A link to the system's Perl, so its canonical path differs from the one typed.
  std::string perl_link() const { return root + "/tools/perl-link"; }

  // The keys carry braces so that they cannot match ordinary path text. The command name is not
  // known here; ReportsWhatIsMissing adds {cmd} itself.
  std::map<std::string, std::string> placeholders() const {
    return {{"{sdk}", sdk}, {"{morvale}", morvale}, {"{root}", root}, {"{arch}", arch}};
  }

 private:
  // Declared before root because members are initialized in declaration order and root is computed
  // from this directory's path.
  TempDir m_tmp;

 public:
  const std::string root;
  const std::string arch;
  std::string sdk;
  std::string morvale;
};

// A clean environment with a known PATH and none of the overrides.
RunOptions clean_environment() {
  RunOptions options;
  options.clear_env = true;
  // These two directories reappear at the end of the expected PATH values. PATH is also one of the
  // places searched for the design suite, so the tests without a suite count on neither directory
  // leading to one.
  options.set_env = {{"PATH", "/usr/bin:/bin"}};
  return options;
}

RunResult run_front_end(const std::string& exe, const std::vector<std::string>& args,
                        const RunOptions& options = clean_environment()) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return qel::test::run(argv, options);
}

// The text has no final newline, since callers place it inside longer messages. The argument may
// be a placeholder path that is expanded later.
std::string morvale_not_found(const std::string& exe) {
  return "Could not determine where Morvale is installed. Tried looking at:\n"
         "  - MORVALE_ROOTDIR_OVERRIDE environment variable,\n"
         "  - Directories near executable " +
         exe +
         "\n  - MORVALE_ROOTDIR environment variable,\n"
         "  - PATH environment variable.\n"
         "To fix the problem, add morvale bin directory to the PATH.";
}

// Compares the complete output rather than a parsed form, so an extra line, a missing one or a
// changed order fails as well. The name vexlc is one that requires the design suite unless
// --standalone is given.
TEST(FrontEnd, RequiredCommandGetsTheWholeEnvironment) {
  Tree tree;
  const std::string exe = tree.front_end("vexlc");
  tree.script("vexlc");
  // An argument with a space and an empty one show that the vector is handed on as it is, without
  // being joined and split again.
  RunResult r = run_front_end(exe, {"build", "two words", ""});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  const std::string& sdk = tree.sdk;
  const std::string& morvale = tree.morvale;
  const std::string& arch = tree.arch;
  // sdk_lib is asked for only on linux64.
  std::vector<std::string> libraries{sdk + "/host/" + arch + "/lib"};
  if (arch == "linux64") libraries.push_back(sdk + "/linux64/lib");
  // The order matters: each directory is prepended, so the one added last stands first. The
  // suite's bin directory goes into this list as well as into PATH.
  libraries.push_back(morvale + "/bin");
  libraries.push_back(sdk + "/linux64/lib/tarvo/linux64");
  // The Wirx directory is added though it does not exist.
  std::string expected = "arg: " + tree.suite_perl() + "\narg: " + sdk +
                         "/share/lib/perl/qel/vexlc.pl\narg: build\narg: two words\narg: \n"
                         "NORVANESDKROOT=" + sdk + "\nMORVALE_ROOTDIR=" + morvale + "\nMORVALE_64BIT=1\nPATH=" +
                         joined({sdk + "/bin", sdk + "/" + arch + "/bin", morvale + "/../wirx/bin",
                                 morvale + "/tevo_builder/bin", morvale + "/linux64/jre64/bin", morvale + "/bin",
                                 "/usr/bin", "/bin"}) +
                         "\nLD_LIBRARY_PATH=" + joined(libraries) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(FrontEnd, UnsetPathAndEmptyLibraryPathGetOnlyTheAddedDirectories) {
  Tree tree;
  const std::string exe = tree.front_end("vexl");
  tree.script("vexl");
  // Built by hand because clean_environment would set PATH, and this test needs it to be absent.
  RunOptions options;
  options.clear_env = true;
  options.set_env = {{"LD_LIBRARY_PATH", ""}};
  RunResult r = run_front_end(exe, {}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  Recording recorded = parse_recording(r.out);
  const std::string& sdk = tree.sdk;
  const std::string& morvale = tree.morvale;
  // The list ends with the suite's bin directory and no trailing colon, which an unset old value
  // would leave behind if it were joined without a check.
  EXPECT_EQ(recorded.env["PATH"], joined({sdk + "/bin", sdk + "/" + tree.arch + "/bin", morvale + "/../wirx/bin",
                                          morvale + "/tevo_builder/bin", morvale + "/linux64/jre64/bin",
                                          morvale + "/bin"}));
  // No empty element, which would stand for the current directory.
  EXPECT_EQ(recorded.env["LD_LIBRARY_PATH"], joined({sdk + "/host/" + tree.arch + "/lib", morvale + "/bin",
                                                     sdk + "/linux64/lib/tarvo/linux64"}));
}

TEST(FrontEnd, OptionsOnlyBeforeTheFirstOtherArgument) {
  Tree tree;
  const std::string exe = tree.front_end("vexl");
  tree.script("vexl");
  const std::string link = tree.perl_link();
  // A Perl given with --perl is started under its resolved path, so the link's own name must not
  // show up as the first argument.
  const std::string linked_perl = canonical(system_perl());
  // Both --perl and its value are consumed, while --standalone is acted on and also passed to the
  // script. The first other argument, even "--", ends the scan: in {"foo", "--perl", link} the
  // option goes through untouched and the suite's Perl is used. When --perl is repeated the last
  // one wins, and the earlier path is not checked for existence.
  struct Case {
    std::vector<std::string> args;
    std::string perl;
    std::vector<std::string> passed;
  } cases[] = {
      {{}, tree.suite_perl(), {}},
      {{"--perl", link, "diagnose", "x"}, linked_perl, {"diagnose", "x"}},
      {{"foo", "--perl", link}, tree.suite_perl(), {"foo", "--perl", link}},
      {{"--standalone", "--perl", link, "diagnose"}, linked_perl, {"--standalone", "diagnose"}},
      {{"--perl", "/nonexistent/perl", "--perl", link}, linked_perl, {}},
      {{"--standalone", "--standalone", "a", "--standalone"}, tree.suite_perl(), {"--standalone", "--standalone", "a", "--standalone"}},
      {{"--perl", link, "--", "--perl"}, linked_perl, {"--", "--perl"}},
  };
  for (const auto& c : cases) {
    RunResult r = run_front_end(exe, c.args);
    std::string label = joined(c.args);
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out;
    std::vector<std::string> expected{c.perl, tree.sdk + "/share/lib/perl/qel/vexl.pl"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(parse_recording(r.out).argv, expected) << label;
  }
}

// Uses vexlc, which fails without a suite when --standalone is absent. The --perl option is still
// needed, because the default interpreter would come from the suite.
TEST(FrontEnd, StandaloneMakesTheDesignSuiteOptional) {
  Layout layout;
  layout.design_suite = false;
  Tree tree(layout);
  const std::string exe = tree.front_end("vexlc");
  tree.script("vexlc");
  RunResult r = run_front_end(exe, {"--standalone", "--perl", tree.perl_link(), "x"});
  ASSERT_EQ(r.status, 0) << r.out;
  Recording recorded = parse_recording(r.out);
  EXPECT_EQ(recorded.argv, (std::vector<std::string>{canonical(system_perl()),
                                                     tree.sdk + "/share/lib/perl/qel/vexlc.pl", "--standalone", "x"}));
  // The suite's variables must be absent, not merely empty, and the lists below hold none of its
  // directories. The SDK's linux64/lib is not added in this mode either, even on linux64.
  EXPECT_EQ(recorded.env["MORVALE_ROOTDIR"], std::nullopt);
  EXPECT_EQ(recorded.env["MORVALE_64BIT"], std::nullopt);
  EXPECT_EQ(recorded.env["NORVANESDKROOT"], tree.sdk);
  EXPECT_EQ(recorded.env["PATH"], joined({tree.sdk + "/bin", tree.sdk + "/" + tree.arch + "/bin", "/usr/bin", "/bin"}));
  // The SDK's own Tarvo back end is found without a design suite.
  EXPECT_EQ(recorded.env["LD_LIBRARY_PATH"],
            joined({tree.sdk + "/host/" + tree.arch + "/lib", tree.sdk + "/linux64/lib/tarvo/linux64"}));
}

TEST(FrontEnd, CommandNameComesFromTheCanonicalExecutable) {
  Layout layout;
  layout.design_suite = false;
  Tree tree(layout);
  // The upper-case name with its suffix must be reduced to vexl, so that vexl.pl is the script
  // found.
  const std::string exe = tree.front_end("VEXL.EXE");
  tree.script("vexl");
  const std::string alias = tree.sdk + "/bin/alias";
  ASSERT_EQ(symlink(exe.c_str(), alias.c_str()), 0);
  // The link is followed before the name is taken. Otherwise the second start would look for
  // alias.pl, which does not exist.
  for (const std::string& start : {exe, alias}) {
    // Under the name vexl the design suite is optional.
    RunResult r = run_front_end(start, {"--perl", tree.perl_link()});
    ASSERT_EQ(r.status, 0) << start << "\n" << r.out;
    EXPECT_EQ(parse_recording(r.out).argv,
              (std::vector<std::string>{canonical(system_perl()), tree.sdk + "/share/lib/perl/qel/vexl.pl"}));
  }
  // Messages before the executable is known name the program as started.
  RunResult r = run_front_end(alias, {"--perl"});
  EXPECT_EQ(r.out, "alias: Option --perl requires an argument.\n");
  EXPECT_EQ(r.status, 3);
}

TEST(FrontEnd, ReportsWhatIsMissing) {
  const std::string sdk_prefix = "{root}/a/b/c/d/suite/sdk";
  // The strings in args and out may hold placeholders, which are expanded only once the case's own
  // tree exists. Status 3 stands for a wrong option, 1 for an environment that could not be
  // determined and 2 for a script that could not be launched.
  struct Case {
    const char* name;
    Layout layout;
    std::string command;
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // Each layout below takes away one thing, so that the message can be traced to it; no_sdk_dirs
  // combines two.
  Layout no_suite;
  no_suite.design_suite = false;
  Layout no_tevo;
  no_tevo.tevo_builder = false;
  Layout no_tarvo;
  no_tarvo.tarvo = false;
  Layout no_share;
  no_share.share = false;
  no_share.sdk_below = "a/b/c/d/suite/sdk";  // six levels up stay inside the tree
  Layout no_arch_bin;
  no_arch_bin.arch_bin = false;
  Layout no_host_lib;
  no_host_lib.host_lib = false;
  // Tests which heading wins when two directories are gone.
  Layout no_sdk_dirs = no_host_lib;
  no_sdk_dirs.arch_bin = false;

  const std::string sdk_env = "{cmd}: Unable to determine the execution environment of the Lumara SDK.\n";
  // The heading depends on what was found as well as on the command. For vexl, missing runtime
  // libraries alone give the SDK heading. With the program directory missing too, the heading
  // becomes this one, although no detail line mentions that directory.
  const std::string rte_env = "{cmd}: Unable to determine the execution environment of the Lumara Runtime Environment.\n";
  const std::string detail = "{cmd}:     Detailed error: ";
  // One failed lookup produces two detail lines, first the exact directory and then the summary.
  const std::string host_lib_errors =
      detail + "Could not find SDK internal runtime libraries directory {sdk}/host/{arch}/lib\n" + detail +
      "Could not determine the path to SDK internal libraries\n";
  // The last three cases separate two stages. A Perl path that does not exist is caught while the
  // environment is determined, with status 1. A file without execute permission or a directory
  // does exist, so it passes that check and fails only at the launch, with status 2.
  const Case cases[] = {
      {"perl option without value", Layout(), "vexl", {"--perl"}, "vexl: Option --perl requires an argument.\n", 3},
      {"perl option without value after standalone", Layout(), "vexl", {"--standalone", "--perl"},
       "vexl: Option --perl requires an argument.\n", 3},
      {"no design suite and no perl option", no_suite, "vexl", {},
       sdk_env + detail + morvale_not_found("{sdk}/bin/vexl") + "\n" + detail +
           "Could not find the Perl command inside Morvale\n",
       1},
      {"required design suite missing", no_suite, "vexlc", {"--perl", "{root}/tools/perl-link"},
       sdk_env + detail + morvale_not_found("{sdk}/bin/vexlc") + "\n", 1},
      {"required Tevo Builder missing", no_tevo, "vexlc", {},
       sdk_env + detail + "Internal error: Path to Tevo Builder directory is not found!\n", 1},
      {"required Tarvo back end missing", no_tarvo, "vexlc", {},
       sdk_env + detail + "Could not find the TARVO backend directory inside Morvale\n", 1},
      {"no share directory", no_share, "vexl", {},
       rte_env + detail + "Could not find root directory for the SDK:  could not find the 'share' directory\n", 1},
      {"required program directory missing", no_arch_bin, "vexlc", {},
       rte_env + detail + "Could not find SDK internal executables directory {sdk}/{arch}/bin\n" + detail +
           "Could not determine the path to SDK internal executables\n",
       1},
      {"runtime libraries missing", no_host_lib, "vexl", {"--perl", "{root}/tools/perl-link"},
       sdk_env + host_lib_errors, 1},
      {"runtime libraries and program directory missing", no_sdk_dirs, "vexl", {"--perl", "{root}/tools/perl-link"},
       rte_env + host_lib_errors, 1},
      {"compiler name", no_host_lib, "k++", {},
       "{cmd}: Unable to determine the execution environment of the Lumara HLS Compiler.\n" + host_lib_errors, 1},
      {"perl option names nothing", Layout(), "vexl", {"--perl", "{root}/no/perl"},
       sdk_env + detail + "Can't find the specified Perl executable: {root}/no/perl\n", 1},
      {"perl option names a file that cannot run", Layout(), "vexl", {"--perl", "{sdk}/share/lib/perl/qel/vexl.pl"},
       "vexl: Could not launch internal command: Permission denied\n", 2},
      {"perl option names a directory", Layout(), "vexl", {"--perl", "{root}/tools"},
       "vexl: Could not launch internal command: Permission denied\n", 2},
  };
  for (const Case& c : cases) {
    // A new tree for each case, because the layouts differ and nothing left by an earlier case may
    // hide a missing directory.
    Tree tree(c.layout);
    auto values = tree.placeholders();
    values["{cmd}"] = c.command;
    const std::string exe = tree.front_end(c.command);
    // Skipped without a share directory, since writing the script there would need the very
    // directory whose absence is tested.
    if (c.layout.share) tree.script(c.command);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(replaced(arg, values));
    RunResult r = run_front_end(exe, args);
    // These checks do not stop the loop, so one run reports each case that fails.
    EXPECT_EQ(r.out, replaced(c.out, values)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// Only linux64 asks for the SDK's own library directory, so the same tree must fail there and work
// on another architecture.
TEST(FrontEnd, LibraryDirectoryIsRequiredOnlyOnLinux64) {
  Layout layout;
  layout.arch_lib = false;
  layout.tarvo = false;  // the SDK's own back end lies below linux64/lib
  Tree tree(layout);
  const std::string exe = tree.front_end("vexlc");
  tree.script("vexlc");
  make_dirs(tree.root + "/tarvo/linux64");
  RunOptions options = clean_environment();
  // Supplies a back end from elsewhere. Without it vexlc would fail for lack of one, and the
  // missing library directory could not be seen by itself. The variable names the parent; linux64
  // is appended to it.
  options.set_env.push_back({"QEL_TARVO_ROOT_OVERRIDE", tree.root + "/tarvo"});
  RunResult r = run_front_end(exe, {}, options);
  if (tree.arch == "linux64") {
    EXPECT_EQ(r.out, "vexlc: Unable to determine the execution environment of the Lumara SDK.\n"
                     "vexlc:     Detailed error: Could not find SDK internal libraries directory " +
                         tree.sdk + "/linux64/lib\n"
                         "vexlc:     Detailed error: Could not determine the path to SDK internal libraries\n");
    EXPECT_EQ(r.status, 1);
  } else {
    ASSERT_EQ(r.status, 0) << r.out;
    // The suite's bin directory follows the runtime libraries directly, with no entry for the
    // SDK's linux64/lib.
    EXPECT_EQ(parse_recording(r.out).env["LD_LIBRARY_PATH"],
              joined({tree.sdk + "/host/" + tree.arch + "/lib", tree.morvale + "/bin", tree.root + "/tarvo/linux64"}));
  }
}

TEST(FrontEnd, OverridesReachTheScript) {
  Layout layout;
  // With no suite beside the SDK, the one in other/morvale can be found only through the override.
  layout.design_suite = false;
  Tree tree(layout);
  const std::string exe = tree.front_end("vexlc");
  tree.script("vexlc");
  const std::string other = tree.root + "/other/morvale";
  // No bin directory is made here, because MORVALE_BINDIR names a different one below.
  for (const char* dir : {"/linux64/perl/bin", "/linux64/jre64/bin", "/tevo_builder/bin"}) make_dirs(other + dir);
  ASSERT_EQ(symlink(system_perl().c_str(), (other + "/linux64/perl/bin/perl").c_str()), 0);
  make_dirs(tree.root + "/bindir");
  make_dirs(tree.root + "/tarvo/linux64");
  RunOptions options = clean_environment();
  // The trailing slashes must be removed: the script is expected to see the plain path, and the
  // directories derived from it have no doubled slash.
  options.set_env.push_back({"MORVALE_ROOTDIR_OVERRIDE", other + "//"});
  options.set_env.push_back({"MORVALE_BINDIR", tree.root + "/bindir"});
  options.set_env.push_back({"QEL_TARVO_ROOT_OVERRIDE", tree.root + "/tarvo"});
  options.set_env.push_back({"LD_LIBRARY_PATH", "/old/lib"});
  RunResult r = run_front_end(exe, {}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  Recording recorded = parse_recording(r.out);
  // The suite found through the override also supplies the interpreter, again under its path
  // inside the suite.
  EXPECT_EQ(recorded.argv[0], other + "/linux64/perl/bin/perl");
  EXPECT_EQ(recorded.env["MORVALE_ROOTDIR"], other);
  EXPECT_EQ(recorded.env["MORVALE_64BIT"], "1");
  std::vector<std::string> libraries{tree.sdk + "/host/" + tree.arch + "/lib"};
  if (tree.arch == "linux64") libraries.push_back(tree.sdk + "/linux64/lib");
  // MORVALE_BINDIR takes the place of the suite's bin directory in this list and in PATH, and the
  // old library path stays last.
  libraries.insert(libraries.end(), {tree.root + "/bindir", tree.root + "/tarvo/linux64", "/old/lib"});
  EXPECT_EQ(recorded.env["LD_LIBRARY_PATH"], joined(libraries));
  EXPECT_EQ(recorded.env["PATH"],
            joined({tree.sdk + "/bin", tree.sdk + "/" + tree.arch + "/bin", other + "/../wirx/bin",
                    other + "/tevo_builder/bin", other + "/linux64/jre64/bin", tree.root + "/bindir", "/usr/bin", "/bin"}));
}

TEST(FrontEnd, ScriptPathMustFitTheBuffer) {
  // The script path is the SDK root plus 27 characters for the name vexl.
  for (size_t sdk_length : {4068u, 4069u}) {
    Layout layout;
    layout.design_suite = false;
    layout.tarvo = false;
    layout.sdk_length = sdk_length;
    Tree tree(layout);
    // Guards the arithmetic: a root of another length would move both cases off the boundary.
    ASSERT_EQ(tree.sdk.size(), sdk_length);
    const std::string exe = tree.front_end("vexl");
    // A script path of 4096 characters cannot even be created.
    if (sdk_length == 4068) tree.script("vexl");
    RunResult r = run_front_end(exe, {"--perl", tree.perl_link()});
    if (sdk_length == 4068) {
      ASSERT_EQ(r.status, 0) << r.out;
      std::vector<std::string> argv = parse_recording(r.out).argv;
      ASSERT_EQ(argv.size(), 2u);
      EXPECT_EQ(argv[1], tree.sdk + "/share/lib/perl/qel/vexl.pl");
      EXPECT_EQ(argv[1].size(), 4095u);
    } else {
      // The message gives the SDK root, not the overlong script path, and the status is that of a
      // failed launch.
      EXPECT_EQ(r.out, "vexl: Could not launch internal command: The path to " + tree.sdk + " is too long.\n");
      EXPECT_EQ(r.status, 2);
    }
  }
}

TEST(FrontEnd, DebugTrace) {
  Tree tree;
  const std::string exe = tree.front_end("vexl");
  tree.script("vexl");
  RunOptions options = clean_environment();
  // The value is empty on purpose: the variable's presence alone turns the trace on.
  options.set_env.push_back({"VEXL_ENTRY_DEBUG", ""});
  RunResult r = run_front_end(exe, {"--perl", tree.perl_link(), "x"}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  // The trace contains addresses that change from run to run. With them neutralized, the expected
  // lines can be written as fixed text with P in their place.
  std::string out = qel::entry_test::without_pointers(r.out);
  const std::string& sdk = tree.sdk;
  // These lines come in this order, with others between them.
  const std::vector<std::string> expected{
      "resolved: " + exe,
      "finding: SELF P",
      "finding: SELF --> P " + exe,
      "Perl is '" + tree.perl_link() + "'",
      "Require compiler? 0",
      "finding: SDK --> P " + sdk,
      "finding: SDK_BIN --> P " + sdk + "/" + tree.arch + "/bin",
      "finding: MORVALE peer --> P P " + tree.morvale,
      "script is " + sdk + "/share/lib/perl/qel/vexl.pl",
      "Prepend PATH with " + tree.morvale + "/bin",
      "setting MORVALE_64BIT --> '1'",
      "setting NORVANESDKROOT --> '" + sdk + "'",
      "Prepend PATH with " + sdk + "/bin",
      "arg: " + canonical(system_perl()),
  };
  std::istringstream lines(out);
  std::string line;
  size_t next = 0;
  // Moves on to the next expected line only after the current one was seen, so a line that comes
  // too early does not count. The size is tested first, which keeps expected[next] within bounds
  // and stops reading once everything has been found.
  while (next < expected.size() && std::getline(lines, line))
    if (line == expected[next]) ++next;
  EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "") << "\n" << out;
}

// Runs the dispatcher inside a forked copy of the test, for what a started
// program cannot be given: an environment larger than the kernel passes on, a
// first argument that names no file, or none at all.
class Dispatcher : public ::testing::Test {
 protected:
  // An SDK for the name vexl; the front end itself need only be a file.
  void SetUp() override {
    root = canonical(tmp.path());
    sdk = root + "/sdk";
    for (const std::string& dir : std::vector<std::string>{"/bin", "/share/lib/perl/qel", "/host/" + expected_arch() + "/lib",
                                                          "/" + expected_arch() + "/bin"})
      make_dirs(sdk + dir);
    // An empty file is enough, since its path is only resolved and never started; the dispatcher
    // runs as a function in the child.
    write_file(sdk + "/bin/vexl", "");
    write_file(sdk + "/share/lib/perl/qel/vexl.pl", kRecorder);
  }

  // Takes the arguments by value because l_run wants writable strings, and these copies must stay
  // in place while argv points into them. The environment is changed only in the child, so the
  // test process keeps its own.
  qel::entry_test::ChildResult dispatch(std::vector<std::string> args, const std::string& path_value) {
    return run_in_child([&]() {
      setenv("PATH", path_value.c_str(), 1);
      // The child inherits the test's environment, unlike a program started with
      // clean_environment, so variables that would steer the search or add output are removed
      // here.
      for (const char* name : {"LD_LIBRARY_PATH", "VEXL_ENTRY_DEBUG", "MORVALE_ROOTDIR_OVERRIDE", "MORVALE_ROOTDIR",
                               "MORVALE_BINDIR", "QEL_TARVO_ROOT_OVERRIDE"})
        unsetenv(name);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      // Ends the vector as for main and is not counted in argc. With no arguments, l_run thus
      // receives 0 and a vector holding only the null pointer.
      argv.push_back(nullptr);
      return l_run(static_cast<int>(args.size()), argv.data());
    });
  }

  TempDir tmp;
  std::string root;
  std::string sdk;
};

TEST_F(Dispatcher, PathListsStayBelowTheLimit) {
  // The length that a list may not reach: 16777215 characters are accepted, 16777216 are refused.
  const size_t limit = 16777216;
  const std::string sdk_bin = sdk + "/" + expected_arch() + "/bin";
  // The first prepend to PATH is sdk_bin's. Reaching the limit fails it; one
  // character less passes it, and the next prepend fails.
  const std::string at_limit = "/" + std::string(limit - sdk_bin.size() - 2, 'p');
  auto r = dispatch({sdk + "/bin/vexl", "--perl", system_perl()}, at_limit);
  EXPECT_EQ(r.out, "Failed l_prepend_path( \"PATH\", sdk_bin )\nvexl: Could not set environment for SDK\n");
  EXPECT_EQ(r.status, 4);
  // Dropping the leading slash makes the old value one character shorter. The first prepend then
  // ends at limit - 1 and succeeds, and the following one, for the SDK's bin directory, goes over.
  r = dispatch({sdk + "/bin/vexl", "--perl", system_perl()}, at_limit.substr(1));
  EXPECT_EQ(r.out, "Failed l_prepend_path( \"PATH\", wrapper_bin )\nvexl: Could not set environment for SDK\n");
  EXPECT_EQ(r.status, 4);
}

// Each prepend step is made to fail in turn by a list that this step would
// take to the limit while the earlier ones still fit: the steps run in their
// order and each failure names its own variable and directory.
TEST(DispatcherEnvironment, EachPrependStepReportsItsOwnFailure) {
  const size_t limit = 16777216;
  Tree tree;
  const std::string exe = tree.front_end("vexlc");
  const std::string& sdk = tree.sdk;
  const std::string& morvale = tree.morvale;
  struct Step {
    std::string dir;
    std::string line;
  };
  // Listed in the order in which the steps run, which is the reverse of the order in the finished
  // PATH. The amount added before each step is summed along this order, so the entries cannot be
  // rearranged.
  std::vector<Step> path_steps{
      {morvale + "/bin", "Failed l_prepend_path( \"PATH\", morvale_bin )"},
      {morvale + "/linux64/jre64/bin", "Failed l_prepend_path( \"PATH\", morvale_java )"},
      {morvale + "/tevo_builder/bin", "Failed l_prepend_path( \"PATH\", tevo_builder )"},
      {morvale + "/../wirx/bin", "Failed l_prepend_path( \"PATH\", wirx_bin )"},
      {sdk + "/" + tree.arch + "/bin", "Failed l_prepend_path( \"PATH\", sdk_bin )"},
      {sdk + "/bin", "Failed l_prepend_path( \"PATH\", wrapper_bin )"},
  };
  std::vector<Step> library_steps{
      {sdk + "/linux64/lib/tarvo/linux64", "Failed l_prepend_path( \"LD_LIBRARY_PATH\", morvale_tarvo_backend )"},
      {morvale + "/bin", "Failed l_prepend_path( \"LD_LIBRARY_PATH\", morvale_bin )"},
  };
  // On other architectures this step does not take place, and an entry for it would wait for a
  // failure that never comes.
  if (tree.arch == "linux64")
    library_steps.push_back({sdk + "/linux64/lib", "Failed l_prepend_path( \"LD_LIBRARY_PATH\", sdk_lib )"});
  library_steps.push_back(
      {sdk + "/host/" + tree.arch + "/lib", "Failed l_prepend_path( \"LD_LIBRARY_PATH\", sdk_host_lib )"});

  for (const auto& [variable, steps] : {std::make_pair("PATH", path_steps), std::make_pair("LD_LIBRARY_PATH", library_steps)}) {
    size_t added = 0;  // by the steps before the one that fails
    for (const Step& step : steps) {
      // The old value has limit - added - dir - 1 characters. The earlier steps bring it to limit
      // - dir - 1, still below the limit, and this step adds the directory and a colon, which
      // makes exactly the limit.
      const std::string old_value = "/" + std::string(limit - added - step.dir.size() - 2, 'p');
      auto r = run_in_child([&]() {
        setenv("PATH", "/usr/bin:/bin", 1);
        for (const char* name : {"LD_LIBRARY_PATH", "VEXL_ENTRY_DEBUG", "MORVALE_ROOTDIR_OVERRIDE", "MORVALE_ROOTDIR",
                                 "MORVALE_BINDIR", "QEL_TARVO_ROOT_OVERRIDE"})
          unsetenv(name);
        // Has to come after the fixed PATH and the unset loop, because variable is one of the
        // names they touch and its long value would be lost.
        setenv(variable, old_value.c_str(), 1);
        std::string argv0 = exe;
        char* argv[] = {argv0.data(), nullptr};
        return l_run(1, argv);
      });
      EXPECT_EQ(r.out, step.line + "\nvexlc: Could not set environment for SDK\n") << variable << " " << step.dir;
      EXPECT_EQ(r.status, 4) << step.line;
      // The extra character is the colon that joins the directory to the list.
      added += step.dir.size() + 1;
    }
  }
}

TEST_F(Dispatcher, ExecutableThatCannotBeResolved) {
  // The directory is missing as well, so the path cannot be resolved. The name in the message
  // still comes from the last component of the first argument.
  auto r = dispatch({root + "/missing/vexl"}, "/usr/bin:/bin");
  EXPECT_EQ(r.out,
            "vexl: Unable to determine the execution environment of the Lumara Runtime Environment.\n"
            "vexl:     Detailed error: Could not resolve absolute path to command\n");
  EXPECT_EQ(r.status, 1);
  // Without a first argument the command name is empty, which is why these messages begin with the
  // colon.
  r = dispatch({}, "/usr/bin:/bin");
  EXPECT_EQ(r.out,
            ": Unable to determine the execution environment of the Lumara Runtime Environment.\n"
            ":     Detailed error: Internal error: executable name is not supplied\n");
  EXPECT_EQ(r.status, 1);
}

TEST(DispatcherErrors, KeepsTheFirstTwentyTextsCut) {
  auto r = run_in_child([]() {
    l_error_collector errors;
    // A text longer than the buffer is cut to 4095 characters instead of being refused.
    l_collect(std::string(5000, 'L').c_str(), &errors);
    for (int i = 1; i < 25; ++i) l_collect(("error " + std::to_string(i)).c_str(), &errors);
    // The count goes on rising after the storage is full: one long text and 24 short ones give 25,
    // though only 20 are printed. The value 9 marks a wrong count, so it cannot be mistaken for
    // the status 1 of l_explain.
    if (errors.count != 25) return 9;
    return l_explain("vexl", "Lumara SDK", errors);
  });
  std::string expected = "vexl: Unable to determine the execution environment of the Lumara SDK.\n"
                         "vexl:     Detailed error: " + std::string(4095, 'L') + "\n";
  // The long text takes the first of the twenty places, which leaves room for errors 1 to 19.
  for (int i = 1; i < 20; ++i) expected += "vexl:     Detailed error: error " + std::to_string(i) + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 1);
}

TEST(DispatcherNames, CommandNameFromPath) {
  // Both kinds of slash separate directories. The suffix is removed once, only when written .exe
  // or .EXE, and the rest is then put in lower case. That is why tool.Exe keeps its suffix as
  // tool.exe, and a.exe.exe becomes a.exe.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/sdk/bin/vexl", "vexl"},     {"/opt/sdk/bin/VEXL.EXE", "vexl"},  {"/opt/sdk/bin/Vexl.exe", "vexl"},
      {"/opt/sdk/bin/tool.Exe", "tool.exe"}, {"C:\\sdk\\bin\\Vexl.EXE", "vexl"}, {"/a\\b/K++", "k++"},
      {"plain", "plain"},                {".exe", ""},                       {"/dir/", ""},
      {"a.exe.exe", "a.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(l_command_name(c.path), c.name) << c.path;
  // A null path gives an empty name, the case that arises when a program is started without
  // arguments.
  EXPECT_EQ(l_command_name(nullptr), "");
}

TEST(DispatcherEnvironment, PrependsToPathLists) {
  ScopedEnv env;
  env.unset("QEL_PROBE_LIST");
  ASSERT_TRUE(l_prepend_path("QEL_PROBE_LIST", "/a"));
  EXPECT_STREQ(std::getenv("QEL_PROBE_LIST"), "/a");
  ASSERT_TRUE(l_prepend_path("QEL_PROBE_LIST", "/b"));
  EXPECT_STREQ(std::getenv("QEL_PROBE_LIST"), "/b:/a");
  // An empty old value is treated like an unset one, so no trailing colon appears.
  env.set("QEL_PROBE_LIST", "");
  ASSERT_TRUE(l_prepend_path("QEL_PROBE_LIST", "/c"));
  EXPECT_STREQ(std::getenv("QEL_PROBE_LIST"), "/c");
  // An old value with empty elements of its own is kept as it is.
  env.set("QEL_PROBE_LIST", ":/x:");
  ASSERT_TRUE(l_prepend_path("QEL_PROBE_LIST", "/d"));
  EXPECT_STREQ(std::getenv("QEL_PROBE_LIST"), "/d::/x:");

  // A refused prepend leaves the variable as it was.
  std::string long_list(16777216 - 3, 'q');
  // With 16777213 characters, the prepend of "/e" and a colon would make exactly 16777216, the
  // first length that is refused.
  env.set("QEL_PROBE_LIST", long_list);
  EXPECT_FALSE(l_prepend_path("QEL_PROBE_LIST", "/e"));
  EXPECT_EQ(std::getenv("QEL_PROBE_LIST"), long_list);
  // One character less brings the result to 16777215, the longest accepted.
  long_list.pop_back();
  env.set("QEL_PROBE_LIST", long_list);
  EXPECT_TRUE(l_prepend_path("QEL_PROBE_LIST", "/e"));
  EXPECT_EQ(std::strlen(std::getenv("QEL_PROBE_LIST")), 16777215u);

  // Unlike a prepend, this replaces the old value entirely.
  ASSERT_TRUE(l_setenv("QEL_PROBE_LIST", "value"));
  EXPECT_STREQ(std::getenv("QEL_PROBE_LIST"), "value");
}

}  // namespace
