/*
 * Measures how much of the process's memory is marked for transparent huge pages before and after
 * prepare_heap_for_document. A small file, a missing one, a pipe and a folder must leave the
 * figure unchanged, while a 4 MiB file must raise it. The figure comes from /proc/self/smaps, so
 * the second test is skipped where the allocator or the kernel would make it meaningless.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "xml/DocumentHeap.h"

namespace qel::xml {
namespace {

using qel::test::TempDir;
using qel::test::write_file;

// KiB of this process's mappings that are marked for transparent huge pages
// ("hg" among their VmFlags).
long long huge_page_kib() {
  std::ifstream smaps("/proc/self/smaps");
  long long total = 0;
  long long size = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "Size:") {
      // A mapping's Size line comes before its VmFlags line, so the value is kept until the flags
      // tell whether it counts.
      words >> size;
    } else if (key == "VmFlags:") {
      for (std::string flag; words >> flag;)
        if (flag == "hg") total += size;
    }
  }
  return total;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

std::string sparse_file(const TempDir& dir, const std::string& name, off_t size) {
  const std::string path = dir / name;
  write_file(path, "");
  // Sets the length without writing data; the tests need the size, not valid XML.
  EXPECT_EQ(truncate(path.c_str(), size), 0);
  return path;
}

TEST(DocumentHeap, LeavesTheHeapAloneForWhatIsNotABigRegularFile) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const long long before = huge_page_kib();
  for (const std::string& path : {sparse_file(dir, "small.xml", 1000 * 1000), dir / "missing.xml", fifo, dir.path()}) {
    prepare_heap_for_document(path.c_str());
    EXPECT_EQ(huge_page_kib(), before) << path;
  }
}

TEST(DocumentHeap, GrowsTheHeapOnHugePagesForABigFile) {
  if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator has its own heap";
  if (!qel::test::emulator().empty()) GTEST_SKIP() << "the emulator's heap is not the process's";
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  // The kernel puts the mode in force in brackets.
  if (modes.empty() || modes.find("[never]") != std::string::npos)
    GTEST_SKIP() << "no transparent huge pages on this machine";
  TempDir dir;
  const std::string path = sparse_file(dir, "board_spec.xml", 4 << 20);
  const long long before = huge_page_kib();
  prepare_heap_for_document(path.c_str());
  // Eight times the file, less what aligning to 2 MiB pages cuts off.
  EXPECT_GE(huge_page_kib() - before, 28 * 1024);
}

}  // namespace
}  // namespace qel::xml
