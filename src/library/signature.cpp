#include "library/signature.h"

#include "pkg/raw_elf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/qel_file.h"

namespace qel::library {
namespace {

constexpr char MANIFEST_HEADER[] = "manifest 1\n";
constexpr char SIGNATURE_HEADER[] = "vexl-signature 1\n";
constexpr uint64_t MAX_NAME_TABLE = 16777216;
constexpr char STORED_PACKAGE_PREFIX[] = ".qel.comp.";

// ---- parsing the texts

// A decimal number of at most 19 digits, without sign or leading zeros.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The line at the start of `text` (without its newline), which it consumes.
std::optional<std::string_view> take_line(std::string_view& text) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// "<word> <N>\n" then N bytes, which are returned.
std::optional<std::string_view> take_block(std::string_view& text, std::string_view word) {
  std::optional<std::string_view> line = take_line(text);
  if (!line || line->substr(0, word.size()) != word || line->size() <= word.size() || (*line)[word.size()] != ' ')
    return std::nullopt;
  std::optional<uint64_t> length = parse_decimal(line->substr(word.size() + 1));
  if (!length || *length > text.size()) return std::nullopt;
  std::string_view block = text.substr(0, static_cast<size_t>(*length));
  text.remove_prefix(static_cast<size_t>(*length));
  return block;
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<ManifestEntry> parse_manifest_line(std::string_view line) {
  ManifestEntry entry;
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    field = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  std::optional<uint64_t> type = parse_decimal(fields[1]);
  std::optional<uint64_t> size = parse_decimal(fields[2]);
  if (!is_hex_digest(fields[0]) || !type || *type > UINT32_MAX || !size || line.empty()) return std::nullopt;
  entry.sha256 = std::string(fields[0]);
  entry.type = static_cast<uint32_t>(*type);
  entry.size = *size;
  entry.name = std::string(line);
  return entry;
}

}  // namespace

std::string manifest_text(const std::vector<ManifestEntry>& entries) {
  std::string text = MANIFEST_HEADER;
  for (const ManifestEntry& entry : entries)
    text += entry.sha256 + " " + std::to_string(entry.type) + " " + std::to_string(entry.size) + " " + entry.name + "\n";
  return text;
}

std::optional<std::vector<ManifestEntry>> parse_manifest(std::string_view text, std::string& error) {
  std::optional<std::string_view> header = take_line(text);
  if (!header || std::string(*header) + "\n" != MANIFEST_HEADER) {
    error = "the manifest does not begin with \"manifest 1\"";
    return std::nullopt;
  }
  std::vector<ManifestEntry> entries;
  while (!text.empty()) {
    std::optional<std::string_view> line = take_line(text);
    std::optional<ManifestEntry> entry = line ? parse_manifest_line(*line) : std::nullopt;
    if (!entry) {
      error = "manifest line " + std::to_string(entries.size() + 2) + " is not \"<sha256> <type> <size> <name>\"";
      return std::nullopt;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string signature_section_bytes(std::string_view manifest, std::string_view cms) {
  std::string bytes = SIGNATURE_HEADER;
  bytes += "manifest " + std::to_string(manifest.size()) + "\n";
  bytes += manifest;
  bytes += "cms " + std::to_string(cms.size()) + "\n";
  bytes += cms;
  return bytes;
}

std::optional<SignatureParts> parse_signature_section(std::string_view bytes, std::string& error) {
  std::optional<std::string_view> header = take_line(bytes);
  std::optional<std::string_view> manifest, cms;
  if (header && std::string(*header) + "\n" == SIGNATURE_HEADER) manifest = take_block(bytes, "manifest");
  if (manifest) cms = take_block(bytes, "cms");
  if (!cms || !bytes.empty()) {
    error = "the section is not \"vexl-signature 1\", a manifest and a CMS signature";
    return std::nullopt;
  }
  return SignatureParts{*manifest, *cms};
}

namespace {

// What both readers of a container's sections begin with: its ELF header,
// the section count, the name table and where it is.
struct SectionTable {
  qel::pkg::RawImage image;
  Elf32_Ehdr ehdr;
  uint64_t count = 0;
  uint64_t names_index = 0;
  std::vector<char> names;
};

constexpr size_t HEADER_BATCH = 1024;

std::optional<SectionTable> open_section_table(int fd, uint64_t base, uint64_t size, std::string& error) {
  using namespace qel::pkg;
  SectionTable table{{fd, base, size}, {}, 0, 0, {}};
  std::string reason;
  if (read_elf_header(table.image, &table.ehdr, &reason) != HeaderFault::NONE ||
      table.ehdr.e_shentsize != sizeof(Elf32_Shdr)) {
    error = "not a 32-bit little-endian ELF container";
    return std::nullopt;
  }
  if (table.ehdr.e_shoff == 0 || !header_table_inside(table.image, table.ehdr, 1) ||
      read_section_count(table.image, table.ehdr, &table.count, &reason) != CountFault::NONE) {
    error = "no section header table";
    return std::nullopt;
  }
  Elf32_Shdr first;
  if (table.count == 0 || !header_table_inside(table.image, table.ehdr, table.count) ||
      !read_section_headers(table.image, table.ehdr, 0, 1, &first).empty()) {
    error = "section header table outside the file";
    return std::nullopt;
  }
  table.names_index = name_table_index(table.ehdr, first);
  Elf32_Shdr names_header;
  if (table.names_index >= table.count ||
      !read_section_headers(table.image, table.ehdr, table.names_index, 1, &names_header).empty()) {
    error = "section header table outside the file";
    return std::nullopt;
  }
  if (names_header.sh_size > MAX_NAME_TABLE || !lies_inside(size, names_header.sh_offset, names_header.sh_size)) {
    error = "section-name table cannot be read";
    return std::nullopt;
  }
  table.names.resize(names_header.sh_size);
  if (!read_raw(table.image, names_header.sh_offset, table.names.data(), table.names.size()).empty()) {
    error = "section-name table cannot be read";
    return std::nullopt;
  }
  return table;
}

// Calls visit(index, header) for every section header in order, read in
// batches so that no copy of the whole table is needed; false after `error`
// when the table cannot be read, and as soon as visit returns false.
template <typename Visit>
bool for_each_header(const SectionTable& table, std::string& error, Visit visit) {
  Elf32_Shdr batch[HEADER_BATCH];
  for (uint64_t first = 0; first < table.count; first += HEADER_BATCH) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(HEADER_BATCH, table.count - first));
    if (!qel::pkg::read_section_headers(table.image, table.ehdr, first, length, batch).empty()) {
      error = "section header table cannot be read";
      return false;
    }
    for (size_t i = 0; i < length; ++i)
      if (!visit(static_cast<size_t>(first) + i, batch[i])) return false;
  }
  return true;
}

// The offsets in the name table at which a name beginning with `text` begins,
// in order; with `whole`, of those that are `text` itself (a name that runs
// to the table's end is cut there). Names may share their ends, so any
// offset may be one.
std::vector<uint64_t> names_at(const std::vector<char>& names, std::string_view text, bool whole) {
  const std::string_view table(names.data(), names.size());
  std::vector<uint64_t> offsets;
  for (size_t at = table.find(text); at != std::string_view::npos; at = table.find(text, at + 1)) {
    const size_t end = at + text.size();
    if (!whole || end == table.size() || table[end] == '\0') offsets.push_back(at);
  }
  return offsets;
}

bool is_among(const std::vector<uint64_t>& offsets, uint64_t offset) {
  return std::binary_search(offsets.begin(), offsets.end(), offset);
}

// Whether the container, or a package stored in it, has a section that
// read_raw_sections would name as the signature. The name table is searched
// first, so that a container whose table holds neither name is passed over
// without reading its section headers.
bool container_signed(int fd, uint64_t base, uint64_t size, bool stored_in_library) {
  std::string error;
  std::optional<SectionTable> table = open_section_table(fd, base, size, error);
  if (!table) return false;
  const std::vector<uint64_t> signatures = names_at(table->names, SIGNATURE_SECTION, true);
  const std::vector<uint64_t> packages =
      stored_in_library ? std::vector<uint64_t>() : names_at(table->names, STORED_PACKAGE_PREFIX, false);
  if (signatures.empty() && packages.empty()) return false;
  bool found = false;
  for_each_header(*table, error, [&](size_t index, const Elf32_Shdr& header) {
    if (index == 0 || index == table->names_index) return true;
    found = is_among(signatures, header.sh_name) ||
            (is_among(packages, header.sh_name) && container_signed(fd, header.sh_offset, header.sh_size, true));
    return !found;
  });
  return found;
}

}  // namespace

std::optional<RawSections> read_raw_sections(int fd, uint64_t base, uint64_t size, std::string& error) {
  std::optional<SectionTable> table = open_section_table(fd, base, size, error);
  if (!table) return std::nullopt;
  RawSections raw;
  raw.names = std::move(table->names);
  raw.sections.resize(static_cast<size_t>(table->count));
  if (!for_each_header(*table, error, [&](size_t index, const Elf32_Shdr& header) {
        raw.sections[index].header = header;
        return true;
      }))
    return std::nullopt;
  for (size_t i = 0; i < raw.sections.size(); ++i) {
    RawSection& section = raw.sections[i];
    const bool has_bytes = section.header.sh_type != SHT_NOBITS;
    if (section.header.sh_name >= raw.names.size() ||
        (has_bytes && !qel::pkg::lies_inside(size, section.header.sh_offset, section.header.sh_size))) {
      error = "section " + std::to_string(i) + " lies outside the file";
      return std::nullopt;
    }
    // A name that runs to the table's end is cut there.
    std::string_view name;
    if (qel::pkg::name_in_table(raw.names.data(), raw.names.size(), section.header.sh_name, &name) !=
        qel::pkg::NameFault::NONE)
      name = std::string_view(raw.names.data() + section.header.sh_name, raw.names.size() - section.header.sh_name);
    if (i != table->names_index) section.name = name;
  }
  return raw;
}

bool is_stored_package(std::string_view name) {
  return name.compare(0, sizeof STORED_PACKAGE_PREFIX - 1, STORED_PACKAGE_PREFIX) == 0;
}

bool signature_present(const char* path) {
  const int fd = qel_file_open_input(path);
  if (fd < 0) return false;
  struct stat info;
  const bool found = fstat(fd, &info) == 0 && container_signed(fd, 0, static_cast<uint64_t>(info.st_size), false);
  close(fd);
  return found;
}

bool take_trust_option(int& argc, char* argv[], const char** trust_file, qel::base::TextSink& out) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-trust") != 0) continue;
    if (i + 1 >= argc) {
      out.write("Error: argument -trust is given without value!\n");
      return false;
    }
    *trust_file = argv[i + 1];
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return true;
  }
  return true;
}

}  // namespace qel::library
