// Finds which of a set of keys occur in a text, in one pass over the text
// whatever the number of keys (an Aho-Corasick automaton).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::efi {

class KeySearch {
 public:
  // Above this many transition-table entries the automaton keeps its
  // transitions sparse instead of as a full table per state.
  static constexpr size_t DEFAULT_MAX_TABLE_ENTRIES = size_t(1) << 22;

  // Keys whose flag in `found` is already set are left out. A key holding a
  // newline can never be found, as matches never cross a line break; empty
  // keys are not the automaton's business either (see has_empty_keys).
  KeySearch(const std::vector<std::string>& keys, const std::vector<bool>& found,
            size_t max_table_entries = DEFAULT_MAX_TABLE_ENTRIES);

  // Whether some key still to find is the empty text.
  bool has_empty_keys() const { return !m_empty_keys.empty(); }
  // Sets the flags of the empty keys; returns how many were newly set.
  size_t mark_empty_keys(std::vector<bool>& found) const;

  // Searches the next piece of the text; a key may straddle two pieces of one
  // text.
  // Sets the flag of every key found and returns how many flags it newly set.
  // Stops early once `remaining` (the number of keys still unfound before the
  // call) reaches zero.
  size_t feed(const char* data, size_t size, std::vector<bool>& found, size_t remaining);

  // The next piece starts a new text; keys already found stay found.
  void restart() { m_state = 0; }

  bool uses_table() const { return m_table_mode; }

 private:
  static constexpr uint32_t NONE = 0xffffffffu;

  size_t report(uint32_t node, std::vector<bool>& found);
  uint32_t next_live(uint32_t node);
  uint32_t sparse_child(uint32_t node, uint32_t cls) const;
  uint32_t sparse_step(uint32_t node, uint32_t cls) const;

  std::vector<size_t> m_empty_keys;
  uint32_t m_class_of[256];
  uint32_t m_num_classes = 1;

  // Per node.
  std::vector<uint32_t> m_key_head;    // first key ending here, or NONE
  std::vector<uint32_t> m_dict_link;   // nearest proper suffix node ending a key still unfound
  std::vector<uint8_t> m_done;         // the node ends no key still unfound
  // Per key, chaining equal keys that end at the same node.
  std::vector<uint32_t> m_key_next;
  std::vector<uint32_t> m_key_index;

  bool m_table_mode = true;
  // Full table: entry (row * classes + class) = next row * classes. Rows from
  // m_first_reporting_offset on are nodes that end a key or have a suffix that does.
  std::vector<uint32_t> m_table;
  std::vector<uint32_t> m_node_of_row;
  uint32_t m_first_reporting_offset = 0;
  bool m_starts_key[256] = {};
  uint32_t m_state = 0;  // table mode: row * classes; sparse mode: the node
  // Sparse: children of a node in m_child_* [m_child_begin[n], m_child_begin[n+1]),
  // ordered by class; m_fail the longest proper suffix node.
  std::vector<uint32_t> m_child_begin;
  std::vector<uint32_t> m_child_class;
  std::vector<uint32_t> m_child_node;
  std::vector<uint32_t> m_fail;
  std::vector<uint8_t> m_reports;  // the node or one of its suffixes ends a key
};

}  // namespace qel::efi
