// The verify command: the structure of a package or a library is read from
// its raw ELF bytes, so that a damaged file is described precisely instead of
// being refused whole; then the catalogue texts and every stored component
// package are checked the same way.
#include "library/verify.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/JsonWriter.h"
#include "library/libedit.h"
#include "library/command_support.h"
#include "library/commands.h"
#include "library/signature.h"
#include "base/qel_file.h"
#include "base/stdout_stream.h"

namespace qel::library {
namespace {

constexpr char JSON_OPTION[] = "-json";
constexpr uint64_t ELF_HEADER_SIZE = sizeof(Elf32_Ehdr);
constexpr uint64_t SECTION_HEADER_SIZE = sizeof(Elf32_Shdr);
// The most bytes read for the name table or for one catalogue text; the
// container's own name table is far smaller.
constexpr uint64_t MAX_TEXT_SIZE = 16777216;
constexpr size_t HEADERS_PER_READ = 1024;

// The bytes of one container: a whole file, or a package stored in a
// section of one. Offsets are relative to `base`; nothing past `size` is read.
struct Extent {
  int fd;
  uint64_t base;
  uint64_t size;
  const char* noun;
};

// Empty when all `length` bytes were read, otherwise why not.
std::string read_at(const Extent& extent, uint64_t offset, void* buffer, size_t length) {
  char* bytes = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t got = pread(extent.fd, bytes, length, static_cast<off_t>(extent.base + offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "the file ended early";
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return "";
}

std::string span_text(uint64_t offset, uint64_t size) {
  return "offset " + std::to_string(offset) + ", size " + std::to_string(size);
}

struct SectionInfo {
  uint32_t name_offset;
  uint32_t type;
  uint32_t offset;
  uint32_t size;
  uint32_t link;
  std::string where;
};

// What the component table's lines have named so far.
struct TableEntries {
  size_t count = 0;
  std::set<std::string> functions;
  std::set<std::string> package_sections;
  // The package sections in table order, each once.
  std::vector<std::string> packages;
};

struct Range {
  uint64_t offset;
  uint64_t end;
  const std::string* where;
};

class ContainerCheck {
 public:
  ContainerCheck(const Extent& extent, std::string prefix, std::vector<VerifyProblem>& problems)
      : m_extent(extent), m_prefix(std::move(prefix)), m_problems(problems) {}

  // Checks the ELF structure; false when the bytes are no ELF container.
  bool check_structure();
  ContainerKind kind() const;
  void check_library();
  // A stored package must be an HDL component package; a package on its own
  // may also be an OpenCL one.
  void check_package(bool hdl_only);

 private:
  void report(const std::string& where, const std::string& problem) {
    m_problems.push_back({m_prefix + where, problem});
  }
  bool check_elf_header(Elf32_Ehdr& ehdr);
  bool read_section_headers(const Elf32_Ehdr& ehdr);
  uint64_t extended_count();
  bool read_headers(uint64_t count);
  void read_name_table();
  void name_sections();
  void check_section_data();
  void check_overlaps();
  std::string past_the_end() const {
    return ", ends past the end of the " + std::string(m_extent.noun) + " (" + std::to_string(m_extent.size) +
           " bytes)";
  }
  bool data_inside(const SectionInfo& section) const {
    return uint64_t{section.offset} + section.size <= m_extent.size;
  }
  const SectionInfo* find(std::string_view name) const;
  std::optional<std::string> read_text(const char* name);
  void check_version();
  void check_info();
  void check_component_table();
  void check_table_line(size_t line_number, char* line, TableEntries& entries);
  void check_stored_package(const std::string& section_name);
  void check_component_header();

  Extent m_extent;
  std::string m_prefix;
  std::vector<VerifyProblem>& m_problems;
  uint64_t m_header_table_offset = 0;
  uint64_t m_name_table_index = SHN_UNDEF;
  std::vector<SectionInfo> m_sections;
  std::vector<char> m_names;
  bool m_names_known = false;
  std::unordered_map<std::string_view, size_t> m_by_name;
};

bool ContainerCheck::check_elf_header(Elf32_Ehdr& ehdr) {
  const std::string where = "ELF header";
  if (m_extent.size < ELF_HEADER_SIZE) {
    report(where, std::to_string(m_extent.size) + " bytes, shorter than an ELF header (52 bytes)");
    return false;
  }
  const std::string failure = read_at(m_extent, 0, &ehdr, sizeof ehdr);
  if (!failure.empty()) {
    report(where, "cannot be read: " + failure);
    return false;
  }
  if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0) {
    report(where, "not an ELF file (no ELF magic number)");
    return false;
  }
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32) {
    report(where, "not a 32-bit ELF file (class " + std::to_string(ehdr.e_ident[EI_CLASS]) + ")");
    return false;
  }
  if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
    report(where, "not a little-endian ELF file (data encoding " + std::to_string(ehdr.e_ident[EI_DATA]) + ")");
    return false;
  }
  if (ehdr.e_ident[EI_VERSION] != EV_CURRENT || ehdr.e_version != EV_CURRENT)
    report(where, "ELF version " + std::to_string(ehdr.e_ident[EI_VERSION]) + " and " + std::to_string(ehdr.e_version) +
                      ", not 1");
  if (ehdr.e_ehsize != ELF_HEADER_SIZE) report(where, "header size " + std::to_string(ehdr.e_ehsize) + ", not 52");
  if (ehdr.e_phoff != 0 && ehdr.e_phnum != 0 &&
      uint64_t{ehdr.e_phoff} + uint64_t{ehdr.e_phnum} * ehdr.e_phentsize > m_extent.size)
    report("program header table", span_text(ehdr.e_phoff, uint64_t{ehdr.e_phnum} * ehdr.e_phentsize) + past_the_end());
  return true;
}

bool ContainerCheck::read_headers(uint64_t count) {
  m_sections.reserve(static_cast<size_t>(count));
  std::vector<Elf32_Shdr> headers;
  for (uint64_t index = 0; index < count; index += headers.size()) {
    headers.resize(static_cast<size_t>(std::min<uint64_t>(HEADERS_PER_READ, count - index)));
    const std::string failure = read_at(m_extent, m_header_table_offset + index * SECTION_HEADER_SIZE, headers.data(),
                                        headers.size() * sizeof(Elf32_Shdr));
    if (!failure.empty()) {
      report("section header table", "cannot be read: " + failure);
      return false;
    }
    for (const Elf32_Shdr& header : headers)
      m_sections.push_back({header.sh_name, header.sh_type, header.sh_offset, header.sh_size, header.sh_link, ""});
  }
  return true;
}

// The count held by section 0's size, or 0 after the problem.
uint64_t ContainerCheck::extended_count() {
  const std::string where = "section header table";
  if (m_header_table_offset + SECTION_HEADER_SIZE > m_extent.size) {
    report(where, span_text(m_header_table_offset, SECTION_HEADER_SIZE) + past_the_end());
    return 0;
  }
  Elf32_Shdr first;
  const std::string failure = read_at(m_extent, m_header_table_offset, &first, sizeof first);
  if (!failure.empty()) {
    report(where, "cannot be read: " + failure);
    return 0;
  }
  if (first.sh_size == 0) report(where, "holds no sections");
  return first.sh_size;
}

// With 65280 sections or more the header's count is 0 and section 0's size
// holds it; the name table index is then in section 0's link.
bool ContainerCheck::read_section_headers(const Elf32_Ehdr& ehdr) {
  const std::string where = "ELF header";
  if (ehdr.e_shoff == 0) {
    report(where, "no section header table");
    return false;
  }
  if (ehdr.e_shentsize != SECTION_HEADER_SIZE) {
    report(where, "section header size " + std::to_string(ehdr.e_shentsize) + ", not 40");
    return false;
  }
  if (ehdr.e_shnum >= SHN_LORESERVE)
    report(where, "section count " + std::to_string(ehdr.e_shnum) + " lies in the reserved range");
  m_header_table_offset = ehdr.e_shoff;
  const uint64_t count = ehdr.e_shnum != 0 ? ehdr.e_shnum : extended_count();
  if (count == 0) return false;
  // At most 2^32 headers of 40 bytes: the sum cannot overflow 64 bits.
  if (m_header_table_offset + count * SECTION_HEADER_SIZE > m_extent.size) {
    report("section header table", span_text(m_header_table_offset, count * SECTION_HEADER_SIZE) + past_the_end());
    return false;
  }
  if (!read_headers(count)) return false;
  m_name_table_index = ehdr.e_shstrndx == SHN_XINDEX ? m_sections[0].link : ehdr.e_shstrndx;
  if (ehdr.e_shstrndx >= SHN_LORESERVE && ehdr.e_shstrndx != SHN_XINDEX)
    report(where, "section-name table index " + std::to_string(ehdr.e_shstrndx) + " lies in the reserved range");

  if (m_sections[0].type != SHT_NULL)
    report("section 0", "not the null section (type " + std::to_string(m_sections[0].type) + ")");
  return true;
}

void ContainerCheck::read_name_table() {
  if (m_name_table_index == SHN_UNDEF) return report("ELF header", "no section-name table");
  if (m_name_table_index >= m_sections.size())
    return report("ELF header", "section-name table index " + std::to_string(m_name_table_index) +
                                    " is not a section (" + std::to_string(m_sections.size()) + " sections)");
  const SectionInfo& table = m_sections[static_cast<size_t>(m_name_table_index)];
  const std::string where = "section " + std::to_string(m_name_table_index);
  if (table.type != SHT_STRTAB)
    report(where, "section-name table is not a string table (type " + std::to_string(table.type) + ")");
  // Data outside the container is reported with the other sections' data.
  if (table.type == SHT_NOBITS || !data_inside(table)) return;
  if (table.size == 0) return report(where, "section-name table is empty");
  if (table.size > MAX_TEXT_SIZE)
    return report(where, "section-name table of " + std::to_string(table.size) + " bytes is larger than the " +
                             std::to_string(MAX_TEXT_SIZE) + " bytes verify reads");
  m_names.resize(table.size);
  const std::string failure = read_at(m_extent, table.offset, m_names.data(), m_names.size());
  if (!failure.empty()) return report(where, "cannot be read: " + failure);
  if (m_names.front() != '\0') report(where, "section-name table does not begin with a zero byte");
  if (m_names.back() != '\0') report(where, "section-name table does not end with a zero byte");
  m_names_known = true;
}

// Each section is named where by its name, or by its index when it has no
// name that can be read; the first section of each name is the one found.
void ContainerCheck::name_sections() {
  for (size_t index = 0; index < m_sections.size(); ++index) {
    SectionInfo& section = m_sections[index];
    const std::string numbered = "section " + std::to_string(index);
    section.where = numbered;
    if (!m_names_known || index == 0) continue;
    if (section.name_offset >= m_names.size()) {
      report(numbered, "name offset " + std::to_string(section.name_offset) + " lies outside the name table (" +
                           std::to_string(m_names.size()) + " bytes)");
      continue;
    }
    const char* name = m_names.data() + section.name_offset;
    const void* end = std::memchr(name, '\0', m_names.size() - section.name_offset);
    if (!end) {
      report(numbered, "name at offset " + std::to_string(section.name_offset) + " has no terminating zero");
      continue;
    }
    const std::string_view view(name, static_cast<size_t>(static_cast<const char*>(end) - name));
    if (view.empty()) continue;
    section.where = "section " + std::string(view);
    m_by_name.emplace(view, index);
  }
}

void ContainerCheck::check_section_data() {
  for (size_t index = 1; index < m_sections.size(); ++index) {
    const SectionInfo& section = m_sections[index];
    if (section.type == SHT_NOBITS || data_inside(section)) continue;
    report(section.where, span_text(section.offset, section.size) + past_the_end());
  }
}

// Sorted by offset, each range is compared with the one reaching furthest
// before it: any overlap shows there, in n log n.
void ContainerCheck::check_overlaps() {
  static const std::string elf_header = "ELF header";
  static const std::string header_table = "section header table";
  std::vector<Range> ranges;
  ranges.reserve(m_sections.size() + 1);
  ranges.push_back({0, ELF_HEADER_SIZE, &elf_header});
  ranges.push_back(
      {m_header_table_offset, m_header_table_offset + m_sections.size() * SECTION_HEADER_SIZE, &header_table});
  for (size_t index = 1; index < m_sections.size(); ++index) {
    const SectionInfo& section = m_sections[index];
    if (section.type != SHT_NOBITS && section.size != 0 && data_inside(section))
      ranges.push_back({section.offset, uint64_t{section.offset} + section.size, &section.where});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.offset != b.offset ? a.offset < b.offset : a.end < b.end; });
  const Range* furthest = &ranges.front();
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    if (range.offset < furthest->end)
      report(*range.where, span_text(range.offset, range.end - range.offset) + ", overlaps " + *furthest->where + " (" +
                               span_text(furthest->offset, furthest->end - furthest->offset) + ")");
    if (range.end > furthest->end) furthest = &range;
  }
}

bool ContainerCheck::check_structure() {
  Elf32_Ehdr ehdr;
  if (!check_elf_header(ehdr) || !read_section_headers(ehdr)) return false;
  read_name_table();
  name_sections();
  check_section_data();
  check_overlaps();
  return true;
}

const SectionInfo* ContainerCheck::find(std::string_view name) const {
  auto found = m_by_name.find(name);
  return found == m_by_name.end() ? nullptr : &m_sections[found->second];
}

ContainerKind ContainerCheck::kind() const {
  if (!m_names_known) return ContainerKind::Unknown;
  for (const char* name : {LIBEDIT_COMP_TABLE_SECT_NAME, LIBEDIT_INFO_SECT_NAME, LIBEDIT_VERSION_SECT_NAME})
    if (find(name)) return ContainerKind::Library;
  return ContainerKind::Package;
}

// A catalogue text as the readers see it: they stop at the first zero byte.
// Nothing when it is missing or cannot be read, after saying why (data
// outside the container has been reported already).
std::optional<std::string> ContainerCheck::read_text(const char* name) {
  const std::string where = std::string("section ") + name;
  const SectionInfo* section = find(name);
  if (!section) {
    report(where, "missing");
    return std::nullopt;
  }
  if (section->type == SHT_NOBITS) {
    report(where, "has no data in the " + std::string(m_extent.noun) + " (type no-bits)");
    return std::nullopt;
  }
  if (!data_inside(*section)) return std::nullopt;
  if (section->size > MAX_TEXT_SIZE) {
    report(where, std::to_string(section->size) + " bytes, larger than the " + std::to_string(MAX_TEXT_SIZE) +
                      " bytes verify reads");
    return std::nullopt;
  }
  std::string text(section->size, '\0');
  const std::string failure = read_at(m_extent, section->offset, text.data(), text.size());
  if (!failure.empty()) {
    report(where, "cannot be read: " + failure);
    return std::nullopt;
  }
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    report(where, "zero byte at offset " + std::to_string(zero) + " of the text, where readers stop");
    text.resize(zero);
  }
  return text;
}

void ContainerCheck::check_version() {
  const std::optional<std::string> text = read_text(LIBEDIT_VERSION_SECT_NAME);
  if (text && *text != LIBEDIT_VERSION_TEXT)
    report(std::string("section ") + LIBEDIT_VERSION_SECT_NAME, "does not hold " LIBEDIT_VERSION_TEXT);
}

void ContainerCheck::check_info() {
  std::optional<std::string> text = read_text(LIBEDIT_INFO_SECT_NAME);
  if (!text) return;
  char* save = nullptr;
  int words = 0;
  for (char* word = libedit_strtok_r(text->data(), " ", &save); word && words < 3;
       word = libedit_strtok_r(nullptr, " ", &save))
    ++words;
  if (words < 3)
    report(std::string("section ") + LIBEDIT_INFO_SECT_NAME, "fewer than three words (version, name, vendor)");
}

// Lines are counted as they stand in the text, empty ones included, so that
// a reported line number can be found in the section.
template <typename Visit>
void for_each_line(const std::string& text, Visit visit) {
  size_t line_number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line_number;
    std::string line(text, start, end - start);
    if (line == LIBEDIT_END_OF_TABLE) return;
    if (!line.empty()) visit(line_number, line.data());
    start = end + 1;
  }
}

void ContainerCheck::check_table_line(size_t line_number, char* line, TableEntries& entries) {
  const std::string where = std::string("section ") + LIBEDIT_COMP_TABLE_SECT_NAME;
  const std::string at = "line " + std::to_string(line_number) + ": ";
  char* save = nullptr;
  const char* name = libedit_strtok_r(line, " ", &save);
  const char* type = name ? libedit_strtok_r(nullptr, " ", &save) : nullptr;
  const char* section = type ? libedit_strtok_r(nullptr, " ", &save) : nullptr;
  if (!section) return report(where, at + "fewer than three words (name, type, section)");
  if (!entries.functions.insert(name).second) report(where, at + "component " + name + " is listed more than once");
  if (std::strcmp(type, LIBEDIT_HDL_TYPE) == 0) {
    if (!find(section))
      report(where, at + "names section " + section + ", which does not exist");
    else if (entries.package_sections.insert(section).second)
      entries.packages.push_back(section);
  } else if (std::strcmp(type, LIBEDIT_LLVM_IR_TYPE) == 0) {
    const char* marker = CLANG_IR_TYPE_SECT_NAME[LIBEDIT_OPENCL_MARKER_IR_INDEX];
    if (std::strcmp(section, LIBEDIT_CLANG_IR_SECTION_WORD) != 0)
      report(where, at + "names section " + section + ", not " LIBEDIT_CLANG_IR_SECTION_WORD);
    else if (!find(marker))
      report(where, at + "names " LIBEDIT_CLANG_IR_SECTION_WORD ", but section " + marker + " does not exist");
  } else {
    report(where, at + "type " + type + " is neither " LIBEDIT_HDL_TYPE " nor " LIBEDIT_LLVM_IR_TYPE);
  }
}

void ContainerCheck::check_component_table() {
  std::optional<std::string> text = read_text(LIBEDIT_COMP_TABLE_SECT_NAME);
  if (!text) return;
  TableEntries entries;
  for_each_line(*text, [&](size_t line_number, char* line) {
    if (++entries.count == LIBEDIT_MAX_COMP_TABLE_ENTRIES + 1)
      report(std::string("section ") + LIBEDIT_COMP_TABLE_SECT_NAME,
             "line " + std::to_string(line_number) + ": more than " + std::to_string(LIBEDIT_MAX_COMP_TABLE_ENTRIES) +
                 " components, more than the readers take");
    check_table_line(line_number, line, entries);
  });
  for (const std::string& package : entries.packages) check_stored_package(package);
}

void ContainerCheck::check_stored_package(const std::string& section_name) {
  const SectionInfo* section = find(section_name);
  if (section->type == SHT_NOBITS)
    return report(section->where, "has no data in the " + std::string(m_extent.noun) + " (type no-bits)");
  if (!data_inside(*section)) return;
  const Extent stored = {m_extent.fd, m_extent.base + section->offset, section->size, "package"};
  ContainerCheck package(stored, m_prefix + section->where + ": ", m_problems);
  if (package.check_structure()) package.check_package(true);
}

void ContainerCheck::check_component_header() {
  std::optional<std::string> text = read_text(LIBEDIT_COMP_HEADER_SECT_NAME);
  if (!text) return;
  const std::string where = std::string("section ") + LIBEDIT_COMP_HEADER_SECT_NAME;
  size_t components = 0;
  for_each_line(*text, [&](size_t line_number, char* line) {
    char* save = nullptr;
    const char* function = libedit_strtok_r(line, " ", &save);
    const char* type = function ? libedit_strtok_r(nullptr, " ", &save) : nullptr;
    const std::string at = "line " + std::to_string(line_number) + ": ";
    if (!type)
      report(where, at + "no function name and type");
    else if (std::strcmp(type, LIBEDIT_HDL_TYPE) != 0)
      report(where, at + "type " + type + ", not " LIBEDIT_HDL_TYPE);
    ++components;
  });
  if (components == 0) report(where, "lists no components");
}

void ContainerCheck::check_library() {
  check_version();
  check_info();
  check_component_table();
}

void ContainerCheck::check_package(bool hdl_only) {
  if (!m_names_known) return;
  const bool opencl = find(CLANG_IR_TYPE_SECT_NAME[LIBEDIT_OPENCL_MARKER_IR_INDEX]) != nullptr;
  if (find(LIBEDIT_COMP_HEADER_SECT_NAME) || hdl_only || !opencl) check_component_header();
}

}  // namespace

const char* container_kind_name(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Package:
      return "package";
    case ContainerKind::Library:
      return "library";
    case ContainerKind::Unknown:
      break;
  }
  return "unknown";
}

VerifyReport verify_file(const char* path) {
  VerifyReport report;
  const int fd = qel_file_open_input(path);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    report.problems.push_back({"file", std::string("cannot be opened: ") + std::strerror(errno)});
    if (fd >= 0) close(fd);
    return report;
  }
  const Extent file = {fd, 0, static_cast<uint64_t>(info.st_size), "file"};
  ContainerCheck container(file, "", report.problems);
  if (container.check_structure()) {
    report.kind = container.kind();
    if (report.kind == ContainerKind::Library)
      container.check_library();
    else
      container.check_package(false);
  }
  close(fd);
  return report;
}

}  // namespace qel::library

namespace {

// An OK that did not reach the reader must not read as success.
int print_report_lines(const char* path, const qel::library::VerifyReport& report) {
  if (report.problems.empty()) std::printf("OK\n");
  for (const qel::library::VerifyProblem& problem : report.problems)
    std::printf("%s: %s: %s\n", path, problem.where.c_str(), problem.problem.c_str());
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  return written && report.problems.empty() ? 0 : 1;
}

int print_report_json(const char* path, const qel::library::VerifyReport& report) {
  std::ostream& out = qel::base::stdout_stream();
  qel::json::Writer json(out);
  json.begin_object();
  json.text_member("file", path);
  json.text_member("kind", qel::library::container_kind_name(report.kind));
  json.key("problems");
  json.begin_array();
  for (const qel::library::VerifyProblem& problem : report.problems) {
    json.begin_object();
    json.text_member("where", problem.where);
    json.text_member("problem", problem.problem);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  json.finish();
  if (!out.flush()) return 1;
  return report.problems.empty() ? 0 : 1;
}

}  // namespace

int verify_package_or_library(int argc, char* argv[], bool /*verbose*/) {
  const char* trust_file = nullptr;
  if (!qel::library::take_trust_option(argc, argv, &trust_file)) return 1;
  // As for list, a file named -json alone is verified as it stands.
  const bool as_json = argc == 4 && std::strcmp(argv[2], qel::library::JSON_OPTION) == 0;
  if (argc != 3 && !as_json) {
    show_help(argv[0], "verify");
    return 1;
  }
  const char* path = argv[argc - 1];
  qel::library::VerifyReport report = qel::library::verify_file(path);
  std::vector<std::string> signers;
  if (report.kind != qel::library::ContainerKind::Unknown)
    qel::library::check_file_signatures(path, trust_file, report.problems, signers);
  if (!as_json)
    for (const std::string& signer : signers) std::printf("%s: %s\n", path, signer.c_str());
  return as_json ? print_report_json(path, report) : print_report_lines(path, report);
}
