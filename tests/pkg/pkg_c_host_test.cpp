// The C interface under an address-space limit, called from a host written
// in C: a function that runs out of memory returns its failure, and no C++
// exception reaches the host (which would end it with SIGABRT).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace qel::test {
namespace {

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

struct HostCase {
  const char* function;
  // Whether the function allocates enough that the limit makes it fail;
  // the others must only return.
  bool fails;
};

TEST(PackageCHost, NoExceptionReachesACHostThatRunsOutOfMemory) {
  // Sanitizers reserve terabytes of shadow memory, and under an emulator the
  // limit would bind the emulator rather than the program.
  if (under_address_sanitizer()) GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
  if (!emulator().empty()) GTEST_SKIP() << "address space limits would bind the emulator";
  const HostCase cases[] = {
      {"open_file", true},
      {"open_file_from_memory", true},
      {"open_embedded_package", true},
      {"close_file", true},
      {"add_data_section", true},
      {"add_data_section_from_file", true},
      {"read_file_into_buffer", true},
      {"section_exists", true},
      {"read_section", true},
      {"read_section_transient", true},
      {"read_section_into_file", true},
      {"update_section", true},
      {"update_section_from_file", true},
      {"section_names", false},
      {"list_file_sections", false},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.function);
    TempDir dir;
    RunResult result = run({build_dir() + "/tests/qel-pkg-c-host", c.function, dir.path()});
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
    if (c.fails) {
      EXPECT_EQ(result.out, "failed\n");
    } else {
      EXPECT_NE(result.out.find("held\n"), std::string::npos) << result.out.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace qel::test
