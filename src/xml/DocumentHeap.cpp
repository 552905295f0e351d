#include "xml/DocumentHeap.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qel::xml {

namespace {

// Below this, zeroing a 2 MiB page costs more than the faults it saves.
constexpr std::uint64_t SMALLEST_FILE = 1u << 20;
// tinyxml2's document of a board is about six times the file, the model
// about twice more.
constexpr std::uint64_t HEAP_PER_FILE_BYTE = 8;
// Twice this must still be an int for mallopt.
constexpr std::uint64_t LARGEST_HEAP = 1u << 29;
constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
// glibc's documented default for M_TOP_PAD.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)

// glibc's main heap grows through brk: with M_TOP_PAD raised, its next growth
// takes the whole amount at once, and small blocks are taken until it does.
// Only the new range is marked, and only if brk moved: a heap that lives
// elsewhere (a sanitizer's, or glibc's own fallback to mmap) is left as it is.
void grow_heap_on_huge_pages(std::size_t bytes) {
  constexpr int MAX_PROBES = 4;
  constexpr std::size_t PROBE_SIZE = 64 * 1024;
  // Nothing is given back until that much is free at the top.
  if (mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes)) != 1) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
  auto* const start = static_cast<char*>(sbrk(0));
  void* probes[MAX_PROBES] = {};
  for (int i = 0; i < MAX_PROBES && sbrk(0) == start; ++i) probes[i] = std::malloc(PROBE_SIZE);
  auto* const end = static_cast<char*>(sbrk(0));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(HUGE_PAGE - 1);
  // A kernel without transparent huge pages refuses, and nothing changes.
  if (start != reinterpret_cast<char*>(-1) && last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  for (void* probe : probes) std::free(probe);
  mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
}

#else

void grow_heap_on_huge_pages(std::size_t) {}

#endif

}  // namespace

void prepare_heap_for_document(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < SMALLEST_FILE) return;
  const std::uint64_t heap = size < LARGEST_HEAP / HEAP_PER_FILE_BYTE ? size * HEAP_PER_FILE_BYTE : LARGEST_HEAP;
  grow_heap_on_huge_pages(static_cast<std::size_t>(heap));
}

}  // namespace qel::xml
