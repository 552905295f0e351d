// What the writer tells the progress line, seen through a progress line of
// the test's own: this binary's definitions take the place of the library's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/progress.h"
#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace {

// Calls in the order the writer makes them, recorded by the definitions below and shared by the
// tests of this binary. Nothing empties the list but a test's own clear, so a test clears it
// before it opens a package.
std::vector<std::string> g_calls;
// Bytes reported since the last end. Clearing g_calls leaves this sum alone; qel_progress_end puts
// it into its entry and then sets it back to zero.
unsigned long long g_added = 0;

}  // namespace

extern "C" {
void qel_progress_start(const char* job, unsigned long long total) {
  g_calls.push_back(std::string("start ") + job + " " + std::to_string(total));
}
void qel_progress_item(const char* what) { g_calls.push_back(std::string("item ") + what); }
void qel_progress_add(unsigned long long bytes) { g_added += bytes; }
void qel_progress_end(void) {
  g_calls.push_back("end after " + std::to_string(g_added));
  g_added = 0;
}
void qel_progress_enable(void) {}
void qel_progress_clear(void) {}
}

namespace qel::test {
namespace {

constexpr int CREATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR;

TEST(PackageProgress, FileBackedSectionsAreNamedAndCounted) {
  struct Case {
    const char* name;
    bool second_missing;
    std::vector<std::string> expected;
  };
  TempDir dir;
  write_file(dir / "one.bin", std::string(3000, '1'));
  write_file(dir / "two.bin", std::string(500, '2'));
  const std::string out = dir / "p.vexo";
  const Case cases[] = {
      {"both copied", false,
       {"start Writing " + out + " 3500", "item " + (dir / "one.bin"), "item " + (dir / "two.bin"), "end after 3500"}},
      // The line ends on a failure too.
      {"second gone at the close", true,
       {"start Writing " + out + " 3500", "item " + (dir / "one.bin"), "item " + (dir / "two.bin"), "end after 3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    // The case that unlinks two.bin leaves it missing, so it is written again before each case.
    write_file(dir / "two.bin", std::string(500, '2'));
    qel_pkg_file* pkg = qel_pkg_open_file(out.c_str(), CREATE_MODE);
    ASSERT_NE(pkg, nullptr);
    // These 4 bytes come from memory and stay out of the total: 3000 + 500 = 3500.
    ASSERT_EQ(qel_pkg_add_data_section(pkg, "held", "held", 4), 1);
    ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg, "one", (dir / "one.bin").c_str()), 1);
    ASSERT_EQ(qel_pkg_add_data_section_from_file(pkg, "two", (dir / "two.bin").c_str()), 1);
    // Unlinked between the add and the close. The close still announces 3500 bytes and names
    // two.bin, but has counted 3000 when it fails.
    if (c.second_missing) unlink((dir / "two.bin").c_str());
    Captured said = capture_output([&] { EXPECT_EQ(qel_pkg_close_file(pkg), c.second_missing ? 0 : 1); });
    EXPECT_EQ(g_calls, c.expected);
  }
}

TEST(PackageProgress, PackageOfHeldBytesOnlyStartsNoLine) {
  TempDir dir;
  g_calls.clear();
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"held", "bytes"}}));
  EXPECT_EQ(g_calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::test
