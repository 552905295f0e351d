#include "boardspec/memory_map_svg.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "board/BoardWords.h"
#include "json/JsonWriter.h"

namespace qel::boardspec {

namespace {

using qel::board::BoardSpec;
using qel::board::GlobalMemConfig;
using qel::board::Interface;
using qel::board::spelling;

constexpr long MARGIN = 20;
constexpr long HEADER_WIDTH = 250;
// From the left of a row's lanes to its first block.
constexpr long PLOT_OFFSET = HEADER_WIDTH + 10;
constexpr long TITLE_HEIGHT = 76;
constexpr long LANE_HEIGHT = 104;
constexpr long LANE_SPACING = 14;
constexpr long BLOCK_INSET = 12;
constexpr long AXIS_HEIGHT = 40;
constexpr long ROW_SPACING = 10;
constexpr long COLUMN_SPACING = 40;
constexpr long GAP_WIDTH = 36;
// Room for the subtitle, and for the last address label beyond the last block.
constexpr long MIN_WIDTH = 700;
constexpr long RIGHT_PADDING = 40;
constexpr long MIN_BLOCK_WIDTH = 100;
constexpr long WIDTH_PER_DOUBLING = 12;
// The address axis wraps into rows of at most this width, and the rows into
// columns, so that the picture stays about square; one that is still larger
// than MAX_PICTURE_SIDE is drawn scaled down towards that size, but never so
// far that its smallest text (SMALLEST_FONT_SIZE) falls below
// MIN_LEGIBLE_TEXT pixels: past that the picture grows instead.
constexpr long MAX_ROW_WIDTH = 3000;
constexpr long MAX_PICTURE_SIDE = 4000;
constexpr double MIN_LEGIBLE_TEXT = 8.0;
constexpr double SMALLEST_FONT_SIZE = 11.0;
// A row takes a lane for one more memory only while it is no wider than the
// narrowest picture leaves room for: past that, the lanes of a row would
// mostly stand empty, and the next memory starts a row of its own.
constexpr long MIN_PLOT_WIDTH = MIN_WIDTH - 2 * MARGIN - PLOT_OFFSET - RIGHT_PADDING;
// Interfaces of one memory that overlap are drawn on tracks above one another.
constexpr long TRACK_SPACING = 4;
// Hatching: white strokes at 45 degrees, HATCH_PERIOD apart along a row.
// Drawn as lines rather than a pattern fill, which renderers paint slowly.
constexpr long HATCH_PERIOD = 20;

// The labels of a block are set in a monospaced font, whose glyphs are
// about 0.6 em wide, so that the block can be made wide enough for them.
constexpr double MONO_ADVANCE_EM = 0.61;
constexpr long LABEL_FONT_SIZE = 12;
constexpr long DETAIL_FONT_SIZE = 11;
constexpr long LABEL_PADDING = 8;
// A longer label is cut, with its whole text in the block's tooltip.
constexpr long MAX_LABEL_WIDTH = 640;
constexpr long LINE_HEIGHT = 18;
// Below the ports: the range and size lines and the padding under them.
constexpr long BLOCK_HEIGHT_BESIDES_PORTS = 58;
// A block is drawn this far inside its segments, so that neighbours part.
constexpr long BLOCK_MARGIN = 2;
constexpr long MEMORY_NAME_FONT_SIZE = 13;
const char* const OVERLAP_COLOUR = "#cc0000";

const char* const BLOCK_COLOURS[] = {"#8fb8de", "#9ccc9c", "#e6b88a", "#c7a6d9", "#e39a9a", "#a9d4d1"};
constexpr std::size_t NUM_BLOCK_COLOURS = sizeof BLOCK_COLOURS / sizeof BLOCK_COLOURS[0];
const char* const ELLIPSIS = "\xE2\x80\xA6";
constexpr char MONO_FONT[] = " font-family=\"DejaVu Sans Mono, monospace\"";

// One interface of one memory, as the bytes [start, end) it covers, with
// the lines that name it (its ports, cut to fit) and the track it is drawn on.
struct Block {
  std::uint64_t start;
  std::uint64_t end;
  unsigned memory;
  const Interface* intf;
  std::vector<std::string> names;
  unsigned track = 0;
  bool overlaps = false;
};

// Where one memory's lane has interfaces that overlap: the bytes [start, end).
struct Overlap {
  std::uint64_t start;
  std::uint64_t end;
  unsigned memory;
};

// A piece of the address axis: covered by some block, or a gap. A row may
// end after it only when no block goes on past its end.
struct Segment {
  std::uint64_t start;
  std::uint64_t end;
  bool covered;
  bool may_end_row;
};

// Where a segment is drawn: its row, and its left and right end within it.
struct SegmentPlace {
  std::size_t row;
  long left;
  long right;
};

// One row of the wrapped axis, with a lane for each memory that has a block
// in it (in the order of the memories).
struct Row {
  std::vector<unsigned> memories;
  std::vector<long> lane_tops;  // below the row's top, one per memory
  long height = 0;
  long left = 0;  // where the row's lanes begin on the picture
  long top = 0;
};

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// In the largest binary unit that divides the size exactly.
std::string size_text(std::uint64_t bytes) {
  if (bytes == 1) return "1 byte";
  static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  while (unit + 1 < sizeof UNITS / sizeof UNITS[0] && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + UNITS[unit];
}

std::string font_size_attribute(long size) { return " font-size=\"" + std::to_string(size) + "\""; }

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t character_count(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return !is_utf8_continuation(byte); }));
}

long text_width(std::size_t characters, long font_size) {
  return std::lround(static_cast<double>(characters) * MONO_ADVANCE_EM * static_cast<double>(font_size));
}

// Where each character of the text begins, and its end.
std::vector<std::size_t> character_starts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!is_utf8_continuation(text[i])) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// How many whole characters two texts share at their start, and at their end.
std::size_t common_prefix(const std::string& a, const std::string& b) {
  std::size_t bytes = 0;
  while (bytes < a.size() && bytes < b.size() && a[bytes] == b[bytes]) ++bytes;
  while (bytes > 0 && bytes < a.size() && is_utf8_continuation(a[bytes])) --bytes;
  return character_count(a.substr(0, bytes));
}

std::size_t common_suffix(const std::string& a, const std::string& b) {
  std::size_t bytes = 0;
  while (bytes < a.size() && bytes < b.size() && a[a.size() - 1 - bytes] == b[b.size() - 1 - bytes]) ++bytes;
  while (bytes > 0 && is_utf8_continuation(a[a.size() - bytes])) --bytes;
  return character_count(a.substr(a.size() - bytes));
}

// What a text shares with the one most like it among the others: the most
// characters at its start and at its end.
struct Likeness {
  std::size_t prefix = 0;
  std::size_t suffix = 0;
};

// The texts most like one at either end are its neighbours in the texts
// sorted by `before`; each pair of neighbours is measured once.
template <typename Before, typename Measure>
void note_neighbours(const std::vector<std::string>& texts, Before before, Measure shared,
                     std::size_t Likeness::*most, std::vector<Likeness>& found) {
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(texts[a], texts[b]); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::size_t count = shared(texts[order[k - 1]], texts[order[k]]);
    for (const std::size_t i : {order[k - 1], order[k]}) found[i].*most = std::max(found[i].*most, count);
  }
}

std::vector<Likeness> likenesses(const std::vector<std::string>& texts) {
  std::vector<Likeness> found(texts.size());
  note_neighbours(texts, std::less<std::string>(), common_prefix, &Likeness::prefix, found);
  const auto reversed_before = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
  };
  note_neighbours(texts, reversed_before, common_suffix, &Likeness::suffix, found);
  return found;
}

// The text cut to `fitting` characters, the ellipses counted, keeping what
// tells it from the texts most like it: its start when they part there, else
// its end, else the stretch where the most alike of them parts from it.
std::string cut_text(const std::string& text, Likeness like, std::size_t fitting) {
  const std::vector<std::size_t> starts = character_starts(text);
  const std::size_t length = starts.size() - 1;
  if (length <= fitting) return text;
  auto piece = [&](std::size_t from, std::size_t count) {
    return text.substr(starts[from], starts[from + count] - starts[from]);
  };
  if (like.prefix + 1 < fitting) return piece(0, fitting - 1) + ELLIPSIS;
  if (like.suffix + 2 < fitting) {
    const std::size_t tail = std::max(like.suffix + 1, (fitting - 1) / 2);
    return piece(0, fitting - 1 - tail) + ELLIPSIS + piece(length - tail, tail);
  }
  const std::size_t head = (fitting - 2) / 3;
  const std::size_t middle = fitting - 2 - head;
  const std::size_t from =
      std::min(std::max(head, like.prefix > middle / 2 ? like.prefix - middle / 2 : 0), length - middle - 1);
  return piece(0, head) + ELLIPSIS + piece(from, middle) + ELLIPSIS;
}

// Each text as wide as max_width at most, cut where needed so that texts
// that differ still read differently.
std::vector<std::string> fitted_labels(const std::vector<std::string>& texts, long font_size, long max_width) {
  const std::size_t fitting = static_cast<std::size_t>(max_width / text_width(1, font_size));
  const std::vector<Likeness> like = likenesses(texts);
  std::vector<std::string> labels;
  labels.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) labels.push_back(cut_text(texts[i], like[i], fitting));
  return labels;
}

// The lines written in a block: each port, its range, its size and width.
struct BlockLabels {
  std::vector<std::string> ports;
  std::string range;
  std::string size;

  explicit BlockLabels(const Block& block) : ports(block.names) {
    const Interface& intf = *block.intf;
    range = hex(block.start) + " \xE2\x80\x93 " + hex(block.end - 1);
    size = size_text(intf.get_written_size()) + ", " + std::to_string(intf.get_data_width()) + " bits";
  }

  long width() const {
    std::size_t widest_port = 0;
    for (const std::string& port : ports) widest_port = std::max(widest_port, character_count(port));
    const long widest = std::max({text_width(widest_port, LABEL_FONT_SIZE),
                                  text_width(character_count(range), DETAIL_FONT_SIZE),
                                  text_width(character_count(size), DETAIL_FONT_SIZE)});
    return widest + 2 * LABEL_PADDING + 2 * BLOCK_MARGIN;
  }
};

long block_height(unsigned num_ports) {
  return std::max(LANE_HEIGHT - 2 * BLOCK_INSET,
                  BLOCK_HEIGHT_BESIDES_PORTS + LINE_HEIGHT * static_cast<long>(std::max(num_ports, 1u)));
}

long log_width(std::uint64_t bytes) {
  return MIN_BLOCK_WIDTH + std::lround(WIDTH_PER_DOUBLING * std::log2(static_cast<double>(bytes)));
}

// The names a block shows: its ports, or the interface's name without them.
std::vector<std::string> block_names(const Interface& intf) {
  std::vector<std::string> names;
  for (unsigned p = 0; p < intf.get_num_ports(); ++p) names.push_back(intf.get_port_name(p));
  if (names.empty()) names.push_back(intf.get_name());
  return names;
}

// Every block, with its names cut to fit, the cuts made among the names of
// all blocks so that alike names stay told apart.
std::vector<Block> collect_blocks(const BoardSpec& spec) {
  std::vector<Block> blocks;
  std::vector<std::string> names;
  for (unsigned m = 0; m < spec.get_num_global_mem_definitions(); ++m) {
    const GlobalMemConfig& memory = spec.get_global_mem_config(static_cast<int>(m));
    for (unsigned i = 0; i < memory.get_num_intfs(); ++i) {
      const Interface& intf = memory.get_intf(i);
      const std::uint64_t start = intf.get_written_address();
      const std::uint64_t size = intf.get_written_size();
      // A block cannot end past the last 64-bit address: it stops there.
      const std::uint64_t end = size > UINT64_MAX - start ? UINT64_MAX : start + size;
      blocks.push_back({start, end, m, &intf, block_names(intf)});
      names.insert(names.end(), blocks.back().names.begin(), blocks.back().names.end());
    }
  }
  const std::vector<std::string> labels = fitted_labels(names, LABEL_FONT_SIZE, MAX_LABEL_WIDTH);
  std::size_t next = 0;
  for (Block& block : blocks)
    for (std::string& name : block.names) name = labels[next++];
  return blocks;
}

// Each memory's blocks on tracks, the lowest free one first, so that blocks
// that overlap lie on different tracks; returns each memory's track count.
std::vector<unsigned> assign_tracks(std::vector<Block>& blocks, std::size_t num_memories) {
  std::vector<std::size_t> order(blocks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(blocks[a].memory, blocks[a].start) < std::tie(blocks[b].memory, blocks[b].start);
  });
  std::vector<unsigned> tracks(num_memories, 0);
  using Busy = std::pair<std::uint64_t, unsigned>;  // until where, which track
  std::priority_queue<Busy, std::vector<Busy>, std::greater<Busy>> busy;
  std::priority_queue<unsigned, std::vector<unsigned>, std::greater<unsigned>> free_tracks;
  for (std::size_t k = 0; k < order.size(); ++k) {
    Block& block = blocks[order[k]];
    if (k > 0 && blocks[order[k - 1]].memory != block.memory) {
      busy = {};
      free_tracks = {};
    }
    while (!busy.empty() && busy.top().first <= block.start) {
      free_tracks.push(busy.top().second);
      busy.pop();
    }
    unsigned& count = tracks[block.memory];
    if (free_tracks.empty()) free_tracks.push(count++);
    block.track = free_tracks.top();
    free_tracks.pop();
    busy.emplace(block.end, block.track);
  }
  return tracks;
}

// Where two or more blocks of one memory cover the same bytes; each such
// block is marked. A sweep over each memory's sorted boundaries.
std::vector<Overlap> find_overlaps(std::vector<Block>& blocks) {
  struct Boundary {
    unsigned memory;
    std::uint64_t address;
    int change;  // ends (-1) before starts (+1) at one address
    std::size_t block;
    bool operator<(const Boundary& other) const {
      return std::tie(memory, address, change, block) < std::tie(other.memory, other.address, other.change, other.block);
    }
  };
  std::vector<Boundary> boundaries;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    boundaries.push_back({blocks[i].memory, blocks[i].start, +1, i});
    boundaries.push_back({blocks[i].memory, blocks[i].end, -1, i});
  }
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<Overlap> overlaps;
  std::set<std::size_t> open;
  std::uint64_t overlap_start = 0;
  for (const Boundary& boundary : boundaries) {
    if (boundary.change < 0) {
      open.erase(boundary.block);
      if (open.size() == 1) overlaps.push_back({overlap_start, boundary.address, boundary.memory});
      continue;
    }
    if (!open.empty()) {
      blocks[boundary.block].overlaps = true;
      if (open.size() == 1) {
        blocks[*open.begin()].overlaps = true;
        overlap_start = boundary.address;
      }
    }
    open.insert(boundary.block);
  }
  return overlaps;
}

// The axis from address 0 to the end of the last block, cut at every block
// boundary; a sweep over the sorted boundaries tells covered from gap.
std::vector<Segment> axis_segments(const std::vector<Block>& blocks) {
  std::vector<std::pair<std::uint64_t, int>> boundaries;
  for (const Block& block : blocks) {
    boundaries.emplace_back(block.start, +1);
    boundaries.emplace_back(block.end, -1);
  }
  std::sort(boundaries.begin(), boundaries.end());
  std::vector<Segment> segments;
  std::uint64_t position = 0;
  int open_blocks = 0;
  for (const auto& [address, change] : boundaries) {
    if (address > position) segments.push_back({position, address, open_blocks > 0, open_blocks == 0});
    position = address;
    open_blocks += change;
    // Ends sort before starts at one address: once the last open block has
    // ended here, no block goes on past this point.
    if (change < 0 && open_blocks == 0) segments.back().may_end_row = true;
  }
  return segments;
}

// Each segment's natural width: with the logarithm of its size, and at least
// that of the labels of the blocks that begin in it.
std::vector<long> segment_widths(const std::vector<Segment>& segments, const std::vector<Block>& blocks) {
  std::vector<long> widths;
  std::map<std::uint64_t, std::size_t> segment_at;
  for (const Segment& segment : segments) {
    segment_at.emplace(segment.start, widths.size());
    widths.push_back(segment.covered ? log_width(segment.end - segment.start) : GAP_WIDTH);
  }
  for (const Block& block : blocks) {
    long& width = widths[segment_at.at(block.start)];
    width = std::max(width, BlockLabels(block).width());
  }
  return widths;
}

class MemoryMapPainter {
 public:
  MemoryMapPainter(const BoardSpec& spec, std::ostream& out)
      : m_spec(spec),
        m_out(out),
        m_blocks(collect_blocks(spec)),
        m_segments(axis_segments(m_blocks)),
        m_tracks(assign_tracks(m_blocks, spec.get_num_global_mem_definitions())),
        m_overlaps(find_overlaps(m_blocks)),
        m_memory_names(memory_names(spec)) {
    wrap_into_rows(segment_widths(m_segments, m_blocks));
    find_lanes();
    arrange_in_columns();
  }

  void paint() {
    begin_document();
    for (std::size_t r = 0; r < m_rows.size(); ++r) paint_lanes(r);
    for (const Block& block : m_blocks) paint_block(block);
    for (const Overlap& overlap : m_overlaps) paint_overlap(overlap);
    paint_axes();
    m_out << "</svg>\n";
  }

 private:
  static std::vector<std::string> memory_names(const BoardSpec& spec) {
    std::vector<std::string> names;
    for (unsigned m = 0; m < spec.get_num_global_mem_definitions(); ++m) {
      const std::string& name = spec.get_global_mem_config(static_cast<int>(m)).get_name();
      names.push_back(name.empty() ? "(unnamed)" : name);
    }
    return names;
  }

  // Rows are filled from the left with runs of segments that a row may end
  // after; a gap always stays with the blocks before it. A run starts a new
  // row when it would make the row too wide, or when it would add a lane to a
  // row already as wide as the narrowest picture.
  void wrap_into_rows(const std::vector<long>& widths) {
    std::vector<std::pair<std::uint64_t, unsigned>> block_starts;  // address, memory
    for (const Block& block : m_blocks) block_starts.emplace_back(block.start, block.memory);
    std::sort(block_starts.begin(), block_starts.end());
    auto next_start = block_starts.begin();
    std::vector<bool> in_row(m_spec.get_num_global_mem_definitions(), false);
    std::vector<unsigned> row_memories;
    std::size_t row = 0;
    long x = 0;
    long run_width = 0;
    std::size_t run_begin = 0;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
      run_width += widths[i];
      if (!m_segments[i].may_end_row) continue;
      const bool only_a_gap = run_begin == i && !m_segments[i].covered;
      std::vector<unsigned> run_memories;
      for (; next_start != block_starts.end() && next_start->first < m_segments[i].end; ++next_start)
        run_memories.push_back(next_start->second);
      const bool adds_lane =
          std::any_of(run_memories.begin(), run_memories.end(), [&](unsigned m) { return !in_row[m]; });
      const bool too_wide = x + run_width > MAX_ROW_WIDTH || (adds_lane && x + run_width > MIN_PLOT_WIDTH);
      if (x > 0 && too_wide && !only_a_gap) {
        ++row;
        x = 0;
        for (unsigned m : row_memories) in_row[m] = false;
        row_memories.clear();
      }
      for (unsigned m : run_memories)
        if (!in_row[m]) {
          in_row[m] = true;
          row_memories.push_back(m);
        }
      for (std::size_t k = run_begin; k <= i; ++k) {
        m_places.push_back({row, x, x + widths[k]});
        x += widths[k];
      }
      m_plot_width = std::max(m_plot_width, x);
      run_width = 0;
      run_begin = i + 1;
    }
    m_rows.resize(m_places.empty() ? 0 : m_places.back().row + 1);
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
      m_first_segment.emplace(m_segments[i].start, i);
      m_last_segment.emplace(m_segments[i].end, i);
    }
  }

  // A memory's tracks have room for the most ports of any of its
  // interfaces, and its lanes for all its tracks.
  void find_lanes() {
    m_track_heights.assign(m_spec.get_num_global_mem_definitions(), 0);
    for (const Block& block : m_blocks)
      m_track_heights[block.memory] =
          std::max(m_track_heights[block.memory], block_height(block.intf->get_num_ports()));
    m_lane_heights.assign(m_spec.get_num_global_mem_definitions(), 0);
    for (std::size_t m = 0; m < m_lane_heights.size(); ++m) {
      const long tracks = static_cast<long>(m_tracks[m]);
      m_lane_heights[m] = tracks * m_track_heights[m] + std::max(0L, tracks - 1) * TRACK_SPACING + 2 * BLOCK_INSET;
    }
    for (const Block& block : m_blocks) m_rows[row_of(block)].memories.push_back(block.memory);
    for (Row& row : m_rows) {
      std::sort(row.memories.begin(), row.memories.end());
      row.memories.erase(std::unique(row.memories.begin(), row.memories.end()), row.memories.end());
      for (unsigned m : row.memories) {
        row.lane_tops.push_back(row.height);
        row.height += lane_height(m) + LANE_SPACING;
      }
      row.height += AXIS_HEIGHT;
    }
  }

  // As many columns as make the picture about as wide as it is high.
  void arrange_in_columns() {
    m_row_width = std::max(PLOT_OFFSET + m_plot_width + RIGHT_PADDING, MIN_WIDTH - 2 * MARGIN);
    long total_height = 0;
    for (const Row& row : m_rows) total_height += row.height + ROW_SPACING;
    const double columns = std::max(1.0, std::round(std::sqrt(static_cast<double>(total_height) / m_row_width)));
    const long column_height = std::lround(static_cast<double>(total_height) / columns);
    // The last column takes what the others leave: less than a row each.
    long columns_left = std::lround(columns) - 1;
    long left = MARGIN;
    long top = TITLE_HEIGHT;
    long bottom = TITLE_HEIGHT;
    for (Row& row : m_rows) {
      if (columns_left > 0 && top > TITLE_HEIGHT && top - TITLE_HEIGHT + row.height > column_height) {
        left += m_row_width + COLUMN_SPACING;
        top = TITLE_HEIGHT;
        --columns_left;
      }
      row.left = left;
      row.top = top;
      top += row.height + ROW_SPACING;
      bottom = std::max(bottom, top);
    }
    m_width = left + m_row_width + MARGIN;
    m_height = bottom;
  }

  std::size_t row_of(const Block& block) const { return m_places[m_first_segment.at(block.start)].row; }

  long lane_height(unsigned memory) const { return m_lane_heights[memory]; }

  long lane_top(std::size_t row_index, unsigned memory) const {
    const Row& row = m_rows[row_index];
    const auto lane = std::lower_bound(row.memories.begin(), row.memories.end(), memory);
    assert(lane != row.memories.end() && *lane == memory);
    return row.top + row.lane_tops[static_cast<std::size_t>(lane - row.memories.begin())];
  }

  long plot_x(const Row& row, long x) const { return row.left + PLOT_OFFSET + x; }

  void text(long x, long y, const std::string& content, const char* attributes = "") {
    m_out << "<text x=\"" << x << "\" y=\"" << y << "\"" << attributes << ">" << xml_text(content) << "</text>\n";
  }

  void begin_document() {
    const std::string title = "Global memory map of " + m_spec.get_name();
    // Drawn at its own size up to the largest, beyond that scaled down whole.
    const double scale =
        std::max(MIN_LEGIBLE_TEXT / SMALLEST_FONT_SIZE,
                 std::min({1.0, static_cast<double>(MAX_PICTURE_SIDE) / static_cast<double>(m_width),
                           static_cast<double>(MAX_PICTURE_SIDE) / static_cast<double>(m_height)}));
    const long shown_width = std::max(1L, std::lround(std::floor(static_cast<double>(m_width) * scale)));
    const long shown_height = std::max(1L, std::lround(std::floor(static_cast<double>(m_height) * scale)));
    m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << shown_width << "\" height=\"" << shown_height
          << "\" viewBox=\"0 0 " << m_width << " " << m_height
          << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n"
          << "<title>" << xml_text(title) << "</title>\n"
          << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    text(MARGIN, 30, title, " font-size=\"18\" font-weight=\"bold\"");
    text(MARGIN, 52,
         "Block widths grow with log2 of the size; \xE2\x89\x88 marks a gap in the addresses; "
         "hatched blocks are interleaved.",
         " fill=\"#555555\"");
    if (!m_overlaps.empty())
      text(MARGIN, 68, "Dashed red frames mark interfaces of one memory that overlap.",
           (std::string(" fill=\"") + OVERLAP_COLOUR + "\"").c_str());
  }

  // The first lane of a memory carries its mark as the default one.
  void paint_lanes(std::size_t row_index) {
    const Row& row = m_rows[row_index];
    for (unsigned m : row.memories) {
      paint_lane(row, m, lane_top(row_index, m), !m_marked_default && m == 0);
      if (m == 0) m_marked_default = true;
    }
  }

  void paint_lane(const Row& row, unsigned m, long top, bool with_default_mark) {
    const GlobalMemConfig& memory = m_spec.get_global_mem_config(static_cast<int>(m));
    const bool is_default = m == 0;
    const std::string& name = m_memory_names[m];
    m_out << "<rect x=\"" << row.left << "\" y=\"" << top << "\" width=\"" << m_row_width << "\" height=\""
          << lane_height(m) << "\" rx=\"6\" fill=\"#f3f3f3\" stroke=\"" << (is_default ? "#d4a017" : "#cccccc")
          << "\" stroke-width=\"" << (is_default ? 3 : 1) << "\"><title>" << xml_text(name) << "</title></rect>\n";
    const long x = row.left + 10;
    text(x, top + 22, m_memory_labels[m],
         (MONO_FONT + font_size_attribute(MEMORY_NAME_FONT_SIZE) + " font-weight=\"bold\"").c_str());
    if (with_default_mark) text(x, top + 40, "\xE2\x98\x85 default memory", " fill=\"#a07800\" font-weight=\"bold\"");
    const char* kind = spelling(memory.get_type());
    text(x, top + 58, kind ? kind : "");
    text(x, top + 76,
         std::to_string(memory.get_data_width_bits()) + "-bit, burst " + std::to_string(memory.get_max_burst_count()));
    text(x, top + 94, interleaving_text(memory), " fill=\"#555555\"");
    if (m_tracks[m] > 1)
      text(x, top + 112, "\xE2\x9A\xA0 interfaces overlap",
           (std::string(" fill=\"") + OVERLAP_COLOUR + "\" font-weight=\"bold\"").c_str());
  }

  static std::string interleaving_text(const GlobalMemConfig& memory) {
    if (memory.get_num_intfs() < 2) return "not interleaved";
    // Without a granularity of its own a memory fills one interface after another.
    if (memory.get_raw_num_interleaved_bytes() == 0)
      return "not interleaved, one after another";
    return "interleaved in " + size_text(memory.get_num_interleaved_bytes()) + " steps";
  }

  void paint_block(const Block& block) {
    const GlobalMemConfig& memory = m_spec.get_global_mem_config(static_cast<int>(block.memory));
    const Interface& intf = *block.intf;
    const SegmentPlace& first = m_places[m_first_segment.at(block.start)];
    const SegmentPlace& last = m_places[m_last_segment.at(block.end)];
    const Row& row = m_rows[first.row];
    const long left = plot_x(row, first.left) + BLOCK_MARGIN;
    const long width = last.right - first.left - 2 * BLOCK_MARGIN;
    const long height = m_track_heights[block.memory];
    const long top =
        lane_top(first.row, block.memory) + BLOCK_INSET + static_cast<long>(block.track) * (height + TRACK_SPACING);
    const BlockLabels labels(block);
    const std::string shape = "x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
                              std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" rx=\"3\"";

    std::string ports;
    for (unsigned p = 0; p < intf.get_num_ports(); ++p) ports += (p > 0 ? ", " : " ") + intf.get_port_name(p);
    m_out << "<g>\n<title>" << xml_text(intf.get_name() + ports + ": " + labels.range + ", " + labels.size +
                                        ", latency " + std::to_string(intf.get_latency()) +
                                        (block.overlaps ? ", overlaps another interface" : ""))
          << "</title>\n";
    m_out << "<rect " << shape << " fill=\"" << BLOCK_COLOURS[block.memory % NUM_BLOCK_COLOURS]
          << "\" stroke=\"#333333\"/>\n";
    if (memory.get_num_intfs() > 1 && memory.get_raw_num_interleaved_bytes() != 0)
      paint_hatching(left, top, width, height);
    m_out << "<g" << MONO_FONT << ">\n";
    long y = top + 20;
    for (const std::string& port : labels.ports) {
      text(left + LABEL_PADDING, y, port, " font-weight=\"bold\"");
      y += LINE_HEIGHT;
    }
    const std::string detail_font = font_size_attribute(DETAIL_FONT_SIZE);
    text(left + LABEL_PADDING, y + 2, labels.range, detail_font.c_str());
    text(left + LABEL_PADDING, y + 20, labels.size, detail_font.c_str());
    m_out << "</g>\n</g>\n";
  }

  // Strokes rising to the right, cut at the edges of the rectangle.
  void paint_hatching(long left, long top, long width, long height) {
    m_out << "<path d=\"";
    for (long offset = HATCH_PERIOD / 2; offset < width + height; offset += HATCH_PERIOD) {
      const long first = std::max(0L, offset - width);  // how far down the stroke enters
      const long last = std::min(height, offset);
      m_out << "M" << left + offset - first << " " << top + first << "l" << first - last << " " << last - first;
    }
    m_out << "\" stroke=\"#ffffff\" stroke-opacity=\"0.45\" stroke-width=\"6\"/>\n";
  }

  // A dashed frame around the stretch of a memory's lane where its
  // interfaces overlap, from the lane's top to its bottom.
  void paint_overlap(const Overlap& overlap) {
    const SegmentPlace& first = m_places[m_first_segment.at(overlap.start)];
    const SegmentPlace& last = m_places[m_last_segment.at(overlap.end)];
    const Row& row = m_rows[first.row];
    const long top = lane_top(first.row, overlap.memory) + 3;
    m_out << "<rect x=\"" << plot_x(row, first.left) << "\" y=\"" << top << "\" width=\""
          << last.right - first.left << "\" height=\"" << lane_height(overlap.memory) - 6
          << "\" fill=\"none\" stroke=\"" << OVERLAP_COLOUR
          << "\" stroke-width=\"2\" stroke-dasharray=\"6,3\"><title>"
          << xml_text("Interfaces overlap: " + hex(overlap.start) + " \xE2\x80\x93 " + hex(overlap.end - 1))
          << "</title></rect>\n";
  }

  // Every block boundary has its tick; only those where a row begins or
  // ends, or a gap ends, carry an address: the blocks show their own ranges.
  void paint_axes() {
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
      const Segment& segment = m_segments[i];
      const SegmentPlace& place = m_places[i];
      const Row& row = m_rows[place.row];
      const long y = axis_y(row);
      const bool begins_row = i == 0 || m_places[i - 1].row != place.row;
      if (begins_row)
        m_out << "<line x1=\"" << plot_x(row, 0) << "\" y1=\"" << y << "\" x2=\"" << row.left + m_row_width
              << "\" y2=\"" << y << "\" stroke=\"#333333\"/>\n";
      if (segment.covered) {
        const bool after_gap = i > 0 && !m_segments[i - 1].covered;
        tick(row, plot_x(row, place.left), begins_row || after_gap ? hex(segment.start) : "");
      } else {
        const long start = plot_x(row, place.left);
        m_out << "<rect x=\"" << start + 1 << "\" y=\"" << y - 8 << "\" width=\"" << GAP_WIDTH - 2
              << "\" height=\"16\" fill=\"#ffffff\"/>\n";
        text(start + GAP_WIDTH / 2, y + 5, "\xE2\x89\x88", " text-anchor=\"middle\" font-size=\"16\"");
      }
      const bool ends_row = i + 1 == m_segments.size() || m_places[i + 1].row != place.row;
      if (ends_row && segment.covered) tick(row, plot_x(row, place.right), hex(segment.end));
    }
  }

  long axis_y(const Row& row) const { return row.top + row.height - AXIS_HEIGHT + 6; }

  void tick(const Row& row, long x, const std::string& label) {
    const long y = axis_y(row);
    m_out << "<line x1=\"" << x << "\" y1=\"" << row.top - 6 << "\" x2=\"" << x << "\" y2=\"" << y + 5
          << "\" stroke=\"#999999\" stroke-dasharray=\"3,3\"/>\n";
    if (!label.empty())
      text(x, y + 22, label, " text-anchor=\"middle\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\"");
  }

  const BoardSpec& m_spec;
  std::ostream& m_out;
  std::vector<Block> m_blocks;
  std::vector<Segment> m_segments;
  std::vector<unsigned> m_tracks;  // one per memory
  std::vector<Overlap> m_overlaps;
  std::vector<std::string> m_memory_names;
  std::vector<std::string> m_memory_labels = fitted_labels(m_memory_names, MEMORY_NAME_FONT_SIZE, HEADER_WIDTH - 20);
  std::vector<SegmentPlace> m_places;  // one per segment
  // The segment that begins, and the one that ends, at a block boundary.
  std::map<std::uint64_t, std::size_t> m_first_segment;
  std::map<std::uint64_t, std::size_t> m_last_segment;
  std::vector<Row> m_rows;
  std::vector<long> m_track_heights;  // one per memory
  std::vector<long> m_lane_heights;   // one per memory
  long m_plot_width = 0;
  long m_row_width = 0;
  long m_width = 0;
  long m_height = 0;
  bool m_marked_default = false;
};

// U+FFFE and U+FFFF are no XML characters.
bool is_xml_noncharacter(const char* bytes, std::size_t length) {
  return length == 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
         static_cast<unsigned char>(bytes[1]) == 0xBF && (static_cast<unsigned char>(bytes[2]) & 0xFE) == 0xBE;
}

}  // namespace

std::string xml_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char byte = bytes[i];
    switch (byte) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    const std::size_t length = json::utf8_sequence_length(bytes.data() + i, bytes.size() - i);
    const bool control = static_cast<unsigned char>(byte) < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    if (length == 0 || control || is_xml_noncharacter(bytes.data() + i, length)) {
      out += "\xEF\xBF\xBD";
      i += length == 0 ? 1 : length;
      continue;
    }
    out.append(bytes.data() + i, length);
    i += length;
  }
  return out;
}

void write_memory_map_svg(const BoardSpec& spec, std::ostream& out) { MemoryMapPainter(spec, out).paint(); }

}  // namespace qel::boardspec
