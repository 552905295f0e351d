// Names, the index of sections by name, and where a section's bytes are.
#include "pkg/pkg_private.h"
#include "pkg/raw_elf.h"

namespace qel_pkg_detail {

unsigned char show_flags(int mode) {
  unsigned char flags = 0;
  if (mode & QEL_PKG_SHOW_ERROR) flags |= FLAG_SHOW_ERROR;
  if (mode & QEL_PKG_SHOW_INFO) flags |= FLAG_SHOW_INFO;
  return flags;
}

// The text at `offset` of a name table, or null when the offset is outside
// the table or the text has no terminating zero inside it.
const char* name_at(const Elf_Data* names, size_t offset) {
  std::string_view name;
  if (qel::pkg::name_in_table(static_cast<const char*>(names->d_buf), names->d_size, offset, &name) !=
      qel::pkg::NameFault::NONE)
    return nullptr;
  return name.data();
}

Elf_Data* get_name_data_ptr(qel_pkg_file* pkg) {
  if (pkg->m_embedded) {
    if (pkg->m_embedded_has_names) return &pkg->m_embedded_names;
    if (pkg->show_info()) std::fprintf(stderr, "No string table section\n");
    return nullptr;
  }
  size_t index = 0;
  Elf_Scn* scn = nullptr;
  Elf_Data* data = nullptr;
  // Index 0 (SHN_UNDEF) means that the file has no such table.
  if (elf_getshdrstrndx(pkg->m_elf, &index) == 0 && index != SHN_UNDEF) scn = elf_getscn(pkg->m_elf, index);
  if (scn) data = elf_getdata(scn, nullptr);
  // A table without bytes in the file (one of type no-bits) holds no names.
  if (data && !data->d_buf && data->d_size != 0) data = nullptr;
  if (!data && pkg->show_info()) std::fprintf(stderr, "No string table section\n");
  return data;
}

// The name of a section, or null when it has none that can be read. The
// header is copied out: in an image in memory it may lie at any address.
const char* section_name(Elf_Scn* scn, const Elf_Data* names) {
  GElf_Shdr shdr;
  return gelf_getshdr(scn, &shdr) ? name_at(names, shdr.sh_name) : nullptr;
}

size_t name_hash(const char* name) { return std::hash<std::string_view>()(name); }

// Section `section` if it is one that libelf does not hold yet, or null.
const PendingSection* pending_section(const qel_pkg_file* pkg, size_t section) {
  if (section < pkg->m_first_pending || section - pkg->m_first_pending >= pkg->m_pending.size()) return nullptr;
  return &pkg->m_pending[section - pkg->m_first_pending];
}

// The name of section `section`, whether libelf holds it or not.
const char* name_of_section(qel_pkg_file* pkg, const Elf_Data* names, size_t section) {
  if (const PendingSection* pending = pending_section(pkg, section)) return name_at(names, pending->m_name);
  return section_name(elf_getscn(pkg->m_elf, section), names);
}

// The slot that holds the section called `name`, or the free slot where it
// would go.
size_t SectionIndex::slot_of(qel_pkg_file* pkg, const Elf_Data* names, const char* name) const {
  size_t mask = m_slots.size() - 1;
  for (size_t slot = name_hash(name) & mask;; slot = (slot + 1) & mask) {
    if (m_slots[slot] == 0) return slot;
    const char* held = name_of_section(pkg, names, m_slots[slot]);
    if (held && std::strcmp(held, name) == 0) return slot;
  }
}

void SectionIndex::grow(qel_pkg_file* pkg, const Elf_Data* names) {
  std::vector<uint32_t> old(std::max<size_t>(16, m_slots.size() * 2), 0);
  old.swap(m_slots);
  for (uint32_t section : old)
    if (section != 0) m_slots[slot_of(pkg, names, name_of_section(pkg, names, section))] = section;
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

void build_index(qel_pkg_file* pkg) {
  pkg->m_index.clear();
  // Without a name table nothing is indexed, and every lookup reports it.
  Elf_Data* names = get_name_data_ptr(pkg);
  if (!names) return;
  pkg->m_indexed = true;
  pkg->m_index_names = names;
  for (Elf_Scn* scn = elf_nextscn(pkg->m_elf, nullptr); scn; scn = elf_nextscn(pkg->m_elf, scn))
    if (const char* name = section_name(scn, names)) pkg->m_index.add(pkg, names, name, elf_ndxscn(scn));
  for (size_t i = 0; i < pkg->m_pending.size(); ++i)
    if (const char* name = name_at(names, pkg->m_pending[i].m_name))
      pkg->m_index.add(pkg, names, name, pkg->m_first_pending + i);
}

// The index of the first section called `name`, or 0.
size_t find_section_index(qel_pkg_file* pkg, const char* name) {
  if (!name) return 0;
  if (!pkg->m_indexed) build_index(pkg);
  if (!pkg->m_indexed) return 0;
  return pkg->m_index.find(pkg, pkg->m_index_names, name);
}

Elf_Scn* get_section_by_name(qel_pkg_file* pkg, const char* name) {
  size_t section = find_section_index(pkg, name);
  if (section == 0 || !hand_pending_sections_to_libelf(pkg)) return nullptr;
  return elf_getscn(pkg->m_elf, section);
}

// The file a section is still to be copied from, or null.
FileSection* find_file_section_at(qel_pkg_file* pkg, size_t section) {
  auto found = std::lower_bound(pkg->m_file_sections.begin(), pkg->m_file_sections.end(), section,
                                [](const FileSection& file, size_t index) { return file.m_section < index; });
  if (found == pkg->m_file_sections.end() || found->m_section != section || !found->m_path) return nullptr;
  return &*found;
}

FileSection* find_file_section(qel_pkg_file* pkg, Elf_Scn* scn) { return find_file_section_at(pkg, elf_ndxscn(scn)); }

// The section's only data block. A section without bytes in the file (such
// as one of type no-bits) counts as having no data.
Elf_Data* get_section_data(Elf_Scn* scn, bool show) {
  Elf_Data* first = elf_getdata(scn, nullptr);
  if (!first || (!first->d_buf && first->d_size != 0)) {
    if (show) std::fprintf(stderr, "No data for section.\n");
    return nullptr;
  }
  if (elf_getdata(scn, first)) {
    if (show) std::fprintf(stderr, "Multiple data descriptors for section.\n");
    return nullptr;
  }
  return first;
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

Located locate_bytes(qel_pkg_file* pkg, Elf_Scn* scn, SectionBytes* bytes) {
  *bytes = SectionBytes();
  if (const FileSection* source = find_file_section(pkg, scn)) {
    bytes->m_source = source;
    bytes->m_size = source->m_size;
    return Located::BYTES;
  }
  if (pkg->m_read_in_place) return locate_in_place(pkg, scn, bytes);
  Elf_Data* first = elf_getdata(scn, nullptr);
  if (!first || (!first->d_buf && first->d_size != 0)) return Located::NO_DATA;
  if (elf_getdata(scn, first)) return Located::SEVERAL_BLOCKS;
  bytes->m_memory = static_cast<const char*>(first->d_buf);
  bytes->m_size = first->d_size;
  return Located::BYTES;
}

// locate_bytes with the messages of get_section_data.
bool section_bytes(qel_pkg_file* pkg, Elf_Scn* scn, bool show, SectionBytes* bytes) {
  switch (locate_bytes(pkg, scn, bytes)) {
    case Located::BYTES:
      return true;
    case Located::NO_DATA:
      if (show) std::fprintf(stderr, "No data for section.\n");
      return false;
    case Located::SEVERAL_BLOCKS:
      if (show) std::fprintf(stderr, "Multiple data descriptors for section.\n");
      return false;
  }
  return false;
}

}  // namespace qel_pkg_detail
