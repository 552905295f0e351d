#include "pkg_test_util.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pkg/qel_pkg.h"
#include "test_support.h"

namespace qel::test {

namespace {

// Points a standard descriptor at a file for the life of the object.
class Redirect {
 public:
  // The duplicate has to be taken before dup2 replaces fd, as it is what the destructor puts back.
  Redirect(int fd, const std::string& path) : m_fd(fd), m_saved(dup(fd)) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (m_saved < 0 || file < 0) throw std::runtime_error("cannot redirect output to " + path);
    // After dup2 the file is open under fd as well, so closing the first descriptor does not end
    // the redirection.
    dup2(file, fd);
    close(file);
  }
  ~Redirect() {
    dup2(m_saved, m_fd);
    close(m_saved);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int m_fd;
  int m_saved;
};

template <class T>
T load(const std::string& image, size_t offset) {
  // The offset is compared first so that the subtraction cannot wrap around; adding offset and
  // sizeof(T) instead could overflow and pass.
  if (offset > image.size() || image.size() - offset < sizeof(T)) throw std::runtime_error("ELF image truncated");
  T value;
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

}  // namespace

Captured capture_output(const std::function<void()>& body) {
  TempDir dir;
  // Text still buffered from before the call would otherwise be flushed into the capture files.
  std::fflush(stdout);
  std::fflush(stderr);
  {
    Redirect out(1, dir / "out");
    Redirect err(2, dir / "err");
    body();
    // Flushed while the descriptors still point at the files; the block then ends, restoring them
    // before the files are read.
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return {read_file(dir / "out"), read_file(dir / "err")};
}

bool write_package(const std::string& path, const SectionList& sections) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR);
  if (!pkg) return false;
  bool ok = true;
  // The call stands left of `&& ok`, so later sections are still added after one has failed.
  for (const auto& [name, data] : sections)
    ok = qel_pkg_add_data_section(pkg, name.c_str(), data.data(), data.size()) && ok;
  return qel_pkg_close_file(pkg) && ok;
}

ElfLayout parse_elf32(const std::string& image) {
  auto ehdr = load<Elf32_Ehdr>(image, 0);
  if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0) throw std::runtime_error("not an ELF image");
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB)
    throw std::runtime_error("not a little-endian ELF32 image");
  ElfLayout layout;
  layout.ident_class = ehdr.e_ident[EI_CLASS];
  layout.ident_data = ehdr.e_ident[EI_DATA];
  layout.type = ehdr.e_type;
  layout.machine = ehdr.e_machine;
  layout.version = ehdr.e_version;
  layout.phnum = ehdr.e_phnum;
  layout.shstrndx = ehdr.e_shstrndx;
  layout.shoff = ehdr.e_shoff;
  layout.shnum = ehdr.e_shnum;
  // With extended numbering the count is section 0's size.
  size_t count = ehdr.e_shnum;
  if (count == 0 && ehdr.e_shoff != 0) {
    count = load<Elf32_Shdr>(image, ehdr.e_shoff).sh_size;
  }
  for (size_t i = 0; i < count; ++i) {
    auto shdr = load<Elf32_Shdr>(image, ehdr.e_shoff + i * sizeof(Elf32_Shdr));
    ElfSection section;
    section.name_offset = shdr.sh_name;
    section.type = shdr.sh_type;
    section.flags = shdr.sh_flags;
    section.offset = shdr.sh_offset;
    section.size = shdr.sh_size;
    section.align = shdr.sh_addralign;
    section.entsize = shdr.sh_entsize;
    layout.sections.push_back(section);
  }
  // Also refuses an image without sections, since no index is below 0.
  if (layout.shstrndx >= layout.sections.size()) throw std::runtime_error("no section-name table");
  layout.name_table = section_bytes(image, layout.sections[layout.shstrndx]);
  // Names need a second pass: the table holding them is itself one of the sections just collected.
  for (auto& section : layout.sections) {
    if (section.name_offset >= layout.name_table.size()) throw std::runtime_error("name outside the name table");
    section.name = layout.name_table.c_str() + section.name_offset;
  }
  return layout;
}

std::string with_note_section(std::string image, size_t section) {
  const ElfLayout layout = parse_elf32(image);
  const uint32_t note = SHT_NOTE;
  std::memcpy(&image[layout.shoff + section * 40 + 4], &note, sizeof note);
  return image;
}

std::string section_bytes(const std::string& image, const ElfSection& section) {
  if (section.offset > image.size() || image.size() - section.offset < section.size)
    throw std::runtime_error("section outside the image");
  return image.substr(section.offset, section.size);
}

int run_in_child(const std::function<void()>& body, int exit_status) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // Unlike _exit, exit runs the atexit handlers and flushes stdio in the child.
    std::exit(exit_status);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by signal 9 gives 128 + 9 = 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace qel::test
