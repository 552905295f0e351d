// The C interfaces as a host uses them: from a program in C built against
// the shared library, with no memory left; and what a host sees of a package
// it creates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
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

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The name appears at the close, all at once; a host that ends without
// closing leaves no file of that name, and the library changes none of its
// signal dispositions.
TEST(CHost, CreatedPackageExistsFromItsCloseOn) {
  TempDir dir;
  const std::string closed = dir / "closed.vexo";
  const std::string unclosed = dir / "unclosed.vexo";
  const int status = run_in_child(
      [&] {
        const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGBUS};
        struct sigaction before[5];
        for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &before[i]);
        const char data[] = "contents";
        qel_pkg_file* pkg = qel_pkg_open_file(closed.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
        if (!pkg || !qel_pkg_add_data_section(pkg, ".data", data, sizeof data) || exists(closed)) _exit(10);
        if (!qel_pkg_close_file(pkg) || !exists(closed)) _exit(11);
#if defined(__SANITIZE_ADDRESS__)
        // The handle is never closed: what it holds is not a leak to report.
        __lsan_disable();
#endif
        pkg = qel_pkg_open_file(unclosed.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE);
        if (!pkg || !qel_pkg_add_data_section(pkg, ".data", data, sizeof data)) _exit(12);
        for (int i = 0; i < 5; ++i) {
          struct sigaction after;
          if (sigaction(signals[i], nullptr, &after) != 0 || after.sa_handler != before[i].sa_handler) _exit(20 + i);
        }
      },
      0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(closed));
  EXPECT_FALSE(exists(unclosed));
}

}  // namespace
}  // namespace qel::test
