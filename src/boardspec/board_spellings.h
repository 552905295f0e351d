// The board file's words for the model's enumerations, as the documents
// about a board write them; null for a value outside the enumeration.
#pragma once

#include <cstddef>

#include "board/BoardSpec.h"

namespace qel::boardspec {

namespace detail {
template <std::size_t N>
const char* word_of(const char* const (&words)[N], int value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : nullptr;
}
}  // namespace detail

inline const char* spelling(qel::board::Interface::Type type) {
  static const char* const WORDS[] = {"slave", "master", "irq", "streamsource", "streamsink"};
  return detail::word_of(WORDS, type);
}

inline const char* spelling(qel::board::Interface::LatencyType type) {
  static const char* const WORDS[] = {"average", "fixed"};
  return detail::word_of(WORDS, type);
}

inline const char* spelling(qel::board::Port::Direction direction) {
  static const char* const WORDS[] = {"rw", "r", "w"};
  return detail::word_of(WORDS, direction);
}

inline const char* spelling(qel::board::GlobalMemConfig::Type type) {
  static const char* const WORDS[] = {"shared virtual", "shared physical", "device private"};
  return detail::word_of(WORDS, type);
}

}  // namespace qel::boardspec
