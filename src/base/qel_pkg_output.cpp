#include "base/qel_pkg_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/qel_pkg_cleanup.h"

namespace {

// As many as the system itself follows before it gives up with ELOOP.
constexpr int MAX_LINKS_FOLLOWED = 40;
constexpr int NAME_ATTEMPTS = 100;
constexpr size_t SUFFIX_LENGTH = 6;
constexpr char SUFFIX_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` designates once the links it ends in are followed
// (it need not exist); empty when a link cannot be read or the chain is
// longer than the system would follow.
std::string follow_links(std::string path) {
  for (int i = 0; i < MAX_LINKS_FOLLOWED; ++i) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(info.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    ssize_t length = readlink(path.c_str(), &target[0], target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
    target.resize(static_cast<size_t>(length));
    path = target[0] == '/' ? target : folder_of(path) + "/" + target;
  }
  return std::string();
}

std::string random_suffix() {
  static unsigned long long counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long value = (static_cast<unsigned long long>(getpid()) << 32) ^
                             static_cast<unsigned long long>(now.tv_nsec) ^ (++counter * 0x9E3779B97F4A7C15ull);
  std::string suffix;
  for (size_t i = 0; i < SUFFIX_LENGTH; ++i) {
    suffix += SUFFIX_LETTERS[value % (sizeof SUFFIX_LETTERS - 1)];
    value /= sizeof SUFFIX_LETTERS - 1;
  }
  return suffix;
}

// Creates a hidden file of a new name in the target's folder, with the
// permissions that creating the target itself would give, registered for
// removal at exit and on an interrupt (before it exists, so that no interrupt
// finds it unregistered); -1 when the folder takes no new file.
int create_beside(const std::string& target, PackageOutput& output) {
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return -1;
  std::string stem = folder_of(target) + "/." + base + ".";
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = stem + random_suffix();
    int cleanup = qel_pkg_cleanup_add(name.c_str(), QEL_PKG_CLEANUP_AT_EXIT | QEL_PKG_CLEANUP_ON_INTERRUPT);
    if (cleanup < 0) return -1;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      output.m_temporary = name;
      output.m_temporary_cleanup = cleanup;
      return fd;
    }
    int error = errno;
    qel_pkg_cleanup_remove(cleanup);
    if (error != EEXIST) return -1;
  }
  return -1;
}

// In a folder with the sticky bit only the owners of a file and of the folder
// may rename over it, though others may be allowed to write it.
bool may_replace(const std::string& target, const struct stat& original) {
  struct stat folder;
  if (stat(folder_of(target).c_str(), &folder) != 0) return false;
  uid_t user = geteuid();
  return !(folder.st_mode & S_ISVTX) || user == 0 || user == original.st_uid || user == folder.st_uid;
}

// The replacement keeps what the replaced file had; an owner that this
// process may not give away stays its own.
void copy_owner_and_mode(int fd, const struct stat& original) {
  struct stat info;
  if (fstat(fd, &info) == 0 && (info.st_uid != original.st_uid || info.st_gid != original.st_gid) &&
      fchown(fd, original.st_uid, original.st_gid) != 0) {
    int ignored = fchown(fd, static_cast<uid_t>(-1), original.st_gid);
    (void)ignored;
  }
  fchmod(fd, original.st_mode & 07777);
}

bool sync_folder(const std::string& target, bool show, const char* file_name) {
  int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  // EINVAL: the file system cannot synchronise a folder, not a lost write.
  bool synced = fsync(folder) == 0 || errno == EINVAL;
  if (!synced && show)
    std::fprintf(stderr, "qel_pkg_close_file: Failed to flush the folder of %s: %s\n", file_name, std::strerror(errno));
  close(folder);
  return synced;
}

void forget(PackageOutput& output) {
  qel_pkg_cleanup_remove(output.m_temporary_cleanup);
  qel_pkg_cleanup_remove(output.m_new_target_cleanup);
  output.m_temporary_cleanup = -1;
  output.m_new_target_cleanup = -1;
  output.m_temporary.clear();
}

}  // namespace

int open_package_output(const char* file_name, int output_fd, PackageOutput& output) {
  bool is_new = output_fd < 0;
  if (is_new && errno != ENOENT) return -1;
  struct stat original;
  if (!is_new && (fstat(output_fd, &original) != 0 || !S_ISREG(original.st_mode))) return output_fd;
  std::string target = follow_links(file_name);
  if (!target.empty() && !is_new && !may_replace(target, original)) target.clear();
  int fd = target.empty() ? -1 : create_beside(target, output);
  // A new output that was never written is left empty at exit, as an open of
  // it in place would have left it.
  if (fd >= 0 && is_new) {
    output.m_new_target_cleanup =
        qel_pkg_cleanup_add(target.c_str(), QEL_PKG_CLEANUP_AT_EXIT | QEL_PKG_CLEANUP_CREATE_EMPTY);
    if (output.m_new_target_cleanup < 0) {
      close(fd);
      unlink(output.m_temporary.c_str());
      forget(output);
      fd = -1;
    }
  }
  if (fd < 0) {
    if (!is_new) return output_fd;
    errno = ENOENT;
    return -1;
  }
  output.m_target = target;
  if (!is_new) {
    copy_owner_and_mode(fd, original);
    close(output_fd);
  }
  return fd;
}

bool finish_package_output(PackageOutput& output, bool written, bool show, const char* file_name) {
  if (!output.replaces_target()) return true;
  bool placed = false;
  if (written) {
    placed = rename(output.m_temporary.c_str(), output.m_target.c_str()) == 0;
    if (!placed && show)
      std::fprintf(stderr, "qel_pkg_close_file: Failed to replace %s: %s\n", file_name, std::strerror(errno));
  }
  if (!placed) unlink(output.m_temporary.c_str());
  bool synced = placed && sync_folder(output.m_target, show, file_name);
  forget(output);
  return !written || synced;
}
