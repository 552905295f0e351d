// Helpers for tests of the package container and of the code above it:
// capturing what a call prints, writing packages, and reading an ELF file's
// layout independently of libelf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct Captured {
  std::string out;
  std::string err;
};

// Runs `body` with standard output and standard error sent to files and
// returns what was written to each.
Captured capture_output(const std::function<void()>& body);

// Runs `body` in a forked child that then calls exit with `exit_status`;
// returns the child's status, or 128 + the signal that ended it.
int run_in_child(const std::function<void()>& body, int exit_status);

using SectionList = std::vector<std::pair<std::string, std::string>>;

// Creates a package holding the given sections, in order; false when any
// container call fails.
bool write_package(const std::string& path, const SectionList& sections);

struct ElfSection {
  std::string name;
  uint32_t name_offset = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t align = 0;
  uint32_t entsize = 0;
};

struct ElfLayout {
  unsigned char ident_class = 0;
  unsigned char ident_data = 0;
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t version = 0;
  uint16_t phnum = 0;
  uint16_t shnum = 0;     // as in the ELF header: 0 with extended numbering
  uint16_t shstrndx = 0;
  uint32_t shoff = 0;
  std::vector<ElfSection> sections;
  std::string name_table;  // the bytes of the section-name table
};

// Parses a little-endian ELF32 image; throws std::runtime_error when the
// bytes are not one.
ElfLayout parse_elf32(const std::string& image);

// A package of a shape the container does not write itself: `image` with
// the type of section `section` changed to a note.
std::string with_note_section(std::string image, size_t section);

// The bytes of a section as they stand in the image.
std::string section_bytes(const std::string& image, const ElfSection& section);

}  // namespace qel::test
