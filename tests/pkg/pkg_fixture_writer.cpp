// Writes the packages of the byte-for-byte tests into a folder, with the input
// files they take sections from: every kind of section (from a file, from a
// buffer, empty, after and before one another, a name that nearly fills the
// name table), and a package written over a longer file. The packages in
// tests/pkg/expected were written by this program with an earlier container
// that read every file into memory, so they are what a package must be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pkg/qel_pkg.h"

namespace {

std::string g_folder;

std::string path_of(const std::string& name) { return g_folder + "/" + name; }

bool write_input(const std::string& name, const std::string& contents) {
  FILE* file = std::fopen(path_of(name).c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  return std::fclose(file) == 0 && written;
}

// Bytes that differ from one offset to the next, so a misplaced copy shows.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// One section: from the input file `file` when it is not empty, else from `data`.
struct Section {
  std::string name;
  std::string file;
  std::string data;
};

bool write_package(const std::string& name, const std::vector<Section>& sections) {
  std::string path = path_of(name);
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR);
  if (!pkg) return false;
  bool added = true;
  for (const Section& section : sections) {
    if (!section.file.empty())
      added = added && qel_pkg_add_data_section_from_file(pkg, section.name.c_str(), path_of(section.file).c_str());
    else
      added = added && qel_pkg_add_data_section(pkg, section.name.c_str(), section.data.data(), section.data.size());
  }
  return qel_pkg_close_file(pkg) && added;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  g_folder = argv[1];
  // The table holds 12 bytes before it (".shstrtab" and the unnamed section's
  // empty name); with this name and its zero byte it is one byte short of full.
  const std::string long_name(131072 - 12 - 2, 'n');
  static const std::string buffer_odd = pattern(3, 7);
  static const std::string buffer_large = pattern(200000, 3);
  bool ok = write_input("odd.bin", pattern(1000, 1)) && write_input("empty.bin", "") &&
            write_input("large.bin", pattern(131072 + 7, 2)) && write_input("five.bin", "five!") &&
            write_input("aligned.bin", pattern(256, 5));
  const std::vector<std::pair<std::string, std::vector<Section>>> packages = {
      {"nothing.vexo", {}},
      {"mixed.vexo",
       {{"odd", "odd.bin", ""},
        {"buffer", "", buffer_odd},
        {"empty file", "empty.bin", ""},
        {"empty buffer", "", ""},
        {"large", "large.bin", ""},
        {"aligned", "aligned.bin", ""},
        {"buffer large", "", buffer_large},
        {"last", "five.bin", ""}}},
      {"files_only.vexo", {{"a", "five.bin", ""}, {"b", "odd.bin", ""}, {"c", "empty.bin", ""}}},
      {"empty_last.vexo", {{"odd", "", buffer_odd}, {"empty", "empty.bin", ""}}},
      {"long_name.vexo", {{long_name, "odd.bin", ""}}},
  };
  for (const auto& package : packages) ok = ok && write_package(package.first, package.second);
  // Over a longer file of other bytes: the old tail and the gaps must not show.
  ok = ok && write_input("over_longer.vexo", std::string(600000, '\xff'));
  const std::vector<Section> over_longer = {{"odd", "odd.bin", ""}, {"buffer", "", buffer_odd}, {"last", "five.bin", ""}};
  ok = ok && write_package("over_longer.vexo", over_longer);
  return ok ? 0 : 1;
}
