// A package opened read-write is written anew at close and committed over its
// file: the bytes are those of libelf's own update of the same changes, a
// section added from a file is copied at close rather than held, and a
// process killed at any call of the write leaves the old package or the new.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/qel_syscall.h"
#include "pkg/qel_pkg.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

constexpr int UPDATE_MODE = QEL_PKG_READ_WRITE | QEL_PKG_SHOW_ERROR;

struct Change {
  enum Kind { ADD, ADD_FROM_FILE, UPDATE } kind;
  std::string name;
  std::string bytes;
};

// Applies the changes through the container, a file-backed addition taking
// its bytes from `scratch`.
bool update_with_container(const std::string& path, const std::vector<Change>& changes, const std::string& scratch) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), UPDATE_MODE);
  if (!pkg) return false;
  bool ok = true;
  int files = 0;
  for (const Change& change : changes) {
    if (change.kind == Change::ADD) {
      ok = ok && qel_pkg_add_data_section(pkg, change.name.c_str(), change.bytes.data(), change.bytes.size());
    } else if (change.kind == Change::ADD_FROM_FILE) {
      const std::string source = scratch + "/source" + std::to_string(files++);
      write_file(source, change.bytes);
      ok = ok && qel_pkg_add_data_section_from_file(pkg, change.name.c_str(), source.c_str());
    } else {
      ok = ok && qel_pkg_update_section(pkg, change.name.c_str(), change.bytes.data(), change.bytes.size());
    }
  }
  return qel_pkg_close_file(pkg) == 1 && ok;
}

Elf_Scn* section_named(Elf* elf, const char* name) {
  size_t names = 0;
  elf_getshdrstrndx(elf, &names);
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    const char* held = gelf_getshdr(scn, &shdr) ? elf_strptr(elf, names, shdr.sh_name) : nullptr;
    if (held && std::strcmp(held, name) == 0) return scn;
  }
  return nullptr;
}

// The same changes made with libelf alone, updating the file in place.
bool update_with_libelf(const std::string& path, const std::vector<Change>& changes) {
  elf_version(EV_CURRENT);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  Elf* elf = fd < 0 ? nullptr : elf_begin(fd, ELF_C_RDWR, nullptr);
  if (!elf) return false;
  size_t names_index = 0;
  elf_getshdrstrndx(elf, &names_index);
  Elf_Data* names = elf_getdata(elf_getscn(elf, names_index), nullptr);
  std::map<std::string, Elf_Scn*> added;
  std::vector<std::string> kept;  // libelf writes from these at the update
  kept.reserve(changes.size() + 1);
  kept.emplace_back(static_cast<const char*>(names->d_buf), names->d_size);
  for (const Change& change : changes) {
    Elf_Data* data = nullptr;
    if (change.kind == Change::UPDATE) {
      Elf_Scn* scn = added.count(change.name) ? added[change.name] : section_named(elf, change.name.c_str());
      if (!scn) return false;
      data = elf_getdata(scn, nullptr);
    } else {
      Elf_Scn* scn = elf_newscn(elf);
      added[change.name] = scn;
      data = elf_newdata(scn);
      data->d_type = ELF_T_BYTE;
      data->d_align = QEL_PKG_SECTION_ALIGN;
      data->d_version = EV_CURRENT;
      // gelf, for files of either class.
      GElf_Shdr shdr;
      gelf_getshdr(scn, &shdr);
      shdr.sh_name = static_cast<Elf32_Word>(kept[0].size());
      shdr.sh_type = SHT_PROGBITS;
      gelf_update_shdr(scn, &shdr);
      kept[0] += change.name + '\0';
      names->d_buf = &kept[0][0];
      names->d_size = kept[0].size();
      elf_flagdata(names, ELF_C_SET, ELF_F_DIRTY);
    }
    kept.push_back(change.bytes);
    data->d_buf = &kept.back()[0];
    data->d_size = kept.back().size();
    elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY);
  }
  off_t size = elf_update(elf, ELF_C_WRITE);
  elf_end(elf);
  bool ok = size >= 0 && ftruncate(fd, size) == 0;
  close(fd);
  return ok;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

const std::vector<std::pair<std::string, std::string>> START = {
    {"first", "first bytes"}, {"middle", std::string(70000, 'm')}, {"last", "last"}};

struct UpdateCase {
  const char* name;
  std::vector<Change> changes;
};

const std::vector<UpdateCase>& update_cases() {
  static const std::vector<UpdateCase> cases = {
      {"a section added", {{Change::ADD, "new", "added bytes"}}},
      {"a section added from a file", {{Change::ADD_FROM_FILE, "new", std::string(200000, 'f')}}},
      {"a section grown", {{Change::UPDATE, "first", std::string(1000, 'g')}}},
      {"a section shrunk", {{Change::UPDATE, "middle", "m"}}},
      {"the last section emptied", {{Change::UPDATE, "last", ""}}},
      {"added, then changed", {{Change::ADD, "new", "one"}, {Change::UPDATE, "new", "two, longer"}}},
      {"added from a file, then another added",
       {{Change::ADD_FROM_FILE, "new", "from a file"}, {Change::ADD, "other", std::string(129, 'o')}}},
  };
  return cases;
}

TEST(PackageUpdate, BytesAreThoseOfLibelfsUpdate) {
  for (const UpdateCase& c : update_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(write_package(dir / "ours.vexo", START));
    write_file(dir / "libelf.vexo", read_file(dir / "ours.vexo"));
    ASSERT_TRUE(update_with_container(dir / "ours.vexo", c.changes, dir.path()));
    ASSERT_TRUE(update_with_libelf(dir / "libelf.vexo", c.changes));
    const std::string ours = read_file(dir / "ours.vexo");
    EXPECT_EQ(ours.size(), read_file(dir / "libelf.vexo").size());
    EXPECT_TRUE(ours == read_file(dir / "libelf.vexo"));
  }
}

// A file of a shape the writer does not make (here a section of notes) is
// still updated by libelf, through the same commit.
TEST(PackageUpdate, FileOfAnotherShapeIsUpdatedByLibelfThroughTheCommit) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "ours.vexo", START));
  std::string image = read_file(dir / "ours.vexo");
  ElfLayout layout = parse_elf32(image);
  // Section 3 ("first") becomes a note: the type field of its header.
  const size_t type_field = layout.shoff + 3 * 40 + 4;
  const uint32_t note = SHT_NOTE;
  std::memcpy(&image[type_field], &note, sizeof note);
  write_file(dir / "ours.vexo", image);
  write_file(dir / "libelf.vexo", image);
  struct stat before {};
  ASSERT_EQ(stat((dir / "ours.vexo").c_str(), &before), 0);
  const std::vector<Change> changes = {{Change::ADD, "new", "added"}, {Change::UPDATE, "middle", "short"}};
  ASSERT_TRUE(update_with_container(dir / "ours.vexo", changes, dir.path()));
  ASSERT_TRUE(update_with_libelf(dir / "libelf.vexo", changes));
  EXPECT_TRUE(read_file(dir / "ours.vexo") == read_file(dir / "libelf.vexo"));
  struct stat after {};
  ASSERT_EQ(stat((dir / "ours.vexo").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
}

// A 64-bit file with a program header, a note and a section without bytes
// in the file, as libelf writes it.
void write_64_bit_file(const std::string& path) {
  ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  Elf* elf = elf_begin(fd, ELF_C_WRITE, nullptr);
  ASSERT_TRUE(elf);
  Elf64_Ehdr* ehdr = elf64_newehdr(elf);
  ASSERT_TRUE(ehdr);
  ehdr->e_ident[EI_DATA] = ELFDATA2LSB;
  ehdr->e_type = ET_EXEC;
  ehdr->e_machine = 62;
  ehdr->e_version = EV_CURRENT;
  Elf64_Phdr* phdr = elf64_newphdr(elf, 1);
  ASSERT_TRUE(phdr);
  phdr->p_type = PT_LOAD;
  phdr->p_flags = PF_R;
  phdr->p_align = 4096;
  static const char names[] = "\0.shstrtab\0.text\0.bss\0.note";
  static const char text[] = "some code";
  static const char note[12] = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  struct Section {
    Elf64_Word name, type;
    const void* bytes;
    size_t size;
  };
  const Section sections[] = {{1, SHT_STRTAB, names, sizeof names},
                              {11, SHT_PROGBITS, text, sizeof text},
                              {17, SHT_NOBITS, nullptr, 4096},
                              {22, SHT_NOTE, note, sizeof note}};
  for (const Section& section : sections) {
    Elf_Scn* scn = elf_newscn(elf);
    Elf_Data* data = scn ? elf_newdata(scn) : nullptr;
    Elf64_Shdr* shdr = scn ? elf64_getshdr(scn) : nullptr;
    ASSERT_TRUE(data && shdr);
    data->d_buf = const_cast<void*>(section.bytes);
    data->d_size = section.size;
    data->d_type = section.type == SHT_NOTE ? ELF_T_NHDR : ELF_T_BYTE;
    data->d_align = section.type == SHT_NOTE ? 4 : 1;
    data->d_version = EV_CURRENT;
    shdr->sh_name = section.name;
    shdr->sh_type = section.type;
  }
  ehdr->e_shstrndx = 1;
  EXPECT_GT(elf_update(elf, ELF_C_WRITE), 0) << elf_errmsg(-1);
  elf_end(elf);
  close(fd);
}

// Whatever the file, its update is laid out by libelf and written by the
// container, through the commit or in place: the bytes are libelf's own.
TEST(PackageUpdate, SixtyFourBitFileWithProgramHeadersIsUpdatedAsLibelfDoes) {
  TempDir dir;
  write_64_bit_file(dir / "start.elf");
  const std::string start = read_file(dir / "start.elf");
  const std::vector<Change> changes = {{Change::ADD, "new", "added"},
                                       {Change::ADD_FROM_FILE, "file", std::string(3000, 'f')},
                                       {Change::UPDATE, ".text", "other code, longer"}};
  for (const std::string& name : {std::string("ours.elf"), std::string(255, 'p')}) {
    SCOPED_TRACE(name.size() > 100 ? "in place" : "through the commit");
    write_file(dir / name, start);
    write_file(dir / "libelf.elf", start);
    ASSERT_TRUE(update_with_container(dir / name, changes, dir.path()));
    ASSERT_TRUE(update_with_libelf(dir / "libelf.elf", changes));
    const std::string ours = read_file(dir / name);
    EXPECT_EQ(ours.size(), read_file(dir / "libelf.elf").size());
    EXPECT_TRUE(ours == read_file(dir / "libelf.elf"));
  }
}

TEST(PackageUpdate, UnchangedPackageIsLeftAlone) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", START));
  struct stat before {};
  ASSERT_EQ(stat((dir / "p.vexo").c_str(), &before), 0);
  ASSERT_TRUE(update_with_container(dir / "p.vexo", {}, dir.path()));
  struct stat after {};
  ASSERT_EQ(stat((dir / "p.vexo").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"p.vexo"});
}

// The peak memory of a child that adds a 200 MiB file (sparse, so that the
// test itself is quick) to the package `image`.
void expect_big_file_not_held(const std::string& image) {
  TempDir dir;
  write_file(dir / "p.vexo", image);
  {
    int fd = open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(200) << 20), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, (off_t(200) << 20) - 3), 3);
    close(fd);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    qel_pkg_file* pkg = qel_pkg_open_file((dir / "p.vexo").c_str(), UPDATE_MODE);
    bool ok = pkg && qel_pkg_add_data_section_from_file(pkg, "big", (dir / "big.bin").c_str());
    ok = pkg && qel_pkg_close_file(pkg) && ok;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak resident set in KiB";
  Captured said;
  qel_pkg_file* pkg = qel_pkg_open_file((dir / "p.vexo").c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  ASSERT_NE(pkg, nullptr);
  size_t size = 0;
  EXPECT_EQ(qel_pkg_section_exists(pkg, "big", &size), 1);
  EXPECT_EQ(size, size_t(200) << 20);
  qel_pkg_close_file(pkg);
}

TEST(PackageUpdate, FileAddedToAnExistingPackageIsNotHeldInMemory) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", START));
  expect_big_file_not_held(read_file(dir / "p.vexo"));
}

TEST(PackageUpdate, FileAddedToAPackageOfAnotherShapeIsNotHeldInMemory) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", START));
  expect_big_file_not_held(with_note_section(read_file(dir / "p.vexo"), 3));
}

// A name with no room for the temporary file's longer one: the package is
// written in place, and its bytes are still those of libelf's update, for
// the container's own shape and for another.
TEST(PackageUpdate, InPlaceBytesAreThoseOfLibelfsUpdate) {
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "start.vexo", START));
  const std::string own = read_file(dir / "start.vexo");
  const std::string in_place = dir / std::string(255, 'p');
  for (const std::string& start : {own, with_note_section(own, 3)}) {
    for (const UpdateCase& c : update_cases()) {
      SCOPED_TRACE(std::string(c.name) + (start == own ? "" : ", another shape"));
      write_file(in_place, start);
      write_file(dir / "libelf.vexo", start);
      const ino_t before = inode_of(in_place);
      ASSERT_TRUE(update_with_container(in_place, c.changes, dir.path()));
      ASSERT_TRUE(update_with_libelf(dir / "libelf.vexo", c.changes));
      EXPECT_EQ(inode_of(in_place), before) << "not written in place";
      EXPECT_TRUE(read_file(in_place) == read_file(dir / "libelf.vexo"));
    }
  }
}

// Written in place, each write of the close goes through the system-call
// seam: each failing call fails the close with the system's reason, until
// one close gets through with the whole package.
TEST(PackageUpdate, InPlaceWriteFailsAtEachCall) {
  const std::vector<Change> changes = {{Change::ADD_FROM_FILE, "new", std::string(100000, 'n')},
                                       {Change::UPDATE, "middle", "short"}};
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "start.vexo", START));
  const std::string in_place = dir / std::string(255, 'p');
  for (const std::string& start : {read_file(dir / "start.vexo"), with_note_section(read_file(dir / "start.vexo"), 3)}) {
    write_file(in_place, start);
    ASSERT_TRUE(update_with_container(in_place, changes, dir.path()));
    const std::string new_package = read_file(in_place);
    int failures = 0;
    unsigned long call = 1;
    for (; call < 100; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      write_file(in_place, start);
      bool updated = false;
      Captured said = capture_output([&] {
        qel_sys_fail_call(call, ENOSPC);
        updated = update_with_container(in_place, changes, dir.path());
        qel_sys_fail_call(0, 0);
      });
      if (updated) {
        EXPECT_TRUE(read_file(in_place) == new_package);
        break;
      }
      ++failures;
      EXPECT_NE(said.err.find(std::strerror(ENOSPC)), std::string::npos) << said.err;
    }
    EXPECT_LT(call, 100u) << "the close never succeeded";
    // Size, header, sections, zeros, header table, flush.
    EXPECT_GE(failures, 6);
  }
}

// A read-write open locks the package until its close: a second one, in this
// process or another, fails with a message naming the file, while reads and
// creating opens go on as before; once the first is closed, its update is
// there for the next.
TEST(PackageUpdate, SecondReadWriteOpenFailsUntilTheFirstIsClosed) {
  TempDir dir;
  const std::string path = dir / "p.vexo";
  ASSERT_TRUE(write_package(path, START));
  qel_pkg_file* first = qel_pkg_open_file(path.c_str(), UPDATE_MODE);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(qel_pkg_add_data_section(first, "added", "by the first", 12), 1);

  qel_pkg_file* second = nullptr;
  Captured said = capture_output([&] { second = qel_pkg_open_file(path.c_str(), UPDATE_MODE); });
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(said.err, "Couldn't open " + path + ": it is open read-write in another handle or process\n");
  said = capture_output([&] { second = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE); });
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(said.err, "");
  const int status = run_in_child([&] { std::_Exit(qel_pkg_open_file(path.c_str(), UPDATE_MODE) ? 1 : 0); }, 2);
  EXPECT_EQ(status, 0) << "another process opened it read-write";

  qel_pkg_file* reader = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(qel_pkg_close_file(reader), 1);
  qel_pkg_file* creator = qel_pkg_open_file((dir / "other.vexo").c_str(), UPDATE_MODE | QEL_PKG_CREATE);
  EXPECT_NE(creator, nullptr);
  EXPECT_EQ(qel_pkg_close_file(creator), 1);

  ASSERT_EQ(qel_pkg_close_file(first), 1);
  qel_pkg_file* next = qel_pkg_open_file(path.c_str(), UPDATE_MODE);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(qel_pkg_section_exists(next, "added", nullptr), 1);
  EXPECT_EQ(qel_pkg_close_file(next), 1);
}

// The process is killed at the 1st, 2nd, ... call of the write and commit,
// until one run gets through: every killed run leaves the old package, and
// no temporary file where the file system has unnamed ones.
TEST(PackageUpdate, KilledAtAnyCallLeavesTheOldPackageOrTheNewOne) {
  const std::vector<Change> changes = {{Change::ADD_FROM_FILE, "new", std::string(100000, 'n')},
                                       {Change::UPDATE, "first", "changed"}};
  TempDir dir;
  ASSERT_TRUE(write_package(dir / "p.vexo", START));
  const std::string old_package = read_file(dir / "p.vexo");
  ASSERT_TRUE(update_with_container(dir / "p.vexo", changes, dir.path()));
  const std::string new_package = read_file(dir / "p.vexo");
  const std::vector<std::string> files = list_dir(dir.path());
  int fd = open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const bool unnamed = fd >= 0;
  if (fd >= 0) close(fd);
  int killed = 0, named_and_killed = 0;
  for (unsigned long call = 1; call < 100; ++call) {
    SCOPED_TRACE("killed at call " + std::to_string(call));
    write_file(dir / "p.vexo", old_package);
    const int status = run_in_child(
        [&] {
          qel_sys_fail_call(call, QEL_SYS_KILL);
          update_with_container(dir / "p.vexo", changes, dir.path());
        },
        0);
    const std::string left = read_file(dir / "p.vexo");
    if (status == 0) {
      EXPECT_TRUE(left == new_package);
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL);
    ++killed;
    EXPECT_TRUE(left == old_package || left == new_package) << left.size() << " bytes";
    // Between the link that names the new file and the rename over the
    // package, a kill leaves the complete new file under its hidden name.
    for (const std::string& name : list_dir(dir.path())) {
      if (std::find(files.begin(), files.end(), name) != files.end()) continue;
      EXPECT_EQ(name.rfind(".p.vexo.", 0), 0u) << name;
      if (read_file(dir / name) == new_package) ++named_and_killed;
      unlink((dir / name).c_str());
    }
    if (!unnamed) continue;
  }
  EXPECT_GE(killed, 8);
  if (unnamed) {
    EXPECT_LE(named_and_killed, 2) << "killed at the close or the rename";
  }
}

}  // namespace
}  // namespace qel::test
