// vexl run inside a caller's process with the caller's streams: its messages
// and its trace land in them, nothing of its own on descriptors 1 and 2, and
// the lines are those the program prints. The locator's trace is the
// locator's, on standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "entry/qel_holt_entry.h"
#include "entry/vexl_dispatch.h"
#include "entry_test_util.h"
#include "in_process.h"
#include "test_support.h"

namespace qel::entry_test {
namespace {

using qel::test::RunOptions;
using qel::test::RunResult;

// An SDK for the name vexl, without a design suite, with the front end
// itself in its bin/ and its script below share/.
struct Sdk {
  explicit Sdk(size_t length = 0) {
    dir = length ? make_dir_of_length(root + "/deep", length) : root + "/sdk";
    exe = dir + "/bin/vexl";
    const std::vector<std::string> folders = {"/bin", "/share/lib/perl/qel", "/" + arch + "/bin",
                                              "/host/" + arch + "/lib"};
    for (const std::string& below : folders) qel::test::make_dirs(dir + below);
    qel::test::write_executable(exe, qel::test::read_file(qel::test::program("vexl")));
    if (!length) qel::test::write_file(script(), "print \"started\\n\";\n");
  }
  std::string script() const { return dir + "/share/lib/perl/qel/vexl.pl"; }

  // "{sdk}" and "{root}" in `text` replaced by the folders.
  std::string in_tree(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{sdk}", dir}, {"{root}", root}})
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
  }

  qel::test::TempDir tmp;
  const std::string root = canonical(tmp.path());
  const std::string arch = expected_arch();
  std::string dir;
  std::string exe;
};

const char* const kVariables[] = {"LD_LIBRARY_PATH",  "VEXL_ENTRY_DEBUG", "MORVALE_ROOTDIR_OVERRIDE",
                                  "MORVALE_ROOTDIR",  "MORVALE_BINDIR",   "QEL_TARVO_ROOT_OVERRIDE",
                                  "NORVANESDKROOT",   "MORVALE_64BIT"};

// This process's environment as the program's runs get it, until `env` goes;
// the variables that a run sets are put back then too.
void clean_environment(ScopedEnv& env) {
  env.set("PATH", "/usr/bin:/bin");
  for (const char* name : kVariables) env.unset(name);
}

struct InProcessRun {
  std::string out;  // the caller's streams
  std::string err;
  std::string descriptor_out;  // what reached descriptors 1 and 2 meanwhile
  std::string descriptor_err;
  int status = -1;
};

InProcessRun run_in_process(std::vector<std::string> words) {
  std::vector<char*> argv = qel::test::argv_of(words);
  qel::test::StringSinks sinks;
  InProcessRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.status = l_run(static_cast<int>(words.size()), argv.data(), sinks.sinks());
  run.descriptor_out = testing::internal::GetCapturedStdout();
  run.descriptor_err = testing::internal::GetCapturedStderr();
  run.out = sinks.out_text.str();
  run.err = sinks.err_text.str();
  return run;
}

RunResult run_program(std::vector<std::string> words, const std::vector<std::pair<std::string, std::string>>& env) {
  RunOptions options;
  options.clear_env = true;
  options.set_env = {{"PATH", "/usr/bin:/bin"}};
  options.set_env.insert(options.set_env.end(), env.begin(), env.end());
  return qel::test::run(words, options);
}

TEST(InProcess, FailuresWriteOnlyToTheCallersStreams) {
  const std::string explanation = "vexl: Unable to determine the execution environment of the Lumara SDK.\n";
  const struct {
    const char* name;
    size_t sdk_length;  // 0: a short path
    std::vector<std::string> args;
    std::string starts;  // the messages' first text
    int status;
  } cases[] = {
      {"--perl without its value", 0, {"--perl"}, "vexl: Option --perl requires an argument.\n", 3},
      {"no design suite and no --perl",
       0,
       {},
       explanation + "vexl:     Detailed error: Could not determine where Morvale",
       1},
      {"--perl names nothing",
       0,
       {"--perl", "{root}/no/perl"},
       explanation + "vexl:     Detailed error: Can't find the specified Perl executable: {root}/no/perl\n",
       1},
      {"the script path too long",
       4069,
       {"--perl", system_perl()},
       "vexl: Could not launch internal command: The path to {sdk} is too long.\n",
       2},
      {"the interpreter cannot start",
       0,
       {"--perl", "{sdk}/share/lib/perl/qel/vexl.pl", "x"},
       "vexl: Could not launch internal command: Permission denied\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sdk sdk(c.sdk_length);
    std::vector<std::string> words = {sdk.exe};
    for (const std::string& arg : c.args) words.push_back(sdk.in_tree(arg));
    InProcessRun in_process;
    {
      ScopedEnv env;
      clean_environment(env);
      in_process = run_in_process(words);
    }
    EXPECT_EQ(in_process.descriptor_out, "");
    EXPECT_EQ(in_process.descriptor_err, "");
    EXPECT_EQ(in_process.out.rfind(sdk.in_tree(c.starts), 0), 0u) << in_process.out;
    EXPECT_EQ(in_process.err, "");
    EXPECT_EQ(in_process.status, c.status);

    const RunResult program_run = run_program(words, {});
    EXPECT_EQ(in_process.out, program_run.out);
    EXPECT_EQ(program_run.err, "");
    EXPECT_EQ(program_run.status, c.status);
  }
}

// The lines that the locator writes to standard output itself.
bool is_locator_trace(const std::string& line) {
  for (const char* start : {"finding: ", "found ", "resolved", " PATH is '", " component '", " looking at '"})
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

struct SplitTrace {
  std::string locator;  // without the addresses, which differ between processes
  std::string front_end;
};

SplitTrace split_trace(const std::string& text) {
  SplitTrace split;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (is_locator_trace(line))
      split.locator += without_pointers(line) + "\n";
    else
      split.front_end += line + "\n";
  }
  return split;
}

TEST(InProcess, TheTraceGoesToTheCallersStreamBesideTheLocatorsOwn) {
  Sdk sdk;
  const std::vector<std::string> words = {sdk.exe, "--perl", sdk.script(), "x"};
  InProcessRun in_process;
  {
    ScopedEnv env;
    clean_environment(env);
    env.set("VEXL_ENTRY_DEBUG", "");
    in_process = run_in_process(words);
  }
  const std::string& arch = sdk.arch;
  EXPECT_EQ(in_process.out, "Perl is '" + sdk.script() + "'\nRequire compiler? 0\nscript is " + sdk.script() +
                                "\nsetting NORVANESDKROOT --> '" + sdk.dir + "'\nPrepend PATH with " + sdk.dir + "/" +
                                arch + "/bin\nPrepend LD_LIBRARY_PATH with " + sdk.dir + "/host/" + arch +
                                "/lib\nPrepend PATH with " + sdk.dir +
                                "/bin\nvexl: Could not launch internal command: Permission denied\n");
  EXPECT_EQ(in_process.err, "");
  EXPECT_EQ(in_process.descriptor_err, "");
  EXPECT_EQ(in_process.status, 2);
  // The run raised the locator's debug level for itself only.
  EXPECT_EQ(qel_holt_entry_debug(), 0);

  const RunResult program_run = run_program(words, {{"VEXL_ENTRY_DEBUG", ""}});
  const SplitTrace program_trace = split_trace(program_run.out);
  EXPECT_EQ(in_process.out, program_trace.front_end);
  EXPECT_NE(program_trace.locator.find("finding: SDK --> P " + sdk.dir + "\n"), std::string::npos)
      << program_trace.locator;
  EXPECT_EQ(without_pointers(in_process.descriptor_out), program_trace.locator);
  EXPECT_EQ(program_run.status, 2);
}

TEST(InProcess, TheEnvironmentFailureToo) {
  Sdk sdk;
  const std::string perl = system_perl();
  InProcessRun in_process;
  {
    ScopedEnv env;
    clean_environment(env);
    // The first step that prepends takes this list to the limit of a path list.
    env.set("PATH", "/" + std::string(16777216 - (sdk.dir + "/" + sdk.arch + "/bin").size() - 2, 'p'));
    in_process = run_in_process({sdk.exe, "--perl", perl});
  }
  EXPECT_EQ(in_process.out, "Failed l_prepend_path( \"PATH\", sdk_bin )\nvexl: Could not set environment for SDK\n");
  EXPECT_EQ(in_process.err, "");
  EXPECT_EQ(in_process.descriptor_out, "");
  EXPECT_EQ(in_process.descriptor_err, "");
  EXPECT_EQ(in_process.status, 4);
}

}  // namespace
}  // namespace qel::entry_test
