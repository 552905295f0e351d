// The package container's private header: the handle and what its files
// share.
//   qel_pkg.cpp       the C interface, opening and closing a package;
//   pkg_sections.cpp  names, the section index and where a section's bytes are;
//   pkg_copy.cpp      moving bytes between files without holding them;
//   pkg_build.cpp     adding and changing sections;
//   pkg_writer.cpp    the layout of a package and the one writer;
//   pkg_embedded.cpp  packages read from a section of another;
// and the crash-safe commit of every output is base/qel_output.
#pragma once

#include "pkg/qel_pkg.h"

#include <gelf.h>
#include <libelf.h>
#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qel_pkg_detail {

constexpr unsigned char FLAG_WRITABLE = 0x1;
constexpr unsigned char FLAG_DIRTY = 0x2;
constexpr unsigned char FLAG_SHOW_ERROR = 0x4;
constexpr unsigned char FLAG_SHOW_INFO = 0x8;

constexpr int SHOW_MODE_BITS = QEL_PKG_SHOW_ERROR | QEL_PKG_SHOW_INFO;
constexpr char NAME_TABLE_NAME[] = ".shstrtab";

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

inline const char* printable(const char* text) { return text ? text : "(null)"; }

// Runs the body of a C function, which lets no C++ exception reach its C
// caller: an exception (an allocation that failed, as a rule) makes the
// function fail as `failure` does, which prints the message of the
// function's own failures, if any, and returns what they return.
template <typename Body, typename Failure>
auto without_exceptions(Body body, Failure failure) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return failure();
  }
}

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
  const char* copy(const char* path);

 private:
  std::vector<std::unique_ptr<char[]>> m_blocks;
  size_t m_block_size = 0;
  size_t m_used = 0;
};

// A section added to an open package. libelf, which keeps a few hundred
// bytes for each section it holds, is shown it only to lay out a package of
// another shape than the container's, at close: a library of thousands of
// packages is only ever added to and written. Added sections follow
// libelf's own, in index order. Their bytes are the caller's (which
// must live until the close, as for a data block) or a FileSection's.
struct PendingSection {
  const void* m_bytes = nullptr;
  size_t m_size = 0;
  uint32_t m_name = 0;  // offset in the name table
  bool m_from_file = false;
};

// Where a section of a package read from a file lies in that file while its
// bytes are unchanged.
struct InFile {
  static constexpr uint64_t CHANGED = UINT64_MAX;
  uint64_t m_offset = CHANGED;
  uint64_t m_size = 0;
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

struct qel_output;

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
  // Laid out by the container: a created package, or one opened read-write
  // whose shape is the one the container gives. Any other is laid out by
  // libelf. Either is written by the container's writer.
  bool m_own_layout = false;
  // For a package opened read-write, by section: where its bytes are in the
  // package's file while they are unchanged, to be copied from there.
  std::vector<qel_pkg_detail::InFile> m_in_file;
  // In the order of their sections, which is the order they were added in.
  std::vector<qel_pkg_detail::FileSection> m_file_sections;
  qel_pkg_detail::PathStore m_paths;
  // The added sections, m_first_pending on.
  std::vector<qel_pkg_detail::PendingSection> m_pending;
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

// Names, sections and their bytes (pkg_sections.cpp).
unsigned char show_flags(int mode);
Elf_Data* get_name_data_ptr(qel_pkg_file* pkg);
// Sections 1 to section_count() - 1 are libelf's, then the added ones.
size_t section_count(qel_pkg_file* pkg);
const PendingSection* pending_section(const qel_pkg_file* pkg, size_t section);
const char* section_name(qel_pkg_file* pkg, const Elf_Data* names, size_t section);
bool is_listable(const char* name);
// The index of the first section called `name`, or 0.
size_t find_section(qel_pkg_file* pkg, const char* name);
// find_section for the read operations, with their message when no section
// has the name.
size_t find_section_reported(qel_pkg_file* pkg, const char* name);
// The file that a section's bytes are still to be copied from, or null.
FileSection* file_source(qel_pkg_file* pkg, size_t section);
// The section's only data block; null after the message (when the handle
// shows errors) when it has none or several.
Elf_Data* get_section_data(qel_pkg_file* pkg, Elf_Scn* scn);
Located locate_in_place(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes);
Located locate_section(qel_pkg_file* pkg, size_t section, SectionBytes* bytes);
// locate_section with the messages of get_section_data.
bool section_bytes(qel_pkg_file* pkg, size_t section, SectionBytes* bytes);
// The bytes of the named section; false after the messages of the lookup and
// of the data when there are none.
bool find_section_bytes(qel_pkg_file* pkg, const char* name, SectionBytes* bytes);
void report_no_data(const qel_pkg_file* pkg, const char* name);

// Moving bytes between files (pkg_copy.cpp).
unsigned long long printable_size(uint64_t size);
uint64_t file_size(int fd);
bool pread_all(int fd, char* buffer, size_t size, uint64_t offset);
bool pwrite_all(int fd, const char* bytes, size_t size, uint64_t offset);
uint64_t copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size);
void report_unreadable(const char* path);
void report_unallocated_bytes(uint64_t size);
int open_source(const FileSection& source, const char* section);
uint64_t write_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, int out,
                             uint64_t out_offset);
bool read_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, char* buffer);

// Adding and changing sections (pkg_build.cpp).
void fill_data_block(Elf_Data* data, const void* bytes, size_t size);
// A new libelf section with its one data block (none when data_out is null);
// null after the message of the library call that failed.
Elf_Scn* new_section(qel_pkg_file* pkg, Elf_Data** data_out);
// An added section, with name offset `name`; its index, or 0 after the message.
size_t new_pending_section(qel_pkg_file* pkg, uint32_t name, const void* bytes, size_t size, bool from_file);
bool check_can_add(qel_pkg_file* pkg, const char* name);
bool check_can_update(qel_pkg_file* pkg, const char* name);
// Adds a section after check_can_add: with the caller's bytes, or, given a
// source, with the bytes of that file copied at close.
bool add_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size,
                 const FileSection* source = nullptr);
bool init_new_package(qel_pkg_file* pkg);
// Replaces a section's data after check_can_update. `installed` tells whether
// the section now refers to the new bytes, even when the call failed.
bool update_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, bool* installed);
bool examine_source(const char* path, FileSection* source);
void discard(qel_pkg_file* pkg);

// Layout and writer (pkg_writer.cpp).
// Notes, for a package opened read-write, where its sections lie in its file
// and which layout it keeps.
void prepare_update(qel_pkg_file* pkg);
// Writes the whole package into `out`, which may be the package's own file;
// false after the message.
bool write_package(qel_pkg_file* pkg, int out);

// Packages embedded in a section (pkg_embedded.cpp).
qel_pkg_file* open_embedded(int fd, uint64_t base, uint64_t size, int mode);

}  // namespace qel_pkg_detail
