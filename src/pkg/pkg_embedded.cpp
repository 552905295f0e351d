// Packages read in place from a section of another package.
#include "pkg/pkg_private.h"

namespace qel_pkg_detail {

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

}  // namespace qel_pkg_detail
