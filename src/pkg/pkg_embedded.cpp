// Packages read in place from a section of another package.
#include "pkg/pkg_private.h"
#include "pkg/raw_elf.h"

namespace qel_pkg_detail {
namespace {

// The libelf image of a package embedded at `base` in the file `fd`: its ELF
// header and section headers only, the header table moved right after the
// ELF header. Null after the message.
MallocBuffer read_embedded_headers(int fd, uint64_t base, uint64_t size, bool show, size_t* image_size) {
  const qel::pkg::RawImage raw = {fd, base, size};
  Elf32_Ehdr ehdr;
  std::string reason;
  if (qel::pkg::read_elf_header(raw, &ehdr, &reason) != qel::pkg::HeaderFault::NONE) {
    if (show) std::fprintf(stderr, "Embedded package is not a little-endian 32-bit ELF file\n");
    return nullptr;
  }
  uint64_t count = 0;
  // With extended numbering the entry size is not looked at.
  bool inside =
      ehdr.e_shoff <= size && (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shentsize == sizeof(Elf32_Shdr));
  if (inside && ehdr.e_shoff != 0)
    inside = qel::pkg::read_section_count(raw, ehdr, &count, &reason) == qel::pkg::CountFault::NONE;
  inside = inside && qel::pkg::header_table_inside(raw, ehdr, count);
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
  Elf32_Ehdr moved = ehdr;
  moved.e_shoff = count == 0 ? 0 : sizeof ehdr;
  moved.e_phoff = 0;
  moved.e_phnum = 0;
  std::memcpy(image.get(), &moved, sizeof moved);
  if (!qel::pkg::read_section_headers(raw, ehdr, 0, static_cast<size_t>(count),
                                      reinterpret_cast<Elf32_Shdr*>(image.get() + sizeof ehdr))
           .empty()) {
    if (show) std::fprintf(stderr, "Section headers of the embedded package lie outside it\n");
    return nullptr;
  }
  return image;
}

// Reads the name table of an embedded package from its file, as its headers
// in `image` place it; without a readable one, the package has none.
void read_embedded_names(qel_pkg_file* pkg, const char* image, size_t image_size) {
  Elf32_Ehdr ehdr;
  std::memcpy(&ehdr, image, sizeof ehdr);
  const size_t count = (image_size - sizeof ehdr) / sizeof(Elf32_Shdr);
  if (count == 0) return;
  Elf32_Shdr table;
  std::memcpy(&table, image + sizeof ehdr, sizeof table);
  const uint64_t index = qel::pkg::name_table_index(ehdr, table);
  if (index == SHN_UNDEF || index >= count) return;
  std::memcpy(&table, image + sizeof ehdr + index * sizeof table, sizeof table);
  const uint64_t table_size = table.sh_size;
  if (table.sh_type == SHT_NOBITS ? table_size != 0 : !qel::pkg::lies_inside(pkg->m_size, table.sh_offset, table_size))
    return;
  MallocBuffer names(static_cast<char*>(std::malloc(table_size ? static_cast<size_t>(table_size) : 1)));
  if (!names) return;
  const qel::pkg::RawImage raw = {pkg->m_fd, pkg->m_base, pkg->m_size};
  if (table_size != 0 &&
      !qel::pkg::read_raw(raw, table.sh_offset, names.get(), static_cast<size_t>(table_size)).empty())
    return;
  Elf_Data& data = pkg->m_embedded_names;
  data.d_buf = names.get();
  data.d_size = static_cast<size_t>(table_size);
  data.d_type = ELF_T_BYTE;
  data.d_version = EV_CURRENT;
  pkg->m_owned.push_back(std::move(names));
  pkg->m_embedded_has_names = true;
}

}  // namespace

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
  const char* headers = image.get();
  pkg->m_owned.push_back(std::move(image));
  pkg->m_flags = show_flags(mode);
  pkg->m_read_in_place = true;
  pkg->m_embedded = true;
  pkg->m_base = base;
  pkg->m_size = size;
  read_embedded_names(pkg.get(), headers, image_size);
  return pkg.release();
}

}  // namespace qel_pkg_detail
