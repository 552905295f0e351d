// The C interface of the package container; see pkg_private.h for the
// other files.
#include "pkg/pkg_discard.h"
#include "pkg/pkg_private.h"

using namespace qel_pkg_detail;

extern "C" {

namespace {

// Opens the new file that a package opened read-write is written to at
// close. A file that cannot be replaced is updated in place by libelf.
void open_update(qel_pkg_file* pkg) {
  const bool elsewhere = !pkg->m_output_name.empty();
  pkg->m_output = qel_output_open(elsewhere ? pkg->m_output_name.c_str() : pkg->m_file_name);
  // Another output is written in place when it cannot be replaced: the
  // package's own file is never.
  if (pkg->m_output && !elsewhere && !qel_output_replaces(pkg->m_output)) {
    qel_output_abandon(pkg->m_output);
    pkg->m_output = nullptr;
  }
  size_t count = 0;
  if (!pkg->m_output || !has_written_shape(pkg) || elf_getshdrnum(pkg->m_elf, &count) != 0) return;
  pkg->m_own_writer = true;
  pkg->m_in_file.assign(count, true);
  pkg->m_first_pending = count;
}

// libelf's update of a package opened read-write, into its new file when it
// has one (libelf writes to the package's descriptor, which is pointed at a
// copy of the file), in place otherwise; false after the message.
bool update_through_libelf(qel_pkg_file* pkg) {
  if (pkg->m_output) {
    const int out = qel_output_fd(pkg->m_output);
    if (copy_range(pkg->m_fd, 0, out, 0, pkg->m_size) != pkg->m_size || dup3(out, pkg->m_fd, O_CLOEXEC) < 0) {
      std::fprintf(stderr, " elf_update ()  failed : %s.", std::strerror(errno));
      return false;
    }
  }
  off_t size = write_through_libelf(pkg);
  if (size < 0) return false;
  if (ftruncate(pkg->m_fd, size) == 0) return true;
  // A longer file that was there before must not keep its old tail.
  std::fprintf(stderr, "qel_pkg_close_file: Failed to truncate %s: %s\n", pkg->m_file_name, std::strerror(errno));
  return false;
}

bool write_dirty(qel_pkg_file* pkg) {
  if (!pkg->m_own_writer) return update_through_libelf(pkg);
  return write_package(pkg, qel_output_fd(pkg->m_output));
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

}  // namespace

qel_pkg_file* qel_pkg_open_file(const char* file_name, int mode) { return pkg_open_file_as(file_name, nullptr, mode); }

}  // extern "C"

qel_pkg_file* pkg_open_file_as(const char* file_name, const char* output_name, int mode) {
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
  if (elf_version(EV_CURRENT) == EV_NONE) {
    if (show) std::fprintf(stderr, "elf_version failed: %s\n", elf_errmsg(-1));
    return nullptr;
  }
  qel_pkg_file* pkg = new (std::nothrow) qel_pkg_file;
  if (!pkg) {
    if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
    return nullptr;
  }
  // The caller's string need not outlive the open.
  pkg->m_file_name_copy = file_name;
  pkg->m_file_name = pkg->m_file_name_copy.c_str();
  if (output_name && read_write && !create) pkg->m_output_name = output_name;
  pkg->m_flags = show_flags(mode) | (read_write ? FLAG_WRITABLE : 0);
  pkg->m_created = create;
  pkg->m_own_writer = create;
  pkg->m_read_in_place = read_only;
  if (!start_package(pkg, read_only, read_write)) {
    discard(pkg);
    return nullptr;
  }
  return pkg;
}

extern "C" {

qel_pkg_file* qel_pkg_open_file_from_memory(const void* data, size_t size, int mode) {
  bool show = mode & QEL_PKG_SHOW_ERROR;
  if (mode & ~SHOW_MODE_BITS) {
    if (show) std::fprintf(stderr, "Invalid mode %d for opening a binary in memory\n", mode);
    return nullptr;
  }
  if (!data || size == 0) return nullptr;
  if (elf_version(EV_CURRENT) == EV_NONE) {
    if (show) std::fprintf(stderr, "elf_version failed: %s\n", elf_errmsg(-1));
    return nullptr;
  }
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
    if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
    elf_end(elf);
    return nullptr;
  }
  pkg->m_elf = elf;
  pkg->m_flags = show_flags(mode);
  return pkg;
}

qel_pkg_file* qel_pkg_open_embedded_package(qel_pkg_file* pkg, const char* name, int mode) {
  assert(pkg);
  bool show = mode & QEL_PKG_SHOW_ERROR;
  if (mode & ~SHOW_MODE_BITS) {
    if (show) std::fprintf(stderr, "Invalid mode %d for opening an embedded package\n", mode);
    return nullptr;
  }
  SectionBytes bytes;
  if (!find_section_bytes(pkg, name, &bytes) || bytes.m_size == 0) return nullptr;
  if (bytes.m_memory) return qel_pkg_open_file_from_memory(bytes.m_memory, static_cast<size_t>(bytes.m_size), mode);
  if (elf_version(EV_CURRENT) == EV_NONE) {
    if (show) std::fprintf(stderr, "elf_version failed: %s\n", elf_errmsg(-1));
    return nullptr;
  }
  uint64_t base = 0;
  int fd = -1;
  if (bytes.m_source) {
    fd = open_source(*bytes.m_source, name);
  } else {
    base = pkg->m_base + bytes.m_offset;
    fd = fcntl(pkg->m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && show) std::fprintf(stderr, "Couldn't open %s: %s\n", printable(pkg->m_file_name), std::strerror(errno));
  }
  return fd < 0 ? nullptr : open_embedded(fd, base, bytes.m_size, mode);
}

int qel_pkg_close_file(qel_pkg_file* pkg) {
  if (!pkg) return 1;
  std::unique_ptr<qel_pkg_file> owner(pkg);
  bool ok = true;
  bool dirty = pkg->m_flags & FLAG_DIRTY;
  bool has_file = pkg->m_fd >= 0;
  if (has_file) {
    if (pkg->show_info()) std::printf("qel_pkg_close_file: Pkg fd is live\n");
    if (dirty) {
      if (pkg->show_info()) std::printf("qel_pkg_close_file: Pkg is dirty\n");
      if (!write_dirty(pkg))
        ok = false;
      else if (pkg->show_info())
        std::printf("qel_pkg_close_file: Pkg update is ok\n");
    }
  }
  while (elf_end(pkg->m_elf) != 0)
    if (pkg->show_info()) std::printf("qel_pkg_close_file: elf_end returned non-zero.  Do it again.\n");
  if (pkg->m_output) {
    if (!pkg->m_created) close(pkg->m_fd);
    if (ok && dirty)
      ok = qel_output_commit(pkg->m_output, "qel_pkg_close_file", pkg->show_errors());
    else
      qel_output_abandon(pkg->m_output);
  } else if (has_file) {
    // EINVAL: the file cannot be synchronised (a device, say), not a lost write.
    if (dirty && fsync(pkg->m_fd) != 0 && errno != EINVAL) {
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

int qel_pkg_add_data_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  assert(pkg);
  assert(name);
  assert(data || size == 0);
  if (!check_can_add(pkg, name)) return 0;
  if (!add_section(pkg, name, data, size)) return 0;
  if (pkg->show_info()) std::printf("qel_pkg_add_data_section: Added section %s with %zu bytes\n", name, size);
  return 1;
}

int qel_pkg_add_data_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  assert(name);
  if (!check_can_add(pkg, name)) return 0;
  uint64_t size = 0;
  if (pkg->m_own_writer) {
    FileSection source;
    if (!examine_source(path, &source)) return 0;
    if (!add_section(pkg, name, nullptr, 0, &source)) return 0;
    size = source.m_size;
  } else {
    // A package that libelf writes gets the bytes held.
    size_t held = 0;
    MallocBuffer contents(qel_pkg_read_file_into_buffer(path, &held));
    if (!contents) return 0;
    if (!add_section(pkg, name, contents.get(), held)) return 0;
    pkg->m_owned.push_back(std::move(contents));
    size = held;
  }
  if (pkg->show_info()) {
    std::printf("qel_pkg_add_data_section: Added section %s with %llu bytes\n", name, printable_size(size));
    std::printf("Read %llu bytes from file %s and created new section '%s'.\n", printable_size(size), path, name);
  }
  return 1;
}

char* qel_pkg_read_file_into_buffer(const char* path, size_t* size_out) {
  assert(path);
  assert(size_out);
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  int fd = qel_file_open_input(path);
  if (fd >= 0) {
    file.reset(fdopen(fd, "rb"));
    if (!file) close(fd);
  }
  if (!file) {
    std::fprintf(stderr, "Couldn't open file %s for reading\n", path);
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
    std::fprintf(stderr, "Could not allocated %llu bytes of memory\n", wanted);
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

int qel_pkg_section_exists(qel_pkg_file* pkg, const char* name, size_t* size_out) {
  assert(pkg);
  const size_t section = find_section_index(pkg, name);
  if (pending_section(pkg, section)) {
    if (size_out) *size_out = static_cast<size_t>(size_of_section(pkg, section));
    return 1;
  }
  Elf_Scn* scn = section == 0 ? nullptr : elf_getscn(pkg->m_elf, section);
  if (!scn) return 0;
  SectionBytes bytes;
  if (!section_bytes(pkg, scn, pkg->show_errors(), &bytes)) return 0;
  // A section's size is a 32-bit ELF field: it fits.
  if (size_out) *size_out = static_cast<size_t>(bytes.m_size);
  return 1;
}

int qel_pkg_read_section(qel_pkg_file* pkg, const char* name, char* buffer, size_t buffer_size) {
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
    if (show) std::fprintf(stderr, "Failed to read section '%s' of %s\n", name, printable(pkg->m_file_name));
    return 0;
  }
  buffer[bytes.m_size] = '\0';
  return 1;
}

int qel_pkg_read_section_transient(qel_pkg_file* pkg, const char* name, const char** data_out) {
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
    if (show) std::fprintf(stderr, "Could not allocated %llu bytes of memory\n", printable_size(bytes.m_size));
    return 0;
  }
  if (!read_section_bytes(pkg, bytes, name, copy.get())) {
    if (show) std::fprintf(stderr, "Failed to read section '%s' of %s\n", name, printable(pkg->m_file_name));
    return 0;
  }
  *data_out = copy.get();
  pkg->m_owned.push_back(std::move(copy));
  return 1;
}

int qel_pkg_read_section_into_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  assert(path);
  bool show = pkg->show_errors();
  Elf_Scn* scn = find_section(pkg, name);
  if (!scn) return 0;
  SectionBytes bytes;
  switch (locate_bytes(pkg, scn, &bytes)) {
    case Located::BYTES:
      break;
    case Located::NO_DATA:
      if (show) std::fprintf(stderr, "No data for section '%s'.\n", name);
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

int qel_pkg_update_section(qel_pkg_file* pkg, const char* name, const void* data, size_t size) {
  assert(pkg);
  assert(data || size == 0);
  if (!check_can_update(pkg, name)) return 0;
  bool installed = false;
  return update_section(pkg, name, data, size, &installed) ? 1 : 0;
}

int qel_pkg_update_section_from_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  if (!check_can_update(pkg, name)) return 0;
  size_t size = 0;
  MallocBuffer contents(qel_pkg_read_file_into_buffer(path, &size));
  if (!contents) return 0;
  bool installed = false;
  bool updated = update_section(pkg, name, contents.get(), size, &installed);
  if (installed) pkg->m_owned.push_back(std::move(contents));
  if (!updated) return 0;
  if (pkg->show_info()) std::printf("Read %zu bytes from file %s and updated section '%s'.\n", size, path, name);
  return 1;
}

int qel_pkg_section_names(qel_pkg_file* pkg, char* buffer, size_t buffer_size) {
  assert(pkg);
  assert(buffer);
  if (buffer_size == 0) return 0;
  size_t used = 0;
  buffer[0] = '\0';
  if (!hand_pending_sections_to_libelf(pkg)) return 0;
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return 1;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn)) {
    const char* name = section_name(scn, names);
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

int qel_pkg_list_file_sections(qel_pkg_file* pkg) {
  if (!pkg) return 0;
  std::printf("Sections in package file:\n");
  if (!hand_pending_sections_to_libelf(pkg)) return 0;
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return 1;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn)) {
    const char* name = section_name(scn, names);
    if (!is_listable(name)) continue;
    SectionBytes bytes;
    if (section_bytes(pkg, scn, pkg->show_errors(), &bytes))
      std::printf("  %s, %llu bytes\n", name, printable_size(bytes.m_size));
  }
  return 1;
}

void qel_pkg_set_show_mode(qel_pkg_file* pkg, int mode) {
  if (!pkg) return;
  pkg->m_flags = static_cast<unsigned char>((pkg->m_flags & ~(FLAG_SHOW_ERROR | FLAG_SHOW_INFO)) | show_flags(mode));
}

int qel_pkg_pack(void) { return 0; }
int qel_pkg_unpack(void) { return 0; }
int qel_pkg_unpack_buffer(void) { return 0; }

}  // extern "C"

void pkg_discard_created(qel_pkg_file* pkg) {
  if (!pkg) return;
  assert(pkg->m_created);
  qel_output* output = pkg->m_output;
  pkg->m_output = nullptr;
  pkg->m_fd = -1;
  discard(pkg);
  qel_output_abandon_leaving_empty(output);
}
