// Adding and changing the sections of an open package.
#include "pkg/pkg_private.h"
#include "pkg/raw_elf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/qel_file.h"
#include "base/qel_output.h"

namespace qel_pkg_detail {

namespace {

// A zero byte, then ".shstrtab" and its zero byte.
constexpr size_t INITIAL_NAME_TABLE_SIZE = 1 + sizeof NAME_TABLE_NAME;

// The bytes of section `section` are no longer those in the package's file.
void mark_changed(qel_pkg_file* pkg, size_t section) {
  if (section < pkg->m_in_file.size()) pkg->m_in_file[section] = InFile();
}

Elf32_Shdr* section_header(qel_pkg_file* pkg, Elf_Scn* scn) {
  Elf32_Shdr* shdr = elf32_getshdr(scn);
  if (!shdr && pkg->show_errors()) std::fprintf(stderr, " elf32_getshdr ()  failed : %s.", elf_errmsg(-1));
  return shdr;
}

void report_table_full(const qel_pkg_file* pkg) {
  if (pkg->show_errors()) std::fprintf(stderr, "String table size of %d bytes is exceeded.\n", QEL_PKG_STRING_TABLE_SIZE);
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
    report_table_full(pkg);
    return false;
  }
  MallocBuffer table = zeroed_table_buffer(pkg);
  if (!table) return false;
  if (names->d_size != 0) std::memcpy(table.get(), names->d_buf, names->d_size);
  names->d_buf = table.get();
  elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
  size_t names_index = 0;
  if (elf_getshdrstrndx(pkg->m_elf, &names_index) == 0) mark_changed(pkg, names_index);
  pkg->m_names = std::move(table);
  pkg->m_names_data = names;
  return true;
}

bool check_writable(qel_pkg_file* pkg) {
  if (pkg->m_flags & FLAG_WRITABLE) return true;
  if (pkg->show_errors()) std::fprintf(stderr, "Cannot add section to read-only binary\n");
  return false;
}

void report_updating(const qel_pkg_file* pkg, const char* name, size_t size) {
  if (pkg->show_info())
    std::printf("qel_pkg_update_section: Updating section %s with %zu bytes of new data\n", name, size);
}

// An index that cannot grow is dropped, to be built again at the next lookup.
void add_to_index(qel_pkg_file* pkg, const char* name, size_t section) {
  if (!pkg->m_indexed) return;
  try {
    pkg->m_index.add(pkg, pkg->m_index_names, name, section);
  } catch (const std::bad_alloc&) {
    pkg->m_indexed = false;
  }
}

// Gives an added section new bytes.
void update_pending(qel_pkg_file* pkg, size_t section, const void* bytes, size_t size) {
  PendingSection& pending = pkg->m_pending[section - pkg->m_first_pending];
  if (pending.m_from_file) file_source(pkg, section)->m_path = nullptr;
  pending.m_bytes = bytes;
  pending.m_size = size;
  pending.m_from_file = false;
}

// Points the only data block of libelf's section `section` at new bytes;
// false after the message.
bool update_libelf_section(qel_pkg_file* pkg, const char* name, size_t section, const void* bytes, size_t size,
                           bool* installed) {
  Elf_Data* data = get_section_data(pkg, elf_getscn(pkg->m_elf, section));
  if (!data) return false;
  report_updating(pkg, name, size);
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  *installed = true;
  mark_changed(pkg, section);
  size_t names_index = 0;
  if (elf_getshdrstrndx(pkg->m_elf, &names_index) == 0 && section == names_index) {
    // The name table itself was replaced: lookups and later additions start
    // from the new one.
    if (pkg->m_names) pkg->m_owned.push_back(std::move(pkg->m_names));
    pkg->m_names_data = nullptr;
    pkg->m_indexed = false;
  }
  const bool marked = elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY) != 0;
  if (!marked && pkg->show_errors()) std::fprintf(stderr, "Failed to mark section '%s' data as dirty.\n", name);
  return marked;
}

}  // namespace

void fill_data_block(Elf_Data* data, const void* bytes, size_t size) {
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = QEL_PKG_SECTION_ALIGN;
  data->d_off = 0;
  data->d_version = EV_CURRENT;
}

Elf_Scn* new_section(qel_pkg_file* pkg, Elf_Data** data_out) {
  Elf_Scn* scn = elf_newscn(pkg->m_elf);
  if (!scn) {
    if (pkg->show_errors()) std::fprintf(stderr, " elf_newscn ()  failed : %s.", elf_errmsg(-1));
    return nullptr;
  }
  if (!data_out) return scn;
  *data_out = elf_newdata(scn);
  if (!*data_out) {
    if (pkg->show_errors()) std::fprintf(stderr, " elf_newdata ()  failed : %s.", elf_errmsg(-1));
    return nullptr;
  }
  return scn;
}

size_t new_pending_section(qel_pkg_file* pkg, uint32_t name, const void* bytes, size_t size, bool from_file) {
  if (pkg->m_pending.empty() && elf_getshdrnum(pkg->m_elf, &pkg->m_first_pending) != 0) {
    if (pkg->show_errors()) std::fprintf(stderr, " elf_getshdrnum ()  failed : %s.", elf_errmsg(-1));
    return 0;
  }
  PendingSection pending;
  pending.m_bytes = bytes;
  pending.m_size = size;
  pending.m_name = name;
  pending.m_from_file = from_file;
  pkg->m_pending.push_back(pending);
  pkg->mark_dirty();
  return pkg->m_first_pending + pkg->m_pending.size() - 1;
}

bool check_can_add(qel_pkg_file* pkg, const char* name) {
  if (!check_writable(pkg)) return false;
  if (find_section(pkg, name) != 0) {
    if (pkg->show_errors()) std::fprintf(stderr, "Section '%s' already exists.\n", name);
    return false;
  }
  return true;
}

bool check_can_update(qel_pkg_file* pkg, const char* name) {
  if (!check_writable(pkg)) return false;
  if (find_section(pkg, name) == 0) {
    if (pkg->show_errors()) std::fprintf(stderr, "Section '%s' does not exist.\n", printable(name));
    return false;
  }
  return true;
}

// The name's room in the table is checked before the section is made, so a
// failed call leaves nothing behind that refers to the caller's bytes.
bool add_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, const FileSection* source) {
  assert(name);
  if (!make_names_extendable(pkg)) return false;
  Elf_Data* names = pkg->m_names_data;
  size_t name_size = std::strlen(name) + 1;
  if (names->d_size + name_size >= QEL_PKG_STRING_TABLE_SIZE) {
    report_table_full(pkg);
    return false;
  }
  const auto name_offset = static_cast<uint32_t>(names->d_size);
  if (source) {
    FileSection added = *source;
    added.m_path = pkg->m_paths.copy(source->m_path);
    added.m_section = static_cast<uint32_t>(section_count(pkg));
    pkg->m_file_sections.push_back(added);
  }
  size_t section = 0;
  try {
    section = new_pending_section(pkg, name_offset, bytes, size, source != nullptr);
  } catch (const std::bad_alloc&) {
    section = 0;
  }
  if (section == 0) {
    if (source) pkg->m_file_sections.pop_back();
    return false;
  }

  char* table = static_cast<char*>(names->d_buf);
  std::memcpy(table + names->d_size, name, name_size);
  names->d_size += name_size;
  elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
  add_to_index(pkg, name, section);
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
  ehdr->e_machine = qel::pkg::PACKAGE_MACHINE;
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
  const char* bytes = zeros.get();
  pkg->m_owned.push_back(std::move(zeros));
  if (!qel_pkg_add_data_section(pkg, "", bytes, QEL_PKG_STRING_TABLE_SIZE)) return false;
  pkg->mark_dirty();
  return true;
}

bool update_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, bool* installed) {
  *installed = false;
  const size_t section = find_section(pkg, name);
  if (pending_section(pkg, section)) {
    report_updating(pkg, name, size);
    update_pending(pkg, section, bytes, size);
    *installed = true;
    pkg->mark_dirty();
    return true;
  }
  if (!update_libelf_section(pkg, name, section, bytes, size, installed)) {
    if (*installed) pkg->mark_dirty();
    return false;
  }
  pkg->mark_dirty();
  return true;
}

// Opens `path` to take its size and identity for a section added from it;
// false after the message (the same as for reading it into a buffer).
bool examine_source(const char* path, FileSection* source) {
  assert(path);
  int fd = qel_file_open_input(path);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    report_unreadable(path);
    return false;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  if (end < 0) {
    report_unallocated_bytes(SIZE_MAX);
    return false;
  }
  if (static_cast<uint64_t>(end) > UINT32_MAX) {
    std::fprintf(stderr, "File %s has %lld bytes, more than a package section can hold\n", path,
                 static_cast<long long>(end));
    return false;
  }
  source->m_path = path;
  source->m_device = info.st_dev;
  source->m_inode = info.st_ino;
  source->m_size = static_cast<uint32_t>(end);
  return true;
}

// Releases what an open call acquired before it failed.
void discard(qel_pkg_file* pkg) {
  if (pkg->m_elf) elf_end(pkg->m_elf);
  // A created package's descriptor is its output's.
  const bool own_descriptor = !(pkg->m_output && pkg->m_created);
  if (pkg->m_output) qel_output_abandon(pkg->m_output);
  if (own_descriptor && pkg->m_fd >= 0) close(pkg->m_fd);
  delete pkg;
}

}  // namespace qel_pkg_detail
