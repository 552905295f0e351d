// Reading a container's ELF structure straight from its file with bounded
// preads: the ELF header, the section headers (with the extended numbering
// of files of 65280 sections or more) and names in a name table. Nothing is
// read beyond the image's size, whatever its headers say, so a damaged or
// huge file costs no more than its headers. Shared by the container's reads
// in place and by the checks of verify.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qel::pkg {

// The machine a package is written for, and that verify expects of one.
constexpr Elf32_Half PACKAGE_MACHINE = 62;

// The bytes of one ELF image: a whole file, or a package stored in a section
// of one. Offsets given to the reader are relative to `base`.
struct RawImage {
  int fd;
  uint64_t base;
  uint64_t size;
};

// Empty when all `length` bytes at `offset` were read, otherwise why not.
std::string read_raw(const RawImage& image, uint64_t offset, void* buffer, size_t length);

// Whether `size` bytes at `offset` lie inside an image of `image_size` bytes.
inline bool lies_inside(uint64_t image_size, uint64_t offset, uint64_t size) {
  return offset <= image_size && image_size - offset >= size;
}

enum class HeaderFault { NONE, SHORT, UNREADABLE, NO_MAGIC, NOT_32_BIT, NOT_LITTLE_ENDIAN };

// Reads the ELF header and checks that it is one of a 32-bit little-endian
// file, the only kind read as it stands; `reason` gets the reason of an
// UNREADABLE.
HeaderFault read_elf_header(const RawImage& image, Elf32_Ehdr* ehdr, std::string* reason);

enum class CountFault { NONE, FIRST_OUTSIDE, UNREADABLE };

// The number of section headers of an image whose header table is at a
// non-zero offset: e_shnum, or with extended numbering (e_shnum 0) the size
// field of section 0, which is read for it.
CountFault read_section_count(const RawImage& image, const Elf32_Ehdr& ehdr, uint64_t* count, std::string* reason);

// Whether `count` section headers at the header's table offset lie inside the image.
inline bool header_table_inside(const RawImage& image, const Elf32_Ehdr& ehdr, uint64_t count) {
  // At most 2^32 headers of 40 bytes: the product cannot overflow 64 bits.
  return lies_inside(image.size, ehdr.e_shoff, count * sizeof(Elf32_Shdr));
}

// Reads `count` section headers from index `first` on into `headers`; empty
// when they were read, otherwise why not.
std::string read_section_headers(const RawImage& image, const Elf32_Ehdr& ehdr, uint64_t first, size_t count,
                                 Elf32_Shdr* headers);

// The section-name table's index: with extended numbering it is held by
// section 0's link.
inline uint64_t name_table_index(const Elf32_Ehdr& ehdr, const Elf32_Shdr& first) {
  return ehdr.e_shstrndx == SHN_XINDEX ? first.sh_link : ehdr.e_shstrndx;
}

enum class NameFault { NONE, OUTSIDE, UNTERMINATED };

// The name at `offset` of a name table of `size` bytes. Inline: the
// container's lookups by name call it at every probe.
inline NameFault name_in_table(const char* names, size_t size, size_t offset, std::string_view* name) {
  if (!names || offset >= size) return NameFault::OUTSIDE;
  const char* start = names + offset;
  const void* end = std::memchr(start, '\0', size - offset);
  if (!end) return NameFault::UNTERMINATED;
  *name = std::string_view(start, static_cast<size_t>(static_cast<const char*>(end) - start));
  return NameFault::NONE;
}

}  // namespace qel::pkg
