// The C interfaces as a host in C uses them: built against the shared
// library, with no memory left.
#include <gtest/gtest.h>

#include <string>

#include "spec_cases.h"
#include "test_support.h"

namespace qel::test {
namespace {

// A failure that throws inside must come out as the function's own failure:
// the host keeps running, and the calls work again once there is memory.
TEST(CHost, EachFunctionFailsOrWorksWithNoMemoryLeft) {
  // Sanitizers reserve terabytes of shadow memory, and under an emulator the
  // limit would bind the emulator rather than the program.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits and the sanitizer's shadow memory exclude each other";
#endif
  if (!emulator().empty()) GTEST_SKIP() << "address space limits would bind the emulator";
  TempDir dir;
  write_file(dir / "spec.xml", efi_cases::component());
  for (const auto& [name, text] : efi_cases::standard_files()) write_file(dir / name, text);
  const RunResult r = run({build_dir() + "/tests/vexl-oom-host", dir / "spec.xml"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const char* const lines[] = {
      "load_efi_spec_file without memory: Errors in HDL component specification file:Out of memory\nnull\n",
      "load_efi_spec_file with memory: handle\n",
      "get_function_name without memory: f\n",
      "get_source_file without memory: top.v\n",
      "free_efi_spec_handle without memory: freed\n",
  };
  for (const char* line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
  // The locator reports through its callback and clears the buffer.
  EXPECT_NE(r.out.find("[Out of memory] null, cleared\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qel::test
