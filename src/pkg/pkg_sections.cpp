// Names, the index of sections by name, and where a section's bytes are.
#include "pkg/pkg_private.h"
#include "pkg/raw_elf.h"

#include <algorithm>
#include <string_view>

namespace qel_pkg_detail {

namespace {

// The text at `offset` of a name table, or null when the offset is outside
// the table or the text has no terminating zero inside it.
const char* name_at(const Elf_Data* names, size_t offset) {
  std::string_view name;
  if (qel::pkg::name_in_table(static_cast<const char*>(names->d_buf), names->d_size, offset, &name) !=
      qel::pkg::NameFault::NONE)
    return nullptr;
  return name.data();
}

void report_located(const qel_pkg_file* pkg, Located located) {
  if (!pkg->show_errors()) return;
  if (located == Located::NO_DATA) std::fprintf(stderr, "No data for section.\n");
  if (located == Located::SEVERAL_BLOCKS) std::fprintf(stderr, "Multiple data descriptors for section.\n");
}

size_t name_hash(const char* name) { return std::hash<std::string_view>()(name); }

void build_index(qel_pkg_file* pkg) {
  pkg->m_index.clear();
  // Without a name table nothing is indexed, and every lookup reports it.
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return;
  const size_t count = section_count(pkg);
  for (size_t section = 1; section < count; ++section)
    if (const char* name = section_name(pkg, names, section)) pkg->m_index.add(pkg, names, name, section);
  // Only a whole index is used: one that ran out of memory is built again.
  pkg->m_indexed = true;
  pkg->m_index_names = names;
}


// The name table as libelf holds it, or null.
Elf_Data* libelf_name_data(qel_pkg_file* pkg) {
  size_t index = 0;
  Elf_Scn* scn = nullptr;
  Elf_Data* data = nullptr;
  // Index 0 (SHN_UNDEF) means that the file has no such table.
  if (elf_getshdrstrndx(pkg->m_elf, &index) == 0 && index != SHN_UNDEF) scn = elf_getscn(pkg->m_elf, index);
  if (scn) data = elf_getdata(scn, nullptr);
  // A table without bytes in the file (one of type no-bits) holds no names.
  return data && !data->d_buf && data->d_size != 0 ? nullptr : data;
}

}  // namespace

unsigned char show_flags(int mode) {
  unsigned char flags = 0;
  if (mode & QEL_PKG_SHOW_ERROR) flags |= FLAG_SHOW_ERROR;
  if (mode & QEL_PKG_SHOW_INFO) flags |= FLAG_SHOW_INFO;
  return flags;
}

Elf_Data* get_name_data_ptr(qel_pkg_file* pkg) {
  Elf_Data* data = nullptr;
  if (!pkg->m_embedded)
    data = libelf_name_data(pkg);
  else if (pkg->m_embedded_has_names)
    data = &pkg->m_embedded_names;
  if (!data && pkg->show_info()) std::fprintf(stderr, "No string table section\n");
  return data;
}

size_t section_count(qel_pkg_file* pkg) {
  if (!pkg->m_pending.empty()) return pkg->m_first_pending + pkg->m_pending.size();
  size_t count = 0;
  return elf_getshdrnum(pkg->m_elf, &count) == 0 ? count : 0;
}

// Section `section` if it is an added one, or null.
const PendingSection* pending_section(const qel_pkg_file* pkg, size_t section) {
  if (section < pkg->m_first_pending || section - pkg->m_first_pending >= pkg->m_pending.size()) return nullptr;
  return &pkg->m_pending[section - pkg->m_first_pending];
}

// The name of section `section`, or null when it has none that can be read.
// A header is copied out: in an image in memory it may lie at any address.
const char* section_name(qel_pkg_file* pkg, const Elf_Data* names, size_t section) {
  if (const PendingSection* pending = pending_section(pkg, section)) return name_at(names, pending->m_name);
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  GElf_Shdr shdr;
  return scn && gelf_getshdr(scn, &shdr) ? name_at(names, shdr.sh_name) : nullptr;
}

bool is_listable(const char* name) { return name && *name && std::strcmp(name, NAME_TABLE_NAME) != 0; }

const char* PathStore::copy(const char* path) {
  constexpr size_t BLOCK_SIZE = 65536;
  size_t size = std::strlen(path) + 1;
  if (m_blocks.empty() || m_block_size - m_used < size) {
    m_block_size = std::max(BLOCK_SIZE, size);
    m_blocks.emplace_back(new char[m_block_size]);
    m_used = 0;
  }
  char* place = m_blocks.back().get() + m_used;
  std::memcpy(place, path, size);
  m_used += size;
  return place;
}

// The slot that holds the section called `name`, or the free slot where it
// would go.
size_t SectionIndex::slot_of(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const {
  size_t mask = m_slots.size() - 1;
  for (size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == 0) return slot;
    const char* held = section_name(pkg, names, m_slots[slot]);
    if (held && std::strcmp(held, name) == 0) return slot;
  }
}

void SectionIndex::grow(qel_pkg_file* pkg, const Elf_Data* names) {
  std::vector<uint32_t> old(std::max<size_t>(16, m_slots.size() * 2), 0);
  old.swap(m_slots);
  for (uint32_t section : old)
    if (section != 0) m_slots[slot_of(pkg, names, section_name(pkg, names, section))] = section;
}

void SectionIndex::add(qel_pkg_file* pkg, const Elf_Data* names, const char* name, size_t section) {
  // At most half full, so that probes stay short.
  if ((m_count + 1) * 2 > m_slots.size()) grow(pkg, names);
  uint32_t& slot = m_slots[slot_of(pkg, names, name)];
  if (slot != 0) return;
  slot = static_cast<uint32_t>(section);
  ++m_count;
}

size_t SectionIndex::find(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const {
  return m_slots.empty() ? 0 : m_slots[slot_of(pkg, names, name)];
}

size_t find_section(qel_pkg_file* pkg, const char* name) {
  if (!name) return 0;
  if (!pkg->m_indexed) build_index(pkg);
  if (!pkg->m_indexed) return 0;
  return pkg->m_index.find(pkg, pkg->m_index_names, name);
}

size_t find_section_reported(qel_pkg_file* pkg, const char* name) {
  const size_t section = find_section(pkg, name);
  if (section == 0 && pkg->show_errors())
    std::fprintf(stderr, "Couldn't find section with name '%s'.\n", printable(name));
  return section;
}

FileSection* file_source(qel_pkg_file* pkg, size_t section) {
  auto found = std::lower_bound(pkg->m_file_sections.begin(), pkg->m_file_sections.end(), section,
                                [](const FileSection& file, size_t index) { return file.m_section < index; });
  if (found == pkg->m_file_sections.end() || found->m_section != section || !found->m_path) return nullptr;
  return &*found;
}

// The section's only data block. A section without bytes in the file (such
// as one of type no-bits) counts as having no data.
Elf_Data* get_section_data(qel_pkg_file* pkg, Elf_Scn* scn) {
  Elf_Data* first = elf_getdata(scn, nullptr);
  Located located = Located::BYTES;
  if (!first || (!first->d_buf && first->d_size != 0))
    located = Located::NO_DATA;
  else if (elf_getdata(scn, first))
    located = Located::SEVERAL_BLOCKS;
  report_located(pkg, located);
  return located == Located::BYTES ? first : nullptr;
}

// The section's bytes as its header places them in the package's file; what
// libelf would refuse to read (bytes past the end, a no-bits section) has no
// data.
Located locate_in_place(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes) {
  const Elf32_Shdr* shdr = elf32_getshdr(scn);
  if (!shdr) return Located::NO_DATA;
  bytes->m_size = shdr->sh_size;
  if (shdr->sh_type == SHT_NOBITS) return shdr->sh_size == 0 ? Located::BYTES : Located::NO_DATA;
  if (!qel::pkg::lies_inside(pkg->m_size, shdr->sh_offset, shdr->sh_size)) return Located::NO_DATA;
  bytes->m_offset = shdr->sh_offset;
  return Located::BYTES;
}

Located locate_section(qel_pkg_file* pkg, size_t section, SectionBytes* bytes) {
  *bytes = SectionBytes();
  if (const PendingSection* pending = pending_section(pkg, section)) {
    if (pending->m_from_file) {
      bytes->m_source = file_source(pkg, section);
      bytes->m_size = bytes->m_source->m_size;
    } else {
      bytes->m_memory = static_cast<const char*>(pending->m_bytes);
      bytes->m_size = pending->m_size;
    }
    return Located::BYTES;
  }
  Elf_Scn* scn = elf_getscn(pkg->m_elf, section);
  if (!scn) return Located::NO_DATA;
  if (pkg->m_read_in_place) return locate_in_place(pkg, scn, bytes);
  Elf_Data* first = elf_getdata(scn, nullptr);
  if (!first || (!first->d_buf && first->d_size != 0)) return Located::NO_DATA;
  if (elf_getdata(scn, first)) return Located::SEVERAL_BLOCKS;
  bytes->m_memory = static_cast<const char*>(first->d_buf);
  bytes->m_size = first->d_size;
  return Located::BYTES;
}

bool section_bytes(qel_pkg_file* pkg, size_t section, SectionBytes* bytes) {
  const Located located = locate_section(pkg, section, bytes);
  report_located(pkg, located);
  return located == Located::BYTES;
}

void report_no_data(const qel_pkg_file* pkg, const char* name) {
  if (pkg->show_errors()) std::fprintf(stderr, "No data for section '%s'.\n", name);
}

bool find_section_bytes(qel_pkg_file* pkg, const char* name, SectionBytes* bytes) {
  const size_t section = find_section_reported(pkg, name);
  if (section == 0) return false;
  if (section_bytes(pkg, section, bytes)) return true;
  report_no_data(pkg, name);
  return false;
}

}  // namespace qel_pkg_detail
