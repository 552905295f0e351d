// The words of the board model's enumerations, indexed by enumerator: the
// board file's, which the reader accepts and the JSON answer writes, and the
// text dump's own words for interface types.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>

#include "board/BoardSpec.h"

namespace qel::board {

inline constexpr const char* INTERFACE_TYPE_WORDS[] = {"slave", "master", "irq", "streamsource", "streamsink"};
inline constexpr const char* INTERFACE_TYPE_DUMP_WORDS[] = {"slave", "master", "irq", "stream-source",
                                                            "stream-sink"};
inline constexpr const char* LATENCY_TYPE_WORDS[] = {"average", "fixed"};
inline constexpr const char* DIRECTION_WORDS[] = {"rw", "r", "w"};
inline constexpr const char* GLOBAL_MEM_TYPE_WORDS[] = {"shared virtual", "shared physical", "device private"};

static_assert(std::size(INTERFACE_TYPE_WORDS) == Interface::TypeCount, "one word per interface type");
static_assert(std::size(INTERFACE_TYPE_DUMP_WORDS) == Interface::TypeCount, "one word per interface type");
static_assert(std::size(LATENCY_TYPE_WORDS) == Interface::LatencyTypeCount, "one word per latency type");
static_assert(std::size(DIRECTION_WORDS) == Port::DirectionCount, "one word per port direction");
static_assert(std::size(GLOBAL_MEM_TYPE_WORDS) == GlobalMemConfig::TypeCount, "one word per memory type");

// The word of value; null for a value outside the enumeration.
template <std::size_t N>
const char* word_of(const char* const (&words)[N], int value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? words[value] : nullptr;
}

// The enumerator whose word is text (exact, case-sensitive); N when none is.
template <std::size_t N>
unsigned enumerator_of(const char* const (&words)[N], const char* text) {
  for (std::size_t i = 0; i < N; ++i) {
    // Most words differ from the text in their first character.
    if (words[i][0] == text[0] && std::strcmp(words[i], text) == 0) return static_cast<unsigned>(i);
  }
  return static_cast<unsigned>(N);
}

inline const char* spelling(Interface::Type type) { return word_of(INTERFACE_TYPE_WORDS, type); }
inline const char* spelling(Interface::LatencyType type) { return word_of(LATENCY_TYPE_WORDS, type); }
inline const char* spelling(Port::Direction direction) { return word_of(DIRECTION_WORDS, direction); }
inline const char* spelling(GlobalMemConfig::Type type) { return word_of(GLOBAL_MEM_TYPE_WORDS, type); }

}  // namespace qel::board
