// create replaces its output only with a complete library: a run killed at
// any moment leaves the old library or the new one, runs at once end with one
// of theirs, and an interrupt takes the clean-up of a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "fixtures.h"

namespace qel::test {
namespace {

// Drives the library tool's create command as a child process in temporary folders and judges it
// by exit status, by the bytes of the output and by the names found in the folder afterwards. The
// tests first make reference libraries in undisturbed runs, then repeat the same arguments while
// killing, overlapping or signalling the runs, and compare the results with those references. This
// needs create to give the same bytes for the same arguments. The last tests cover outputs that
// collide with an intermediate file, are no regular file, or belong to a run that fails.
std::vector<std::string> library_tool(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// Runs the tool inside the test's folder, so arguments can be bare file names and a file left
// beside the output shows up in a listing of that folder.
RunOptions in_folder(const TempDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  return options;
}

// The files a run left besides these.
std::vector<std::string> left_besides(const TempDir& dir, const std::vector<std::string>& expected) {
  // Collects surplus names; an expected name that is absent is not reported. Where absence
  // matters, the tests read the file or compare the whole listing.
  std::vector<std::string> extra;
  for (const std::string& name : list_dir(dir.path()))
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  return extra;
}

// Removes what a killed run could not: its temporary file.
void remove_all_but(const TempDir& dir, const std::vector<std::string>& kept) {
  // Keeps the leftovers of killed runs, which can be several megabytes each, from piling up over
  // the rounds of the kill test.
  for (const std::string& name : left_besides(dir, kept)) unlink((dir / name).c_str());
}

// Packages big enough that writing the library takes a while.
std::vector<std::string> write_big_packages(const TempDir& dir, int count, size_t size) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // Package 0 is big0.vexo with the component f0 and a model made of the letter 'a', package 1
    // is big1.vexo with f1 and 'b'. The component names must differ because create refuses two
    // packages that start with the same function, and the kill test passes all of them in one run.
    names.push_back("big" + std::to_string(i) + ".vexo");
    write_hdl_package(dir / names.back(), {"f" + std::to_string(i)},
                      {{".c_model.f.cpp", std::string(size, static_cast<char>('a' + i))}});
  }
  return names;
}

// An open descriptor stays with the file it was opened on. If create puts a new file under the
// name, the reader keeps the old bytes; if it rewrote the old file in place, the reader would see
// them change.
TEST(CrashSafeCreate, ReaderOfTheOldLibraryKeepsReadingItAfterTheReplacement) {
  TempDir dir;
  write_hdl_package(dir / "a.vexo", {"f"});
  write_hdl_package(dir / "b.vexo", {"g"});
  ASSERT_EQ(run(library_tool({"create", "-o", "lib.vexlib", "a.vexo"}), in_folder(dir)).status, 0);
  const std::string old_library = read_file(dir / "lib.vexlib");
  int reader = open((dir / "lib.vexlib").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_EQ(run(library_tool({"create", "-o", "lib.vexlib", "a.vexo", "b.vexo"}), in_folder(dir)).status, 0);
  // One byte more than the old library, so that a file that has grown gives a longer string and
  // fails the comparison instead of being cut to the matching length.
  std::string seen(old_library.size() + 1, '\0');
  const ssize_t got = pread(reader, &seen[0], seen.size(), 0);
  close(reader);
  // A failed pread returns -1; it becomes an empty string here, which fails the comparison,
  // instead of a huge size after the cast.
  seen.resize(got < 0 ? 0 : static_cast<size_t>(got));
  EXPECT_EQ(seen, old_library);
  RunResult listed = run(library_tool({"list", "lib.vexlib"}), in_folder(dir));
  EXPECT_EQ(listed.out.substr(listed.out.find("Components:")), "Components:\nf, HDL\ng, HDL\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.vexo", "b.vexo", "lib.vexlib"}));
}

TEST(CrashSafeCreate, KillAtAnyMomentLeavesTheOldLibraryOrTheNewOne) {
  TempDir dir;
  const std::vector<std::string> inputs = write_big_packages(dir, 3, 3 << 20);
  std::vector<std::string> kept = inputs;
  kept.push_back("lib.vexlib");
  // The old library holds just the first package and the new one all three, so the two can be told
  // apart by their bytes.
  ASSERT_EQ(run(library_tool({"create", "-o", "lib.vexlib", inputs[0]}), in_folder(dir)).status, 0);
  const std::string old_library = read_file(dir / "lib.vexlib");
  std::vector<std::string> create = {"create", "-o", "lib.vexlib"};
  create.insert(create.end(), inputs.begin(), inputs.end());

  // This undisturbed run serves twice: its duration bounds the random moment of the kill, and its
  // output is the reference for a complete new library.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(library_tool(create), in_folder(dir)).status, 0);
  const auto full_run = std::chrono::steady_clock::now() - start;
  const std::string new_library = read_file(dir / "lib.vexlib");
  ASSERT_NE(new_library, old_library);

  // The fixed seed repeats the same raw random sequence in each test run, though the delays still
  // scale with the measured duration.
  std::mt19937 random(12345);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(full_run).count());
  // Ends the loop early on a slow machine; the check for at least 10 runs below keeps that from
  // passing with too few.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int runs = 0, killed = 0;
  for (; runs < 40 && std::chrono::steady_clock::now() < deadline; ++runs) {
    // Puts the old library back, since an earlier round may have finished and replaced it.
    // Otherwise a later kill could not show that the old content survives.
    write_file(dir / "lib.vexlib", old_library);
    Started started(library_tool(create), in_folder(dir));
    usleep(static_cast<useconds_t>(moment(random)));
    started.send(SIGKILL);
    // A run ended by SIGKILL is reported as 128 + 9 = 137. One that finished before the signal
    // arrived is not counted, but its output is checked all the same.
    if (started.wait() == 128 + SIGKILL) ++killed;
    const std::string left = read_file(dir / "lib.vexlib");
    EXPECT_TRUE(left == old_library || left == new_library) << "run " << runs << ": " << left.size() << " bytes";
    RunResult listed = run(library_tool({"list", "lib.vexlib"}), in_folder(dir));
    EXPECT_EQ(listed.status, 0) << "run " << runs << ": " << listed.out;
    remove_all_but(dir, kept);
  }
  EXPECT_GE(runs, 10);
  // Without a single real kill the loop would have proved nothing about interrupted writing.
  EXPECT_GT(killed, 0) << "no run was killed before it ended";
}

// Prepares one package per run and, in m_libraries, the bytes each run must produce. These come
// from runs made one after another, so the tests can compare overlapping runs with undisturbed
// ones by index.
class ConcurrentCreate : public ::testing::Test {
 protected:
  static constexpr int RUNS = 6;
  void SetUp() override {
    m_inputs = write_big_packages(m_dir, RUNS, 1 << 20);
    for (int i = 0; i < RUNS; ++i) {
      const std::string reference = "ref" + std::to_string(i) + ".vexlib";
      ASSERT_EQ(run(library_tool(arguments(i, reference)), in_folder(m_dir)).status, 0);
      m_libraries.push_back(read_file(m_dir / reference));
      // The reference is kept in memory and its file removed, so the folder holds just the inputs
      // when a test begins.
      unlink((m_dir / reference).c_str());
    }
  }
  // Run i makes a library of its own package, named after it.
  std::vector<std::string> arguments(int i, const std::string& output) const {
    // The differing -name goes into the library, so the content tells which run wrote it. For i =
    // 2 the command is create -name lib2 -o <output> big2.vexo.
    return {"create", "-name", "lib" + std::to_string(i), "-o", output, m_inputs[static_cast<size_t>(i)]};
  }
  TempDir m_dir;
  std::vector<std::string> m_inputs;
  std::vector<std::string> m_libraries;
};

TEST_F(ConcurrentCreate, RunsWritingOneOutputEndWithOneCompleteLibrary) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // All runs are started before the first wait; waiting inside the starting loop would run them
    // one after another.
    std::vector<std::unique_ptr<Started>> runs;
    for (int i = 0; i < RUNS; ++i)
      runs.push_back(std::make_unique<Started>(library_tool(arguments(i, "shared.vexlib")), in_folder(m_dir)));
    for (auto& started : runs) EXPECT_EQ(started->wait(), 0);
    const std::string left = read_file(m_dir / "shared.vexlib");
    // Which run wins is open, but the file must equal one reference as a whole. A mix of two runs
    // matches none of them.
    EXPECT_NE(std::find(m_libraries.begin(), m_libraries.end(), left), m_libraries.end()) << left.size() << " bytes";
    std::vector<std::string> expected = m_inputs;
    expected.push_back("shared.vexlib");
    EXPECT_EQ(left_besides(m_dir, expected), std::vector<std::string>{});
  }
}

TEST_F(ConcurrentCreate, RunsWritingDifferentOutputsInOneFolderDoNotDisturbEachOther) {
  std::vector<std::unique_ptr<Started>> runs;
  std::vector<std::string> expected = m_inputs;
  for (int i = 0; i < RUNS; ++i) {
    expected.push_back("out" + std::to_string(i) + ".vexlib");
    runs.push_back(std::make_unique<Started>(library_tool(arguments(i, expected.back())), in_folder(m_dir)));
  }
  for (auto& started : runs) EXPECT_EQ(started->wait(), 0);
  for (int i = 0; i < RUNS; ++i)
    EXPECT_EQ(read_file(m_dir / ("out" + std::to_string(i) + ".vexlib")), m_libraries[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(left_besides(m_dir, expected), std::vector<std::string>{});
}

// A vexl-link that tells it has started, then waits to be let go and fails.
// It also stops when the test's folder is gone, which can happen before it
// sees the release.
constexpr char WAITING_LINK[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    ": > \"$LINK_STARTED\"\n"
    "while [ ! -e \"$LINK_RELEASE\" ] && [ -e \"$LINK_STARTED\" ]; do sleep 0.01; done\n"
    "exit 1\n";

TEST(InterruptedCreate, TakesTheCleanUpOfAFailureAndEndsByTheSignal) {
  struct Case {
    const char* name;
    int signal;
    bool output_existed;
  };
  const Case cases[] = {
      {"SIGINT, new output", SIGINT, false},   {"SIGINT, existing output", SIGINT, true},
      {"SIGTERM, new output", SIGTERM, false}, {"SIGTERM, existing output", SIGTERM, true},
      {"SIGHUP, new output", SIGHUP, false},   {"SIGHUP, existing output", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake tool and its marker files live in a folder of their own, so the listing of dir
    // shows just what create left.
    TempDir dir, tools;
    make_dirs(tools / "bin");
    write_executable(tools / "bin/vexl-link", WAITING_LINK);
    write_package(dir / "cl.vexo", {{FPGA64_IR, "fpga\n"}, {X86_64_LINUX_IR, "define void @g() {\n"}});
    write_hdl_package(dir / "h.vexo", {"f"});
    if (c.output_existed) write_file(dir / "x.vexlib", "an older library");
    RunOptions options = in_folder(dir);
    // The fake's folder comes first in PATH so that it is found before any other vexl-link; the
    // rest of PATH stays usable.
    options.set_env = {{"PATH", (tools / "bin") + ":" + std::getenv("PATH")},
                       {"LINK_STARTED", tools / "started"},
                       {"LINK_RELEASE", tools / "release"}};

    Started started(library_tool({"create", "-o", "x.vexlib", "h.vexo", "cl.vexo"}), options);
    // The marker proves that the link is running. A signal sent earlier could arrive before there
    // is anything to clean up.
    ASSERT_TRUE(wait_for([&] { return file_exists(tools / "started"); }, 60));
    // The library's temporary file (which may have no name) and the IR files
    // exist while the link runs.
    EXPECT_GE(left_besides(dir, {"cl.vexo", "h.vexo", "x.vexlib"}).size() + started.files_open_in(dir.path()), 3u);
    started.send(c.signal);
    // The run must die by the signal and not exit with status 1, so a caller can see the
    // interruption: SIGINT gives 128 + 2 = 130, SIGTERM 143.
    EXPECT_EQ(started.wait(), 128 + c.signal);
    // x.vexlib must be gone even where an older one existed, just as after an ordinary failure.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cl.vexo", "h.vexo"}));
    // The fake link may still be looping after create has ended; this file lets it leave its loop.
    write_file(tools / "release", "");
  }
}

// A library whose name is also that of an intermediate file is refused even
// when it does not exist yet.
TEST(CreateOutput, NewOutputIsProtectedFromTheIntermediateFiles) {
  TempDir dir;
  FakeTools tools;
  write_package(dir / "cl.vexo", {{X86_64_LINUX_IR, "define void @g() {\n"}});
  // An intermediate file is named after the package, the section and ".bc", so this output name is
  // an exact collision.
  const std::string output = std::string("cl.vexo") + X86_64_LINUX_IR + ".bc";
  RunResult r = run(library_tool({"create", "-o", output, "cl.vexo"}), tools.options(dir.path()));
  EXPECT_EQ(r.out, "Error: Temporary file " + output + " would overwrite " + output + "!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"cl.vexo"});
}

TEST(CreateOutput, OutputThatIsNotARegularFileIsWrittenInPlaceAsBefore) {
  TempDir dir;
  write_hdl_package(dir / "h.vexo", {"f"});
  RunResult r = run(library_tool({"create", "-o", "/dev/null", "h.vexo"}), in_folder(dir));
  EXPECT_EQ(r.out, "Error: Cannot write library file /dev/null!\n");
  // rfind with position 0 tests for a prefix; the reason that libelf adds after it is not pinned
  // down.
  EXPECT_EQ(r.err.rfind(" elf_update ()  failed : ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"h.vexo"});
}

TEST(CreateOutput, FailedRunRemovesAnExistingOutputAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    // With nullopt no limit is set. The 65536 in the second case makes the writing itself fail
    // although the input is good.
    std::optional<unsigned long long> file_size_limit;
  };
  const Case cases[] = {
      {"missing input", {"h.vexo", "missing.vexo"}, std::nullopt},
      {"library that cannot be written", {"h.vexo"}, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_hdl_package(dir / "h.vexo", {"f"});
    write_file(dir / "x.vexlib", "an older library");
    RunOptions options = in_folder(dir);
    options.file_size_limit = c.file_size_limit;
    std::vector<std::string> args = {"create", "-o", "x.vexlib"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    EXPECT_EQ(run(library_tool(args), options).status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"h.vexo"});
  }
}

}  // namespace
}  // namespace qel::test
