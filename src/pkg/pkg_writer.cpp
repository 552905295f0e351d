// The layout of a package, computed once from its list of sections, and the
// one writer that writes it: every created package, and every package
// opened read-write that has the shape this writer gives.
#include "pkg/pkg_private.h"

namespace qel_pkg_detail {

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The size of a section's bytes: its file's, the end of its data blocks, or
// for a section still in the package's file, the size its header gives.
uint64_t section_size(qel_pkg_file* pkg, Elf_Scn* scn) {
  if (const FileSection* source = find_file_section(pkg, scn)) return source->m_size;
  if (is_unchanged_in_file(pkg, elf_ndxscn(scn))) return elf32_getshdr(scn)->sh_size;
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

// Where each part of a created package goes: the ELF header, then the
// sections in index order, each at a multiple of the section alignment, then
// the section header table. The layout is known in full before the first
// byte is written.
struct Layout {
  // Offsets and sizes of the sections by index; entry 0, the null section,
  // is unused.
  std::vector<uint32_t> m_offsets;
  std::vector<uint32_t> m_sizes;
  uint64_t m_headers = 0;
  uint64_t m_size = 0;
  // Bytes of the sections that are copied from files, the package's own
  // file included.
  uint64_t m_file_bytes = 0;
};

// False after the message when the package would not fit a 32-bit ELF file.
bool lay_out(qel_pkg_file* pkg, Layout* layout) {
  const size_t count = section_count(pkg);
  layout->m_offsets.assign(count, 0);
  layout->m_sizes.assign(count, 0);
  uint64_t end = sizeof(Elf32_Ehdr);
  for (size_t section = 1; section < count; ++section) {
    const uint64_t offset = align_up(end, QEL_PKG_SECTION_ALIGN);
    const uint64_t size = size_of_section(pkg, section);
    end = offset + size;
    if (end > UINT32_MAX) {
      report_too_large(pkg);
      return false;
    }
    layout->m_offsets[section] = static_cast<uint32_t>(offset);
    layout->m_sizes[section] = static_cast<uint32_t>(size);
    if (find_file_section_at(pkg, section) || is_unchanged_in_file(pkg, section)) layout->m_file_bytes += size;
  }
  layout->m_headers = align_up(end, alignof(Elf32_Shdr));
  layout->m_size = layout->m_headers + count * sizeof(Elf32_Shdr);
  if (layout->m_size <= UINT32_MAX) return true;
  report_too_large(pkg);
  return false;
}

// Where the part after section `section` starts: the next section, or the
// section header table.
uint64_t next_part(const Layout& layout, size_t section) {
  return section + 1 < layout.m_offsets.size() ? layout.m_offsets[section + 1] : layout.m_headers;
}

// Zeros between the parts of a package, at most an alignment's worth.
constexpr char ALIGNMENT_ZEROS[QEL_PKG_SECTION_ALIGN] = {};

void report_write_error() {
  qel_progress_clear();
  std::fprintf(stderr, " elf_update ()  failed : %s.", std::strerror(errno));
}

// The ELF header of a created package. With more sections than its field
// can count, the count goes to section 0's size and the field holds 0.
Elf32_Ehdr created_elf_header(qel_pkg_file* pkg, const Layout& layout) {
  Elf32_Ehdr ehdr = *elf32_getehdr(pkg->m_elf);
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_shoff = static_cast<Elf32_Off>(layout.m_headers);
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  ehdr.e_shentsize = sizeof(Elf32_Shdr);
  const size_t count = section_count(pkg);
  ehdr.e_shnum = count < SHN_LORESERVE ? static_cast<Elf32_Half>(count) : 0;
  return ehdr;
}

Elf32_Shdr created_section_header(qel_pkg_file* pkg, const Layout& layout, size_t section) {
  Elf32_Shdr shdr = {};
  if (section == 0) {
    if (layout.m_offsets.size() >= SHN_LORESERVE) shdr.sh_size = static_cast<Elf32_Word>(layout.m_offsets.size());
    return shdr;
  }
  if (const PendingSection* pending = pending_section(pkg, section)) {
    shdr.sh_name = pending->m_name;
    shdr.sh_type = SHT_PROGBITS;
  } else if (const Elf32_Shdr* held = elf32_getshdr(elf_getscn(pkg->m_elf, section))) {
    shdr = *held;
  }
  shdr.sh_offset = layout.m_offsets[section];
  shdr.sh_size = layout.m_sizes[section];
  shdr.sh_addralign = QEL_PKG_SECTION_ALIGN;
  return shdr;
}

// Writes the bytes of a section held in memory at `offset`.
bool write_held_bytes(qel_pkg_file* pkg, int out, size_t section, uint64_t offset) {
  if (const PendingSection* pending = pending_section(pkg, section))
    return pwrite_all(out, static_cast<const char*>(pending->m_bytes), pending->m_size, offset);
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  for (Elf_Data* data = elf_getdata(scn, nullptr); data; data = elf_getdata(scn, data)) {
    if (data->d_size != 0 &&
        !pwrite_all(out, static_cast<const char*>(data->d_buf), data->d_size, offset + data->d_off))
      return false;
  }
  return true;
}

// Copies a file-backed section to `offset`, counting its bytes on the
// progress line; false after the message.
bool copy_file_section(qel_pkg_file* pkg, int out, const FileSection& source, uint64_t offset) {
  const char* section = printable(name_of_section(pkg, pkg->m_names_data, source.m_section));
  qel_progress_item(source.m_path);
  int in = open_source(source, section);
  if (in < 0) return false;
  uint64_t copied = copy_range(in, 0, out, offset, source.m_size);
  int error = errno;
  close(in);
  if (copied == source.m_size) return true;
  qel_progress_clear();
  if (error == 0)
    std::fprintf(stderr, "File %s of section '%s' changed size after it was added: %llu bytes then, fewer now\n",
                 source.m_path, section, printable_size(source.m_size));
  else
    std::fprintf(stderr, "qel_pkg_close_file: Failed to copy %s into %s: %s\n", source.m_path, pkg->m_file_name,
                 std::strerror(error));
  return false;
}

// Copies a section that is unchanged from the package's own file.
bool copy_unchanged(qel_pkg_file* pkg, int out, size_t section, uint64_t offset) {
  const Elf32_Shdr* shdr = elf32_getshdr(elf_getscn(pkg->m_elf, section));
  qel_progress_item(pkg->m_file_name);
  return copy_range(pkg->m_fd, shdr->sh_offset, out, offset, shdr->sh_size) == shdr->sh_size;
}

// Writes one section and the zeros up to the next part; false after the message.
bool write_section(qel_pkg_file* pkg, int out, const Layout& layout, size_t section) {
  const uint64_t offset = layout.m_offsets[section];
  const uint64_t end = offset + layout.m_sizes[section];
  const uint64_t next = next_part(layout, section);
  assert(next >= end && next - end <= sizeof ALIGNMENT_ZEROS);
  const FileSection* source = find_file_section_at(pkg, section);
  if (source) {
    if (!copy_file_section(pkg, out, *source, offset)) return false;
  } else if (is_unchanged_in_file(pkg, section) ? !copy_unchanged(pkg, out, section, offset)
                                                 : !write_held_bytes(pkg, out, section, offset)) {
    report_write_error();
    return false;
  }
  if (pwrite_all(out, ALIGNMENT_ZEROS, static_cast<size_t>(next - end), end)) return true;
  if (source) {
    qel_progress_clear();
    std::fprintf(stderr, "qel_pkg_close_file: Failed to write %s: %s\n", pkg->m_file_name, std::strerror(errno));
  } else
    report_write_error();
  return false;
}

// Writes the section header table, a batch of entries at a time.
bool write_section_headers(qel_pkg_file* pkg, int out, const Layout& layout) {
  constexpr size_t BATCH = 256;
  Elf32_Shdr table[BATCH];
  const size_t count = layout.m_offsets.size();
  for (size_t first = 0; first < count; first += BATCH) {
    const size_t batched = std::min(BATCH, count - first);
    for (size_t i = 0; i < batched; ++i) table[i] = created_section_header(pkg, layout, first + i);
    if (!pwrite_all(out, reinterpret_cast<const char*>(table), batched * sizeof(Elf32_Shdr),
                    layout.m_headers + first * sizeof(Elf32_Shdr))) {
      report_write_error();
      return false;
    }
  }
  return true;
}

// Writes the package from front to back as laid out into `out`; false after
// the message. The output is first given its final size, which a device
// (that cannot hold a package) refuses.
bool write_laid_out(qel_pkg_file* pkg, int out, const Layout& layout) {
  while (qel_sys_ftruncate(out, static_cast<off_t>(layout.m_size)) != 0) {
    if (errno == EINTR) continue;
    report_write_error();
    return false;
  }
  const Elf32_Ehdr ehdr = created_elf_header(pkg, layout);
  const uint64_t first = layout.m_offsets.size() > 1 ? layout.m_offsets[1] : layout.m_headers;
  if (!pwrite_all(out, reinterpret_cast<const char*>(&ehdr), sizeof ehdr, 0) ||
      !pwrite_all(out, ALIGNMENT_ZEROS, static_cast<size_t>(first - sizeof ehdr), sizeof ehdr)) {
    report_write_error();
    return false;
  }
  for (size_t section = 1; section < layout.m_offsets.size(); ++section)
    if (!write_section(pkg, out, layout, section)) return false;
  return write_section_headers(pkg, out, layout);
}

bool write_package(qel_pkg_file* pkg, int out) {
  Layout layout;
  if (!lay_out(pkg, &layout)) return false;
  const bool progress = layout.m_file_bytes != 0;
  if (progress) qel_progress_start((std::string("Writing ") + pkg->m_file_name).c_str(), layout.m_file_bytes);
  const bool written = write_laid_out(pkg, out, layout);
  if (progress) qel_progress_end();
  return written;
}

bool is_unchanged_in_file(const qel_pkg_file* pkg, size_t section) {
  return section < pkg->m_in_file.size() && pkg->m_in_file[section];
}

// Whether a package read from a file has the shape this writer gives a
// package, so that writing it anew moves nothing but what its changes move:
// no program headers, and sections of data or names in index order, each
// where the layout puts it, the section header table last.
bool has_written_shape(qel_pkg_file* pkg) {
  const Elf32_Ehdr* ehdr = elf32_getehdr(pkg->m_elf);
  size_t count = 0;
  if (!ehdr || ehdr->e_phoff != 0 || ehdr->e_phnum != 0 || elf_getshdrnum(pkg->m_elf, &count) != 0 ||
      count == 0 || count >= SHN_LORESERVE || ehdr->e_shentsize != sizeof(Elf32_Shdr))
    return false;
  uint64_t end = sizeof(Elf32_Ehdr);
  for (size_t section = 1; section < count; ++section) {
    const Elf32_Shdr* shdr = elf32_getshdr(elf_getscn(pkg->m_elf, section));
    if (!shdr || (shdr->sh_type != SHT_PROGBITS && shdr->sh_type != SHT_STRTAB) ||
        shdr->sh_addralign != QEL_PKG_SECTION_ALIGN || shdr->sh_offset != align_up(end, QEL_PKG_SECTION_ALIGN))
      return false;
    end = uint64_t(shdr->sh_offset) + shdr->sh_size;
  }
  return ehdr->e_shoff == align_up(end, alignof(Elf32_Shdr)) &&
         pkg->m_size == ehdr->e_shoff + count * sizeof(Elf32_Shdr);
}

// Writes a package opened read-write back through libelf, into its own
// descriptor; its size, or -1 after the message.
off_t write_through_libelf(qel_pkg_file* pkg) {
  off_t size = elf_update(pkg->m_elf, ELF_C_WRITE);
  if (size < 0) std::fprintf(stderr, " elf_update ()  failed : %s.", elf_errmsg(-1));
  return size;
}

}  // namespace qel_pkg_detail
