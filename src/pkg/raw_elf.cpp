#include "pkg/raw_elf.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qel::pkg {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ELF headers are read as they are in the file");

std::string read_raw(const RawImage& image, uint64_t offset, void* buffer, size_t length) {
  char* bytes = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t got = pread(image.fd, bytes, length, static_cast<off_t>(image.base + offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "the file ended early";
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return "";
}

HeaderFault read_elf_header(const RawImage& image, Elf32_Ehdr* ehdr, std::string* reason) {
  if (image.size < sizeof *ehdr) return HeaderFault::SHORT;
  *reason = read_raw(image, 0, ehdr, sizeof *ehdr);
  if (!reason->empty()) return HeaderFault::UNREADABLE;
  if (std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0) return HeaderFault::NO_MAGIC;
  if (ehdr->e_ident[EI_CLASS] != ELFCLASS32) return HeaderFault::NOT_32_BIT;
  if (ehdr->e_ident[EI_DATA] != ELFDATA2LSB) return HeaderFault::NOT_LITTLE_ENDIAN;
  return HeaderFault::NONE;
}

CountFault read_section_count(const RawImage& image, const Elf32_Ehdr& ehdr, uint64_t* count, std::string* reason) {
  if (ehdr.e_shnum != 0) {
    *count = ehdr.e_shnum;
    return CountFault::NONE;
  }
  if (!header_table_inside(image, ehdr, 1)) return CountFault::FIRST_OUTSIDE;
  Elf32_Shdr first;
  *reason = read_raw(image, ehdr.e_shoff, &first, sizeof first);
  if (!reason->empty()) return CountFault::UNREADABLE;
  *count = first.sh_size;
  return CountFault::NONE;
}

std::string read_section_headers(const RawImage& image, const Elf32_Ehdr& ehdr, uint64_t first, size_t count,
                                 Elf32_Shdr* headers) {
  return read_raw(image, ehdr.e_shoff + first * sizeof(Elf32_Shdr), headers, count * sizeof(Elf32_Shdr));
}

}  // namespace qel::pkg
