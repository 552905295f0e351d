// Every program's main paths under the limits a loaded board or a full disk
// impose: little address space, few descriptors, no room to write. Each run
// either works or fails with a message and its failure status, never by a
// signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

using namespace qel::test;

namespace {

struct Command {
  const char* name;
  std::vector<std::string> argv;  // argv[0] is a program of this build
  int failure_status;             // the status of a failure; 0: any non-zero status
};

// A folder with the example component, a package and a library made from it,
// a board file and the images fpga-program takes.
class Workspace {
 public:
  Workspace() {
    std::filesystem::copy(source_path("examples/hdl_component"), m_dir / "hw",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(source_path("examples/boards/qel_dualmem/board_spec.xml"), m_dir / "board_spec.xml");
    write_file(m_dir / "image.bin", "fpga image bytes");
    write_file(m_dir / "kernel.vexx", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(57, 'Z'));
    expect_success({program("vexl-library"), "hdl-comp-pkg", "hw/hdl_lib.xml", "-o", "comp.vexo"});
    expect_success({program("vexl-library"), "create", "-name", "lib", "comp.vexo", "-o", "lib.vexlib"});
  }

  const std::string& path() const { return m_dir.path(); }

  RunResult run_in(const std::vector<std::string>& argv, RunOptions options) const {
    options.cwd = m_dir.path();
    options.set_env.emplace_back("QEL_EMU_LOG", m_dir / "programming.log");
    options.set_env.emplace_back("LD_LIBRARY_PATH", qel::test::emulated_board_dir());
    options.unset_env = {"QEL_EMU_DEVICES", "QEL_EMU_FAIL"};
    options.time_limit_seconds = 60;
    return run(argv, options);
  }

 private:
  void expect_success(const std::vector<std::string>& argv) const {
    RunResult r = run_in(argv, {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  TempDir m_dir;
};

std::vector<Command> main_paths() {
  const std::string library = program("vexl-library");
  return {
      {"boardspec", {program("vexl-boardspec"), "board_spec.xml", "globalmemnames"}, 1},
      {"hdl-comp-pkg", {library, "hdl-comp-pkg", "hw/hdl_lib.xml", "-o", "new.vexo"}, 1},
      {"create", {library, "create", "-name", "again", "comp.vexo", "lib.vexlib", "-o", "new.vexlib"}, 1},
      {"list", {library, "list", "lib.vexlib"}, 1},
      {"extract_c_models", {library, "extract_c_models", "lib.vexlib", "models"}, 1},
      {"extract_clang_ir", {library, "extract_clang_ir", "lib.vexlib", "x86_64-unknown-linux-gnu", "ir"}, 1},
      {"fpga-program", {program("fpga-program"), "/dev/qel0", "image.bin", "kernel.vexx"}, 0},
      // Without an SDK tree beside it the front end fails at its first step.
      {"vexl", {program("vexl")}, 0},
  };
}

void expect_clean_end(const Command& command, const RunResult& r) {
  EXPECT_EQ(r.signal, 0) << command.name << ": " << r.out << r.err;
  if (r.status == 0) return;
  if (command.failure_status != 0) {
    EXPECT_EQ(r.status, command.failure_status) << command.name << ": " << r.out;
  }
  EXPECT_FALSE(r.out.empty() && r.err.empty()) << command.name << " failed without a message";
}

// The dynamic loader cannot map the program, or set up its first thread, in
// so little space: nothing of ours ran.
bool did_not_load(const RunResult& r) {
  return r.status == 127 && r.out.empty() &&
         (r.err.find("error while loading shared libraries") != std::string::npos ||
          r.err.find("cannot allocate TLS data structures for initial thread") != std::string::npos);
}

// Every main path under `options`, in a fresh workspace.
void expect_every_command_ends_cleanly(const RunOptions& options) {
  Workspace workspace;
  for (const Command& command : main_paths()) expect_clean_end(command, workspace.run_in(command.argv, options));
}

TEST(Limits, FewDescriptors) {
  for (unsigned descriptors : {16u, 8u, 5u}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    RunOptions options;
    options.descriptor_limit = descriptors;
    expect_every_command_ends_cleanly(options);
  }
}

TEST(Limits, FullDisk) {
  // RLIMIT_FSIZE stands for a full disk: a write past the limit fails with
  // EFBIG as one past the free space fails with ENOSPC, and it needs neither
  // root nor a file system to fill, here or in CI.
  for (unsigned long long bytes : {0ull, 1000ull, 140000ull}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    RunOptions options;
    options.file_size_limit = bytes;
    expect_every_command_ends_cleanly(options);
  }
  // /dev/full refuses every write with ENOSPC itself.
  Workspace workspace;
  const std::string library = program("vexl-library");
  for (const Command& command : std::vector<Command>{
           {"hdl-comp-pkg into /dev/full", {library, "hdl-comp-pkg", "hw/hdl_lib.xml", "-o", "/dev/full"}, 1},
           {"create into /dev/full", {library, "create", "comp.vexo", "-o", "/dev/full"}, 1}}) {
    RunResult r = workspace.run_in(command.argv, {});
    expect_clean_end(command, r);
    EXPECT_EQ(r.status, 1) << command.name;
  }
}

TEST(Limits, LittleAddressSpace) {
  // Sanitizers reserve terabytes of shadow memory, and under an emulator the
  // limit would bind the emulator rather than the program.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
#endif
#endif
  if (!emulator().empty()) GTEST_SKIP() << "address space limits would bind the emulator";
  Workspace workspace;
  size_t loaded = 0;
  // From below what the loader needs up to where every command works, in
  // steps fine enough that each allocation of the run fails at some limit.
  for (unsigned long long kib = 4096; kib <= 16384; kib += 128) {
    RunOptions options;
    options.address_space_limit = kib * 1024;
    for (const Command& command : main_paths()) {
      SCOPED_TRACE(std::to_string(kib) + " KiB");
      RunResult r = workspace.run_in(command.argv, options);
      if (did_not_load(r)) continue;
      ++loaded;
      expect_clean_end(command, r);
    }
  }
  // Most limits of the sweep let the programs start.
  EXPECT_GT(loaded, main_paths().size() * 40);
}

}  // namespace
