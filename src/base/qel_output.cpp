#include "base/qel_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/qel_cleanup.h"
#include "base/qel_file.h"
#include "base/qel_syscall.h"

struct qel_output {
  std::string m_path;
  int m_fd = -1;
  // The file that is replaced: the output with its symbolic links followed;
  // empty when the output is written in place.
  std::string m_target;
  // The hidden name of the new file; empty while it has none.
  std::string m_temporary;
  bool m_unnamed = false;
  int m_temporary_cleanup = -1;
  int m_new_target_cleanup = -1;
  int (*m_before_commit)(void*) = nullptr;
  void* m_before_commit_context = nullptr;
};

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
  static std::atomic<unsigned long long> counter{0};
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

// A writer holds an exclusive lock on its new file from its creation until
// its commit or abandon has ended: a hidden file whose lock can be taken
// belongs to no live writer. Where the file system has no locks, no file is
// taken for abandoned.
void lock_new_file(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool same_file(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether `name` in `folder` still names the file open as `fd`.
bool still_named(int fd, int folder, const char* name) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(opened, named);
}

std::string hidden_stem(const std::string& target) {
  size_t slash = target.rfind('/');
  return "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".";
}

// The stem of a name of the hidden files' shape (".<name>." and the suffix);
// empty for any other name.
std::string stem_of_hidden(const char* name) {
  const size_t length = std::strlen(name);
  if (length < 3 + SUFFIX_LENGTH || name[0] != '.' || name[length - SUFFIX_LENGTH - 1] != '.' ||
      std::strspn(name + length - SUFFIX_LENGTH, SUFFIX_LETTERS) != SUFFIX_LENGTH)
    return std::string();
  return std::string(name, length - SUFFIX_LENGTH);
}

void remove_if_abandoned(int folder, const char* name) {
  int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      still_named(fd, folder, name))
    unlinkat(folder, name, 0);
  close(fd);
}

// The hidden files found when this process first read a folder, by the
// folder's identity and the stem of their names: each folder is read once,
// not once for each output written to it.
class HiddenFiles {
 public:
  // Removes those of `stem` in `folder` that no live writer holds: the files
  // of writers killed between naming their new file and renaming it.
  void remove_abandoned(int folder, const std::string& stem) {
    struct stat info;
    if (fstat(folder, &info) != 0) return;
    const std::string prefix = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/";
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_folders_read.insert(prefix).second) read_folder(folder, prefix);
    const auto found = m_names.equal_range(prefix + stem);
    for (auto it = found.first; it != found.second; ++it) remove_if_abandoned(folder, it->second.c_str());
    m_names.erase(found.first, found.second);
  }

 private:
  void read_folder(int folder, const std::string& prefix) {
    const int again = dup(folder);
    DIR* entries = again < 0 ? nullptr : fdopendir(again);
    if (!entries) {
      if (again >= 0) close(again);
      return;
    }
    while (const dirent* entry = readdir(entries)) {
      const std::string stem = stem_of_hidden(entry->d_name);
      if (!stem.empty()) m_names.emplace(prefix + stem, entry->d_name);
    }
    closedir(entries);
  }

  std::mutex m_lock;
  std::unordered_set<std::string> m_folders_read;
  std::unordered_multimap<std::string, std::string> m_names;
};

HiddenFiles g_hidden_files;

void remove_abandoned(const std::string& target) {
  const int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  g_hidden_files.remove_abandoned(folder, hidden_stem(target));
  close(folder);
}

// Calls make(name) with fresh hidden names beside the target until it
// succeeds or fails otherwise than with EEXIST. The name is registered for
// removal at exit and on an interrupt before it exists, so that no interrupt
// finds it unregistered; it stays registered in output.m_temporary_cleanup.
template <typename Make>
bool with_hidden_name(qel_output& output, Make make) {
  const std::string hidden = hidden_stem(output.m_target);
  // A target that ends in a slash has no name to hide.
  if (hidden == "..") return false;
  std::string stem = folder_of(output.m_target) + "/" + hidden;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name = stem + random_suffix();
    int cleanup = qel_cleanup_add(name.c_str(), QEL_CLEANUP_AT_EXIT | QEL_CLEANUP_ON_INTERRUPT);
    if (cleanup < 0) return false;
    if (make(name)) {
      output.m_temporary = name;
      output.m_temporary_cleanup = cleanup;
      return true;
    }
    int error = errno;
    qel_cleanup_remove(cleanup);
    if (error != EEXIST) return false;
  }
  return false;
}

// Whether the hidden names beside the target fit in its folder.
bool hidden_name_fits(const std::string& target) {
  size_t slash = target.rfind('/');
  size_t base_length = slash == std::string::npos ? target.size() : target.size() - slash - 1;
  long longest = pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
  return base_length != 0 && longest > 0 && base_length + 2 + SUFFIX_LENGTH <= static_cast<size_t>(longest);
}

// An unnamed file in the target's folder, when the file system makes one and
// it can later be given a hidden name through /proc; -1 otherwise.
int create_unnamed(const qel_output& output) {
  if (access("/proc/self/fd", X_OK) != 0 || !hidden_name_fits(output.m_target)) return -1;
  int fd = open(folder_of(output.m_target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) lock_new_file(fd);
  return fd;
}

// The new file in the target's folder, with the permissions that creating
// the target itself would give; -1 when the folder takes no new file.
int create_beside(qel_output& output) {
  int fd = create_unnamed(output);
  if (fd >= 0) {
    output.m_unnamed = true;
    return fd;
  }
  with_hidden_name(output, [&fd](const std::string& name) {
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Until it is locked another run may take the new file for abandoned.
    lock_new_file(fd);
    if (still_named(fd, AT_FDCWD, name.c_str())) return true;
    close(fd);
    fd = -1;
    errno = EEXIST;
    return false;
  });
  return fd;
}

// Gives the unnamed file a hidden name, which the rename then moves over the
// target: a link cannot replace an existing name itself.
bool name_unnamed(qel_output& output) {
  std::string proc_path = "/proc/self/fd/" + std::to_string(output.m_fd);
  return with_hidden_name(output, [&proc_path](const std::string& name) {
    return qel_sys_linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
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

void report(const qel_output& output, const char* who, int show, const char* step) {
  if (show) std::fprintf(stderr, "%s: Failed to %s %s: %s\n", who, step, output.m_path.c_str(), std::strerror(errno));
}

bool sync_folder(const qel_output& output, const char* who, int show) {
  int folder = open(folder_of(output.m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  // EINVAL: the file system cannot synchronise a folder, not a lost write.
  bool synced = qel_sys_fsync(folder) == 0 || errno == EINVAL;
  if (!synced) report(output, who, show, "flush the folder of");
  close(folder);
  return synced;
}

void forget(qel_output* output) {
  if (!output->m_temporary.empty()) unlink(output->m_temporary.c_str());
  qel_cleanup_remove(output->m_temporary_cleanup);
  qel_cleanup_remove(output->m_new_target_cleanup);
  delete output;
}

// Opens the new file beside the output described by `existing` (null when
// the output is missing); false when it is to be written in place.
bool open_beside(qel_output& output, const struct stat* existing) {
  output.m_target = follow_links(output.m_path);
  if (!output.m_target.empty() && existing && !may_replace(output.m_target, *existing)) output.m_target.clear();
  if (!output.m_target.empty()) remove_abandoned(output.m_target);
  int fd = output.m_target.empty() ? -1 : create_beside(output);
  // A new output that was never written is left empty at exit, as an open of
  // it in place would have left it.
  if (fd >= 0 && !existing) {
    output.m_new_target_cleanup =
        qel_cleanup_add(output.m_target.c_str(), QEL_CLEANUP_AT_EXIT | QEL_CLEANUP_CREATE_EMPTY);
    if (output.m_new_target_cleanup < 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    if (!output.m_temporary.empty()) unlink(output.m_temporary.c_str());
    qel_cleanup_remove(output.m_temporary_cleanup);
    std::string path = std::move(output.m_path);
    output = qel_output();
    output.m_path = std::move(path);
    return false;
  }
  if (existing) copy_owner_and_mode(fd, *existing);
  output.m_fd = fd;
  return true;
}

}  // namespace

extern "C" {

qel_output* qel_output_open(const char* path) {
  qel_output* output = new (std::nothrow) qel_output;
  if (!output) {
    errno = ENOMEM;
    return nullptr;
  }
  output->m_path = path;
  int fd = qel_file_open_in_place(path, 0);
  struct stat existing;
  bool regular = fd >= 0 && fstat(fd, &existing) == 0 && S_ISREG(existing.st_mode);
  if ((fd >= 0 && !regular) || (fd < 0 && errno != ENOENT)) {
    output->m_fd = fd;
  } else if (open_beside(*output, fd >= 0 ? &existing : nullptr)) {
    if (fd >= 0) close(fd);
  } else {
    output->m_fd = fd >= 0 ? fd : qel_file_open_in_place(path, O_CREAT);
  }
  if (output->m_fd >= 0) return output;
  int error = errno;
  delete output;
  errno = error;
  return nullptr;
}

int qel_output_fd(const qel_output* output) { return output->m_fd; }

int qel_output_replaces(const qel_output* output) { return !output->m_target.empty(); }

int qel_output_commit(qel_output* output, const char* who, int show) {
  bool ok = true;
  // EINVAL: the file cannot be synchronised (a device, say), not a lost write.
  if (qel_sys_fsync(output->m_fd) != 0 && errno != EINVAL) {
    report(*output, who, show, "flush data on");
    ok = false;
  }
  if (ok && output->m_unnamed && !name_unnamed(*output)) {
    report(*output, who, show, "replace");
    ok = false;
  }
  // Keeps the lock, which the last descriptor of the file takes with it,
  // until the hidden name is gone.
  const int lock = qel_output_replaces(output) ? fcntl(output->m_fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (qel_sys_close(output->m_fd) != 0) {
    report(*output, who, show, "close");
    ok = false;
  }
  if (ok && output->m_before_commit && !output->m_before_commit(output->m_before_commit_context)) ok = false;
  if (ok && qel_output_replaces(output)) {
    if (qel_sys_rename(output->m_temporary.c_str(), output->m_target.c_str()) == 0) {
      output->m_temporary.clear();
      ok = sync_folder(*output, who, show);
    } else {
      report(*output, who, show, "replace");
      ok = false;
    }
  }
  const int error = errno;
  forget(output);
  if (lock >= 0) close(lock);
  if (!ok) errno = error;
  return ok ? 1 : 0;
}

void qel_output_before_commit(qel_output* output, int (*step)(void*), void* context) {
  output->m_before_commit = step;
  output->m_before_commit_context = context;
}

void qel_output_abandon(qel_output* output) {
  if (!output) return;
  close(output->m_fd);
  forget(output);
}

void qel_output_abandon_leaving_empty(qel_output* output) {
  if (!output) return;
  if (output->m_new_target_cleanup >= 0) {
    int fd = open(output->m_target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  qel_output_abandon(output);
}

}  // extern "C"
