// The file checks' key search against the plain search it replaces: the
// first byte picks the table size (table or sparse automaton) and the piece
// size the text is fed in; then keys, one per line, and after a zero byte
// the text.
#include <algorithm>
#include <string>
#include <vector>

#include "efi/KeySearch.h"
#include "fuzz_support.h"

namespace {

// Whether the key occurs inside one line of the text: the empty key in any
// text, a key holding a line break never.
bool occurs_in_a_line(const std::string& text, const std::string& key) {
  if (key.empty()) return !text.empty();
  return key.find('\n') == std::string::npos && text.find(key) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned char choice = data[0];
  const std::vector<std::string> parts = qel::fuzz::split_input(data + 1, size - 1, 2);
  std::vector<std::string> keys = lines_of(parts[0]);
  if (keys.size() > 64) keys.resize(64);
  const std::string& text = parts[1];

  // Keys already found stay out of the search.
  std::vector<bool> found(keys.size(), false);
  for (size_t k = 0; k < keys.size(); k += 5) found[k] = true;
  const std::vector<bool> given = found;
  const size_t max_table_entries = choice & 1 ? 16 : qel::efi::KeySearch::DEFAULT_MAX_TABLE_ENTRIES;
  qel::efi::KeySearch search(keys, found, max_table_entries);

  size_t remaining = 0;
  for (bool flag : found) remaining += !flag;
  size_t count = 0;
  if (!text.empty()) count += search.mark_empty_keys(found);
  const size_t piece = 1 + (choice >> 1);
  for (size_t at = 0; at < text.size() && count < remaining; at += piece)
    count += search.feed(text.data() + at, std::min(piece, text.size() - at), found, remaining - count);

  // Each key is found exactly when it occurs; a search that stopped early,
  // once every key was found, has nothing left to miss.
  size_t newly = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (given[k]) {
      if (!found[k]) __builtin_trap();
      continue;
    }
    if (found[k] != occurs_in_a_line(text, keys[k])) __builtin_trap();
    newly += found[k];
  }
  if (newly != count) __builtin_trap();
  return 0;
}
