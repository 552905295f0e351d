// Finds the first position of a name in a list of names that only grows,
// in constant time: an open-addressing table of positions with their hashes,
// compact enough to stay in cache on lists of tens of thousands of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel::efi {

class NameIndex {
 public:
  static constexpr uint32_t NONE = 0xffffffffu;

  // Records that `position` holds `name`; an earlier position of an equal
  // name is kept. `name_at(p)` returns the name at an earlier position p.
  template <typename NameAt>
  void add(uint32_t position, const std::string& name, const NameAt& name_at) {
    if ((m_count + 1) * 2 > m_slots.size()) grow();
    const uint32_t hash = hash_of(name);
    for (size_t s = hash & m_mask;; s = (s + 1) & m_mask) {
      Slot& slot = m_slots[s];
      if (slot.position == NONE) {
        slot = {hash, position};
        ++m_count;
        return;
      }
      if (slot.hash == hash && name_at(slot.position) == name) return;
    }
  }

  // The first position holding `name`, or NONE.
  template <typename NameAt>
  uint32_t find(const std::string& name, const NameAt& name_at) const {
    if (m_count == 0) return NONE;
    const uint32_t hash = hash_of(name);
    for (size_t s = hash & m_mask;; s = (s + 1) & m_mask) {
      const Slot& slot = m_slots[s];
      if (slot.position == NONE) return NONE;
      if (slot.hash == hash && name_at(slot.position) == name) return slot.position;
    }
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t position;
  };

  static uint32_t hash_of(const std::string& name) {
    const size_t h = std::hash<std::string>()(name);
    return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot{0, NONE});
    m_mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
      if (slot.position == NONE) continue;
      size_t s = slot.hash & m_mask;
      while (m_slots[s].position != NONE) s = (s + 1) & m_mask;
      m_slots[s] = slot;
    }
  }

  std::vector<Slot> m_slots;
  size_t m_mask = 0;
  size_t m_count = 0;
};

}  // namespace qel::efi
