// Where a created package is written: a new file renamed over the output once
// complete, so that the output holds the old file or the new one, and what
// each kind of output keeps of itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int CREATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR;

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string link_text(const std::string& path) {
  char text[4096];
  ssize_t length = readlink(path.c_str(), text, sizeof text);
  return length < 0 ? "<not a link>" : std::string(text, static_cast<size_t>(length));
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(PackageOutput, ReaderOfTheOldFileKeepsReadingItAfterTheReplacement) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"old", "old bytes"}}));
  const std::string old_image = read_file(dir / "p.vexo");
  int reader = open((dir / "p.vexo").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(write_package(dir / "p.vexo", {{"new", "new bytes"}}));
  std::string seen(old_image.size() + 1, '\0');
  ssize_t got = pread(reader, &seen[0], seen.size(), 0);
  close(reader);
  ASSERT_GE(got, 0);
  seen.resize(static_cast<size_t>(got));
  EXPECT_EQ(seen, old_image);
  const std::string new_image = read_file(dir / "p.vexo");
  EXPECT_NE(new_image, old_image);
  EXPECT_EQ(section_bytes(new_image, parse_elf32(new_image).sections.back()), "new bytes");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"p.vexo"});
}

TEST(PackageOutput, ExistingOutputKeepsItsPermissionsAndNewOneGetsTheUsualOnes) {
  const mode_t usual = 0666 & ~current_umask();
  const mode_t kept[] = {0640, 0600, 0604, 0755};
  for (mode_t mode : kept) {
    SCOPED_TRACE(mode);
    TempDir dir;
    write_file(dir / "p.vexo", "previous");
    ASSERT_EQ(chmod((dir / "p.vexo").c_str(), mode), 0);
    ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "1"}}));
    EXPECT_EQ(status_of(dir / "p.vexo").st_mode & 07777, mode);
  }
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", {{"a", "1"}}));
  EXPECT_EQ(status_of(dir / "p.vexo").st_mode & 07777, usual);
}

// The link stays and its target, wherever it is, is replaced.
TEST(PackageOutput, SymbolicLinkIsWrittenThrough) {
  struct Case {
    const char* name;
    std::string link_target;  // relative to the link's folder
    bool target_exists;
  };
  const Case cases[] = {
      {"to a file in another folder", "../real/p.vexo", true},
      {"to a file in the same folder", "p.real", true},
      {"to a link to a file", "second.link", true},
      {"to a file that does not exist yet", "../real/p.vexo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / "links");
    make_dirs(dir / "real");
    ASSERT_EQ(symlink("../real/p.vexo", (dir / "links/second.link").c_str()), 0);
    if (c.target_exists) {
      write_file(dir / "real/p.vexo", "previous");
      write_file(dir / "links/p.real", "previous");
    }
    ASSERT_EQ(symlink(c.link_target.c_str(), (dir / "links/p.vexo").c_str()), 0);

    ASSERT_TRUE(write_package(dir / "links/p.vexo", {{"a", "through the link"}}));
    EXPECT_EQ(link_text(dir / "links/p.vexo"), c.link_target);
    const std::string image = read_file(dir / "links/p.vexo");
    EXPECT_EQ(section_bytes(image, parse_elf32(image).sections.back()), "through the link");
    std::vector<std::string> in_links = {"p.vexo", "second.link"};
    if (c.target_exists) in_links.insert(in_links.begin(), "p.real");
    EXPECT_EQ(list_dir(dir / "links"), in_links);
    EXPECT_EQ(list_dir(dir / "real"), std::vector<std::string>{"p.vexo"});
  }
}

// A name with no room for the temporary file's longer one stands for a folder
// that takes no new file (which the tests, run as any user, cannot make).
TEST(PackageOutput, OutputThatCannotBeReplacedIsWrittenInPlace) {
  TempDir dir;
  const std::string longest(255, 'n');
  write_file(dir / longest, "a previous package that is longer than the new one " + std::string(300000, 'x'));
  const ino_t before = status_of(dir / longest).st_ino;
  ASSERT_TRUE(write_package(dir / longest, {{"a", "in place"}}));
  EXPECT_EQ(status_of(dir / longest).st_ino, before);
  const std::string image = read_file(dir / longest);
  EXPECT_EQ(section_bytes(image, parse_elf32(image).sections.back()), "in place");

  const std::string new_longest(255, 'm');
  ASSERT_TRUE(write_package(dir / new_longest, {{"a", "new in place"}}));
  const std::string new_image = read_file(dir / new_longest);
  EXPECT_EQ(section_bytes(new_image, parse_elf32(new_image).sections.back()), "new in place");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{new_longest, longest}));
}

// Only the owners of the file and of the folder may rename over a file in a
// folder with the sticky bit; anyone else allowed to write it writes in place.
TEST(PackageOutput, FileOfAnotherUserInAStickyFolderIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
  TempDir dir;
  make_dirs(dir / "shared");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  write_file(dir / "shared/p.vexo", "previous");
  ASSERT_EQ(chmod((dir / "shared/p.vexo").c_str(), 0666), 0);
  const ino_t before = status_of(dir / "shared/p.vexo").st_ino;
  int status = run_in_child(
      [&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(2);
        std::_Exit(write_package(dir / "shared/p.vexo", {{"a", "by another user"}}) ? 0 : 1);
      },
      3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(status_of(dir / "shared/p.vexo").st_ino, before);
  EXPECT_EQ(status_of(dir / "shared/p.vexo").st_uid, 0u);
  const std::string image = read_file(dir / "shared/p.vexo");
  EXPECT_EQ(section_bytes(image, parse_elf32(image).sections.back()), "by another user");
  EXPECT_EQ(list_dir(dir / "shared"), std::vector<std::string>{"p.vexo"});
}

// The write fails under a file size limit: the output keeps its old bytes, or
// stays missing, and the new file goes.
TEST(PackageOutput, FailedWriteLeavesTheOutputAsItWas) {
  struct Case {
    const char* name;
    bool existed;
  };
  for (const Case& c : {Case{"existing output", true}, Case{"new output", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.existed) write_file(dir / "p.vexo", "previous");
    RunOptions options;
    options.file_size_limit = 65536;
    RunResult result = run({build_dir() + "/tests/qel-pkg-write-probe", dir / "p.vexo", "10"}, options);
    EXPECT_EQ(result.out, "close returned 0\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir.path()), c.existed ? std::vector<std::string>{"p.vexo"} : std::vector<std::string>{});
    if (c.existed) {
      EXPECT_EQ(read_file(dir / "p.vexo"), "previous");
    }
  }
}

TEST(PackageOutput, OpenThatFailsLeavesNoNewFile) {
  TempDir dir;
  make_dirs(dir / "folder.vexo");
  Captured output =
      capture_output([&] { EXPECT_EQ(qel_pkg_open_file((dir / "folder.vexo").c_str(), CREATE_MODE), nullptr); });
  EXPECT_EQ(output.err, "Couldn't open " + (dir / "folder.vexo") + ": Is a directory\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"folder.vexo"});
}

}  // namespace
}  // namespace qel::test
