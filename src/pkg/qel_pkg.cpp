#include "pkg/qel_pkg.h"

#include "pkg/qel_file.h"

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

#include "base/progress.h"
#include "pkg/qel_pkg_output.h"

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

namespace {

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

// A section added to a created package that libelf is not given until it
// must be: libelf keeps a few hundred bytes for each section it holds, and a
// library of thousands of packages is only ever added to and written. Such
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

}  // namespace

struct qel_pkg_file {
  const char* m_file_name = nullptr;
  int m_fd = -1;
  PackageOutput m_output;
  Elf* m_elf = nullptr;
  unsigned char m_flags = 0;

  // Created by this handle: the container lays the file out itself at close,
  // and sections added from files are copied into place then.
  bool m_created = false;
  // In the order of their sections, which is the order they were added in.
  std::deque<FileSection> m_file_sections;
  PathStore m_paths;
  // Sections m_first_pending on, not yet in libelf.
  std::deque<PendingSection> m_pending;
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
  MallocBuffer m_names;
  Elf_Data* m_names_data = nullptr;
  // Buffers the container allocated that data blocks point into; they must
  // live until the image is written.
  std::vector<MallocBuffer> m_owned;
  // First section of each name, built on the first lookup and kept up to
  // date by additions, so that lookups do not walk every section.
  SectionIndex m_index;
  bool m_indexed = false;
  const Elf_Data* m_index_names = nullptr;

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
  if (pkg->m_embedded) {
    if (pkg->m_embedded_has_names) return &pkg->m_embedded_names;
    if (pkg->show_info()) std::fprintf(stderr, "No string table section\n");
    return nullptr;
  }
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

// The name of a section, or null when it has none that can be read. The
// header is copied out: in an image in memory it may lie at any address.
const char* section_name(Elf_Scn* scn, const Elf_Data* names) {
  GElf_Shdr shdr;
  return gelf_getshdr(scn, &shdr) ? name_at(names, shdr.sh_name) : nullptr;
}

size_t name_hash(const char* name) { return std::hash<std::string_view>()(name); }

// Section `section` if it is one that libelf does not hold yet, or null.
const PendingSection* pending_section(const qel_pkg_file* pkg, size_t section) {
  if (section < pkg->m_first_pending || section - pkg->m_first_pending >= pkg->m_pending.size()) return nullptr;
  return &pkg->m_pending[section - pkg->m_first_pending];
}

// The name of section `section`, whether libelf holds it or not.
const char* name_of_section(qel_pkg_file* pkg, const Elf_Data* names, size_t section) {
  if (const PendingSection* pending = pending_section(pkg, section)) return name_at(names, pending->m_name);
  return section_name(elf_getscn(pkg->m_elf, section), names);
}

// The slot that holds the section called `name`, or the free slot where it
// would go.
size_t SectionIndex::slot_of(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const {
  size_t mask = m_slots.size() - 1;
  for (size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == 0) return slot;
    const char* held = name_of_section(pkg, names, m_slots[slot]);
    if (held && std::strcmp(held, name) == 0) return slot;
  }
}

void SectionIndex::grow(qel_pkg_file* pkg, const Elf_Data* names) {
  std::vector<uint32_t> old(std::max<size_t>(16, m_slots.size() * 2), 0);
  old.swap(m_slots);
  for (uint32_t section : old)
    if (section != 0) m_slots[slot_of(pkg, names, name_of_section(pkg, names, section))] = section;
}

void SectionIndex::add(qel_pkg_file* pkg, const Elf_Data* names, const char* name, size_t section) {
  // At most half full, so that probes stay short.
  if ((m_count + 1) * 2 > m_slots.size()) grow(pkg, names);
  uint32_t& slot = m_slots[slot_of(pkg, names, name)];
  if (slot != 0) return;
  slot = static_cast<uint32_t>(section);
  ++m_count;
}

size_t SectionIndex::find(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const {
  return m_slots.empty() ? 0 : m_slots[slot_of(pkg, names, name)];
}

void build_index(qel_pkg_file* pkg) {
  pkg->m_index.clear();
  // Without a name table nothing is indexed, and every lookup reports it.
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return;
  pkg->m_indexed = true;
  pkg->m_index_names = names;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn))
    if (const char* name = section_name(scn, names)) pkg->m_index.add(pkg, names, name, elf_ndxscn(scn));
  for (size_t i = 0; i < pkg->m_pending.size(); ++i)
    if (const char* name = name_at(names, pkg->m_pending[i].m_name))
      pkg->m_index.add(pkg, names, name, pkg->m_first_pending + i);
}

// The index of the first section called `name`, or 0.
size_t find_section_index(qel_pkg_file* pkg, const char* name) {
  if (!name) return 0;
  if (!pkg->m_indexed) build_index(pkg);
  if (!pkg->m_indexed) return 0;
  return pkg->m_index.find(pkg, pkg->m_index_names, name);
}

bool hand_pending_sections_to_libelf(qel_pkg_file* pkg);

Elf_Scn* get_section_by_name(qel_pkg_file* pkg, const char* name) {
  size_t section = find_section_index(pkg, name);
  if (section == 0 || !hand_pending_sections_to_libelf(pkg)) return nullptr;
  return elf_getscn(pkg->m_elf, section);
}

// The file a section is still to be copied from, or null.
FileSection* find_file_section_at(qel_pkg_file* pkg, size_t section) {
  auto found = std::lower_bound(pkg->m_file_sections.begin(), pkg->m_file_sections.end(), section,
                                [](const FileSection& file, size_t index) { return file.m_section < index; });
  if (found == pkg->m_file_sections.end() || found->m_section != section || !found->m_path) return nullptr;
  return &*found;
}

FileSection* find_file_section(qel_pkg_file* pkg, Elf_Scn* scn) { return find_file_section_at(pkg, elf_ndxscn(scn)); }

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

// Where a section's bytes are: in memory, in the file a section was added
// from, or at an offset of the package's own file.
struct SectionBytes {
  const char* m_memory = nullptr;
  const FileSection* m_source = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_size = 0;
};

enum class Located { BYTES, NO_DATA, SEVERAL_BLOCKS };

// The section's bytes as its header places them in the package's file; what
// libelf would refuse to read (bytes past the end, a no-bits section) has no
// data.
Located locate_in_place(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes) {
  const Elf32_Shdr* shdr = elf32_getshdr(scn);
  if (!shdr) return Located::NO_DATA;
  bytes->m_size = shdr->sh_size;
  if (shdr->sh_type == SHT_NOBITS) return shdr->sh_size == 0 ? Located::BYTES : Located::NO_DATA;
  if (shdr->sh_offset > pkg->m_size || pkg->m_size - shdr->sh_offset < shdr->sh_size) return Located::NO_DATA;
  bytes->m_offset = shdr->sh_offset;
  return Located::BYTES;
}

Located locate_bytes(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes) {
  *bytes = SectionBytes();
  if (const FileSection* source = find_file_section(pkg, scn)) {
    bytes->m_source = source;
    bytes->m_size = source->m_size;
    return Located::BYTES;
  }
  if (pkg->m_read_in_place) return locate_in_place(pkg, scn, bytes);
  Elf_Data* first = elf_getdata(scn, nullptr);
  if (!first || (!first->d_buf && first->d_size != 0)) return Located::NO_DATA;
  if (elf_getdata(scn, first)) return Located::SEVERAL_BLOCKS;
  bytes->m_memory = static_cast<const char*>(first->d_buf);
  bytes->m_size = first->d_size;
  return Located::BYTES;
}

// locate_bytes with the messages of get_section_data.
bool section_bytes(qel_pkg_file* pkg, Elf_Scn* scn, bool show, SectionBytes* bytes) {
  switch (locate_bytes(pkg, scn, bytes)) {
    case Located::BYTES:
      return true;
    case Located::NO_DATA:
      if (show) std::fprintf(stderr, "No data for section.\n");
      return false;
    case Located::SEVERAL_BLOCKS:
      if (show) std::fprintf(stderr, "Multiple data descriptors for section.\n");
      return false;
  }
  return false;
}

unsigned long long printable_size(uint64_t size) { return static_cast<unsigned long long>(size); }

uint64_t file_size(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool pread_all(int fd, char* buffer, size_t size, uint64_t offset) {
  while (size != 0) {
    ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool pwrite_all(int fd, const char* bytes, size_t size, uint64_t offset) {
  while (size != 0) {
    ssize_t put = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

constexpr size_t COPY_CHUNK_SIZE = size_t(1) << 20;
// copy_file_range moves more at once, as it needs no buffer of ours.
constexpr size_t KERNEL_COPY_CHUNK_SIZE = size_t(8) << 20;

// The kernel's refusals of copy_file_range that reads and writes get past:
// other file systems, old kernels, files it cannot copy between.
bool copy_refused(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EBADF || error == ETXTBSY || error == EPERM;
}

// Copies up to `size` bytes of data from `in` at `in_offset` to `out` at
// `out_offset` without holding them: copy_file_range, or chunked reads and
// writes where it is refused. Returns how many were copied, fewer when the
// input ends first or a call fails (errno then tells why; 0 when it ended).
uint64_t copy_data(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size) {
  uint64_t copied = 0;
  bool kernel_copy = true;
  std::unique_ptr<char[]> chunk;
  errno = 0;
  while (copied < size) {
    size_t want =
        static_cast<size_t>(std::min<uint64_t>(size - copied, kernel_copy ? KERNEL_COPY_CHUNK_SIZE : COPY_CHUNK_SIZE));
    if (kernel_copy) {
      loff_t from = static_cast<loff_t>(in_offset + copied);
      loff_t to = static_cast<loff_t>(out_offset + copied);
      ssize_t done = copy_file_range(in, &from, out, &to, want, 0);
      if (done > 0) {
        // Writing to the device starts now, so the final flush waits less.
        sync_file_range(out, static_cast<off_t>(out_offset + copied), done, SYNC_FILE_RANGE_WRITE);
        copied += static_cast<uint64_t>(done);
        qel_progress_add(static_cast<uint64_t>(done));
        continue;
      }
      if (done == 0) return copied;
      if (errno == EINTR) continue;
      if (!copy_refused(errno)) return copied;
      kernel_copy = false;
      continue;
    }
    if (!chunk) chunk.reset(new (std::nothrow) char[COPY_CHUNK_SIZE]);
    if (!chunk) {
      errno = ENOMEM;
      return copied;
    }
    ssize_t got = pread(in, chunk.get(), want, static_cast<off_t>(in_offset + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return copied;
    }
    if (!pwrite_all(out, chunk.get(), static_cast<size_t>(got), out_offset + copied)) return copied;
    copied += static_cast<uint64_t>(got);
    qel_progress_add(static_cast<uint64_t>(got));
  }
  return copied;
}

// Makes `size` bytes of `out` at `offset` read as zeros: a hole where the
// file system can punch one, written zeros elsewhere. The file grows to
// cover them.
bool write_zeros(int out, uint64_t offset, uint64_t size) {
  if (fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(size)) == 0) {
    struct stat info;
    if (fstat(out, &info) != 0) return false;
    uint64_t end = offset + size;
    return static_cast<uint64_t>(info.st_size) >= end || ftruncate(out, static_cast<off_t>(end)) == 0;
  }
  static const char zeros[4096] = {};
  for (uint64_t done = 0; done < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, sizeof zeros));
    if (!pwrite_all(out, zeros, piece, offset + done)) return false;
    done += piece;
  }
  return true;
}

// copy_data over the data of `in`, with holes of the input left as holes in
// the output (or zeros), so that a sparse file costs no time or disk for
// its holes. Same result as copy_data.
uint64_t copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size) {
  struct stat info;
  bool sparse = fstat(in, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<uint64_t>(info.st_size) >= in_offset + size &&
                static_cast<uint64_t>(info.st_blocks) * 512 < static_cast<uint64_t>(info.st_size);
  if (!sparse) return copy_data(in, in_offset, out, out_offset, size);
  uint64_t copied = 0;
  while (copied < size) {
    uint64_t at = in_offset + copied;
    off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
    // No data after `at`: the rest is one hole (the file is long enough).
    uint64_t data_start = data < 0 ? in_offset + size : std::min<uint64_t>(static_cast<uint64_t>(data), in_offset + size);
    if (data < 0 && errno != ENXIO) return copied + copy_data(in, at, out, out_offset + copied, size - copied);
    if (data_start > at) {
      if (!write_zeros(out, out_offset + copied, data_start - at)) return copied;
      copied += data_start - at;
      qel_progress_add(data_start - at);
      continue;
    }
    off_t hole = lseek(in, static_cast<off_t>(at), SEEK_HOLE);
    uint64_t data_end = hole < 0 ? in_offset + size : std::min<uint64_t>(static_cast<uint64_t>(hole), in_offset + size);
    if (data_end <= at) return copied + copy_data(in, at, out, out_offset + copied, size - copied);
    uint64_t piece = copy_data(in, at, out, out_offset + copied, data_end - at);
    copied += piece;
    if (piece < data_end - at) return copied;
  }
  errno = 0;
  return copied;
}

// The file a section was added from, opened for reading once it is checked
// to be the same file with the same size; -1 after the message.
int open_source(const FileSection& source, const char* section) {
  int fd = qel_file_open_input(source.m_path);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    qel_progress_clear();
    std::fprintf(stderr, "Couldn't open file %s for reading\n", source.m_path);
    if (fd >= 0) close(fd);
    return -1;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  const bool same = info.st_dev == source.m_device && info.st_ino == source.m_inode;
  if (same && end >= 0 && static_cast<uint64_t>(end) == source.m_size) return fd;
  qel_progress_clear();
  if (!same) {
    std::fprintf(stderr, "File %s of section '%s' was replaced by another file after it was added\n",
                 source.m_path, section);
  } else {
    std::fprintf(stderr, "File %s of section '%s' changed size after it was added: %llu bytes then, %lld now\n",
                 source.m_path, section, printable_size(source.m_size), static_cast<long long>(end));
  }
  close(fd);
  return -1;
}

// Writes the located bytes of `section` into `out` at `out_offset`; returns
// how many were written.
uint64_t write_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, int out,
                             uint64_t out_offset) {
  if (bytes.m_memory) return pwrite_all(out, bytes.m_memory, bytes.m_size, out_offset) ? bytes.m_size : 0;
  if (bytes.m_source) {
    int in = open_source(*bytes.m_source, section);
    if (in < 0) return 0;
    uint64_t copied = copy_range(in, 0, out, out_offset, bytes.m_size);
    close(in);
    return copied;
  }
  if (bytes.m_size == 0) return 0;
  return copy_range(pkg->m_fd, pkg->m_base + bytes.m_offset, out, out_offset, bytes.m_size);
}

// Reads the located bytes into `buffer`, which holds at least their size.
bool read_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, char* buffer) {
  if (bytes.m_memory) {
    if (bytes.m_size != 0) std::memcpy(buffer, bytes.m_memory, bytes.m_size);
    return true;
  }
  if (bytes.m_source) {
    int in = open_source(*bytes.m_source, section);
    if (in < 0) return false;
    bool read = pread_all(in, buffer, bytes.m_size, 0);
    close(in);
    return read;
  }
  return pread_all(pkg->m_fd, buffer, bytes.m_size, pkg->m_base + bytes.m_offset);
}

void fill_data_block(Elf_Data* data, const void* bytes, size_t size) {
  data->d_buf = const_cast<void*>(bytes);
  data->d_size = size;
  data->d_type = ELF_T_BYTE;
  data->d_align = QEL_PKG_SECTION_ALIGN;
  data->d_off = 0;
  data->d_version = EV_CURRENT;
}

// A new section with its one data block (none when data_out is null); null
// after the message of the library call that failed.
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
  if (find_section_index(pkg, name) != 0) {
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

// A new section of libelf's with the caller's bytes, or with no data block
// when they come from a file; its index, or 0 after the message.
size_t new_libelf_section(qel_pkg_file* pkg, uint32_t name, const void* bytes, size_t size, bool from_file) {
  Elf_Data* data = nullptr;
  Elf_Scn* scn = new_section(pkg, from_file ? nullptr : &data);
  if (!scn) return 0;
  if (data) fill_data_block(data, bytes, size);
  pkg->mark_dirty();
  Elf32_Shdr* shdr = section_header(pkg, scn);
  if (!shdr) {
    if (data) fill_data_block(data, nullptr, 0);
    return 0;
  }
  shdr->sh_name = name;
  shdr->sh_type = SHT_PROGBITS;
  shdr->sh_flags = 0;
  shdr->sh_entsize = 0;
  return elf_ndxscn(scn);
}

// A section of a created package that libelf is not given yet; its index, or
// 0 after the message.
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

// What reads or changes a created package's sections goes through libelf:
// the pending sections are given to it first, in their order.
bool hand_pending_sections_to_libelf(qel_pkg_file* pkg) {
  while (!pkg->m_pending.empty()) {
    const PendingSection& pending = pkg->m_pending.front();
    const size_t section =
        new_libelf_section(pkg, pending.m_name, pending.m_bytes, pending.m_size, pending.m_from_file);
    if (section == 0) return false;
    assert(section == pkg->m_first_pending);
    pkg->m_pending.pop_front();
    ++pkg->m_first_pending;
  }
  return true;
}

// Adds a section after check_can_add: with the caller's bytes, or, given a
// source, with no data block and the bytes of that file copied at close. The
// name's room in the table is checked before the section is made, so a failed
// call leaves nothing behind that refers to the caller's bytes.
bool add_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size,
                 const FileSection* source = nullptr) {
  assert(name);
  if (!make_names_extendable(pkg)) return false;
  Elf_Data* names = pkg->m_names_data;
  size_t name_size = std::strlen(name) + 1;
  if (names->d_size + name_size >= QEL_PKG_STRING_TABLE_SIZE) {
    if (pkg->show_errors())
      std::fprintf(stderr, "String table size of %d bytes is exceeded.\n", QEL_PKG_STRING_TABLE_SIZE);
    return false;
  }
  const auto name_offset = static_cast<uint32_t>(names->d_size);
  const bool from_file = source != nullptr;
  const size_t section = pkg->m_created ? new_pending_section(pkg, name_offset, bytes, size, from_file)
                                        : new_libelf_section(pkg, name_offset, bytes, size, from_file);
  if (section == 0) return false;
  if (source) {
    pkg->m_file_sections.push_back(*source);
    pkg->m_file_sections.back().m_path = pkg->m_paths.copy(source->m_path);
    pkg->m_file_sections.back().m_section = static_cast<uint32_t>(section);
  }

  char* table = static_cast<char*>(names->d_buf);
  std::memcpy(table + names->d_size, name, name_size);
  names->d_size += name_size;
  elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
  if (pkg->m_indexed) pkg->m_index.add(pkg, pkg->m_index_names, name, section);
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
  finish_package_output(pkg->m_output, false, false, pkg->m_file_name);
  delete pkg;
}

// Replaces a section's data after check_can_update. `installed` tells whether
// the data block now points at the new bytes, even when the call failed.
bool update_section(qel_pkg_file* pkg, const char* name, const void* bytes, size_t size, bool* installed) {
  *installed = false;
  Elf_Scn* scn = get_section_by_name(pkg, name);
  Elf_Data* data = nullptr;
  if (FileSection* source = find_file_section(pkg, scn)) {
    source->m_path = nullptr;
    // A section still waiting for its file gets a data block for the new bytes.
    data = elf_newdata(scn);
    if (!data && pkg->show_errors()) std::fprintf(stderr, " elf_newdata ()  failed : %s.", elf_errmsg(-1));
    if (data) fill_data_block(data, nullptr, 0);
  } else {
    data = get_section_data(scn, pkg->show_errors());
  }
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

// The bytes of the named section; false after the messages of the lookup and
// of the data when there are none.
bool find_section_bytes(qel_pkg_file* pkg, const char* name, SectionBytes* bytes) {
  Elf_Scn* scn = find_section(pkg, name);
  if (!scn) return false;
  if (section_bytes(pkg, scn, pkg->show_errors(), bytes)) return true;
  if (pkg->show_errors()) std::fprintf(stderr, "No data for section '%s'.\n", name);
  return false;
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
    std::fprintf(stderr, "Couldn't open file %s for reading\n", path);
    return false;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  if (end < 0) {
    std::fprintf(stderr, "Could not allocated %zu bytes of memory\n", SIZE_MAX);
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

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The size of a section's bytes: its file's, or the end of its data blocks.
uint64_t section_size(qel_pkg_file* pkg, Elf_Scn* scn) {
  if (const FileSection* source = find_file_section(pkg, scn)) return source->m_size;
  uint64_t end = 0;
  for (Elf_Data* data = elf_getdata(scn, nullptr); data; data = elf_getdata(scn, data))
    end = std::max<uint64_t>(end, static_cast<uint64_t>(data->d_off) + data->d_size);
  return end;
}

size_t section_count(const qel_pkg_file* pkg) { return pkg->m_first_pending + pkg->m_pending.size(); }

uint64_t size_of_section(qel_pkg_file* pkg, size_t section) {
  if (const PendingSection* pending = pending_section(pkg, section))
    return pending->m_from_file ? find_file_section_at(pkg, section)->m_size : pending->m_size;
  return section_size(pkg, elf_getscn(pkg->m_elf, section));
}

void report_too_large(const qel_pkg_file* pkg) {
  std::fprintf(stderr, "qel_pkg_close_file: %s would be larger than a 32-bit ELF file can be\n", pkg->m_file_name);
}

// Places the sections of a created package as libelf places them itself: in
// index order after the ELF header, each at a multiple of the section
// alignment, then the section header table; libelf is told to keep it.
bool lay_out(qel_pkg_file* pkg) {
  Elf32_Ehdr* ehdr = elf32_getehdr(pkg->m_elf);
  if (!ehdr) {
    std::fprintf(stderr, " elf_update ()  failed : %s.", elf_errmsg(-1));
    return false;
  }
  uint64_t offset = sizeof(Elf32_Ehdr);
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn)) {
    Elf32_Shdr* shdr = elf32_getshdr(scn);
    if (!shdr) {
      std::fprintf(stderr, " elf_update ()  failed : %s.", elf_errmsg(-1));
      return false;
    }
    offset = align_up(offset, QEL_PKG_SECTION_ALIGN);
    uint64_t size = section_size(pkg, scn);
    if (offset + size > UINT32_MAX) {
      report_too_large(pkg);
      return false;
    }
    shdr->sh_offset = static_cast<Elf32_Off>(offset);
    shdr->sh_size = static_cast<Elf32_Word>(size);
    shdr->sh_addralign = QEL_PKG_SECTION_ALIGN;
    offset += size;
  }
  offset = align_up(offset, alignof(Elf32_Shdr));
  if (offset > UINT32_MAX) {
    report_too_large(pkg);
    return false;
  }
  ehdr->e_shoff = static_cast<Elf32_Off>(offset);
  elf_flagelf(pkg->m_elf, ELF_C_SET, ELF_F_LAYOUT);
  return true;
}

// Where the part of a laid-out package after section `scn` starts: the next
// section, or the section header table.
uint64_t next_part_offset(qel_pkg_file* pkg, Elf_Scn* scn) {
  Elf_Scn* next = elf_nextscn(pkg->m_elf, scn);
  const Elf32_Shdr* shdr = next ? elf32_getshdr(next) : nullptr;
  return shdr ? shdr->sh_offset : elf32_getehdr(pkg->m_elf)->e_shoff;
}

// Zeros between the parts of a package, at most an alignment's worth.
constexpr char ALIGNMENT_ZEROS[QEL_PKG_SECTION_ALIGN] = {};

// Copies a file-backed section to `offset`, and zeros up to `next`, the next
// part of the package, which libelf leaves alone next to a section without data.
bool copy_file_section(qel_pkg_file* pkg, const FileSection& source, uint64_t offset, uint64_t next) {
  const char* section = printable(name_of_section(pkg, pkg->m_names_data, source.m_section));
  qel_progress_item(source.m_path);
  int in = open_source(source, section);
  if (in < 0) return false;
  uint64_t copied = copy_range(in, 0, pkg->m_fd, offset, source.m_size);
  int error = errno;
  close(in);
  if (copied < source.m_size) {
    qel_progress_clear();
    if (error == 0)
      std::fprintf(stderr, "File %s of section '%s' changed size after it was added: %llu bytes then, fewer now\n",
                   source.m_path, section, printable_size(source.m_size));
    else
      std::fprintf(stderr, "qel_pkg_close_file: Failed to copy %s into %s: %s\n", source.m_path,
                   pkg->m_file_name, std::strerror(error));
    return false;
  }
  const uint64_t end = offset + source.m_size;
  assert(next >= end && next - end <= sizeof ALIGNMENT_ZEROS);
  if (pwrite_all(pkg->m_fd, ALIGNMENT_ZEROS, static_cast<size_t>(next - end), end)) return true;
  qel_progress_clear();
  std::fprintf(stderr, "qel_pkg_close_file: Failed to write %s: %s\n", pkg->m_file_name, std::strerror(errno));
  return false;
}

// Copies a file-backed section into the place lay_out gave it.
bool copy_into_place(qel_pkg_file* pkg, const FileSection& source) {
  Elf_Scn* scn = elf_getscn(pkg->m_elf, source.m_section);
  return copy_file_section(pkg, source, elf32_getshdr(scn)->sh_offset, next_part_offset(pkg, scn));
}

// The offset of a created package's section header table, as lay_out
// computes it; false after its message.
bool find_headers_offset(qel_pkg_file* pkg, uint64_t* headers) {
  uint64_t end = sizeof(Elf32_Ehdr);
  for (size_t section = 1; section < section_count(pkg); ++section) {
    end = align_up(end, QEL_PKG_SECTION_ALIGN) + size_of_section(pkg, section);
    if (end > UINT32_MAX) {
      report_too_large(pkg);
      return false;
    }
  }
  *headers = align_up(end, alignof(Elf32_Shdr));
  if (*headers <= UINT32_MAX) return true;
  report_too_large(pkg);
  return false;
}

// Calls visit(section, offset, size, next) for each section of a created
// package in index order, with the offsets lay_out gives, `next` being where
// the next part starts; stops at the first false.
template <typename Visit>
bool for_each_placed_section(qel_pkg_file* pkg, uint64_t headers, Visit visit) {
  const size_t count = section_count(pkg);
  uint64_t end = sizeof(Elf32_Ehdr);
  for (size_t section = 1; section < count; ++section) {
    const uint64_t offset = align_up(end, QEL_PKG_SECTION_ALIGN);
    const uint64_t size = size_of_section(pkg, section);
    end = offset + size;
    const uint64_t next = section + 1 < count ? align_up(end, QEL_PKG_SECTION_ALIGN) : headers;
    if (!visit(section, offset, size, next)) return false;
  }
  return true;
}

// The ELF header elf_update writes for a created package.
Elf32_Ehdr created_elf_header(qel_pkg_file* pkg, uint64_t headers) {
  Elf32_Ehdr ehdr = *elf32_getehdr(pkg->m_elf);
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_shoff = static_cast<Elf32_Off>(headers);
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  ehdr.e_shentsize = sizeof(Elf32_Shdr);
  ehdr.e_shnum = static_cast<Elf32_Half>(section_count(pkg));
  return ehdr;
}

Elf32_Shdr created_section_header(qel_pkg_file* pkg, size_t section, uint64_t offset, uint64_t size) {
  Elf32_Shdr shdr = {};
  if (const PendingSection* pending = pending_section(pkg, section)) {
    shdr.sh_name = pending->m_name;
    shdr.sh_type = SHT_PROGBITS;
  } else if (const Elf32_Shdr* held = elf32_getshdr(elf_getscn(pkg->m_elf, section))) {
    shdr = *held;
  }
  shdr.sh_offset = static_cast<Elf32_Off>(offset);
  shdr.sh_size = static_cast<Elf32_Word>(size);
  shdr.sh_addralign = QEL_PKG_SECTION_ALIGN;
  return shdr;
}

// Writes the bytes of a section held in memory at `offset`.
bool write_held_bytes(qel_pkg_file* pkg, size_t section, uint64_t offset) {
  if (const PendingSection* pending = pending_section(pkg, section))
    return pwrite_all(pkg->m_fd, static_cast<const char*>(pending->m_bytes), pending->m_size, offset);
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  for (Elf_Data* data = elf_getdata(scn, nullptr); data; data = elf_getdata(scn, data)) {
    if (data->d_size != 0 &&
        !pwrite_all(pkg->m_fd, static_cast<const char*>(data->d_buf), data->d_size, offset + data->d_off))
      return false;
  }
  return true;
}

// Writes what elf_update writes of a created package laid out with its
// section header table at `headers`: the ELF header, the sections held in
// memory and the zeros after them, and the header table; false when a write
// failed.
bool write_held_parts(qel_pkg_file* pkg, uint64_t headers) {
  const int fd = pkg->m_fd;
  const Elf32_Ehdr ehdr = created_elf_header(pkg, headers);
  const uint64_t first = section_count(pkg) > 1 ? align_up(sizeof ehdr, QEL_PKG_SECTION_ALIGN) : headers;
  if (!pwrite_all(fd, reinterpret_cast<const char*>(&ehdr), sizeof ehdr, 0) ||
      !pwrite_all(fd, ALIGNMENT_ZEROS, static_cast<size_t>(first - sizeof ehdr), sizeof ehdr))
    return false;
  // The header table is written a batch of entries at a time; entry 0 is zeros.
  constexpr size_t BATCH = 256;
  Elf32_Shdr table[BATCH] = {};
  size_t batched = 1;
  uint64_t table_offset = headers;
  auto flush = [&]() {
    const bool written =
        pwrite_all(fd, reinterpret_cast<const char*>(table), batched * sizeof(Elf32_Shdr), table_offset);
    table_offset += batched * sizeof(Elf32_Shdr);
    batched = 0;
    return written;
  };
  const bool placed =
      for_each_placed_section(pkg, headers, [&](size_t section, uint64_t offset, uint64_t size, uint64_t next) {
        table[batched++] = created_section_header(pkg, section, offset, size);
        if (batched == BATCH && !flush()) return false;
        // File-backed sections and the zeros after them are copied afterwards.
        if (find_file_section_at(pkg, section)) return true;
        return write_held_bytes(pkg, section, offset) &&
               pwrite_all(fd, ALIGNMENT_ZEROS, static_cast<size_t>(next - offset - size), offset + size);
      });
  return placed && flush();
}

// Writes a created package whose pending sections libelf never had, byte for
// byte as lay_out and elf_update would, then copies the file-backed sections;
// *size is the package's size, or -1 after the message. False when libelf
// must write it instead: an output that is not a regular file, more sections
// than the ELF header can count, or a write that failed, which libelf then
// reports in its words.
bool write_created_image(qel_pkg_file* pkg, off_t* size) {
  struct stat info;
  if (fstat(pkg->m_fd, &info) != 0 || !S_ISREG(info.st_mode) || section_count(pkg) >= SHN_LORESERVE) return false;
  *size = -1;
  uint64_t headers = 0;
  if (!find_headers_offset(pkg, &headers)) return true;
  if (!write_held_parts(pkg, headers)) return false;
  const bool copied = for_each_placed_section(pkg, headers, [pkg](size_t section, uint64_t offset, uint64_t, uint64_t next) {
    const FileSection* source = find_file_section_at(pkg, section);
    return !source || copy_file_section(pkg, *source, offset, next);
  });
  if (copied) *size = static_cast<off_t>(headers + section_count(pkg) * sizeof(Elf32_Shdr));
  return true;
}

// Writes the whole image of a dirty package to its file; its size, or -1
// after the message.
off_t write_image_bytes(qel_pkg_file* pkg) {
  if (!pkg->m_pending.empty()) {
    off_t size = -1;
    if (write_created_image(pkg, &size)) return size;
    if (!hand_pending_sections_to_libelf(pkg)) return -1;
  }
  if (pkg->m_created && !lay_out(pkg)) return -1;
  off_t size = elf_update(pkg->m_elf, ELF_C_WRITE);
  if (size < 0) {
    std::fprintf(stderr, " elf_update ()  failed : %s.", elf_errmsg(-1));
    return -1;
  }
  for (const FileSection& source : pkg->m_file_sections)
    if (source.m_path && !copy_into_place(pkg, source)) return -1;
  return size;
}

// write_image_bytes, with a progress line over the copies of the files.
off_t write_image(qel_pkg_file* pkg) {
  unsigned long long file_bytes = 0;
  for (const FileSection& source : pkg->m_file_sections)
    if (source.m_path) file_bytes += source.m_size;
  if (file_bytes == 0) return write_image_bytes(pkg);
  // The caller's file name may be gone by now; the output's own copy is not.
  const std::string& output = pkg->m_output.m_target;
  qel_progress_start((output.empty() ? std::string("Writing") : "Writing " + output).c_str(), file_bytes);
  off_t size = write_image_bytes(pkg);
  qel_progress_end();
  return size;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ELF headers are read as they are in the file");

// The libelf image of a package embedded at `base` in the file `fd`: its ELF
// header and section headers only, the header table moved right after the
// ELF header. Null after the message.
MallocBuffer read_embedded_headers(int fd, uint64_t base, uint64_t size, bool show, size_t* image_size) {
  Elf32_Ehdr ehdr;
  if (size < sizeof ehdr || !pread_all(fd, reinterpret_cast<char*>(&ehdr), sizeof ehdr, base) ||
      std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS32 ||
      ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    if (show) std::fprintf(stderr, "Embedded package is not a little-endian 32-bit ELF file\n");
    return nullptr;
  }
  uint64_t count = ehdr.e_shoff == 0 ? 0 : ehdr.e_shnum;
  bool inside = ehdr.e_shoff <= size && (count == 0 || ehdr.e_shentsize == sizeof(Elf32_Shdr));
  // With more sections than the header field holds, section 0 counts them.
  Elf32_Shdr first;
  if (inside && ehdr.e_shoff != 0 && count == 0) {
    inside = size - ehdr.e_shoff >= sizeof first &&
             pread_all(fd, reinterpret_cast<char*>(&first), sizeof first, base + ehdr.e_shoff);
    if (inside) count = first.sh_size;
  }
  inside = inside && (size - ehdr.e_shoff) / sizeof(Elf32_Shdr) >= count;
  if (!inside) {
    if (show) std::fprintf(stderr, "Section headers of the embedded package lie outside it\n");
    return nullptr;
  }
  *image_size = sizeof ehdr + static_cast<size_t>(count) * sizeof(Elf32_Shdr);
  MallocBuffer image(static_cast<char*>(std::malloc(*image_size)));
  if (!image) {
    if (show) std::fprintf(stderr, "Could not allocated %zu bytes of memory\n", *image_size);
    return nullptr;
  }
  uint64_t headers_offset = ehdr.e_shoff;
  ehdr.e_shoff = count == 0 ? 0 : sizeof ehdr;
  ehdr.e_phoff = 0;
  ehdr.e_phnum = 0;
  std::memcpy(image.get(), &ehdr, sizeof ehdr);
  if (!pread_all(fd, image.get() + sizeof ehdr, *image_size - sizeof ehdr, base + headers_offset)) {
    if (show) std::fprintf(stderr, "Section headers of the embedded package lie outside it\n");
    return nullptr;
  }
  return image;
}

// Reads the name table of an embedded package; without a readable one, the
// package has none.
void read_embedded_names(qel_pkg_file* pkg) {
  size_t index = 0;
  Elf_Scn* scn = nullptr;
  if (elf_getshdrstrndx(pkg->m_elf, &index) == 0 && index != SHN_UNDEF) scn = elf_getscn(pkg->m_elf, index);
  SectionBytes bytes;
  if (!scn || locate_in_place(pkg, scn, &bytes) != Located::BYTES) return;
  MallocBuffer names(static_cast<char*>(std::malloc(bytes.m_size ? static_cast<size_t>(bytes.m_size) : 1)));
  if (!names || !read_section_bytes(pkg, bytes, NAME_TABLE_NAME, names.get())) return;
  Elf_Data& data = pkg->m_embedded_names;
  data.d_buf = names.get();
  data.d_size = static_cast<size_t>(bytes.m_size);
  data.d_type = ELF_T_BYTE;
  data.d_version = EV_CURRENT;
  pkg->m_owned.push_back(std::move(names));
  pkg->m_embedded_has_names = true;
}

// A read-only package over the package at `base` of `fd`, which it owns from
// here on; null after the message.
qel_pkg_file* open_embedded(int fd, uint64_t base, uint64_t size, int mode) {
  bool show = mode & QEL_PKG_SHOW_ERROR;
  std::unique_ptr<qel_pkg_file> pkg(new (std::nothrow) qel_pkg_file);
  if (!pkg) {
    if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
    close(fd);
    return nullptr;
  }
  pkg->m_fd = fd;
  size_t image_size = 0;
  MallocBuffer image = read_embedded_headers(fd, base, size, show, &image_size);
  if (image) {
    pkg->m_elf = elf_memory(image.get(), image_size);
    if (!pkg->m_elf && show) std::fprintf(stderr, "elf_memory failed: %s\n", elf_errmsg(-1));
  }
  if (!pkg->m_elf || elf_kind(pkg->m_elf) != ELF_K_ELF || !elf32_getehdr(pkg->m_elf)) {
    if (pkg->m_elf && show) std::fprintf(stderr, "Embedded package is not a little-endian 32-bit ELF file\n");
    discard(pkg.release());
    return nullptr;
  }
  pkg->m_owned.push_back(std::move(image));
  pkg->m_flags = show_flags(mode);
  pkg->m_read_in_place = true;
  pkg->m_embedded = true;
  pkg->m_base = base;
  pkg->m_size = size;
  read_embedded_names(pkg.get());
  return pkg.release();
}

}  // namespace

extern "C" {

namespace {

// Opens the file of a new handle and its libelf image; false after the
// message, leaving what it acquired in the handle for discard().
bool start_package(qel_pkg_file* pkg, bool read_only, bool read_write) {
  const char* file_name = pkg->m_file_name;
  bool show = pkg->show_errors();
  bool create = pkg->m_created;
  pkg->m_fd = open_package_file(file_name, read_only, false);
  if (create) pkg->m_fd = open_package_output(file_name, pkg->m_fd, pkg->m_output);
  if (pkg->m_fd < 0 && create && errno == ENOENT) pkg->m_fd = open_package_file(file_name, read_only, true);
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
  return !create || init_new_package(pkg);
}

}  // namespace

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
  qel_pkg_file* pkg = new (std::nothrow) qel_pkg_file;
  if (!pkg) {
    if (show) std::fprintf(stderr, "Failed to allocated %d bytes of memory\n", static_cast<int>(sizeof(qel_pkg_file)));
    return nullptr;
  }
  pkg->m_file_name = file_name;
  pkg->m_flags = show_flags(mode) | (read_write ? FLAG_WRITABLE : 0);
  pkg->m_created = create;
  pkg->m_read_in_place = read_only;
  if (!start_package(pkg, read_only, read_write)) {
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
      off_t size = write_image(pkg);
      if (size < 0) {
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
    if (!finish_package_output(pkg->m_output, ok, pkg->show_errors(), pkg->m_file_name)) ok = false;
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
  if (pkg->m_created) {
    FileSection source;
    if (!examine_source(path, &source)) return 0;
    if (!add_section(pkg, name, nullptr, 0, &source)) return 0;
    size = source.m_size;
  } else {
    // libelf lays out a package read from a file, so the bytes are held.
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
