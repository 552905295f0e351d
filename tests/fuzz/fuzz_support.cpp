/*
 * Provides the file and byte plumbing that fuzz targets build their inputs with. The scratch
 * functions share one folder name, g_scratch, which stays empty until the first call that needs a
 * path creates the folder; an exit handler then deletes it. split_input cuts a single fuzz input
 * into several texts, and package_image wraps such texts in ELF headers so that a package reader
 * can reach them. Failure to create the folder or write a file throws.
 */
#include "fuzz_support.h"

#include <elf.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qel::fuzz {
namespace {

std::string g_scratch;

// FTW_DEPTH visits a folder's contents before the folder, since remove fails on one that still
// holds files. FTW_PHYS deletes a symbolic link itself rather than following it out of the scratch
// folder.
void remove_scratch() {
  nftw(g_scratch.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

void append_bytes(std::string& image, const void* bytes, size_t size) {
  image.append(static_cast<const char*>(bytes), size);
}

void pad_to(std::string& image, size_t alignment) {
  while (image.size() % alignment != 0) image.push_back('\0');
}

}  // namespace

const std::string& scratch_dir() {
  if (g_scratch.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    g_scratch = name.data();
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

void write_scratch_file(const std::string& name, const std::string& contents) {
  std::ofstream out(scratch_path(name), std::ios::binary | std::ios::trunc);
  out << contents;
  // Flushing here makes a failed buffered write show now; the destructor would swallow it and the
  // reader would see a short file.
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

std::vector<std::string> split_input(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts(count);
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t part = 0; part < count && start <= size; ++part) {
    // The last part skips the search and keeps its zero bytes: "a\0b\0c" with count 2 gives "a"
    // and "b\0c". Without a zero, end is size, so start becomes size + 1 and the loop stops,
    // leaving later parts empty.
    const void* zero = part + 1 < count ? std::memchr(text + start, '\0', size - start) : nullptr;
    size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
    parts[part].assign(text + start, end - start);
    start = end + 1;
  }
  return parts;
}

std::string package_image(const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string names(1, '\0');
  // Entry 0 stays all zero, as ELF reserves it, and entry 1 is the name table, so sections[i] owns
  // headers[i + 2].
  std::vector<Elf32_Shdr> headers(2);
  headers[1].sh_name = static_cast<Elf32_Word>(names.size());
  headers[1].sh_type = SHT_STRTAB;
  names.append(".shstrtab").push_back('\0');
  for (const auto& [name, bytes] : sections) {
    Elf32_Shdr header = {};
    header.sh_name = static_cast<Elf32_Word>(names.size());
    header.sh_type = SHT_PROGBITS;
    header.sh_size = static_cast<Elf32_Word>(bytes.size());
    header.sh_addralign = 1;
    names.append(name).push_back('\0');
    headers.push_back(header);
  }

  // Zeros hold the file header's place until the section table's offset is known. With one section
  // "a" holding "xy", names fill bytes 52 to 64, the data 65 and 66, and one byte of padding puts
  // the table at 68.
  std::string image(sizeof(Elf32_Ehdr), '\0');
  headers[1].sh_offset = static_cast<Elf32_Off>(image.size());
  headers[1].sh_size = static_cast<Elf32_Word>(names.size());
  headers[1].sh_addralign = 1;
  image += names;
  for (size_t i = 0; i < sections.size(); ++i) {
    headers[i + 2].sh_offset = static_cast<Elf32_Off>(image.size());
    image += sections[i].second;
  }
  pad_to(image, 4);

  Elf32_Ehdr ehdr = {};
  std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
  ehdr.e_ident[EI_CLASS] = ELFCLASS32;
  ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr.e_ident[EI_VERSION] = EV_CURRENT;
  ehdr.e_machine = 62;
  ehdr.e_version = EV_CURRENT;
  ehdr.e_shoff = static_cast<Elf32_Off>(image.size());
  ehdr.e_ehsize = sizeof(Elf32_Ehdr);
  ehdr.e_shentsize = sizeof(Elf32_Shdr);
  ehdr.e_shnum = static_cast<Elf32_Half>(headers.size());
  ehdr.e_shstrndx = 1;
  std::memcpy(&image[0], &ehdr, sizeof ehdr);
  for (const Elf32_Shdr& header : headers) append_bytes(image, &header, sizeof header);
  return image;
}

void silence_stdout() {
  // Text already buffered must go to the old destination before descriptor 1 is replaced.
  std::fflush(stdout);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, 1);
    close(null_fd);
  }
}

}  // namespace qel::fuzz
