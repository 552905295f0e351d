// The C interface of the package container; see pkg_private.h for the
// other files.
#include "pkg/pkg_discard.h"
#include "pkg/pkg_private.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/qel_file.h"
#include "base/qel_output.h"
#include "base/qel_syscall.h"

using namespace qel_pkg_detail;

namespace {

// A package opened read-write is locked until its close, so that a second
// read-write open of it, by this process or another, fails instead of
// overwriting the first one's update with its own. The lock is kept only on
// the file that still has the name once it is taken: a close may have
// committed a new file under the name in between. File systems without locks
// open as before. -1 with errno, EWOULDBLOCK when the lock is held.
int open_locked(const char* file_name) {
  constexpr int ATTEMPTS = 100;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    int fd = qel_file_open_in_place(file_name, 0);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fd;
      close(fd);
      errno = EWOULDBLOCK;
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(file_name, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

// The package's descriptor, or -1 with errno. An input must be a regular
// file; an output may also be a device such as /dev/null, but never a pipe:
// libelf reads at offsets, which a pipe cannot do, and reading one would only
// wait for a writer.
int open_package_file(const char* file_name, bool read_only) {
  if (read_only) {
    int fd = qel_file_open_input(file_name);
    // A directory is left to libelf, which refuses it at once with its own message.
    if (fd < 0 && errno == EISDIR) fd = open(file_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }
  return open_locked(file_name);
}

void report_unopened(const char* file_name, int error) {
  if (error == ESPIPE)
    std::fprintf(stderr, "Couldn't open %s: a pipe cannot hold a package\n", file_name);
  else if (error == EWOULDBLOCK)
    std::fprintf(stderr, "Couldn't open %s: it is open read-write in another handle or process\n", file_name);
  else if (error == EINVAL)
    std::fprintf(stderr, "Couldn't open %s: not a regular file\n", file_name);
  else
    std::fprintf(stderr, "Couldn't open %s: %s\n", file_name, std::strerror(error));
}

// Declares the version of libelf the container was written for; false after
// the message.
bool declare_elf_version(bool show) {
  if (elf_version(EV_CURRENT) != EV_NONE) return true;
  if (show) std::fprintf(stderr, "elf_version failed: %s\n", elf_errmsg(-1));
  return false;
}

void report_unreadable_section(const qel_pkg_file* pkg, const char* name) {
  if (pkg->show_errors()) std::fprintf(stderr, "Failed to read section '%s' of %s\n", name, printable(pkg->m_file_name));
}

void report_unallocated(bool show) {
  if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
}

// An open call that ran out of memory fails as when the handle could not be
// allocated.
qel_pkg_file* unallocated_handle(int mode) {
  report_unallocated(mode & QEL_PKG_SHOW_ERROR);
  return nullptr;
}

// Opens the new file that a package opened read-write is written to at
// close. A file that cannot be replaced is written in place.
void open_update(qel_pkg_file* pkg) {
  const bool elsewhere = !pkg->m_output_name.empty();
  pkg->m_output = qel_output_open(elsewhere ? pkg->m_output_name.c_str() : pkg->m_file_name);
  // Another output is written in place when it cannot be replaced: the
  // package's own file is never.
  if (pkg->m_output && !elsewhere && !qel_output_replaces(pkg->m_output)) {
    qel_output_abandon(pkg->m_output);
    pkg->m_output = nullptr;
  }
  prepare_update(pkg);
}

// The commit of a written package, which may run out of memory for the names
// of its files; false after the message.
bool commit(qel_pkg_file* pkg) {
  try {
    return qel_output_commit(pkg->m_output, "qel_pkg_close_file", pkg->show_errors());
  } catch (const std::bad_alloc&) {
    if (pkg->show_errors())
      std::fprintf(stderr, "qel_pkg_close_file: Failed to replace %s: %s\n", pkg->m_file_name, std::strerror(ENOMEM));
    return false;
  }
}

// Opens the file of a new handle and its libelf image; false after the
// message, leaving what it acquired in the handle for discard().
bool start_package(qel_pkg_file* pkg, bool read_only, bool read_write) {
  const char* file_name = pkg->m_file_name;
  bool show = pkg->show_errors();
  bool create = pkg->m_created;
  if (create) {
    pkg->m_output = qel_output_open(file_name);
    if (pkg->m_output) pkg->m_fd = qel_output_fd(pkg->m_output);
  } else {
    pkg->m_fd = open_package_file(file_name, read_only);
  }
  if (pkg->m_fd < 0) {
    if (show) report_unopened(file_name, errno);
    return false;
  }
  pkg->m_size = file_size(pkg->m_fd);
  Elf_Cmd command = create ? ELF_C_WRITE : read_write ? ELF_C_RDWR : ELF_C_READ;
  pkg->m_elf = elf_begin(pkg->m_fd, command, nullptr);
  if (!pkg->m_elf) {
    if (show) std::fprintf(stderr, "elf_begin failed: %s\n", elf_errmsg(-1));
    return false;
  }
  if (create) return init_new_package(pkg);
  if (read_write) open_update(pkg);
  if (!pkg->m_output_name.empty() && !pkg->m_output) {
    if (show) report_unopened(pkg->m_output_name.c_str(), errno);
    return false;
  }
  return true;
}

qel_pkg_file* open_file(const char* file_name, const char* output_name, int mode) {
  bool show = mode & QEL_PKG_SHOW_ERROR;
  bool read_only = mode & QEL_PKG_READ_ONLY;
  bool read_write = mode & QEL_PKG_READ_WRITE;
  bool create = mode & QEL_PKG_CREATE;
  if (!read_only && !read_write) {
    if (show)
      std::fprintf(stderr, "Binary package open mode 0x%x must include either read-only or read-write\n", mode);
    return nullptr;
  }
  if (read_only && read_write) {
    if (show) std::fprintf(stderr, "Binary package open mode 0x%x cannot include both read-only and read-write\n", mode);
    return nullptr;
  }
  if (create && !read_write) {
    if (show) std::fprintf(stderr, "Binary package creation flag can only be used with read-write mode.\n");
    return nullptr;
  }
  if (!file_name) {
    if (show) std::fprintf(stderr, "No filename specified\n");
    return nullptr;
  }
  if (!declare_elf_version(show)) return nullptr;
  qel_pkg_file* pkg = new (std::nothrow) qel_pkg_file;
  if (!pkg) {
    report_unallocated(show);
    return nullptr;
  }
  bool started = false;
  try {
    // The caller's string need not outlive the open.
    pkg->m_file_name_copy = file_name;
    pkg->m_file_name = pkg->m_file_name_copy.c_str();
    if (output_name && read_write && !create) pkg->m_output_name = output_name;
    pkg->m_flags = show_flags(mode) | (read_write ? FLAG_WRITABLE : 0);
    pkg->m_created = create;
    pkg->m_own_layout = create;
    pkg->m_read_in_place = read_only;
    started = start_package(pkg, read_only, read_write);
  } catch (const std::bad_alloc&) {
    discard(pkg);
    throw;
  }
  if (started) return pkg;
  discard(pkg);
  return nullptr;
}

qel_pkg_file* open_file_from_memory(const void* data, size_t size, int mode) {
  bool show = mode & QEL_PKG_SHOW_ERROR;
  if (mode & ~SHOW_MODE_BITS) {
    if (show) std::fprintf(stderr, "Invalid mode %d for opening a binary in memory\n", mode);
    return nullptr;
  }
  if (!data || size == 0) return nullptr;
  if (!declare_elf_version(show)) return nullptr;
  // libelf only reads an image opened this way.
  Elf* elf = elf_memory(static_cast<char*>(const_cast<void*>(data)), size);
  if (!elf) {
    if (show) std::fprintf(stderr, "elf_memory failed: %s\n", elf_errmsg(-1));
    return nullptr;
  }
  // libelf takes any bytes as an image of unknown kind with no sections, which
  // would make a damaged embedded package look like an empty one.
  if (elf_kind(elf) != ELF_K_ELF || !elf32_getehdr(elf)) {
    if (show) std::fprintf(stderr, "Memory image is not a 32-bit ELF file\n");
    elf_end(elf);
    return nullptr;
  }
  qel_pkg_file* pkg = new (std::nothrow) qel_pkg_file;
  if (!pkg) {
    report_unallocated(show);
    elf_end(elf);
    return nullptr;
  }
  pkg->m_elf = elf;
  pkg->m_flags = show_flags(mode);
  return pkg;
}

qel_pkg_file* open_embedded_package(qel_pkg_file* pkg, const char* name, int mode) {
  assert(pkg);
  bool show = mode & QEL_PKG_SHOW_ERROR;
  if (mode & ~SHOW_MODE_BITS) {
    if (show) std::fprintf(stderr, "Invalid mode %d for opening an embedded package\n", mode);
    return nullptr;
  }
  SectionBytes bytes;
  if (!find_section_bytes(pkg, name, &bytes) || bytes.m_size == 0) return nullptr;
  if (bytes.m_memory) return open_file_from_memory(bytes.m_memory, static_cast<size_t>(bytes.m_size), mode);
  if (!declare_elf_version(show)) return nullptr;
  uint64_t base = 0;
  int fd = -1;
  if (bytes.m_source) {
    fd = open_source(*bytes.m_source, name);
  } else {
    base = pkg->m_base + bytes.m_offset;
    fd = fcntl(pkg->m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && show) report_unopened(printable(pkg->m_file_name), errno);
  }
  return fd < 0 ? nullptr : open_embedded(fd, base, bytes.m_size, mode);
}

int close_file(qel_pkg_file* pkg) {
  if (!pkg) return 1;
  std::unique_ptr<qel_pkg_file> owner(pkg);
  bool ok = true;
  bool dirty = pkg->m_flags & FLAG_DIRTY;
  bool has_file = pkg->m_fd >= 0;
  if (has_file) {
    if (pkg->show_info()) std::printf("qel_pkg_close_file: Pkg fd is live\n");
    if (dirty) {
      if (pkg->show_info()) std::printf("qel_pkg_close_file: Pkg is dirty\n");
      if (!write_package(pkg, pkg->m_output ? qel_output_fd(pkg->m_output) : pkg->m_fd))
        ok = false;
      else if (pkg->show_info())
        std::printf("qel_pkg_close_file: Pkg update is ok\n");
    }
  }
  while (elf_end(pkg->m_elf) != 0)
    if (pkg->show_info()) std::printf("qel_pkg_close_file: elf_end returned non-zero.  Do it again.\n");
  if (pkg->m_output) {
    if (ok && dirty)
      ok = commit(pkg);
    else
      qel_output_abandon(pkg->m_output);
    // Closed after the commit: its lock keeps others from reading the old
    // file for an update until the new one has its name.
    if (!pkg->m_created) close(pkg->m_fd);
  } else if (has_file) {
    // EINVAL: the file cannot be synchronised (a device, say), not a lost write.
    if (dirty && qel_sys_fsync(pkg->m_fd) != 0 && errno != EINVAL) {
      if (pkg->show_errors())
        std::fprintf(stderr, "qel_pkg_close_file: Failed to flush data on %s: %s\n", pkg->m_file_name,
                     std::strerror(errno));
      ok = false;
    }
    if (close(pkg->m_fd) != 0) {
      if (pkg->show_errors())
        std::fprintf(stderr, "qel_pkg_close_file: Failed to close %s: %s\n", pkg->m_file_name, std::strerror(errno));
      ok = false;
    }
  }
  return ok ? 1 : 0;
}

int add_data_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  assert(pkg);
  assert(name);
  assert(data || size == 0);
  if (!check_can_add(pkg, name)) return 0;
  if (!add_section(pkg, name, data, size)) return 0;
  if (pkg->show_info()) std::printf("qel_pkg_add_data_section: Added section %s with %zu bytes\n", name, size);
  return 1;
}

int add_data_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  assert(name);
  if (!check_can_add(pkg, name)) return 0;
  FileSection source;
  if (!examine_source(path, &source)) return 0;
  if (!add_section(pkg, name, nullptr, 0, &source)) return 0;
  const uint64_t size = source.m_size;
  if (pkg->show_info()) {
    std::printf("qel_pkg_add_data_section: Added section %s with %llu bytes\n", name, printable_size(size));
    std::printf("Read %llu bytes from file %s and created new section '%s'.\n", printable_size(size), path, name);
  }
  return 1;
}

char* read_file_into_buffer(const char* path, size_t* size_out) {
  assert(path);
  assert(size_out);
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  int fd = qel_file_open_input(path);
  if (fd >= 0) {
    file.reset(fdopen(fd, "rb"));
    if (!file) close(fd);
  }
  if (!file) {
    report_unreadable(path);
    return nullptr;
  }
  off_t end = -1;
  if (fseeko(file.get(), 0, SEEK_END) == 0) end = ftello(file.get());
  std::rewind(file.get());
  // A size that cannot be had, or does not fit in memory, cannot be allocated.
  size_t size = end < 0 || static_cast<unsigned long long>(end) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(end);
  char* buffer = end < 0 || size == SIZE_MAX ? nullptr : static_cast<char*>(std::malloc(size ? size : 1));
  if (!buffer) {
    // The file's own size, which a 32-bit size_t may not hold.
    unsigned long long wanted = end < 0 ? SIZE_MAX : static_cast<unsigned long long>(end);
    report_unallocated_bytes(wanted);
    return nullptr;
  }
  size_t read = std::fread(buffer, 1, size, file.get());
  if (read != size) {
    std::fprintf(stderr, "Error reading %s. Read only %zu out of %zu bytes\n", path, read, size);
    std::free(buffer);
    return nullptr;
  }
  *size_out = size;
  return buffer;
}

int section_exists(qel_pkg_file* pkg, const char* name, size_t* size_out) {
  assert(pkg);
  const size_t section = find_section(pkg, name);
  SectionBytes bytes;
  if (section == 0 || !section_bytes(pkg, section, &bytes)) return 0;
  // A section's size is a 32-bit ELF field: it fits.
  if (size_out) *size_out = static_cast<size_t>(bytes.m_size);
  return 1;
}

int read_section(qel_pkg_file* pkg, const char* name, char* buffer, size_t buffer_size) {
  assert(pkg);
  bool show = pkg->show_errors();
  if (!buffer) {
    if (show) std::fprintf(stderr, "Buffer argument is NULL\n");
    return 0;
  }
  SectionBytes bytes;
  if (!find_section_bytes(pkg, name, &bytes)) return 0;
  if (bytes.m_size >= buffer_size) {
    if (show) std::fprintf(stderr, "Target buffer for section '%s' is too small.\n", name);
    return 0;
  }
  if (!read_section_bytes(pkg, bytes, name, buffer)) {
    report_unreadable_section(pkg, name);
    return 0;
  }
  buffer[bytes.m_size] = '\0';
  return 1;
}

int read_section_transient(qel_pkg_file* pkg, const char* name, const char** data_out) {
  assert(pkg);
  bool show = pkg->show_errors();
  if (!data_out) {
    if (show) std::fprintf(stderr, "Buffer pointer argument is NULL\n");
    return 0;
  }
  SectionBytes bytes;
  if (!find_section_bytes(pkg, name, &bytes)) return 0;
  if (bytes.m_memory || bytes.m_size == 0) {
    *data_out = bytes.m_memory;
    return 1;
  }
  // Bytes that are in a file are read into a buffer that lives as long as the package.
  MallocBuffer copy(static_cast<char*>(std::malloc(static_cast<size_t>(bytes.m_size))));
  if (!copy) {
    if (show) report_unallocated_bytes(bytes.m_size);
    return 0;
  }
  if (!read_section_bytes(pkg, bytes, name, copy.get())) {
    report_unreadable_section(pkg, name);
    return 0;
  }
  pkg->m_owned.push_back(std::move(copy));
  *data_out = pkg->m_owned.back().get();
  return 1;
}

int read_section_into_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  assert(path);
  bool show = pkg->show_errors();
  const size_t section = find_section_reported(pkg, name);
  if (section == 0) return 0;
  SectionBytes bytes;
  switch (locate_section(pkg, section, &bytes)) {
    case Located::BYTES:
      break;
    case Located::NO_DATA:
      report_no_data(pkg, name);
      return 0;
    case Located::SEVERAL_BLOCKS:
      if (show) std::fprintf(stderr, "Multiple data descriptors for '%s'.\n", name);
      return 0;
  }
  int fd = qel_file_open_without_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (show) std::fprintf(stderr, "Couldn't open file for writing: %s\n", std::strerror(errno));
    return 0;
  }
  uint64_t written = write_section_bytes(pkg, bytes, name, fd, 0);
  bool closed = close(fd) == 0;
  if (written < bytes.m_size) {
    if (show)
      std::fprintf(stderr, "Wrote only %llu out of %llu bytes into %s for writing", printable_size(written),
                   printable_size(bytes.m_size), path);
    return 0;
  }
  if (!closed) {
    if (show) std::fprintf(stderr, "Failed to close %s: %s\n", path, std::strerror(errno));
    return 0;
  }
  if (pkg->show_info())
    std::printf("Wrote %llu bytes from section '%s' to file %s\n", printable_size(written), name, path);
  return 1;
}

int update_section_bytes(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  assert(pkg);
  assert(data || size == 0);
  if (!check_can_update(pkg, name)) return 0;
  bool installed = false;
  return update_section(pkg, name, data, size, &installed) ? 1 : 0;
}

int update_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  if (!check_can_update(pkg, name)) return 0;
  size_t size = 0;
  MallocBuffer contents(read_file_into_buffer(path, &size));
  if (!contents) return 0;
  // Held before the section points at them, however the update ends.
  const char* bytes = contents.get();
  pkg->m_owned.push_back(std::move(contents));
  bool installed = false;
  bool updated = update_section(pkg, name, bytes, size, &installed);
  if (!installed) pkg->m_owned.pop_back();
  if (!updated) return 0;
  if (pkg->show_info()) std::printf("Read %zu bytes from file %s and updated section '%s'.\n", size, path, name);
  return 1;
}

int section_names(qel_pkg_file* pkg, char* buffer, size_t buffer_size) {
  assert(pkg);
  assert(buffer);
  if (buffer_size == 0) return 0;
  size_t used = 0;
  buffer[0] = '\0';
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return 1;
  const size_t count = section_count(pkg);
  for (size_t section = 1; section < count; ++section) {
    const char* name = section_name(pkg, names, section);
    if (!is_listable(name)) continue;
    size_t length = std::strlen(name);
    // Room for a separator (counted for the first name too), the name and the end.
    if (used + 1 + length + 1 > buffer_size) return 0;
    if (used != 0) buffer[used++] = '\n';
    std::memcpy(buffer + used, name, length + 1);
    used += length;
  }
  return 1;
}

int list_file_sections(qel_pkg_file* pkg) {
  if (!pkg) return 0;
  std::printf("Sections in package file:\n");
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return 1;
  const size_t count = section_count(pkg);
  for (size_t section = 1; section < count; ++section) {
    const char* name = section_name(pkg, names, section);
    if (!is_listable(name)) continue;
    SectionBytes bytes;
    if (section_bytes(pkg, section, &bytes))
      std::printf("  %s, %llu bytes\n", name, printable_size(bytes.m_size));
  }
  return 1;
}

}  // namespace

extern "C" {

qel_pkg_file* qel_pkg_open_file(const char* file_name, int mode) {
  return without_exceptions([&] { return open_file(file_name, nullptr, mode); }, [&] { return unallocated_handle(mode); });
}

qel_pkg_file* qel_pkg_open_file_from_memory(const void* data, size_t size, int mode) {
  return without_exceptions([&] { return open_file_from_memory(data, size, mode); }, [&] { return unallocated_handle(mode); });
}

qel_pkg_file* qel_pkg_open_embedded_package(qel_pkg_file* pkg, const char* name, int mode) {
  return without_exceptions([&] { return open_embedded_package(pkg, name, mode); }, [&] { return unallocated_handle(mode); });
}

int qel_pkg_close_file(qel_pkg_file* pkg) {
  return without_exceptions([&] { return close_file(pkg); }, [] { return 0; });
}

int qel_pkg_add_data_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  return without_exceptions([&] { return add_data_section(pkg, name, data, size); }, [] { return 0; });
}

int qel_pkg_add_data_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  return without_exceptions([&] { return add_data_section_from_file(pkg, name, path); }, [] { return 0; });
}

char* qel_pkg_read_file_into_buffer(const char* path, size_t* size_out) {
  return without_exceptions([&] { return read_file_into_buffer(path, size_out); }, [] { return static_cast<char*>(nullptr); });
}

int qel_pkg_section_exists(qel_pkg_file* pkg, const char* name, size_t* size_out) {
  return without_exceptions([&] { return section_exists(pkg, name, size_out); }, [] { return 0; });
}

int qel_pkg_read_section(qel_pkg_file* pkg, const char* name, char* buffer, size_t buffer_size) {
  return without_exceptions([&] { return read_section(pkg, name, buffer, buffer_size); }, [] { return 0; });
}

int qel_pkg_read_section_transient(qel_pkg_file* pkg, const char* name, const char** data_out) {
  return without_exceptions([&] { return read_section_transient(pkg, name, data_out); }, [] { return 0; });
}

int qel_pkg_read_section_into_file(qel_pkg_file* pkg, const char* name, const char* path) {
  return without_exceptions([&] { return read_section_into_file(pkg, name, path); }, [] { return 0; });
}

int qel_pkg_update_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  return without_exceptions([&] { return update_section_bytes(pkg, name, data, size); }, [] { return 0; });
}

int qel_pkg_update_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  return without_exceptions([&] { return update_section_from_file(pkg, name, path); }, [] { return 0; });
}

int qel_pkg_section_names(qel_pkg_file* pkg, char* buffer, size_t buffer_size) {
  return without_exceptions([&] { return section_names(pkg, buffer, buffer_size); }, [] { return 0; });
}

int qel_pkg_list_file_sections(qel_pkg_file* pkg) {
  return without_exceptions([&] { return list_file_sections(pkg); }, [] { return 0; });
}

void qel_pkg_set_show_mode(qel_pkg_file* pkg, int mode) {
  if (!pkg) return;
  pkg->m_flags = static_cast<unsigned char>((pkg->m_flags & ~(FLAG_SHOW_ERROR | FLAG_SHOW_INFO)) | show_flags(mode));
}

int qel_pkg_pack(void) { return 0; }
int qel_pkg_unpack(void) { return 0; }
int qel_pkg_unpack_buffer(void) { return 0; }

}  // extern "C"

qel_pkg_file* pkg_open_file_as(const char* file_name, const char* output_name, int mode) {
  return without_exceptions([&] { return open_file(file_name, output_name, mode); },
                            [&] { return unallocated_handle(mode); });
}

void pkg_before_commit(qel_pkg_file* pkg, int (*step)(void*), void* context) {
  assert(pkg && pkg->m_created && pkg->m_output);
  qel_output_before_commit(pkg->m_output, step, context);
}

void pkg_discard_created(qel_pkg_file* pkg) {
  if (!pkg) return;
  assert(pkg->m_created);
  qel_output* output = pkg->m_output;
  pkg->m_output = nullptr;
  pkg->m_fd = -1;
  discard(pkg);
  qel_output_abandon_leaving_empty(output);
}
