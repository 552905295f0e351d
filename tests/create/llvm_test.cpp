// create, list and extract_clang_ir with the real LLVM tool chain standing in
// for the SDK's link and listing tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "fixtures.h"

namespace qel::test {
namespace {

// Looks through PATH as a shell would, except that empty entries, which stand for the current
// directory, are skipped. An unset PATH finds nothing.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // For "/bin:/usr/bin", 13 characters long, the entries start at 0 and 5; the next start, 14, is
  // past the end and stops the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// True when the textual IR has a definition of `function`.
bool defines(const std::string& module, const std::string& function) {
  size_t start = 0;
  while (start < module.size()) {
    size_t end = module.find('\n', start);
    if (end == std::string::npos) end = module.size();
    std::string line = module.substr(start, end - start);
    // Requiring both the @ and the ( makes the whole name match, so add_one is not found in
    // @add_one_more(. Calls and declarations do not count, as their lines do not begin with
    // "define ".
    if (line.compare(0, 7, "define ") == 0 && line.find("@" + function + "(") != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

TEST(RealToolChain, HelpersBecomeLlvmIrComponentsAndComeBackAsBitcode) {
  // llvm-link and opt do the work behind the wrappers, while the test itself runs clang and
  // llvm-dis. One missing tool skips the whole test.
  for (const char* tool : {"clang", "llvm-link", "opt", "llvm-dis"})
    if (!on_path(tool)) GTEST_SKIP() << tool << " is not on PATH";

  TempDir dir;
  write_file(dir / "helpers.cl",
             "int add_one(int x) { return x + 1; }\n"
             "float twice(float y) { return y * 2.0f; }\n");
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  auto compiled =
      run({"clang", "-x", "cl", "-emit-llvm", "-c", "-target", "x86_64-unknown-linux-gnu", "helpers.cl", "-o", "helpers.bc"},
          in_dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  // The section name, the -target given to clang and the target passed to extract_clang_ir all
  // name the same triple; changing one means changing all three.
  write_package(dir / "helpers.vexo", {{X86_64_LINUX_IR, read_file(dir / "helpers.bc")}});
  write_hdl_package(dir / "hdl.vexo", {"hdl_adder"});

  make_dirs(dir / "bin");
  // exec hands over the process, so the LLVM tool's output and exit status reach the caller
  // unchanged.
  write_executable(dir / "bin/vexl-link", "#!/bin/sh\nexec llvm-link \"$@\"\n");
  write_executable(dir / "bin/vexl-opt", "#!/bin/sh\nexec opt \"$@\"\n");
  RunOptions with_tools = in_dir;
  // The wrappers' folder comes first, and the old PATH must stay behind it for the wrappers to
  // find llvm-link and opt. getenv cannot return null here, since on_path has already found tools
  // through PATH.
  with_tools.set_env = {{"PATH", (dir / "bin") + ":" + std::getenv("PATH")}};

  // No -o is given, so the library takes its file name from -name: helpers.vexlib.
  auto created = run({program("vexl-library"), "create", "-name", "helpers", "helpers.vexo", "hdl.vexo"}, with_tools);
  EXPECT_EQ(created.out, "");
  ASSERT_EQ(created.status, 0) << created.err;

  // Listing and extraction run with in_dir, without the wrappers on PATH. The HDL component is
  // expected first although its package was given last.
  auto listed = run({program("vexl-library"), "list", "helpers.vexlib"}, in_dir);
  EXPECT_EQ(listed.out,
            "Library version: no_version\nLibrary name:    helpers\nLibrary vendor:  no_vendor\n"
            "Components:\nhdl_adder, HDL\nadd_one, LLVM_IR\ntwice, LLVM_IR\n");
  EXPECT_EQ(listed.status, 0);

  make_dirs(dir / "out");
  auto extracted = run({program("vexl-library"), "extract_clang_ir", "helpers.vexlib", "x86_64-unknown-linux-gnu", "out"},
                       in_dir);
  EXPECT_EQ(extracted.out, "out/helpers.vexlib.x86_64-unknown-linux-gnu.bc\n");
  ASSERT_EQ(extracted.status, 0);
  // "-o -" sends the textual IR to standard output, where defines() can search it.
  auto disassembled = run({"llvm-dis", "out/helpers.vexlib.x86_64-unknown-linux-gnu.bc", "-o", "-"}, in_dir);
  ASSERT_EQ(disassembled.status, 0) << disassembled.err;
  EXPECT_TRUE(defines(disassembled.out, "add_one")) << disassembled.out;
  EXPECT_TRUE(defines(disassembled.out, "twice")) << disassembled.out;

  // Comparing the whole folder also shows that no command left temporary files in its working
  // directory.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"bin", "hdl.vexo", "helpers.bc", "helpers.cl",
                                                            "helpers.vexlib", "helpers.vexo", "out"}));
}

}  // namespace
}  // namespace qel::test
