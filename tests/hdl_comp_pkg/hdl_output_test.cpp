// What hdl-comp-pkg leaves under its output's name and beside it on each way
// it can end: every failure leaves what it left when packages were written in
// place, and no path leaves the temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <optional>

#include "spec_cases.h"
#include "test_support.h"

using namespace qel::test;
using namespace qel::test::efi_cases;

namespace {

// Puts the tool's path in front of the subcommand and its arguments. The vector comes by value, so
// the insert changes only this function's copy.
std::vector<std::string> library_tool(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// realpath resolves symbolic links but needs the name to exist. When it returns null the path is
// handed back as it was given, and free accepts the null pointer.
std::string full_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string full = resolved ? resolved : path;
  free(resolved);
  return full;
}

// A component whose source files are these, beside the specification.
void write_spec_with_sources(const std::string& folder, const std::vector<std::string>& sources) {
  // Writes the valid case first and the specification last, so that the spec.xml the tool reads is
  // the one naming the extra sources after top.v.
  write_case(folder, {"valid", component()});
  std::string requirements = "<REQUIREMENTS><FILE name=\"top.v\"/>";
  for (const std::string& source : sources) requirements += "<FILE name=\"" + source + "\"/>";
  requirements += "</REQUIREMENTS>\n<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n";
  write_file(folder + "/spec.xml", component(ATTRS, interface(SIGNALS + PORTS), requirements));
}

bool is_package(const std::string& path) {
  const std::string bytes = read_file(path);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape. A file shorter than four bytes compares unequal, so an empty output is no package.
  return bytes.compare(0, 4,
                       "\x7f"
                       "ELF") == 0;
}

TEST(HdlCompPkgOutput, EveryFailureLeavesWhatItLeftBeforeAndNoTemporaryFile) {
  enum Failure { MISSING_FILE, ABOVE_THE_ROOT, WRITE_FAILS };
  struct Case {
    const char* name;
    Failure failure;
    bool output_existed;
    // What the output holds afterwards: a package, its old text, nothing
    // (empty), or no file at all.
    enum { PACKAGE, OLD_TEXT, EMPTY, NONE } left;
  };
  const Case cases[] = {
      {"missing file, new output: the failed package is kept", MISSING_FILE, false, Case::PACKAGE},
      {"missing file, existing output: the failed package replaces it", MISSING_FILE, true, Case::PACKAGE},
      {"prefix above the root, new output: left empty", ABOVE_THE_ROOT, false, Case::EMPTY},
      {"prefix above the root, existing output: unchanged", ABOVE_THE_ROOT, true, Case::OLD_TEXT},
      {"write fails, new output: none", WRITE_FAILS, false, Case::NONE},
      {"write fails, existing output: unchanged", WRITE_FAILS, true, Case::OLD_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The path has to be free of symbolic links, because the number of folder levels is counted
    // from its slashes below.
    const std::string work = full_path(dir.path());
    std::vector<std::string> sources;
    if (c.failure == MISSING_FILE) sources.push_back("zz/missing.v");
    if (c.failure == ABOVE_THE_ROOT) {
      // One ".." more than the folder has levels, then back into it.
      std::string up;
      // For a work folder /tmp/x the loop sees /tmp/x/ with three slashes and builds ../../../,
      // one step more than the two levels. With the leading slash cut off, the source becomes
      // ../../../tmp/x/top.v.
      for (char ch : work + "/")
        if (ch == '/') up += "../";
      sources.push_back(up + work.substr(1) + "/top.v");
    }
    write_spec_with_sources(work, sources);
    if (c.output_existed) write_file(work + "/out.vexo", "previous contents");
    // Taken once the sources and any old output are in place, so whatever differs later was done
    // by the tool.
    const std::vector<std::string> before = list_dir(work);

    RunOptions options;
    options.cwd = work;
    // The limit on file size is what makes the write fail in these cases; the specification and
    // its sources are the valid ones.
    if (c.failure == WRITE_FAILS) options.file_size_limit = 4096;
    RunResult r = run(library_tool({"hdl-comp-pkg", "spec.xml", "-o", "out.vexo"}), options);
    EXPECT_EQ(r.status, 1) << r.out;

    std::vector<std::string> after = before;
    // Only an output that is new and stays adds a name to the listing. It is sorted into place
    // because the vectors are compared element by element. A leftover temporary file would show up
    // as an extra name.
    if (!c.output_existed && c.left != Case::NONE) {
      after.push_back("out.vexo");
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(list_dir(work), after);
    // NONE needs no branch here, since the listing has already shown that the output is absent.
    if (c.left == Case::PACKAGE) {
      EXPECT_TRUE(is_package(work + "/out.vexo"));
    } else if (c.left == Case::OLD_TEXT) {
      EXPECT_EQ(read_file(work + "/out.vexo"), "previous contents");
    } else if (c.left == Case::EMPTY) {
      EXPECT_EQ(read_file(work + "/out.vexo"), "");
    }
  }
}

// The package is big enough to be caught while it is written; a run that
// ended first is tried again.
TEST(HdlCompPkgOutput, InterruptRemovesTheTemporaryFileAndEndsByTheSignal) {
  struct Case {
    const char* name;
    int signal;
    bool output_existed;
  };
  const Case cases[] = {
      {"SIGINT, new output", SIGINT, false},
      {"SIGINT, existing output", SIGINT, true},
      {"SIGTERM, existing output", SIGTERM, true},
      {"SIGHUP, new output", SIGHUP, false},
  };
  // One folder serves all the cases, so the large source is written only once. Each case therefore
  // has to put out.vexo back into its starting state itself.
  TempDir dir;
  write_spec_with_sources(dir.path(), {"big.v"});
  write_file(dir / "big.v", "module big;\nendmodule\n" + std::string(48 << 20, ' '));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((dir / "out.vexo").c_str());
    if (c.output_existed) write_file(dir / "out.vexo", "previous contents");
    const std::vector<std::string> before = list_dir(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    int status = 0;
    // A run ended by the signal reports 128 plus its number, as 130 for SIGINT, which is 2. Status
    // 0 means the run finished before the signal arrived, and it is tried again, five times at
    // most.
    for (int attempt = 0; attempt < 5 && status != 128 + c.signal; ++attempt) {
      // A run that finished has left a complete package here, so the starting state is restored
      // before each attempt.
      unlink((dir / "out.vexo").c_str());
      if (c.output_existed) write_file(dir / "out.vexo", "previous contents");
      Started started(library_tool({"hdl-comp-pkg", "spec.xml", "-o", "out.vexo"}), options);
      // More than one file open in the folder is taken as the sign that the package is being
      // written. The second condition stops the wait when the tool ends early.
      wait_for([&] { return started.files_open_in(dir.path()) > 1 || started.has_ended(); }, 60);
      started.send(c.signal);
      status = started.wait();
      ASSERT_TRUE(status == 128 + c.signal || status == 0) << status;
    }
    // Fails when none of the five attempts was caught in time, as the status is then still 0.
    EXPECT_EQ(status, 128 + c.signal);
    EXPECT_EQ(list_dir(dir.path()), before);
    if (c.output_existed) {
      EXPECT_EQ(read_file(dir / "out.vexo"), "previous contents");
    }
  }
}

}  // namespace
