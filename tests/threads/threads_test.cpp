// The C interfaces used by several threads at once, each thread on handles
// and files of its own: packages written, read and copied into files, and
// HDL specifications loaded with the search of their files; and the
// clean-up registry that they share, changed by threads while an interrupt
// arrives.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/qel_cleanup.h"
#include "efi/efi_spec_c.h"
#include "pkg_test_util.h"
#include "pkg/qel_pkg.h"
#include "spec_cases.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int THREADS = 8;

// Runs body(0), ..., body(count - 1) at once, each on a thread of its own.
void on_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

// The two sections of a package, told apart by who wrote it and when.
std::vector<std::string> contents(int writer, int version) {
  const std::string tag = "writer " + std::to_string(writer) + " version " + std::to_string(version);
  return {tag + " first", std::string(3000 + version % 7, 'x') + tag + " second"};
}

const char* const SECTION_NAMES[] = {".first", ".second"};

bool write_package(const std::string& path, const std::vector<std::string>& sections) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR);
  if (!pkg) return false;
  bool added = true;
  for (size_t i = 0; i < sections.size(); ++i)
    added = qel_pkg_add_data_section(pkg, SECTION_NAMES[i], sections[i].data(), sections[i].size()) && added;
  return qel_pkg_close_file(pkg) && added;
}

// The sections of a package, empty when it cannot be read.
std::vector<std::string> read_package(const std::string& path) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  if (!pkg) return {};
  std::vector<std::string> sections;
  for (const char* name : SECTION_NAMES) {
    const char* data = nullptr;
    size_t size = 0;
    if (!qel_pkg_section_exists(pkg, name, &size) || !qel_pkg_read_section_transient(pkg, name, &data)) break;
    sections.emplace_back(data, size);
  }
  qel_pkg_close_file(pkg);
  return sections;
}

TEST(ThreadedPackages, EachThreadWritesItsOwnPackages) {
  constexpr int PACKAGES = 200;
  TempDir dir;
  auto path = [&](int writer, int package) {
    return dir / ("w" + std::to_string(writer) + "-" + std::to_string(package) + ".vexo");
  };
  std::atomic<int> failed{0};
  on_threads(THREADS, [&](int writer) {
    for (int package = 0; package < PACKAGES; ++package)
      if (!write_package(path(writer, package), contents(writer, package))) ++failed;
  });
  EXPECT_EQ(failed, 0);
  for (int writer = 0; writer < THREADS; ++writer)
    for (int package = 0; package < PACKAGES; ++package)
      ASSERT_EQ(read_package(path(writer, package)), contents(writer, package)) << path(writer, package);
  // Nothing but the packages: no temporary file of any commit is left.
  EXPECT_EQ(list_dir(dir.path()).size(), size_t(THREADS * PACKAGES));
}

// Writers replace their package again and again while readers open every
// package, read it and copy a section into a file of their own: each read
// finds one whole version, never a mix of two or a part of one.
TEST(ThreadedPackages, ReadersFindWholeVersionsWhileOthersWrite) {
  constexpr int WRITERS = THREADS / 2;
  constexpr int VERSIONS = 100;
  TempDir dir;
  auto package = [&](int writer) { return dir / ("p" + std::to_string(writer) + ".vexo"); };
  for (int writer = 0; writer < WRITERS; ++writer) ASSERT_TRUE(write_package(package(writer), contents(writer, 0)));
  std::atomic<int> writing{WRITERS};
  std::atomic<int> failed{0};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  on_threads(THREADS, [&](int thread) {
    if (thread < WRITERS) {
      for (int version = 1; version <= VERSIONS; ++version)
        if (!write_package(package(thread), contents(thread, version))) ++failed;
      --writing;
      return;
    }
    const std::string copy = dir / ("copy" + std::to_string(thread));
    while (writing > 0) {
      for (int writer = 0; writer < WRITERS; ++writer) {
        const std::vector<std::string> found = read_package(package(writer));
        bool whole = false;
        for (int version = 0; version <= VERSIONS && !whole; ++version) whole = found == contents(writer, version);
        if (!whole) ++mixed;
        qel_pkg_file* pkg = qel_pkg_open_file(package(writer).c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
        if (!pkg || !qel_pkg_read_section_into_file(pkg, ".first", copy.c_str())) ++failed;
        qel_pkg_close_file(pkg);
        ++reads;
      }
    }
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(reads, 0);
  for (int writer = 0; writer < WRITERS; ++writer)
    EXPECT_EQ(read_package(package(writer)), contents(writer, VERSIONS));
}

// Each load reads the specification and searches the files it names.
TEST(ThreadedSpecifications, EachThreadLoadsItsOwnSpecification) {
  constexpr int LOADS = 50;
  TempDir dir;
  for (int thread = 0; thread < THREADS; ++thread) {
    const std::string folder = dir / std::to_string(thread);
    make_dirs(folder);
    write_file(folder + "/spec.xml", efi_cases::component());
    for (const auto& [name, text] : efi_cases::standard_files()) write_file(folder + "/" + name, text);
  }
  std::atomic<int> wrong{0};
  on_threads(THREADS, [&](int thread) {
    const std::string spec = dir / (std::to_string(thread) + "/spec.xml");
    for (int load = 0; load < LOADS; ++load) {
      void* handle = load_efi_spec_file(spec.c_str());
      if (!handle || get_num_efi_elems(handle) != 1) {
        ++wrong;
      } else {
        void* elem = get_efi_elem(handle, 0);
        if (std::string(get_function_name(elem)) != "f" || get_num_source_files(elem) != 1 ||
            std::string(get_source_file(elem, 0)) != "top.v" || std::string(get_c_model_file(elem, 0)) != "model.cl")
          ++wrong;
      }
      free_efi_spec_handle(handle);
    }
  });
  EXPECT_EQ(wrong, 0);
}

// The interrupt finds the registry in the middle of threads' changes: its
// handler must wait for the change at hand, not read a table half changed,
// and never wait for itself.
TEST(ThreadedCleanup, InterruptWhileThreadsRegisterActsOnWhatIsRegistered) {
  constexpr int EXIT_STATUS = 3;
  TempDir dir;
  const std::string registered = dir / "registered";
  write_file(registered, "contents");
  const int status = run_in_child(
      [&] {
        // A handler that hangs is ended by this alarm: another status.
        alarm(20);
        qel_cleanup_catch_interrupts();
        qel_cleanup_add(registered.c_str(), QEL_CLEANUP_ON_INTERRUPT);
        std::atomic<int> changes{0};
        for (int thread = 0; thread < THREADS; ++thread) {
          std::thread([&, thread] {
            const std::string path = dir / ("t" + std::to_string(thread));
            for (;;) {
              int ids[40];
              for (int& id : ids) id = qel_cleanup_add(path.c_str(), QEL_CLEANUP_ON_INTERRUPT);
              for (int id : ids) qel_cleanup_remove(id);
              ++changes;
            }
          }).detach();
        }
        while (changes < 100 * THREADS) usleep(1000);
        kill(getpid(), SIGTERM);
        for (;;) pause();
      },
      EXIT_STATUS);
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_FALSE(file_exists(registered));
}

}  // namespace
}  // namespace qel::test
