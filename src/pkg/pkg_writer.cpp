// The layout of a package and the one writer that writes it. A created
// package, and one opened read-write that has the shape the container gives,
// are laid out here; any other is laid out by libelf, which only computes
// where each part goes. Every byte then goes through the system-call seam,
// into the commit or, where the file cannot be replaced, into the file.
#include "pkg/pkg_private.h"

#include <unistd.h>

#include <algorithm>

#include "base/progress.h"
#include "base/qel_syscall.h"

namespace qel_pkg_detail {

namespace {

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

void report_update_failed(const char* reason) {
  qel_progress_clear();
  std::fprintf(stderr, " elf_update ()  failed : %s.", reason);
}

void report_write_error() { report_update_failed(std::strerror(errno)); }

void report_too_large(const qel_pkg_file* pkg) {
  std::fprintf(stderr, "qel_pkg_close_file: %s would be larger than a 32-bit ELF file can be\n", pkg->m_file_name);
}

bool is_in_file(const qel_pkg_file* pkg, size_t section) {
  return section < pkg->m_in_file.size() && pkg->m_in_file[section].m_offset != InFile::CHANGED;
}

// The size of a section's bytes: its file's, the end of its data blocks, or
// for a section still in the package's file, the size its header gave.
uint64_t section_size(qel_pkg_file* pkg, size_t section) {
  if (const PendingSection* pending = pending_section(pkg, section))
    return pending->m_from_file ? file_source(pkg, section)->m_size : pending->m_size;
  if (is_in_file(pkg, section)) return pkg->m_in_file[section].m_size;
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  uint64_t end = 0;
  for (Elf_Data* data = elf_getdata(scn, nullptr); data; data = elf_getdata(scn, data))
    end = std::max<uint64_t>(end, static_cast<uint64_t>(data->d_off) + data->d_size);
  return end;
}

// Where each part of a package goes. The layout is known in full before the
// first byte is written.
struct Layout {
  // Laid out by libelf: the headers are libelf's, in the file's form.
  bool m_by_libelf = false;
  // Offsets and sizes of the sections by index; entry 0, the null section,
  // is unused. A section without bytes in the file has size 0.
  std::vector<uint64_t> m_offsets;
  std::vector<uint64_t> m_sizes;
  uint64_t m_program_headers = 0;
  size_t m_program_header_count = 0;
  uint64_t m_headers = 0;
  uint64_t m_size = 0;
  // Bytes of the sections that are copied from files, the package's own
  // file included.
  uint64_t m_file_bytes = 0;
};

void count_file_bytes(qel_pkg_file* pkg, Layout* layout) {
  for (size_t section = 1; section < layout->m_sizes.size(); ++section)
    if (file_source(pkg, section) || is_in_file(pkg, section)) layout->m_file_bytes += layout->m_sizes[section];
}

// The container's own layout: the ELF header, then the sections in index
// order, each at a multiple of the section alignment, then the section
// header table. False after the message when it would not fit a 32-bit ELF
// file.
bool lay_out(qel_pkg_file* pkg, Layout* layout) {
  const size_t count = section_count(pkg);
  layout->m_offsets.assign(count, 0);
  layout->m_sizes.assign(count, 0);
  uint64_t end = sizeof(Elf32_Ehdr);
  for (size_t section = 1; section < count; ++section) {
    const uint64_t offset = align_up(end, QEL_PKG_SECTION_ALIGN);
    const uint64_t size = section_size(pkg, section);
    end = offset + size;
    if (end > UINT32_MAX) {
      report_too_large(pkg);
      return false;
    }
    layout->m_offsets[section] = offset;
    layout->m_sizes[section] = size;
  }
  layout->m_headers = align_up(end, alignof(Elf32_Shdr));
  layout->m_size = layout->m_headers + count * sizeof(Elf32_Shdr);
  if (layout->m_size > UINT32_MAX) {
    report_too_large(pkg);
    return false;
  }
  count_file_bytes(pkg, layout);
  return true;
}

// Gives libelf the added sections, with data blocks of their sizes but no
// bytes, so that it can place them; false after the message.
bool show_added_sections_to_libelf(qel_pkg_file* pkg) {
  for (size_t i = 0; i < pkg->m_pending.size(); ++i) {
    const size_t section = pkg->m_first_pending + i;
    const PendingSection& pending = pkg->m_pending[i];
    Elf_Data* data = nullptr;
    Elf_Scn* scn = new_section(pkg, &data);
    if (!scn) return false;
    fill_data_block(data, nullptr, static_cast<size_t>(section_size(pkg, section)));
    assert(elf_ndxscn(scn) == section);
    // Through gelf: a package of another shape may be a 64-bit file.
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) {
      report_update_failed(elf_errmsg(-1));
      return false;
    }
    shdr.sh_name = pending.m_name;
    shdr.sh_type = SHT_PROGBITS;
    shdr.sh_flags = 0;
    shdr.sh_entsize = 0;
    if (!gelf_update_shdr(scn, &shdr)) {
      report_update_failed(elf_errmsg(-1));
      return false;
    }
  }
  return true;
}

// libelf's layout of a package of another shape, computed without writing.
bool lay_out_with_libelf(qel_pkg_file* pkg, Layout* layout) {
  if (!show_added_sections_to_libelf(pkg)) return false;
  const off_t size = elf_update(pkg->m_elf, ELF_C_NULL);
  GElf_Ehdr ehdr;
  if (size < 0 || !gelf_getehdr(pkg->m_elf, &ehdr) || elf_getphdrnum(pkg->m_elf, &layout->m_program_header_count) != 0) {
    report_update_failed(elf_errmsg(-1));
    return false;
  }
  layout->m_by_libelf = true;
  layout->m_size = static_cast<uint64_t>(size);
  layout->m_headers = ehdr.e_shoff;
  layout->m_program_headers = ehdr.e_phoff;
  const size_t count = section_count(pkg);
  layout->m_offsets.assign(count, 0);
  layout->m_sizes.assign(count, 0);
  for (size_t section = 1; section < count; ++section) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(elf_getscn(pkg->m_elf, section), &shdr)) {
      report_update_failed(elf_errmsg(-1));
      return false;
    }
    layout->m_offsets[section] = shdr.sh_offset;
    if (shdr.sh_type != SHT_NOBITS) layout->m_sizes[section] = shdr.sh_size;
  }
  count_file_bytes(pkg, layout);
  return true;
}

// Zeros between the parts of a package.
constexpr char ZEROS[4096] = {};

bool write_zeros(int out, uint64_t offset, uint64_t size) {
  for (uint64_t done = 0; done < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, sizeof ZEROS));
    if (!pwrite_all(out, ZEROS, piece, offset + done)) return false;
    done += piece;
  }
  return true;
}

// Writes `size` bytes of entries of `type`, held as libelf holds them, in the
// form the file has.
bool write_in_file_form(qel_pkg_file* pkg, int out, Elf_Type type, const void* memory, size_t size,
                        uint64_t offset) {
  const unsigned char encoding = static_cast<unsigned char>(elf_getident(pkg->m_elf, nullptr)[EI_DATA]);
  if (type == ELF_T_BYTE || encoding == ELFDATA2LSB)
    return pwrite_all(out, static_cast<const char*>(memory), size, offset);
  std::vector<char> converted(size);
  Elf_Data from = {};
  from.d_buf = const_cast<void*>(memory);
  from.d_type = type;
  from.d_size = size;
  from.d_version = EV_CURRENT;
  Elf_Data to = from;
  to.d_buf = converted.data();
  if (!gelf_xlatetof(pkg->m_elf, &to, &from, encoding)) {
    errno = EINVAL;
    return false;
  }
  return pwrite_all(out, converted.data(), to.d_size, offset);
}

bool is_64_bit(qel_pkg_file* pkg) { return gelf_getclass(pkg->m_elf) == ELFCLASS64; }

// The ELF header of a package of the container's own layout. With more
// sections than its field can count, the count goes to section 0's size and
// the field holds 0.
Elf32_Ehdr own_elf_header(qel_pkg_file* pkg, const Layout& layout) {
  Elf32_Ehdr ehdr = *elf32_getehdr(pkg->m_elf);
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_shoff = static_cast<Elf32_Off>(layout.m_headers);
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  ehdr.e_shentsize = sizeof(Elf32_Shdr);
  const size_t count = layout.m_offsets.size();
  ehdr.e_shnum = count < SHN_LORESERVE ? static_cast<Elf32_Half>(count) : 0;
  return ehdr;
}

bool write_elf_header(qel_pkg_file* pkg, int out, const Layout& layout) {
  if (!layout.m_by_libelf) {
    const Elf32_Ehdr ehdr = own_elf_header(pkg, layout);
    return pwrite_all(out, reinterpret_cast<const char*>(&ehdr), sizeof ehdr, 0);
  }
  const void* ehdr = is_64_bit(pkg) ? static_cast<const void*>(elf64_getehdr(pkg->m_elf))
                                    : static_cast<const void*>(elf32_getehdr(pkg->m_elf));
  return write_in_file_form(pkg, out, ELF_T_EHDR, ehdr, gelf_fsize(pkg->m_elf, ELF_T_EHDR, 1, EV_CURRENT), 0);
}

bool write_program_headers(qel_pkg_file* pkg, int out, const Layout& layout) {
  const void* phdr = is_64_bit(pkg) ? static_cast<const void*>(elf64_getphdr(pkg->m_elf))
                                    : static_cast<const void*>(elf32_getphdr(pkg->m_elf));
  return phdr && write_in_file_form(pkg, out, ELF_T_PHDR, phdr,
                                    gelf_fsize(pkg->m_elf, ELF_T_PHDR, layout.m_program_header_count, EV_CURRENT),
                                    layout.m_program_headers);
}

// The section header of a package of the container's own layout.
Elf32_Shdr own_section_header(qel_pkg_file* pkg, const Layout& layout, size_t section) {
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
  shdr.sh_offset = static_cast<Elf32_Off>(layout.m_offsets[section]);
  shdr.sh_size = static_cast<Elf32_Word>(layout.m_sizes[section]);
  shdr.sh_addralign = QEL_PKG_SECTION_ALIGN;
  return shdr;
}

// libelf's header of section `section`, as libelf holds it.
const void* libelf_section_header(qel_pkg_file* pkg, size_t section) {
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  return is_64_bit(pkg) ? static_cast<const void*>(elf64_getshdr(scn)) : static_cast<const void*>(elf32_getshdr(scn));
}

// Writes the section header table, a batch of entries at a time.
bool write_section_headers(qel_pkg_file* pkg, int out, const Layout& layout) {
  constexpr size_t BATCH = 256;
  const size_t entry = layout.m_by_libelf ? gelf_fsize(pkg->m_elf, ELF_T_SHDR, 1, EV_CURRENT) : sizeof(Elf32_Shdr);
  std::vector<char> table(BATCH * entry);
  const size_t count = layout.m_offsets.size();
  for (size_t first = 0; first < count; first += BATCH) {
    const size_t batched = std::min(BATCH, count - first);
    for (size_t i = 0; i < batched; ++i) {
      if (!layout.m_by_libelf) {
        const Elf32_Shdr shdr = own_section_header(pkg, layout, first + i);
        std::memcpy(&table[i * entry], &shdr, entry);
      } else if (const void* shdr = libelf_section_header(pkg, first + i)) {
        std::memcpy(&table[i * entry], shdr, entry);
      } else {
        errno = EINVAL;
        return false;
      }
    }
    if (!write_in_file_form(pkg, out, ELF_T_SHDR, table.data(), batched * entry, layout.m_headers + first * entry))
      return false;
  }
  return true;
}

// Writes the bytes of a section held in memory at `offset`.
bool write_held_bytes(qel_pkg_file* pkg, int out, size_t section, uint64_t offset) {
  if (const PendingSection* pending = pending_section(pkg, section))
    return pwrite_all(out, static_cast<const char*>(pending->m_bytes), pending->m_size, offset);
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  for (Elf_Data* data = elf_getdata(scn, nullptr); data; data = elf_getdata(scn, data)) {
    if (data->d_size != 0 && data->d_buf &&
        !write_in_file_form(pkg, out, data->d_type, data->d_buf, data->d_size, offset + data->d_off))
      return false;
  }
  return true;
}

// Copies a file-backed section to `offset`, counting its bytes on the
// progress line; false after the message.
bool copy_file_section(qel_pkg_file* pkg, int out, const FileSection& source, uint64_t offset) {
  const char* section = printable(section_name(pkg, pkg->m_names_data, source.m_section));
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
  const InFile& place = pkg->m_in_file[section];
  qel_progress_item(pkg->m_file_name);
  return copy_range(pkg->m_fd, place.m_offset, out, offset, place.m_size) == place.m_size;
}

// Writes the bytes of one section; false after the message.
bool write_section(qel_pkg_file* pkg, int out, const Layout& layout, size_t section) {
  const uint64_t offset = layout.m_offsets[section];
  if (const FileSection* source = file_source(pkg, section)) return copy_file_section(pkg, out, *source, offset);
  if (layout.m_sizes[section] == 0) return true;
  if (is_in_file(pkg, section) ? copy_unchanged(pkg, out, section, offset)
                               : write_held_bytes(pkg, out, section, offset))
    return true;
  report_write_error();
  return false;
}

// One part of the file: the ELF header, the program headers, a section's
// bytes or the section header table.
struct Part {
  enum Kind { ELF_HEADER, PROGRAM_HEADERS, SECTION, SECTION_HEADERS } m_kind;
  size_t m_section;
  uint64_t m_offset;
  uint64_t m_end;
};

// The parts in the order of their offsets.
std::vector<Part> parts_of(qel_pkg_file* pkg, const Layout& layout) {
  std::vector<Part> parts;
  parts.reserve(layout.m_offsets.size() + 2);
  const size_t entry = layout.m_by_libelf ? gelf_fsize(pkg->m_elf, ELF_T_SHDR, 1, EV_CURRENT) : sizeof(Elf32_Shdr);
  const size_t ehdr = layout.m_by_libelf ? gelf_fsize(pkg->m_elf, ELF_T_EHDR, 1, EV_CURRENT) : sizeof(Elf32_Ehdr);
  parts.push_back({Part::ELF_HEADER, 0, 0, ehdr});
  if (layout.m_program_header_count != 0) {
    const size_t size = gelf_fsize(pkg->m_elf, ELF_T_PHDR, layout.m_program_header_count, EV_CURRENT);
    parts.push_back({Part::PROGRAM_HEADERS, 0, layout.m_program_headers, layout.m_program_headers + size});
  }
  for (size_t section = 1; section < layout.m_offsets.size(); ++section) {
    const uint64_t offset = layout.m_offsets[section];
    parts.push_back({Part::SECTION, section, offset, offset + layout.m_sizes[section]});
  }
  parts.push_back({Part::SECTION_HEADERS, 0, layout.m_headers, layout.m_headers + layout.m_offsets.size() * entry});
  if (layout.m_by_libelf)
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.m_offset < b.m_offset; });
  return parts;
}

// Writes one part; false after the message.
bool write_part(qel_pkg_file* pkg, int out, const Layout& layout, const Part& part) {
  bool written = false;
  switch (part.m_kind) {
    case Part::ELF_HEADER:
      written = write_elf_header(pkg, out, layout);
      break;
    case Part::PROGRAM_HEADERS:
      written = write_program_headers(pkg, out, layout);
      break;
    case Part::SECTION:
      return write_section(pkg, out, layout, part.m_section);
    case Part::SECTION_HEADERS:
      written = write_section_headers(pkg, out, layout);
      break;
  }
  if (!written) report_write_error();
  return written;
}

// Zeros where no part is, after part `after`; false after the message.
bool write_gap(qel_pkg_file* pkg, int out, const Part& after, uint64_t offset, uint64_t size) {
  if (write_zeros(out, offset, size)) return true;
  if (after.m_kind == Part::SECTION && file_source(pkg, after.m_section)) {
    qel_progress_clear();
    std::fprintf(stderr, "qel_pkg_close_file: Failed to write %s: %s\n", pkg->m_file_name, std::strerror(errno));
  } else {
    report_write_error();
  }
  return false;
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
  const std::vector<Part> parts = parts_of(pkg, layout);
  uint64_t end = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0 && parts[i].m_offset > end && !write_gap(pkg, out, parts[i - 1], end, parts[i].m_offset - end))
      return false;
    if (!write_part(pkg, out, layout, parts[i])) return false;
    end = std::max(end, parts[i].m_end);
  }
  return end >= layout.m_size || write_gap(pkg, out, parts.back(), end, layout.m_size - end);
}

// Reads into memory, through libelf, every section whose bytes are still
// only in the package's file: written in place, the file is overwritten.
bool hold_sections_in_file(qel_pkg_file* pkg) {
  for (size_t section = 1; section < pkg->m_in_file.size(); ++section) {
    if (!is_in_file(pkg, section)) continue;
    if (!elf_getdata(elf_getscn(pkg->m_elf, section), nullptr)) {
      report_update_failed(elf_errmsg(-1));
      return false;
    }
    pkg->m_in_file[section] = InFile();
  }
  return true;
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

// write_package, which may run out of memory; `progress` tells whether it
// started a progress job.
bool lay_out_and_write(qel_pkg_file* pkg, int out, bool* progress) {
  if (out == pkg->m_fd && !pkg->m_created && !hold_sections_in_file(pkg)) return false;
  Layout layout;
  if (!(pkg->m_own_layout ? lay_out(pkg, &layout) : lay_out_with_libelf(pkg, &layout))) return false;
  if (layout.m_file_bytes != 0) {
    const std::string job = std::string("Writing ") + pkg->m_file_name;
    qel_progress_start(job.c_str(), layout.m_file_bytes);
    *progress = true;
  }
  return write_laid_out(pkg, out, layout);
}

}  // namespace

void prepare_update(qel_pkg_file* pkg) {
  size_t count = 0;
  if (elf_getshdrnum(pkg->m_elf, &count) != 0) count = 0;
  pkg->m_in_file.assign(count, InFile());
  for (size_t section = 1; section < count; ++section) {
    GElf_Shdr shdr;
    if (gelf_getshdr(elf_getscn(pkg->m_elf, section), &shdr) && shdr.sh_type != SHT_NOBITS)
      pkg->m_in_file[section] = InFile{shdr.sh_offset, shdr.sh_size};
  }
  pkg->m_own_layout = has_written_shape(pkg);
}

bool write_package(qel_pkg_file* pkg, int out) {
  bool progress = false;
  bool written = false;
  try {
    written = lay_out_and_write(pkg, out, &progress);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    report_write_error();
  }
  if (progress) qel_progress_end();
  return written;
}

}  // namespace qel_pkg_detail
