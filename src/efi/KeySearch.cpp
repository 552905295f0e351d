#include "efi/KeySearch.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qel::efi {

KeySearch::KeySearch(const std::vector<std::string>& keys, const std::vector<bool>& found,
                     size_t max_table_entries) {
  assert(found.size() == keys.size());
  std::vector<uint32_t> order;
  bool byte_used[256] = {};
  for (size_t i = 0; i < keys.size(); ++i) {
    if (found[i]) continue;
    const std::string& key = keys[i];
    if (key.empty()) {
      m_empty_keys.push_back(i);
      continue;
    }
    if (key.find('\n') != std::string::npos) continue;
    order.push_back(static_cast<uint32_t>(i));
    for (unsigned char c : key) byte_used[c] = true;
  }

  // Classes in byte order, so that children sorted by byte are sorted by class.
  for (unsigned b = 0; b < 256; ++b) m_class_of[b] = byte_used[b] ? m_num_classes++ : 0;

  // The trie, built from the sorted keys: each key shares the path of its
  // longest common prefix with the key before it.
  std::sort(order.begin(), order.end(),
            [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  m_key_head.push_back(NONE);
  m_key_next.assign(keys.size(), NONE);
  struct Edge {
    uint32_t parent, cls, child;
  };
  std::vector<Edge> edges;
  std::vector<uint32_t> path{0};  // path[d]: node at depth d of the previous key
  const std::string* previous = nullptr;
  for (uint32_t k : order) {
    const std::string& key = keys[k];
    size_t common = 0;
    if (previous != nullptr) {
      size_t limit = std::min(previous->size(), key.size());
      while (common < limit && (*previous)[common] == key[common]) ++common;
    }
    path.resize(common + 1);
    for (size_t d = common; d < key.size(); ++d) {
      uint32_t node = static_cast<uint32_t>(m_key_head.size());
      m_key_head.push_back(NONE);
      edges.push_back({path.back(), m_class_of[static_cast<unsigned char>(key[d])], node});
      path.push_back(node);
    }
    uint32_t end = path.back();
    m_key_next[k] = m_key_head[end];
    m_key_head[end] = k;
    previous = &key;
  }
  const uint32_t num_nodes = static_cast<uint32_t>(m_key_head.size());

  m_child_begin.assign(num_nodes + 1, 0);
  for (const Edge& e : edges) ++m_child_begin[e.parent + 1];
  for (uint32_t n = 0; n < num_nodes; ++n) m_child_begin[n + 1] += m_child_begin[n];
  m_child_class.resize(edges.size());
  m_child_node.resize(edges.size());
  {
    std::vector<uint32_t> fill(m_child_begin.begin(), m_child_begin.end() - 1);
    for (const Edge& e : edges) {
      uint32_t slot = fill[e.parent]++;
      m_child_class[slot] = e.cls;
      m_child_node[slot] = e.child;
    }
  }
  edges.clear();
  edges.shrink_to_fit();

  // Failure and dictionary links, breadth first so that every suffix node is
  // done before the nodes that fall back on it.
  m_fail.assign(num_nodes, 0);
  m_dict_link.assign(num_nodes, NONE);
  m_reports.assign(num_nodes, 0);
  std::vector<uint32_t> bfs;
  bfs.reserve(num_nodes);
  bfs.push_back(0);
  for (size_t head = 0; head < bfs.size(); ++head) {
    uint32_t u = bfs[head];
    for (uint32_t slot = m_child_begin[u]; slot < m_child_begin[u + 1]; ++slot) {
      uint32_t v = m_child_node[slot];
      uint32_t f = u == 0 ? 0 : sparse_step(m_fail[u], m_child_class[slot]);
      m_fail[v] = f;
      m_dict_link[v] = m_key_head[f] != NONE ? f : m_dict_link[f];
      m_reports[v] = m_key_head[v] != NONE || m_dict_link[v] != NONE;
      bfs.push_back(v);
    }
  }
  m_done.resize(num_nodes);
  for (uint32_t n = 0; n < num_nodes; ++n) m_done[n] = m_key_head[n] == NONE;

  // Counted in 64 bits, as a 32-bit size_t could wrap; entries are 32-bit row offsets.
  const uint64_t entries = uint64_t(num_nodes) * m_num_classes;
  m_table_mode = entries <= max_table_entries && entries < (uint64_t(1) << 31);
  if (!m_table_mode) return;

  // Rows are numbered with the nodes that report last, so that one comparison
  // of the next row's offset tells whether to look for keys there.
  const uint32_t classes = m_num_classes;
  std::vector<uint32_t> row_of(num_nodes);
  m_node_of_row.reserve(num_nodes);
  for (int reporting = 0; reporting < 2; ++reporting) {
    if (reporting) m_first_reporting_offset = static_cast<uint32_t>(m_node_of_row.size()) * classes;
    for (uint32_t u : bfs) {
      if (m_reports[u] != reporting) continue;
      row_of[u] = static_cast<uint32_t>(m_node_of_row.size());
      m_node_of_row.push_back(u);
    }
  }
  m_table.assign(static_cast<size_t>(entries), 0);
  for (uint32_t u : bfs) {
    uint32_t* row = &m_table[size_t(row_of[u]) * classes];
    if (u != 0) {
      std::memcpy(row, &m_table[size_t(row_of[m_fail[u]]) * classes], classes * sizeof(uint32_t));
    }
    for (uint32_t slot = m_child_begin[u]; slot < m_child_begin[u + 1]; ++slot) {
      row[m_child_class[slot]] = row_of[m_child_node[slot]] * classes;
    }
  }
  for (unsigned b = 0; b < 256; ++b) m_starts_key[b] = m_table[m_class_of[b]] != 0;
  m_child_begin.clear();
  m_child_begin.shrink_to_fit();
  m_child_class.clear();
  m_child_class.shrink_to_fit();
  m_child_node.clear();
  m_child_node.shrink_to_fit();
  m_fail.clear();
  m_fail.shrink_to_fit();
  m_reports.clear();
  m_reports.shrink_to_fit();
}

size_t KeySearch::mark_empty_keys(std::vector<bool>& found) const {
  size_t count = 0;
  for (size_t k : m_empty_keys) {
    if (!found[k]) {
      found[k] = true;
      ++count;
    }
  }
  return count;
}

uint32_t KeySearch::sparse_child(uint32_t node, uint32_t cls) const {
  auto first = m_child_class.begin() + m_child_begin[node];
  auto last = m_child_class.begin() + m_child_begin[node + 1];
  auto it = std::lower_bound(first, last, cls);
  if (it == last || *it != cls) return NONE;
  return m_child_node[it - m_child_class.begin()];
}

uint32_t KeySearch::sparse_step(uint32_t node, uint32_t cls) const {
  if (cls == 0) return 0;
  for (;;) {
    uint32_t child = sparse_child(node, cls);
    if (child != NONE) return child;
    if (node == 0) return 0;
    node = m_fail[node];
  }
}

// The first node from `node` along the dictionary links that still ends an
// unfound key; the links of the finished nodes passed are shortened to it.
uint32_t KeySearch::next_live(uint32_t node) {
  uint32_t live = node;
  while (live != NONE && m_done[live]) live = m_dict_link[live];
  while (node != live) {
    uint32_t next = m_dict_link[node];
    m_dict_link[node] = live;
    node = next;
  }
  return live;
}

// Flags every unfound key that ends at `node` or at one of its suffixes.
size_t KeySearch::report(uint32_t node, std::vector<bool>& found) {
  size_t count = 0;
  uint32_t live = m_done[node] ? next_live(m_dict_link[node]) : node;
  while (live != NONE) {
    for (uint32_t k = m_key_head[live]; k != NONE; k = m_key_next[k]) {
      if (!found[k]) {
        found[k] = true;
        ++count;
      }
    }
    m_done[live] = 1;
    live = next_live(m_dict_link[live]);
  }
  // Everything reachable from here is finished now.
  m_done[node] = 1;
  m_dict_link[node] = NONE;
  return count;
}

size_t KeySearch::feed(const char* data, size_t size, std::vector<bool>& found,
                       size_t remaining) {
  size_t count = 0;
  if (remaining == 0) return 0;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(data);
  const uint32_t* class_of = m_class_of;
  uint32_t state = m_state;
  if (m_table_mode) {
    const uint32_t* table = m_table.data();
    const uint32_t reporting = m_first_reporting_offset;
    const bool* starts_key = m_starts_key;
    size_t i = 0;
    for (;;) {
      if (state == 0) {
        // Only a byte that starts a key leaves the root.
        while (i < size && !starts_key[text[i]]) ++i;
      }
      if (i == size) break;
      state = table[state + class_of[text[i++]]];
      if (state >= reporting) {
        count += report(m_node_of_row[state / m_num_classes], found);
        if (count >= remaining) break;
      }
    }
  } else {
    for (size_t i = 0; i < size; ++i) {
      state = sparse_step(state, class_of[text[i]]);
      if (m_reports[state]) {
        count += report(state, found);
        if (count >= remaining) break;
      }
    }
  }
  m_state = state;
  return count;
}

}  // namespace qel::efi
