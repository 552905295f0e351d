// The files a process removes, or creates empty, when it ends before its code
// could: at exit and on the interrupts, each as registered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "base/qel_cleanup.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int EXIT_STATUS = 3;

int in_child(const std::function<void()>& body) { return run_in_child(body, EXIT_STATUS); }

enum FileKind { REGULAR, MISSING, LINK_TO_FOLDER };

std::string kind_of(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  return read_file(path).empty() ? "empty" : "file";
}

TEST(CleanupRegistry, EachRegistrationIsActedOnAtItsMoments) {
  constexpr int EXIT = QEL_CLEANUP_AT_EXIT;
  constexpr int INTERRUPT = QEL_CLEANUP_ON_INTERRUPT;
  constexpr int REGULAR_ONLY = QEL_CLEANUP_REGULAR_ONLY;
  constexpr int CREATE_EMPTY = QEL_CLEANUP_CREATE_EMPTY;
  struct Case {
    const char* name;
    FileKind kind;
    int flags;
    int signal;  // 0: the process exits
    const char* left;
    bool unregistered = false;
  };
  const Case cases[] = {
      {"removed at exit", REGULAR, EXIT | INTERRUPT, 0, "missing"},
      {"removed on SIGINT", REGULAR, EXIT | INTERRUPT, SIGINT, "missing"},
      {"removed on SIGTERM", REGULAR, INTERRUPT, SIGTERM, "missing"},
      {"removed on SIGHUP", REGULAR, INTERRUPT, SIGHUP, "missing"},
      {"kept at exit when only for interrupts", REGULAR, INTERRUPT, 0, "file"},
      {"kept on an interrupt when only for exit", REGULAR, EXIT, SIGINT, "file"},
      {"kept once unregistered", REGULAR, EXIT | INTERRUPT, SIGINT, "file", true},
      {"a link to a folder is removed", LINK_TO_FOLDER, INTERRUPT, SIGINT, "missing"},
      {"a link to a folder is kept when only regular files go", LINK_TO_FOLDER, INTERRUPT | REGULAR_ONLY, SIGINT,
       "link"},
      {"a regular file goes when only regular ones do", REGULAR, INTERRUPT | REGULAR_ONLY, SIGINT, "missing"},
      {"created empty at exit", MISSING, EXIT | CREATE_EMPTY, 0, "empty"},
      {"an existing file is not emptied", REGULAR, EXIT | CREATE_EMPTY, 0, "file"},
      {"not created on an interrupt", MISSING, EXIT | CREATE_EMPTY, SIGTERM, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "f";
    if (c.kind == REGULAR) write_file(path, "contents");
    if (c.kind == LINK_TO_FOLDER) {
      make_dirs(dir / "folder");
      ASSERT_EQ(symlink("folder", path.c_str()), 0);
    }
    int status = in_child([&] {
      int id = qel_cleanup_add(path.c_str(), c.flags);
      if (c.unregistered) qel_cleanup_remove(id);
      qel_cleanup_catch_interrupts();
      if (c.signal) raise(c.signal);
    });
    EXPECT_EQ(status, c.signal ? 128 + c.signal : EXIT_STATUS);
    EXPECT_EQ(kind_of(path), c.left);
  }
}

TEST(CleanupRegistry, IgnoredInterruptStaysIgnored) {
  TempDir dir;
  write_file(dir / "f", "contents");
  int status = in_child([&] {
    qel_cleanup_add((dir / "f").c_str(), QEL_CLEANUP_ON_INTERRUPT);
    signal(SIGHUP, SIG_IGN);
    qel_cleanup_catch_interrupts();
    raise(SIGHUP);
  });
  EXPECT_EQ(status, EXIT_STATUS);
  EXPECT_EQ(kind_of(dir / "f"), "file");
}

// Between fork and exec a child still has the handlers, but not the files.
TEST(CleanupRegistry, ForkedChildDoesNotActForItsParent) {
  TempDir dir;
  write_file(dir / "f", "contents");
  int status = in_child([&] {
    qel_cleanup_add((dir / "f").c_str(), QEL_CLEANUP_AT_EXIT | QEL_CLEANUP_ON_INTERRUPT);
    qel_cleanup_catch_interrupts();
    EXPECT_EQ(in_child([] { raise(SIGINT); }), 128 + SIGINT);
    _exit(file_exists(dir / "f") ? 0 : 1);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kind_of(dir / "f"), "file");
}

}  // namespace
}  // namespace qel::test
