// The verify command: the structure of a package or a library is read from
// its raw ELF bytes, so that a damaged file is described precisely instead of
// being refused whole; then the catalogue texts and every stored component
// package are checked the same way.
#include "library/verify.h"

#include <elf.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/JsonWriter.h"
#include "library/libedit.h"
#include "pkg/raw_elf.h"
#include "library/command_support.h"
#include "library/commands.h"
#include "library/signature.h"
#include "library/signature_module.h"
#include "base/qel_file.h"
#include "base/text_sink.h"

namespace qel::library {
namespace {

constexpr char JSON_OPTION[] = "-json";
constexpr uint64_t ELF_HEADER_SIZE = sizeof(Elf32_Ehdr);
constexpr uint64_t SECTION_HEADER_SIZE = sizeof(Elf32_Shdr);
// The most bytes read for the name table or for one catalogue text; the
// container's own name table is far smaller.
constexpr uint64_t MAX_TEXT_SIZE = 16777216;
constexpr size_t HEADERS_PER_READ = 1024;
// The longest list of a stored package's section names that extract_c_models reads.
constexpr char NAME_TABLE_NAME[] = ".shstrtab";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A name as the problems show it: control bytes, a line break above all,
// would break the one line of its problem, or hide in it.
std::string shown(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    }
  }
  return text;
}

// The bytes of one container, a whole file or a package stored in a section
// of one, and what the problems call it.
struct Extent {
  qel::pkg::RawImage image;
  // What messages call this container: "file" or "package".
  const char* noun;
};

std::string span_text(uint64_t offset, uint64_t size) {
  return "offset " + std::to_string(offset) + ", size " + std::to_string(size);
}

// The sections whose names the catalogue checks look at again.
enum class NameKind : uint8_t { OTHER, C_MODEL, COMPONENT };

struct SectionInfo {
  uint32_t name_offset;
  uint32_t type;
  uint32_t offset;
  uint32_t size;
  uint32_t link;
  NameKind name_kind;
  std::string where;
};

// The functions of the component packages of one library, each with the
// place of the package that lists it first.
using LibraryFunctions = std::unordered_map<std::string, std::string>;

// What the component table's lines have named so far.
struct TableEntries {
  // Counts malformed lines too, since it is raised before the line is split into words.
  size_t count = 0;
  // Names of both component types share this set, so a name used once for each type is a
  // duplicate.
  std::set<std::string> functions;
  std::set<std::string> package_sections;
  // The package sections in table order, each once.
  std::vector<std::string> packages;
};

// A half-open byte range: `end` is the first byte after it. `where` points to a string kept
// elsewhere, which must stay in place while the ranges are in use.
struct Range {
  uint64_t offset;
  uint64_t end;
  const std::string* where;
};

class ContainerCheck {
 public:
  ContainerCheck(const Extent& extent, std::string prefix, std::vector<VerifyProblem>& problems)
      : m_extent(extent), m_prefix(std::move(prefix)), m_problems(problems) {}
  // A package stored in a library's section `section`, found at `where`,
  // whose components are gathered in `functions`.
  ContainerCheck(const Extent& extent, const std::string& where, std::vector<VerifyProblem>& problems,
                 std::string section, LibraryFunctions& functions)
      : m_extent(extent), m_prefix(where + ": "), m_problems(problems), m_package_where(where),
        m_component_section(std::move(section)), m_library_functions(&functions) {}

  // Checks the ELF structure; false when the bytes are no ELF container.
  bool check_structure();
  ContainerKind kind() const;
  void check_library();
  // A stored package must be an HDL component package; a package on its own
  // may also be an OpenCL one.
  void check_package();

 private:
  void report(const std::string& where, const std::string& problem) {
    m_problems.push_back({m_prefix + where, problem});
  }
  bool check_elf_header(Elf32_Ehdr& ehdr);
  bool read_section_headers(const Elf32_Ehdr& ehdr);
  uint64_t section_count(const Elf32_Ehdr& ehdr);
  bool read_headers(const Elf32_Ehdr& ehdr, uint64_t count);
  void read_name_table();
  void name_sections();
  void check_section_data();
  void check_overlaps();
  std::string past_the_end() const {
    return ", ends past the end of the " + std::string(m_extent.noun) + " (" + std::to_string(m_extent.image.size) +
           " bytes)";
  }
  bool data_inside(const SectionInfo& section) const {
    return qel::pkg::lies_inside(m_extent.image.size, section.offset, section.size);
  }
  const SectionInfo* find(std::string_view name) const;
  std::string_view name_of(size_t index) const;
  std::optional<std::string> read_text(const char* name);
  void check_version();
  void check_info();
  void check_component_table();
  void check_table_line(const libedit_catalogue_line& line, TableEntries& entries);
  void check_unnamed_packages(const TableEntries& entries);
  void check_stored_package(const std::string& section_name, LibraryFunctions& functions);
  std::optional<std::string> check_component_header();
  void check_function(const std::string& at, const char* function, std::unordered_set<std::string>& listed);
  void check_c_models();
  void check_name_list_size();
  void check_ir_sections();
  void check_has_data(const SectionInfo& section);
  // The file type and machine problems of the ELF header, in their place.
  void report_type_problems();

  Extent m_extent;
  std::string m_prefix;
  std::vector<VerifyProblem>& m_problems;
  std::vector<VerifyProblem> m_type_problems;
  size_t m_type_problems_at = 0;
  uint64_t m_header_table_offset = 0;
  uint64_t m_name_table_index = SHN_UNDEF;
  Elf32_Shdr m_first_header = {};
  std::vector<SectionInfo> m_sections;
  std::vector<char> m_names;
  bool m_names_known = false;
  std::unordered_map<std::string_view, size_t> m_by_name;
  // The size of the list of section names that the container makes for
  // extract_c_models: each listed name and a separator, and a final zero.
  uint64_t m_name_list_size = 1;
  // Where a stored package is, and the library section a package is or
  // would be stored in, once known.
  std::string m_package_where;
  std::string m_component_section;
  LibraryFunctions* m_library_functions = nullptr;
};

bool ContainerCheck::check_elf_header(Elf32_Ehdr& ehdr) {
  const std::string where = "ELF header";
  std::string failure;
  switch (qel::pkg::read_elf_header(m_extent.image, &ehdr, &failure)) {
    case qel::pkg::HeaderFault::NONE:
      break;
    case qel::pkg::HeaderFault::SHORT:
      report(where, std::to_string(m_extent.image.size) + " bytes, shorter than an ELF header (52 bytes)");
      return false;
    case qel::pkg::HeaderFault::UNREADABLE:
      report(where, "cannot be read: " + failure);
      return false;
    case qel::pkg::HeaderFault::NO_MAGIC:
      report(where, "not an ELF file (no ELF magic number)");
      return false;
    case qel::pkg::HeaderFault::NOT_32_BIT:
      report(where, "not a 32-bit ELF file (class " + std::to_string(ehdr.e_ident[EI_CLASS]) + ")");
      return false;
    case qel::pkg::HeaderFault::NOT_LITTLE_ENDIAN:
      report(where, "not a little-endian ELF file (data encoding " + std::to_string(ehdr.e_ident[EI_DATA]) + ")");
      return false;
  }
  if (ehdr.e_ident[EI_VERSION] != EV_CURRENT || ehdr.e_version != EV_CURRENT)
    report(where, "ELF version " + std::to_string(ehdr.e_ident[EI_VERSION]) + " and " + std::to_string(ehdr.e_version) +
                      ", not 1");
  if (ehdr.e_ehsize != ELF_HEADER_SIZE) report(where, "header size " + std::to_string(ehdr.e_ehsize) + ", not 52");
  // Told once the kind is known: an OpenCL package is the offline compiler's
  // file, whose type and machine are its own and that create takes as they are.
  m_type_problems_at = m_problems.size();
  if (ehdr.e_type != ET_NONE)
    m_type_problems.push_back({m_prefix + where, "file type " + std::to_string(ehdr.e_type) + ", not 0 (none)"});
  if (ehdr.e_machine != qel::pkg::PACKAGE_MACHINE)
    m_type_problems.push_back(
        {m_prefix + where, "machine " + std::to_string(ehdr.e_machine) + ", not " + std::to_string(qel::pkg::PACKAGE_MACHINE)});
  if (ehdr.e_phoff != 0 && ehdr.e_phnum != 0 &&
      !qel::pkg::lies_inside(m_extent.image.size, ehdr.e_phoff, uint64_t{ehdr.e_phnum} * ehdr.e_phentsize))
    report("program header table", span_text(ehdr.e_phoff, uint64_t{ehdr.e_phnum} * ehdr.e_phentsize) + past_the_end());
  return true;
}

bool ContainerCheck::read_headers(const Elf32_Ehdr& ehdr, uint64_t count) {
  m_sections.reserve(static_cast<size_t>(count));
  std::vector<Elf32_Shdr> headers;
  for (uint64_t index = 0; index < count; index += headers.size()) {
    headers.resize(static_cast<size_t>(std::min<uint64_t>(HEADERS_PER_READ, count - index)));
    const std::string failure =
        qel::pkg::read_section_headers(m_extent.image, ehdr, index, headers.size(), headers.data());
    if (!failure.empty()) {
      report("section header table", "cannot be read: " + failure);
      return false;
    }
    if (index == 0) m_first_header = headers.front();
    for (const Elf32_Shdr& header : headers)
      m_sections.push_back(
          {header.sh_name, header.sh_type, header.sh_offset, header.sh_size, header.sh_link, NameKind::OTHER, ""});
  }
  return true;
}

// The number of sections, or 0 after the problem.
uint64_t ContainerCheck::section_count(const Elf32_Ehdr& ehdr) {
  const std::string where = "section header table";
  uint64_t count = 0;
  std::string failure;
  switch (qel::pkg::read_section_count(m_extent.image, ehdr, &count, &failure)) {
    case qel::pkg::CountFault::NONE:
      break;
    case qel::pkg::CountFault::FIRST_OUTSIDE:
      report(where, span_text(m_header_table_offset, SECTION_HEADER_SIZE) + past_the_end());
      return 0;
    case qel::pkg::CountFault::UNREADABLE:
      report(where, "cannot be read: " + failure);
      return 0;
  }
  if (count == 0) report(where, "holds no sections");
  return count;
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
  const uint64_t count = section_count(ehdr);
  if (count == 0) return false;
  if (!qel::pkg::header_table_inside(m_extent.image, ehdr, count)) {
    report("section header table", span_text(m_header_table_offset, count * SECTION_HEADER_SIZE) + past_the_end());
    return false;
  }
  if (!read_headers(ehdr, count)) return false;
  m_name_table_index = qel::pkg::name_table_index(ehdr, m_first_header);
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
  // Names read from another kind of section would be guesses.
  if (table.type != SHT_STRTAB)
    return report(where, "section-name table is not a string table (type " + std::to_string(table.type) + ")");
  // Data outside the container is reported with the other sections' data.
  if (!data_inside(table)) return;
  if (table.size == 0) return report(where, "section-name table is empty");
  if (table.size > MAX_TEXT_SIZE)
    return report(where, "section-name table of " + std::to_string(table.size) + " bytes is larger than the " +
                             std::to_string(MAX_TEXT_SIZE) + " bytes verify reads");
  m_names.resize(table.size);
  const std::string failure = qel::pkg::read_raw(m_extent.image, table.offset, m_names.data(), m_names.size());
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
    std::string_view view;
    switch (qel::pkg::name_in_table(m_names.data(), m_names.size(), section.name_offset, &view)) {
      case qel::pkg::NameFault::NONE:
        break;
      case qel::pkg::NameFault::OUTSIDE:
        report(numbered, "name offset " + std::to_string(section.name_offset) + " lies outside the name table (" +
                             std::to_string(m_names.size()) + " bytes)");
        continue;
      case qel::pkg::NameFault::UNTERMINATED:
        report(numbered, "name at offset " + std::to_string(section.name_offset) + " has no terminating zero");
        continue;
    }
    if (view.empty()) continue;
    if (starts_with(view, LIBEDIT_C_MODEL_SECT_PREFIX)) section.name_kind = NameKind::C_MODEL;
    if (starts_with(view, LIBEDIT_COMP_SECT_PREFIX)) section.name_kind = NameKind::COMPONENT;
    section.where = "section " + shown(view);
    if (view.find('\n') != std::string_view::npos) report(section.where, "name holds a line break");
    const auto first = m_by_name.emplace(view, index);
    if (!first.second)
      report(section.where,
             "repeats the name of section " + std::to_string(first.first->second) + ", the one readers find");
    if (view != NAME_TABLE_NAME) m_name_list_size += 1 + view.size();
  }
}

void ContainerCheck::check_section_data() {
  // Starts at 1 because section 0's size may hold the section count instead of a data size.
  for (size_t index = 1; index < m_sections.size(); ++index) {
    const SectionInfo& section = m_sections[index];
    // No-bits sections occupy no bytes in the container, so their offset and size are not held
    // against it.
    if (section.type == SHT_NOBITS || data_inside(section)) continue;
    report(section.where, span_text(section.offset, section.size) + past_the_end());
  }
}

// Sorted by offset, each range is compared with the one reaching furthest
// before it: any overlap shows there, in n log n.
void ContainerCheck::check_overlaps() {
  // The ranges keep pointers to these labels, so they cannot be temporaries.
  static const std::string elf_header = "ELF header";
  static const std::string header_table = "section header table";
  std::vector<Range> ranges;
  // Two fixed ranges plus at most one for each section but section 0 make the section count plus
  // one.
  ranges.reserve(m_sections.size() + 1);
  ranges.push_back({0, ELF_HEADER_SIZE, &elf_header});
  ranges.push_back(
      {m_header_table_offset, m_header_table_offset + m_sections.size() * SECTION_HEADER_SIZE, &header_table});
  for (size_t index = 1; index < m_sections.size(); ++index) {
    const SectionInfo& section = m_sections[index];
    // Empty sections cover no byte and so cannot overlap; those out of bounds were reported by
    // check_section_data.
    if (section.type != SHT_NOBITS && section.size != 0 && data_inside(section))
      ranges.push_back({section.offset, uint64_t{section.offset} + section.size, &section.where});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.offset != b.offset ? a.offset < b.offset : a.end < b.end; });
  // Comparing neighbours would not do. With [52, 200), [60, 70) and [150, 160), the last one is
  // clear of [60, 70) but lies within [52, 200), which is still the furthest when its turn comes.
  const Range* furthest = &ranges.front();
  for (size_t i = 1; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    // Strictly less: a range that starts exactly where the furthest one ends only touches it. A
    // range is reported at most once, against the furthest one, even if it overlaps several.
    if (range.offset < furthest->end)
      report(*range.where, span_text(range.offset, range.end - range.offset) + ", overlaps " + *furthest->where + " (" +
                               span_text(furthest->offset, furthest->end - furthest->offset) + ")");
    if (range.end > furthest->end) furthest = &range;
  }
}

bool ContainerCheck::check_structure() {
  Elf32_Ehdr ehdr;
  if (!check_elf_header(ehdr)) return false;
  if (!read_section_headers(ehdr)) {
    report_type_problems();
    return false;
  }
  read_name_table();
  name_sections();
  check_section_data();
  check_overlaps();
  return true;
}

// The pointer leads into m_sections and stays valid as long as this object.
const SectionInfo* ContainerCheck::find(std::string_view name) const {
  auto found = m_by_name.find(name);
  return found == m_by_name.end() ? nullptr : &m_sections[found->second];
}

// The section's name, or nothing when it has none that can be read.
std::string_view ContainerCheck::name_of(size_t index) const {
  std::string_view name;
  if (!m_names_known || index == 0 ||
      qel::pkg::name_in_table(m_names.data(), m_names.size(), m_sections[index].name_offset, &name) !=
          qel::pkg::NameFault::NONE)
    return {};
  return name;
}

ContainerKind ContainerCheck::kind() const {
  if (!m_names_known) return ContainerKind::Unknown;
  // One of the three is enough, so a library that has lost the others is still checked as a
  // library and their absence is reported.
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
  const std::string failure = qel::pkg::read_raw(m_extent.image, section->offset, text.data(), text.size());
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
  // The comparison is exact, so a trailing newline or space counts as a difference. When the text
  // could not be had, read_text has dealt with it.
  if (text && *text != LIBEDIT_VERSION_TEXT)
    report(std::string("section ") + LIBEDIT_VERSION_SECT_NAME, "does not hold " LIBEDIT_VERSION_TEXT);
}

void ContainerCheck::check_info() {
  std::optional<std::string> text = read_text(LIBEDIT_INFO_SECT_NAME);
  if (!text) return;
  char* words[3];
  if (libedit_first_three_words(text->data(), words) < 3)
    report(std::string("section ") + LIBEDIT_INFO_SECT_NAME, "fewer than three words (version, name, vendor)");
}

void ContainerCheck::check_table_line(const libedit_catalogue_line& line, TableEntries& entries) {
  const std::string where = std::string("section ") + LIBEDIT_COMP_TABLE_SECT_NAME;
  const std::string at = "line " + std::to_string(line.number) + ": ";
  const char* name = line.words[0];
  const char* type = line.words[1];
  const char* section = line.words[2];
  if (!section) return report(where, at + "fewer than three words (name, type, section)");
  if (!entries.functions.insert(name).second)
    report(where, at + "component " + shown(name) + " is listed more than once");
  if (std::strcmp(type, LIBEDIT_HDL_TYPE) == 0) {
    if (!find(section)) return report(where, at + "names section " + shown(section) + ", which does not exist");
    // extract_c_models makes file names of it.
    if (std::strchr(section, '/')) report(where, at + "section name " + shown(section) + " holds a '/'");
    if (entries.package_sections.insert(section).second) entries.packages.push_back(section);
  } else if (std::strcmp(type, LIBEDIT_LLVM_IR_TYPE) == 0) {
    const char* marker = CLANG_IR_TYPE_SECT_NAME[LIBEDIT_OPENCL_MARKER_IR_INDEX];
    if (std::strcmp(section, LIBEDIT_CLANG_IR_SECTION_WORD) != 0)
      report(where, at + "names section " + shown(section) + ", not " LIBEDIT_CLANG_IR_SECTION_WORD);
    else if (!find(marker))
      report(where, at + "names " LIBEDIT_CLANG_IR_SECTION_WORD ", but section " + marker + " does not exist");
  } else {
    report(where, at + "type " + shown(type) + " is neither " LIBEDIT_HDL_TYPE " nor " LIBEDIT_LLVM_IR_TYPE);
  }
}

void ContainerCheck::check_component_table() {
  std::optional<std::string> text = read_text(LIBEDIT_COMP_TABLE_SECT_NAME);
  if (!text) return;
  TableEntries entries;
  libedit_for_each_catalogue_line(text->data(), [&](const libedit_catalogue_line& line) {
    if (++entries.count == LIBEDIT_MAX_COMP_TABLE_ENTRIES + 1)
      report(std::string("section ") + LIBEDIT_COMP_TABLE_SECT_NAME,
             "line " + std::to_string(line.number) + ": more than " + std::to_string(LIBEDIT_MAX_COMP_TABLE_ENTRIES) +
                 " components, more than the readers take");
    check_table_line(line, entries);
    return true;
  });
  check_unnamed_packages(entries);
  LibraryFunctions functions;
  for (const std::string& package : entries.packages) check_stored_package(package, functions);
}

// A component package that no line names is in no listing and no extraction.
void ContainerCheck::check_unnamed_packages(const TableEntries& entries) {
  for (size_t index = 1; index < m_sections.size(); ++index)
    if (m_sections[index].name_kind == NameKind::COMPONENT &&
        !entries.package_sections.count(std::string(name_of(index))))
      report(m_sections[index].where, "component package that " LIBEDIT_COMP_TABLE_SECT_NAME " does not name");
}

void ContainerCheck::check_stored_package(const std::string& section_name, LibraryFunctions& functions) {
  const SectionInfo* section = find(section_name);
  if (section->type == SHT_NOBITS)
    return report(section->where, "has no data in the " + std::string(m_extent.noun) + " (type no-bits)");
  if (!data_inside(*section)) return;
  const Extent stored = {{m_extent.image.fd, m_extent.image.base + section->offset, section->size}, "package"};
  ContainerCheck package(stored, m_prefix + section->where, m_problems, section_name, functions);
  if (package.check_structure()) package.check_package();
}

// What create refuses in a header line's function, or makes a library that
// extract_c_models refuses.
void ContainerCheck::check_function(const std::string& at, const char* function,
                                    std::unordered_set<std::string>& listed) {
  const std::string where = std::string("section ") + LIBEDIT_COMP_HEADER_SECT_NAME;
  if (!listed.insert(function).second) {
    report(where, at + "component " + shown(function) + " is listed more than once");
  } else if (m_library_functions) {
    const auto first = m_library_functions->emplace(function, m_package_where);
    if (!first.second) report(where, at + "component " + shown(function) + " is also listed by " + first.first->second);
  }
  if (std::strchr(function, '/')) report(where, at + "component name " + shown(function) + " holds a '/'");
}

// The first function, which names the library section of the package.
std::optional<std::string> ContainerCheck::check_component_header() {
  std::optional<std::string> text = read_text(LIBEDIT_COMP_HEADER_SECT_NAME);
  if (!text) return std::nullopt;
  const std::string where = std::string("section ") + LIBEDIT_COMP_HEADER_SECT_NAME;
  size_t components = 0;
  std::optional<std::string> first_function;
  std::unordered_set<std::string> listed;
  libedit_for_each_catalogue_line(text->data(), [&](const libedit_catalogue_line& line) {
    const char* function = line.words[0];
    const char* type = line.words[1];
    const std::string at = "line " + std::to_string(line.number) + ": ";
    if (++components == LIBEDIT_MAX_COMP_TABLE_ENTRIES + 1)
      report(where, at + "more than " + std::to_string(LIBEDIT_MAX_COMP_TABLE_ENTRIES) +
                        " components, more than the readers take");
    if (!type) {
      report(where, at + "no function name and type");
      return true;
    }
    if (std::strcmp(type, LIBEDIT_HDL_TYPE) != 0) report(where, at + "type " + shown(type) + ", not " LIBEDIT_HDL_TYPE);
    if (!first_function) first_function = function;
    check_function(at, function, listed);
    return true;
  });
  if (components == 0) report(where, "lists no components");
  return first_function;
}

// The sections a command reads: bytes it cannot find fail it.
void ContainerCheck::check_has_data(const SectionInfo& section) {
  if (section.type == SHT_NOBITS && section.size != 0)
    report(section.where, "has no data in the " + std::string(m_extent.noun) + " (type no-bits)");
}

// extract_c_models writes each C model to
// <folder>/<library>_<component section>_<file part of its name>.
void ContainerCheck::check_c_models() {
  const std::string_view prefix = LIBEDIT_C_MODEL_SECT_PREFIX;
  for (size_t index = 1; index < m_sections.size(); ++index) {
    const SectionInfo& section = m_sections[index];
    if (section.name_kind != NameKind::C_MODEL) continue;
    const std::string_view name = name_of(index);
    check_has_data(section);
    std::string_view file = name.substr(prefix.size());
    file = file.substr(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
    if (file.empty() || file == "." || file == "..") {
      report(section.where, "C model name does not name a file");
      continue;
    }
    // With a library name of one byte, the shortest there is.
    const size_t shortest = 1 + 1 + m_component_section.size() + 1 + file.size();
    if (!m_component_section.empty() && shortest > NAME_MAX)
      report(section.where, "C model file name of at least " + std::to_string(shortest) +
                                " bytes, longer than a file name can be (" + std::to_string(NAME_MAX) + " bytes)");
  }
}

void ContainerCheck::check_name_list_size() {
  if (m_name_list_size > LIBEDIT_MAX_SECTION_NAME_LIST)
    report("section header table", "names of the sections take " + std::to_string(m_name_list_size) +
                                       " bytes as a list, more than the " + std::to_string(LIBEDIT_MAX_SECTION_NAME_LIST) +
                                       " bytes extract_c_models reads");
}

// extract_clang_ir and create read the compiler IR sections of a file.
void ContainerCheck::check_ir_sections() {
  for (const char* name : CLANG_IR_TYPE_SECT_NAME)
    if (const SectionInfo* section = find(name)) check_has_data(*section);
}

void ContainerCheck::check_library() {
  report_type_problems();
  check_version();
  check_info();
  check_component_table();
  check_ir_sections();
}

void ContainerCheck::report_type_problems() {
  m_problems.insert(m_problems.begin() + static_cast<std::ptrdiff_t>(m_type_problems_at), m_type_problems.begin(),
                    m_type_problems.end());
  m_type_problems.clear();
}

void ContainerCheck::check_package() {
  const bool stored = m_library_functions != nullptr;
  const bool opencl = m_names_known && find(CLANG_IR_TYPE_SECT_NAME[LIBEDIT_OPENCL_MARKER_IR_INDEX]) != nullptr;
  const bool opencl_package = opencl && !stored && !find(LIBEDIT_COMP_HEADER_SECT_NAME);
  if (!opencl_package) report_type_problems();
  if (!m_names_known) return;
  if (!stored) check_ir_sections();
  if (opencl_package) return;
  const std::optional<std::string> first_function = check_component_header();
  if (!stored && first_function) m_component_section = LIBEDIT_COMP_SECT_PREFIX + *first_function;
  check_c_models();
  check_name_list_size();
  // create stores the whole file as one section.
  if (!stored && m_extent.image.size > UINT32_MAX)
    report("file", std::to_string(m_extent.image.size) + " bytes, more than a library section can hold (" +
                       std::to_string(UINT32_MAX) + " bytes)");
}

}  // namespace

// These words are the values of "kind" in the JSON report.
const char* container_kind_name(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Package:
      return "package";
    case ContainerKind::Library:
      return "library";
    case ContainerKind::Unknown:
      break;
  }
  // Outside the switch, so that a value matching no case also gets a name.
  return "unknown";
}

VerifyReport verify_file(const char* path) {
  VerifyReport report;
  const int fd = qel_file_open_input(path);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    // A folder keeps the system's reason.
    if (fd < 0 && stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
      report.problems.push_back({"file", "not a regular file"});
    else
      report.problems.push_back({"file", std::string("cannot be opened: ") + std::strerror(error)});
    return report;
  }
  const Extent file = {{fd, 0, static_cast<uint64_t>(info.st_size)}, "file"};
  ContainerCheck container(file, "", report.problems);
  if (container.check_structure()) {
    report.kind = container.kind();
    if (report.kind == ContainerKind::Library)
      container.check_library();
    else
      container.check_package();
  }
  close(fd);
  return report;
}

}  // namespace qel::library

namespace {

// An OK that did not reach the reader must not read as success.
int print_report_lines(const char* path, const qel::library::VerifyReport& report, qel::base::TextSink& out) {
  if (report.problems.empty()) out.print("OK\n");
  for (const qel::library::VerifyProblem& problem : report.problems)
    out.print("%s: %s: %s\n", path, problem.where.c_str(), problem.problem.c_str());
  const bool written = out.flush();
  return written && report.problems.empty() ? 0 : 1;
}

int print_report_json(const char* path, const qel::library::VerifyReport& report, qel::base::TextSink& out) {
  qel::json::Writer json(out.stream());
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

int verify_package_or_library(int argc, char* argv[], bool /*verbose*/, const qel::base::Sinks& sinks) {
  const char* trust_file = nullptr;
  if (!qel::library::take_trust_option(argc, argv, &trust_file, sinks.out)) return 1;
  const bool as_json = argc == 4 && std::strcmp(argv[2], qel::library::JSON_OPTION) == 0;
  // The option alone is a command line without its file: ./-json names a file so called.
  const bool file_missing = argc == 3 && std::strcmp(argv[2], qel::library::JSON_OPTION) == 0;
  if ((argc != 3 && !as_json) || file_missing) {
    show_help(argv[0], "verify", sinks.out);
    return 1;
  }
  const char* path = argv[argc - 1];
  qel::library::VerifyReport report = qel::library::verify_file(path);
  std::vector<std::string> signers;
  if (report.kind != qel::library::ContainerKind::Unknown &&
      !qel::library::check_file_signatures(path, trust_file, report.problems, signers, as_json ? sinks.err : sinks.out))
    return 1;
  if (!as_json)
    for (const std::string& signer : signers) sinks.out.print("%s: %s\n", path, signer.c_str());
  return as_json ? print_report_json(path, report, sinks.out) : print_report_lines(path, report, sinks.out);
}
