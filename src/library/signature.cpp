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

bool has_signature(const std::vector<RawSection>& sections) {
  for (const RawSection& section : sections)
    if (section.name == SIGNATURE_SECTION) return true;
  return false;
}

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

std::optional<RawSections> read_raw_sections(int fd, uint64_t base, uint64_t size, std::string& error) {
  using namespace qel::pkg;
  const RawImage image{fd, base, size};
  Elf32_Ehdr ehdr;
  std::string reason;
  if (read_elf_header(image, &ehdr, &reason) != HeaderFault::NONE || ehdr.e_shentsize != sizeof(Elf32_Shdr)) {
    error = "not a 32-bit little-endian ELF container";
    return std::nullopt;
  }
  uint64_t count = 0;
  if (ehdr.e_shoff == 0 || !header_table_inside(image, ehdr, 1) ||
      read_section_count(image, ehdr, &count, &reason) != CountFault::NONE) {
    error = "no section header table";
    return std::nullopt;
  }
  if (count == 0 || !header_table_inside(image, ehdr, count)) {
    error = "section header table outside the file";
    return std::nullopt;
  }
  RawSections raw;
  raw.sections.resize(static_cast<size_t>(count));
  // In batches, straight into place, so that no second copy of the table is held.
  constexpr size_t BATCH = 1024;
  Elf32_Shdr batch[BATCH];
  for (size_t first = 0; first < raw.sections.size(); first += BATCH) {
    const size_t length = std::min(BATCH, raw.sections.size() - first);
    if (!read_section_headers(image, ehdr, first, length, batch).empty()) {
      error = "section header table cannot be read";
      return std::nullopt;
    }
    for (size_t i = 0; i < length; ++i) raw.sections[first + i].header = batch[i];
  }
  const uint64_t names_index = name_table_index(ehdr, raw.sections[0].header);
  const Elf32_Shdr* names_header = names_index < count ? &raw.sections[static_cast<size_t>(names_index)].header : nullptr;
  if (!names_header || names_header->sh_size > MAX_NAME_TABLE ||
      !lies_inside(size, names_header->sh_offset, names_header->sh_size)) {
    error = names_header ? "section-name table cannot be read" : "section header table outside the file";
    return std::nullopt;
  }
  raw.names.resize(names_header->sh_size);
  if (!read_raw(image, names_header->sh_offset, raw.names.data(), raw.names.size()).empty()) {
    error = "section-name table cannot be read";
    return std::nullopt;
  }
  for (size_t i = 0; i < raw.sections.size(); ++i) {
    RawSection& section = raw.sections[i];
    const bool has_bytes = section.header.sh_type != SHT_NOBITS;
    if (section.header.sh_name >= raw.names.size() ||
        (has_bytes && !lies_inside(size, section.header.sh_offset, section.header.sh_size))) {
      error = "section " + std::to_string(i) + " lies outside the file";
      return std::nullopt;
    }
    // A name that runs to the table's end is cut there.
    std::string_view name;
    if (name_in_table(raw.names.data(), raw.names.size(), section.header.sh_name, &name) != NameFault::NONE)
      name = std::string_view(raw.names.data() + section.header.sh_name, raw.names.size() - section.header.sh_name);
    if (i != names_index) section.name = name;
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
  std::string error;
  std::optional<RawSections> raw;
  if (fstat(fd, &info) == 0) raw = read_raw_sections(fd, 0, static_cast<uint64_t>(info.st_size), error);
  bool found = raw && has_signature(raw->sections);
  for (size_t i = 0; raw && !found && i < raw->sections.size(); ++i) {
    const RawSection& section = raw->sections[i];
    if (!is_stored_package(section.name)) continue;
    std::optional<RawSections> inner = read_raw_sections(fd, section.header.sh_offset, section.header.sh_size, error);
    found = inner && has_signature(inner->sections);
  }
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
