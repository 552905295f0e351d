#include "pkg/qel_pkg.h"

#include "pkg/qel_file.h"

#include <fcntl.h>
#include <libelf.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr unsigned char FLAG_WRITABLE = 0x1;
constexpr unsigned char FLAG_DIRTY = 0x2;
constexpr unsigned char FLAG_SHOW_ERROR = 0x4;
constexpr unsigned char FLAG_SHOW_INFO = 0x8;

constexpr int SHOW_MODE_BITS = QEL_PKG_SHOW_ERROR | QEL_PKG_SHOW_INFO;
constexpr Elf32_Half PKG_MACHINE = 62;
constexpr char NAME_TABLE_NAME[] = ".shstrtab";
// A zero byte, then ".shstrtab" and its zero byte.
constexpr size_t INITIAL_NAME_TABLE_SIZE = 1 + sizeof NAME_TABLE_NAME;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

const char* printable(const char* text) { return text ? text : "(null)"; }

}  // namespace

struct qel_pkg_file {
  const char* m_file_name = nullptr;
  int m_fd = -1;
  Elf* m_elf = nullptr;
  unsigned char m_flags = 0;

  // Name table that new names are appended to (capacity
  // QEL_PKG_STRING_TABLE_SIZE); its used size is m_names_data->d_size.
  // Set at creation, or on the first addition to a package read from a file.
  MallocBuffer m_names;
  Elf_Data* m_names_data = nullptr;
  // Buffers the container allocated that data blocks point into; they must
  // live until the image is written.
  std::vector<MallocBuffer> m_owned;
  // First section of each name, built on the first lookup and kept up to
  // date by additions, so that lookups do not walk every section.
  std::unordered_map<std::string, Elf_Scn*> m_index;
  bool m_indexed = false;

  bool show_errors() const { return m_flags & FLAG_SHOW_ERROR; }
  bool show_info() const { return m_flags & FLAG_SHOW_INFO; }
  void mark_dirty() { m_flags |= FLAG_DIRTY; }
};

namespace {

unsigned char show_flags(int mode) {
  unsigned char flags = 0;
  if (mode & QEL_PKG_SHOW_ERROR) flags |= FLAG_SHOW_ERROR;
  if (mode & QEL_PKG_SHOW_INFO) flags |= FLAG_SHOW_INFO;
  return flags;
}

// The text at `offset` of a name table, or null when the offset is outside
// the table or the text has no terminating zero inside it.
const char* name_at(const Elf_Data* names, size_t offset) {
  if (!names->d_buf || offset >= names->d_size) return nullptr;
  const char* start = static_cast<const char*>(names->d_buf) + offset;
  if (!std::memchr(start, '\0', names->d_size - offset)) return nullptr;
  return start;
}

Elf_Data* get_name_data_ptr(qel_pkg_file* pkg) {
  size_t index = 0;
  Elf_Scn* scn = nullptr;
  Elf_Data* data = nullptr;
  // Index 0 (SHN_UNDEF) means that the file has no such table.
  if (elf_getshdrstrndx(pkg->m_elf, &index) == 0 && index != SHN_UNDEF) scn = elf_getscn(pkg->m_elf, index);
  if (scn) data = elf_getdata(scn, nullptr);
  // A table without bytes in the file (one of type no-bits) holds no names.
  if (data && !data->d_buf && data->d_size != 0) data = nullptr;
  if (!data && pkg->show_info()) std::fprintf(stderr, "No string table section\n");
  return data;
}

// The name of a section, or null when it has none that can be read.
const char* section_name(Elf_Scn* scn, const Elf_Data* names) {
  const Elf32_Shdr* shdr = elf32_getshdr(scn);
  return shdr ? name_at(names, shdr->sh_name) : nullptr;
}

void build_index(qel_pkg_file* pkg) {
  pkg->m_index.clear();
  // Without a name table nothing is indexed, and every lookup reports it.
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return;
  pkg->m_indexed = true;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn))
    if (const char* name = section_name(scn, names)) pkg->m_index.emplace(name, scn);
}

Elf_Scn* get_section_by_name(qel_pkg_file* pkg, const char* name) {
  if (!name) return nullptr;
  if (!pkg->m_indexed) build_index(pkg);
  auto found = pkg->m_index.find(name);
  return found == pkg->m_index.end() ? nullptr : found->second;
}

// The section's only data block. A section without bytes in the file (such
// as one of type no-bits) counts as having no data.
Elf_Data* get_section_data(Elf_Scn* scn, bool show) {
  Elf_Data* first = elf_getdata(scn, nullptr);
  if (!first || (!first->d_buf && first->d_size != 0)) {
    if (show) std::fprintf(stderr, "No data for section.\n");
    return nullptr;
  }
  if (elf_getdata(scn, first)) {
    if (show) std::fprintf(stderr, "Multiple data descriptors for section.\n");
    return nullptr;
  }
  return first;
}

void fill_data_block(Elf_Data* data, const void* bytes, size_t size) {
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = QEL_PKG_SECTION_ALIGN;
  data->d_off = 0;
  data->d_version = EV_CURRENT;
}

// A new section with its one data block; null after the message of the
// library call that failed.
Elf_Scn* new_section(qel_pkg_file* pkg, Elf_Data** data_out) {
  Elf_Scn* scn = elf_newscn(pkg->m_elf);
  if (!scn) {
    if (pkg->show_errors()) std::fprintf(stderr, " elf_newscn ()  failed : %s.", elf_errmsg(-1));
    return nullptr;
  }
  *data_out = elf_newdata(scn);
  if (!*data_out) {
    if (pkg->show_errors()) std::fprintf(stderr, " elf_newdata ()  failed : %s.", elf_errmsg(-1));
    return nullptr;
  }
  return scn;
}

Elf32_Shdr* section_header(qel_pkg_file* pkg, Elf_Scn* scn) {
  Elf32_Shdr* shdr = elf32_getshdr(scn);
  if (!shdr && pkg->show_errors()) std::fprintf(stderr, " elf32_getshdr ()  failed : %s.", elf_errmsg(-1));
  return shdr;
}

// A zeroed buffer of the name table's capacity, so that the written bytes
// never depend on stale memory; null after the message.
MallocBuffer zeroed_table_buffer(qel_pkg_file* pkg) {
  MallocBuffer buffer(static_cast<char*>(std::calloc(1, QEL_PKG_STRING_TABLE_SIZE)));
  if (!buffer && pkg->show_errors())
    std::fprintf(stderr, " Failed to allocate %d bytes for string table", QEL_PKG_STRING_TABLE_SIZE);
  return buffer;
}

// Makes sure new names can be appended to the name table: a package read
// from a file gets its table copied into a buffer of full capacity.
bool make_names_extendable(qel_pkg_file* pkg) {
  if (pkg->m_names_data) return true;
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) {
    if (pkg->show_errors()) std::fprintf(stderr, "Cannot add a section to a file without a section-name table\n");
    return false;
  }
  if (names->d_size >= QEL_PKG_STRING_TABLE_SIZE) {
    if (pkg->show_errors())
      std::fprintf(stderr, "String table size of %d bytes is exceeded.\n", QEL_PKG_STRING_TABLE_SIZE);
    return false;
  }
  MallocBuffer table = zeroed_table_buffer(pkg);
  if (!table) return false;
  if (names->d_size != 0) std::memcpy(table.get(), names->d_buf, names->d_size);
  names->d_buf = table.get();
  elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
  pkg->m_names = std::move(table);
  pkg->m_names_data = names;
  return true;
}

bool check_can_add(qel_pkg_file* pkg, const char* name) {
  if (!(pkg->m_flags & FLAG_WRITABLE)) {
    if (pkg->show_errors()) std::fprintf(stderr, "Cannot add section to read-only binary\n");
    return false;
  }
  if (get_section_by_name(pkg, name)) {
    if (pkg->show_errors()) std::fprintf(stderr, "Section '%s' already exists.\n", name);
    return false;
  }
  return true;
}

bool check_can_update(qel_pkg_file* pkg, const char* name) {
  if (!(pkg->m_flags & FLAG_WRITABLE)) {
    if (pkg->show_errors()) std::fprintf(stderr, "Cannot add section to read-only binary\n");
    return false;
  }
  if (!get_section_by_name(pkg, name)) {
    if (pkg->show_errors()) std::fprintf(stderr, "Section '%s' does not exist.\n", printable(name));
    return false;
  }
  return true;
}

// Adds a section after check_can_add. The name's room in the table is checked
// before the section is made, so a failed call leaves nothing behind that
// refers to the caller's bytes.
bool add_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size) {
  assert(name);
  if (!make_names_extendable(pkg)) return false;
  Elf_Data* names = pkg->m_names_data;
  size_t name_size = std::strlen(name) + 1;
  if (names->d_size + name_size >= QEL_PKG_STRING_TABLE_SIZE) {
    if (pkg->show_errors())
      std::fprintf(stderr, "String table size of %d bytes is exceeded.\n", QEL_PKG_STRING_TABLE_SIZE);
    return false;
  }
  Elf_Data* data = nullptr;
  Elf_Scn* scn = new_section(pkg, &data);
  if (!scn) return false;
  fill_data_block(data, bytes, size);
  pkg->mark_dirty();
  Elf32_Shdr* shdr = section_header(pkg, scn);
  if (!shdr) {
    fill_data_block(data, nullptr, 0);
    return false;
  }
  shdr->sh_type = SHT_PROGBITS;
  shdr->sh_flags = 0;
  shdr->sh_entsize = 0;

  char* table = static_cast<char*>(names->d_buf);
  std::memcpy(table + names->d_size, name, name_size);
  shdr->sh_name = static_cast<Elf32_Word>(names->d_size);
  names->d_size += name_size;
  elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
  if (pkg->m_indexed) pkg->m_index.emplace(name, scn);
  return true;
}

bool init_new_package(qel_pkg_file* pkg) {
  Elf32_Ehdr* ehdr = elf32_newehdr(pkg->m_elf);
  if (!ehdr) {
    if (pkg->show_errors()) std::fprintf(stderr, "elf_newehdr failed: %s\n", elf_errmsg(-1));
    return false;
  }
  ehdr->e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr->e_type = ET_NONE;
  ehdr->e_machine = PKG_MACHINE;
  ehdr->e_version = EV_CURRENT;

  Elf_Data* names = nullptr;
  Elf_Scn* scn = new_section(pkg, &names);
  if (!scn) return false;
  MallocBuffer table = zeroed_table_buffer(pkg);
  if (!table) return false;
  std::memcpy(table.get() + 1, NAME_TABLE_NAME, sizeof NAME_TABLE_NAME);
  fill_data_block(names, table.get(), INITIAL_NAME_TABLE_SIZE);
  Elf32_Shdr* shdr = section_header(pkg, scn);
  if (!shdr) return false;
  shdr->sh_name = 1;
  shdr->sh_type = SHT_STRTAB;
  shdr->sh_flags = SHF_STRINGS;
  shdr->sh_entsize = 0;
  // elfutils has no elfx_update_shstrndx; the index fits the header field.
  ehdr->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(scn));
  pkg->m_names = std::move(table);
  pkg->m_names_data = names;

  MallocBuffer zeros = zeroed_table_buffer(pkg);
  if (!zeros) return false;
  if (!qel_pkg_add_data_section(pkg, "", zeros.get(), QEL_PKG_STRING_TABLE_SIZE)) return false;
  pkg->m_owned.push_back(std::move(zeros));
  pkg->mark_dirty();
  return true;
}

// The package's descriptor, or -1 with errno. An input must be a regular
// file; an output may also be a device such as /dev/null, but never a pipe:
// libelf reads and writes at offsets, which a pipe cannot do, and reading one
// would only wait for a writer.
int open_package_file(const char* file_name, bool read_only, bool create) {
  if (read_only) {
    int fd = qel_file_open_input(file_name);
    // A directory is left to libelf, which refuses it at once with its own message.
    if (fd < 0 && errno == EISDIR) fd = open(file_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }
  int fd = qel_file_open_without_waiting(file_name, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    close(fd);
    errno = ESPIPE;
    return -1;
  }
  return fd;
}

void report_unopened(const char* file_name, int error) {
  if (error == ESPIPE)
    std::fprintf(stderr, "Couldn't open %s: a pipe cannot hold a package\n", file_name);
  else if (error == EINVAL)
    std::fprintf(stderr, "Couldn't open %s: not a regular file\n", file_name);
  else
    std::fprintf(stderr, "Couldn't open %s: %s\n", file_name, std::strerror(error));
}

// Releases what an open call acquired before it failed.
void discard(qel_pkg_file* pkg) {
  if (pkg->m_elf) elf_end(pkg->m_elf);
  if (pkg->m_fd >= 0) close(pkg->m_fd);
  delete pkg;
}

// Replaces a section's data after check_can_update. `installed` tells whether
// the data block now points at the new bytes, even when the call failed.
bool update_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, bool* installed) {
  *installed = false;
  Elf_Scn* scn = get_section_by_name(pkg, name);
  Elf_Data* data = get_section_data(scn, pkg->show_errors());
  if (!data) return false;
  if (pkg->show_info())
    std::printf("qel_pkg_update_section: Updating section %s with %zu bytes of new data\n", name, size);
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  *installed = true;
  size_t names_index = 0;
  if (elf_getshdrstrndx(pkg->m_elf, &names_index) == 0 && elf_ndxscn(scn) == names_index) {
    // The name table itself was replaced: lookups and later additions start
    // from the new one.
    if (pkg->m_names) pkg->m_owned.push_back(std::move(pkg->m_names));
    pkg->m_names_data = nullptr;
    pkg->m_indexed = false;
  }
  bool marked = elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY) != 0;
  if (!marked && pkg->show_errors()) std::fprintf(stderr, "Failed to mark section '%s' data as dirty.\n", name);
  pkg->mark_dirty();
  return marked;
}

bool is_listable(const char* name) { return name && *name && std::strcmp(name, NAME_TABLE_NAME) != 0; }

// The named section for the read operations; null after their message when
// no section has the name.
Elf_Scn* find_section(qel_pkg_file* pkg, const char* name) {
  Elf_Scn* scn = get_section_by_name(pkg, name);
  if (!scn && pkg->show_errors()) std::fprintf(stderr, "Couldn't find section with name '%s'.\n", printable(name));
  return scn;
}

// The only data block of the named section; null after the messages of the
// lookup and of the data when there is none.
Elf_Data* find_section_data(qel_pkg_file* pkg, const char* name) {
  Elf_Scn* scn = find_section(pkg, name);
  if (!scn) return nullptr;
  Elf_Data* data = get_section_data(scn, pkg->show_errors());
  if (!data && pkg->show_errors()) std::fprintf(stderr, "No data for section '%s'.\n", name);
  return data;
}

}  // namespace

extern "C" {

qel_pkg_file* qel_pkg_open_file(const char* file_name, int mode) {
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
  int fd = open_package_file(file_name, read_only, create);
  if (fd < 0) {
    if (show) report_unopened(file_name, errno);
    return nullptr;
  }
  qel_pkg_file* pkg = new (std::nothrow) qel_pkg_file;
  if (!pkg) {
    if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
    close(fd);
    return nullptr;
  }
  pkg->m_file_name = file_name;
  pkg->m_fd = fd;
  pkg->m_flags = show_flags(mode) | (read_write ? FLAG_WRITABLE : 0);

  Elf_Cmd command = create ? ELF_C_WRITE : read_write ? ELF_C_RDWR : ELF_C_READ;
  pkg->m_elf = elf_begin(fd, command, nullptr);
  if (!pkg->m_elf) {
    if (show) std::fprintf(stderr, "elf_begin failed: %s\n", elf_errmsg(-1));
    discard(pkg);
    return nullptr;
  }
  if (!create) return pkg;
  if (!init_new_package(pkg)) {
    discard(pkg);
    return nullptr;
  }
  return pkg;
}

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
      off_t size = elf_update(pkg->m_elf, ELF_C_WRITE);
      if (size < 0) {
        std::fprintf(stderr, " elf_update ()  failed : %s.", elf_errmsg(-1));
        ok = false;
      } else if (ftruncate(pkg->m_fd, size) != 0) {
        // A longer file that was there before must not keep its old tail.
        std::fprintf(stderr, "qel_pkg_close_file: Failed to truncate %s: %s\n", pkg->m_file_name,
                     std::strerror(errno));
        ok = false;
      } else if (pkg->show_info()) {
        std::printf("qel_pkg_close_file: Pkg update is ok\n");
      }
    }
  }
  while (elf_end(pkg->m_elf) != 0)
    if (pkg->show_info()) std::printf("qel_pkg_close_file: elf_end returned non-zero.  Do it again.\n");
  if (has_file) {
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
  size_t size = 0;
  MallocBuffer contents(qel_pkg_read_file_into_buffer(path, &size));
  if (!contents) return 0;
  if (!add_section(pkg, name, contents.get(), size)) return 0;
  pkg->m_owned.push_back(std::move(contents));
  if (pkg->show_info()) {
    std::printf("qel_pkg_add_data_section: Added section %s with %zu bytes\n", name, size);
    std::printf("Read %zu bytes from file %s and created new section '%s'.\n", size, path, name);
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
    std::fprintf(stderr, "Could not allocated %zu bytes of memory\n", size);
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
  Elf_Scn* scn = get_section_by_name(pkg, name);
  if (!scn) return 0;
  Elf_Data* data = get_section_data(scn, pkg->show_errors());
  if (!data) return 0;
  if (size_out) *size_out = data->d_size;
  return 1;
}

int qel_pkg_read_section(qel_pkg_file* pkg, const char* name, char* buffer, size_t buffer_size) {
  assert(pkg);
  bool show = pkg->show_errors();
  if (!buffer) {
    if (show) std::fprintf(stderr, "Buffer argument is NULL\n");
    return 0;
  }
  Elf_Data* data = find_section_data(pkg, name);
  if (!data) return 0;
  if (data->d_size >= buffer_size) {
    if (show) std::fprintf(stderr, "Target buffer for section '%s' is too small.\n", name);
    return 0;
  }
  if (data->d_size != 0) std::memcpy(buffer, data->d_buf, data->d_size);
  buffer[data->d_size] = '\0';
  return 1;
}

int qel_pkg_read_section_transient(qel_pkg_file* pkg, const char* name, const char** data_out) {
  assert(pkg);
  bool show = pkg->show_errors();
  if (!data_out) {
    if (show) std::fprintf(stderr, "Buffer pointer argument is NULL\n");
    return 0;
  }
  Elf_Data* data = find_section_data(pkg, name);
  if (!data) return 0;
  *data_out = static_cast<const char*>(data->d_buf);
  return 1;
}

int qel_pkg_read_section_into_file(qel_pkg_file* pkg, const char* name, const char* path) {
  assert(pkg);
  assert(path);
  bool show = pkg->show_errors();
  Elf_Scn* scn = find_section(pkg, name);
  if (!scn) return 0;
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (!data || (!data->d_buf && data->d_size != 0)) {
    if (show) std::fprintf(stderr, "No data for section '%s'.\n", name);
    return 0;
  }
  if (elf_getdata(scn, data)) {
    if (show) std::fprintf(stderr, "Multiple data descriptors for '%s'.\n", name);
    return 0;
  }
  int fd = qel_file_open_without_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (show) std::fprintf(stderr, "Couldn't open file for writing: %s\n", std::strerror(errno));
    return 0;
  }
  const char* bytes = static_cast<const char*>(data->d_buf);
  size_t written = 0;
  while (written < data->d_size) {
    ssize_t count = write(fd, bytes + written, data->d_size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  bool closed = close(fd) == 0;
  if (written < data->d_size) {
    if (show) std::fprintf(stderr, "Wrote only %zu out of %zu bytes into %s for writing", written, data->d_size, path);
    return 0;
  }
  if (!closed) {
    if (show) std::fprintf(stderr, "Failed to close %s: %s\n", path, std::strerror(errno));
    return 0;
  }
  if (pkg->show_info()) std::printf("Wrote %zu bytes from section '%s' to file %s\n", written, name, path);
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
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return 1;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn)) {
    const char* name = section_name(scn, names);
    if (!is_listable(name)) continue;
    if (Elf_Data* data = get_section_data(scn, pkg->show_errors())) std::printf("  %s, %zu bytes\n", name, data->d_size);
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
