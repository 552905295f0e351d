// Opening named inputs without waiting, and telling two names of one file
// apart from two files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/qel_file.h"
#include "test_support.h"

using namespace qel::test;

namespace {

TEST(OpenInput, RegularFilesOnlyAndAtOnce) {
  TempDir dir;
  write_file(dir / "plain", "abc");
  ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  make_dirs(dir / "folder");
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"plain", 0},       {"link", 0},         {"zero", EINVAL},   {"fifo", ESPIPE},
      {"folder", EISDIR}, {"socket", ENXIO},   {"missing", ENOENT},
  };
  // Both opens refuse alike; the one that hands back the status gives the
  // opened file's, the link followed.
  for (bool with_status : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_status ? " with status" : ""));
      struct stat info = {};
      alarm(20);
      errno = 0;
      const std::string path = dir / c.name;
      int fd = with_status ? qel_file_open_input_with_status(path.c_str(), &info) : qel_file_open_input(path.c_str());
      int error = errno;
      alarm(0);
      if (c.error == 0) {
        ASSERT_GE(fd, 0);
        // Opened without waiting, then blocking like any other input.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        if (with_status) {
          EXPECT_TRUE(S_ISREG(info.st_mode));
          EXPECT_EQ(info.st_size, 3);
        }
        char bytes[4] = {};
        EXPECT_EQ(read(fd, bytes, sizeof bytes), 3);
        close(fd);
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(error, c.error) << std::strerror(error);
      }
    }
  }
  close(server);
}

TEST(SameFile, NamesOfOneFileAgree) {
  TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  ASSERT_EQ(link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "soft").c_str()), 0);
  make_dirs(dir / "sub");
  struct Case {
    std::string first, second;
    int same;
  };
  const Case cases[] = {
      {dir / "a", dir / "a", 1},      {dir / "a", dir / "sub/../a", 1}, {dir / "a", dir / "hard", 1},
      {dir / "soft", dir / "a", 1},   {dir / "a", dir / "b", 0},        {dir / "a", dir / "missing", 0},
      {dir / "missing", dir / "missing", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel_file_same(c.first.c_str(), c.second.c_str()), c.same) << c.first << " " << c.second;
}

}  // namespace
