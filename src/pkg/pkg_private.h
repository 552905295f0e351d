// The package container's private header, shared by its files:
//   qel_pkg.cpp       the C interface, opening and closing a package;
//   pkg_sections.cpp  names, the section index and where a section's bytes are;
//   pkg_copy.cpp      moving bytes between files without holding them;
//   pkg_build.cpp     adding and changing sections;
//   pkg_writer.cpp    the one layout and the one writer of a created package;
//   pkg_embedded.cpp  packages read from a section of another;
// and the crash-safe commit of every output is base/qel_output.
#pragma once

#include "pkg/qel_pkg.h"

#include "base/qel_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/qel_output.h"
#include "base/qel_syscall.h"
#include "base/progress.h"


namespace qel_pkg_detail {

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

inline const char* printable(const char* text) { return text ? text : "(null)"; }

}  // namespace qel_pkg_detail

namespace qel_pkg_detail {

// A section whose bytes stay in the file they were added from until the
// package is written: the file is known by its name, and by device, inode and
// size, so that a file changed in between is noticed.
struct FileSection {
  // Null once the section was given bytes of its own: the file is not copied.
  const char* m_path = nullptr;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  // Files larger than a section can be are refused when added.
  uint32_t m_size = 0;
  uint32_t m_section = 0;
};

// Copies of the paths of file-backed sections, packed into blocks that never
// move: a package made of thousands of files pays for their names and not for
// an allocation each.
class PathStore {
 public:
  const char* copy(const char* path) {
    size_t size = std::strlen(path) + 1;
    if (m_blocks.empty() || m_block_size - m_used < size) {
      m_block_size = std::max(BLOCK_SIZE, size);
      m_blocks.emplace_back(new char[m_block_size]);
      m_used = 0;
    }
    char* place = m_blocks.back().get() + m_used;
    std::memcpy(place, path, size);
    m_used += size;
    return place;
  }

 private:
  static constexpr size_t BLOCK_SIZE = 65536;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_block_size = 0;
  size_t m_used = 0;
};

// A section added to a package that the writer writes, not given to libelf
// until it must be: libelf keeps a few hundred bytes for each section it
// holds, and a library of thousands of packages is only ever added to and
// written. Such
// sections follow libelf's own, in index order. Their bytes are the caller's
// (which must live until the close, as for a data block) or a FileSection's.
struct PendingSection {
  const void* m_bytes = nullptr;
  size_t m_size = 0;
  uint32_t m_name = 0;  // offset in the name table
  bool m_from_file = false;
};

// The first section of each name, as section indexes in an open-addressing
// table: the names themselves stay in the package's name table. Section 0,
// which has no name, marks a free slot.
class SectionIndex {
 public:
  void clear() {
    m_slots.clear();
    m_count = 0;
  }
  // Adds section `section`, called `name` in `names`, unless a section of that
  // name is there already.
  void add(qel_pkg_file* pkg, const Elf_Data* names, const char* name, size_t section);
  // The index of the first section called `name`, or 0.
  size_t find(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const;

 private:
  size_t slot_of(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const;
  void grow(qel_pkg_file* pkg, const Elf_Data* names);

  std::vector<uint32_t> m_slots;
  size_t m_count = 0;
};

}  // namespace qel_pkg_detail

struct qel_pkg_file {
  std::string m_file_name_copy;
  const char* m_file_name = nullptr;
  // Set by qel_pkg_open_file_as: where a read-write package is written.
  std::string m_output_name;
  int m_fd = -1;
  // The commit of a created package or of one opened read-write; null for a
  // package read only, or updated in place because its file cannot be
  // replaced.
  qel_output* m_output = nullptr;
  Elf* m_elf = nullptr;
  unsigned char m_flags = 0;

  // Created by this handle.
  bool m_created = false;
  // Written at close by the container's writer, into m_output: a created
  // package, or one opened read-write whose shape is the writer's. Sections
  // added from files are copied into place then.
  bool m_own_writer = false;
  // For a package read from a file and written by the writer: by section,
  // whether its bytes are still only in that file, to be copied from there.
  std::vector<bool> m_in_file;
  // In the order of their sections, which is the order they were added in.
  std::deque<qel_pkg_detail::FileSection> m_file_sections;
  qel_pkg_detail::PathStore m_paths;
  // Sections m_first_pending on, not yet in libelf.
  std::deque<qel_pkg_detail::PendingSection> m_pending;
  size_t m_first_pending = 0;
  // Read-only packages read section bytes from m_fd as they are asked for,
  // at m_base (non-zero for a package embedded in another's section) plus the
  // section's offset, never beyond m_size bytes.
  bool m_read_in_place = false;
  uint64_t m_base = 0;
  uint64_t m_size = 0;
  // An embedded package's name table, read at open: its libelf image holds
  // only the ELF header and the section headers.
  bool m_embedded = false;
  bool m_embedded_has_names = false;
  Elf_Data m_embedded_names = {};

  // Name table that new names are appended to (capacity
  // QEL_PKG_STRING_TABLE_SIZE); its used size is m_names_data->d_size.
  // Set at creation, or on the first addition to a package read from a file.
  qel_pkg_detail::MallocBuffer m_names;
  Elf_Data* m_names_data = nullptr;
  // Buffers the container allocated that data blocks point into; they must
  // live until the image is written.
  std::vector<qel_pkg_detail::MallocBuffer> m_owned;
  // First section of each name, built on the first lookup and kept up to
  // date by additions, so that lookups do not walk every section.
  qel_pkg_detail::SectionIndex m_index;
  bool m_indexed = false;
  const Elf_Data* m_index_names = nullptr;

  bool show_errors() const { return m_flags & qel_pkg_detail::FLAG_SHOW_ERROR; }
  bool show_info() const { return m_flags & qel_pkg_detail::FLAG_SHOW_INFO; }
  void mark_dirty() { m_flags |= qel_pkg_detail::FLAG_DIRTY; }
};


namespace qel_pkg_detail {

// Where a section's bytes are: in memory, in the file a section was added
// from, or at an offset of the package's own file.
struct SectionBytes {
  const char* m_memory = nullptr;
  const FileSection* m_source = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_size = 0;
};

enum class Located { BYTES, NO_DATA, SEVERAL_BLOCKS };

// Names and the section index (pkg_sections.cpp).
unsigned char show_flags(int mode);
const char* name_at(const Elf_Data* names, size_t offset);
Elf_Data* get_name_data_ptr(qel_pkg_file* pkg);
const char* section_name(Elf_Scn* scn, const Elf_Data* names);
size_t name_hash(const char* name);
const PendingSection* pending_section(const qel_pkg_file* pkg, size_t section);
const char* name_of_section(qel_pkg_file* pkg, const Elf_Data* names, size_t section);
void build_index(qel_pkg_file* pkg);
size_t find_section_index(qel_pkg_file* pkg, const char* name);
Elf_Scn* get_section_by_name(qel_pkg_file* pkg, const char* name);
FileSection* find_file_section_at(qel_pkg_file* pkg, size_t section);
FileSection* find_file_section(qel_pkg_file* pkg, Elf_Scn* scn);
Elf_Data* get_section_data(Elf_Scn* scn, bool show);
Located locate_in_place(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes);
Located locate_bytes(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes);
bool section_bytes(qel_pkg_file* pkg, Elf_Scn* scn, bool show, SectionBytes* bytes);

// Moving bytes between files (pkg_copy.cpp).
unsigned long long printable_size(uint64_t size);
uint64_t file_size(int fd);
bool pread_all(int fd, char* buffer, size_t size, uint64_t offset);
bool pwrite_all(int fd, const char* bytes, size_t size, uint64_t offset);
bool copy_refused(int error);
uint64_t copy_data(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size);
bool write_zeros(int out, uint64_t offset, uint64_t size);
uint64_t copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size);
int open_source(const FileSection& source, const char* section);
uint64_t write_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, int out,
                             uint64_t out_offset);
bool read_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, char* buffer);

// Adding and changing sections (pkg_build.cpp).
void mark_held(qel_pkg_file* pkg, size_t section);
void fill_data_block(Elf_Data* data, const void* bytes, size_t size);
Elf_Scn* new_section(qel_pkg_file* pkg, Elf_Data** data_out);
Elf32_Shdr* section_header(qel_pkg_file* pkg, Elf_Scn* scn);
MallocBuffer zeroed_table_buffer(qel_pkg_file* pkg);
bool make_names_extendable(qel_pkg_file* pkg);
bool check_can_add(qel_pkg_file* pkg, const char* name);
bool check_can_update(qel_pkg_file* pkg, const char* name);
size_t new_libelf_section(qel_pkg_file* pkg, uint32_t name, const void* bytes, size_t size, bool from_file);
size_t new_pending_section(qel_pkg_file* pkg, uint32_t name, const void* bytes, size_t size, bool from_file);
bool hand_pending_sections_to_libelf(qel_pkg_file* pkg);
bool add_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size,
                 const FileSection* source = nullptr);
bool init_new_package(qel_pkg_file* pkg);
int open_package_file(const char* file_name, bool read_only);
void report_unopened(const char* file_name, int error);
void discard(qel_pkg_file* pkg);
bool update_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, bool* installed);
bool is_listable(const char* name);
Elf_Scn* find_section(qel_pkg_file* pkg, const char* name);
bool find_section_bytes(qel_pkg_file* pkg, const char* name, SectionBytes* bytes);
bool examine_source(const char* path, FileSection* source);

// Layout and writer (pkg_writer.cpp).
uint64_t align_up(uint64_t value, uint64_t alignment);
uint64_t section_size(qel_pkg_file* pkg, Elf_Scn* scn);
size_t section_count(const qel_pkg_file* pkg);
uint64_t size_of_section(qel_pkg_file* pkg, size_t section);
void report_too_large(const qel_pkg_file* pkg);
// Writes the whole package into `out`; false after the message.
bool write_package(qel_pkg_file* pkg, int out);
// Whether section `section` is one of a package read from a file whose
// bytes are still only there.
bool is_unchanged_in_file(const qel_pkg_file* pkg, size_t section);
bool has_written_shape(qel_pkg_file* pkg);
off_t write_through_libelf(qel_pkg_file* pkg);

// Packages embedded in a section (pkg_embedded.cpp).
MallocBuffer read_embedded_headers(int fd, uint64_t base, uint64_t size, bool show, size_t* image_size);
void read_embedded_names(qel_pkg_file* pkg);
qel_pkg_file* open_embedded(int fd, uint64_t base, uint64_t size, int mode);

}  // namespace qel_pkg_detail
