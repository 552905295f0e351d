#include "boardspec/memory_map_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "boardspec/board_spellings.h"
#include "json/JsonWriter.h"

namespace qel::boardspec {

namespace {

using qel::board::BoardSpec;
using qel::board::GlobalMemConfig;
using qel::board::Interface;

constexpr long MARGIN = 20;
constexpr long HEADER_WIDTH = 250;
constexpr long PLOT_LEFT = MARGIN + HEADER_WIDTH + 10;
constexpr long TITLE_HEIGHT = 76;
constexpr long LANE_HEIGHT = 104;
constexpr long LANE_SPACING = 14;
constexpr long BLOCK_INSET = 12;
constexpr long AXIS_HEIGHT = 56;
constexpr long GAP_WIDTH = 36;
// Room for the subtitle, and for the last address label beyond the last block.
constexpr long MIN_WIDTH = 700;
constexpr long RIGHT_PADDING = 40;
// A block of one byte still has room for its three label lines.
constexpr long MIN_BLOCK_WIDTH = 150;
constexpr long WIDTH_PER_DOUBLING = 12;

const char* const BLOCK_COLOURS[] = {"#8fb8de", "#9ccc9c", "#e6b88a", "#c7a6d9", "#e39a9a", "#a9d4d1"};
constexpr std::size_t NUM_BLOCK_COLOURS = sizeof BLOCK_COLOURS / sizeof BLOCK_COLOURS[0];

// One interface of one memory, as the bytes [start, end) it covers.
struct Block {
  std::uint64_t start;
  std::uint64_t end;
  unsigned memory;
  const Interface* intf;
};

// A piece of the address axis: covered by some block, or a gap.
struct Segment {
  std::uint64_t start;
  std::uint64_t end;
  bool covered;
};

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

// In the largest binary unit that divides the size exactly.
std::string size_text(std::uint64_t bytes) {
  static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  while (unit + 1 < sizeof UNITS / sizeof UNITS[0] && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + UNITS[unit];
}

long block_width(std::uint64_t bytes) {
  return MIN_BLOCK_WIDTH + std::lround(WIDTH_PER_DOUBLING * std::log2(static_cast<double>(bytes)));
}

std::vector<Block> collect_blocks(const BoardSpec& spec) {
  std::vector<Block> blocks;
  for (unsigned m = 0; m < spec.get_num_global_mem_definitions(); ++m) {
    const GlobalMemConfig& memory = spec.get_global_mem_config(static_cast<int>(m));
    for (unsigned i = 0; i < memory.get_num_intfs(); ++i) {
      const Interface& intf = memory.get_intf(i);
      const std::uint64_t start = intf.get_address();
      blocks.push_back({start, start + intf.get_size(), m, &intf});
    }
  }
  return blocks;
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
    if (address > position) segments.push_back({position, address, open_blocks > 0});
    position = address;
    open_blocks += change;
  }
  return segments;
}

class MemoryMapPainter {
 public:
  MemoryMapPainter(const BoardSpec& spec, std::ostream& out)
      : m_spec(spec), m_out(out), m_blocks(collect_blocks(spec)), m_segments(axis_segments(m_blocks)) {
    long x = PLOT_LEFT;
    for (const Segment& segment : m_segments) {
      m_x_of.emplace(segment.start, x);
      x += segment.covered ? block_width(segment.end - segment.start) : GAP_WIDTH;
      m_x_of.emplace(segment.end, x);
    }
    m_width = std::max(x + RIGHT_PADDING, MIN_WIDTH) + MARGIN;
    m_axis_y = TITLE_HEIGHT + static_cast<long>(spec.get_num_global_mem_definitions()) * (LANE_HEIGHT + LANE_SPACING);
    m_height = m_axis_y + AXIS_HEIGHT;
  }

  void paint() {
    begin_document();
    for (unsigned m = 0; m < m_spec.get_num_global_mem_definitions(); ++m) paint_lane(m);
    for (const Block& block : m_blocks) paint_block(block);
    paint_axis();
    m_out << "</svg>\n";
  }

 private:
  long lane_top(unsigned memory) const {
    return TITLE_HEIGHT + static_cast<long>(memory) * (LANE_HEIGHT + LANE_SPACING);
  }

  void text(long x, long y, const std::string& content, const char* attributes = "") {
    m_out << "<text x=\"" << x << "\" y=\"" << y << "\"" << attributes << ">" << xml_text(content) << "</text>\n";
  }

  void begin_document() {
    const std::string title = "Global memory map of " + m_spec.get_name();
    m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << m_width << "\" height=\"" << m_height
          << "\" viewBox=\"0 0 " << m_width << " " << m_height
          << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n"
          << "<title>" << xml_text(title) << "</title>\n"
          << "<defs><pattern id=\"interleaved\" width=\"10\" height=\"10\" patternUnits=\"userSpaceOnUse\" "
             "patternTransform=\"rotate(45)\"><rect width=\"4\" height=\"10\" fill=\"#ffffff\" "
             "fill-opacity=\"0.45\"/></pattern></defs>\n"
          << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    text(MARGIN, 30, title, " font-size=\"18\" font-weight=\"bold\"");
    text(MARGIN, 52,
         "Block widths grow with log2 of the size; \xE2\x89\x88 marks a gap in the addresses; "
         "hatched blocks are interleaved.",
         " fill=\"#555555\"");
  }

  void paint_lane(unsigned m) {
    const GlobalMemConfig& memory = m_spec.get_global_mem_config(static_cast<int>(m));
    const bool is_default = m == 0;
    const long top = lane_top(m);
    m_out << "<rect x=\"" << MARGIN << "\" y=\"" << top << "\" width=\"" << m_width - 2 * MARGIN << "\" height=\""
          << LANE_HEIGHT << "\" rx=\"6\" fill=\"#f3f3f3\" stroke=\"" << (is_default ? "#d4a017" : "#cccccc")
          << "\" stroke-width=\"" << (is_default ? 3 : 1) << "\"/>\n";
    const long x = MARGIN + 10;
    text(x, top + 22, memory.get_name().empty() ? "(unnamed)" : memory.get_name(),
         " font-size=\"14\" font-weight=\"bold\"");
    if (is_default) text(x, top + 40, "\xE2\x98\x85 default memory", " fill=\"#a07800\" font-weight=\"bold\"");
    const char* kind = spelling(memory.get_type());
    text(x, top + 58, kind ? kind : "");
    text(x, top + 76,
         std::to_string(memory.get_data_width_bits()) + "-bit, burst " + std::to_string(memory.get_max_burst_count()));
    text(x, top + 94, interleaving_text(memory), " fill=\"#555555\"");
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
    const long left = m_x_of.at(block.start) + 2;
    const long width = m_x_of.at(block.end) - m_x_of.at(block.start) - 4;
    const long top = lane_top(block.memory) + BLOCK_INSET;
    const long height = LANE_HEIGHT - 2 * BLOCK_INSET;
    const std::string label = intf.get_num_ports() > 0 ? intf.get_port_name(0) : intf.get_name();
    const std::string range = hex(block.start) + " \xE2\x80\x93 " + hex(block.end - 1);
    const std::string shape = "x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
                              std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" rx=\"3\"";

    m_out << "<g>\n<title>" << xml_text(intf.get_name() + " " + label + ": " + range + ", " +
                                        size_text(intf.get_size()) + ", " + std::to_string(intf.get_data_width()) +
                                        " bits, latency " + std::to_string(intf.get_latency()))
          << "</title>\n";
    m_out << "<rect " << shape << " fill=\"" << BLOCK_COLOURS[block.memory % NUM_BLOCK_COLOURS]
          << "\" stroke=\"#333333\"/>\n";
    if (memory.get_num_intfs() > 1 && memory.get_raw_num_interleaved_bytes() != 0)
      m_out << "<rect " << shape << " fill=\"url(#interleaved)\"/>\n";
    text(left + 8, top + 20, label, " font-weight=\"bold\"");
    text(left + 8, top + 40, range, " font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\"");
    text(left + 8, top + 58, size_text(intf.get_size()) + ", " + std::to_string(intf.get_data_width()) + " bits");
    m_out << "</g>\n";
  }

  void paint_axis() {
    const long y = m_axis_y + 6;
    m_out << "<line x1=\"" << PLOT_LEFT << "\" y1=\"" << y << "\" x2=\"" << m_width - MARGIN << "\" y2=\"" << y
          << "\" stroke=\"#333333\"/>\n";
    for (const Segment& segment : m_segments) {
      const long start = m_x_of.at(segment.start);
      if (!segment.covered) {
        m_out << "<rect x=\"" << start + 1 << "\" y=\"" << y - 8 << "\" width=\"" << GAP_WIDTH - 2
              << "\" height=\"16\" fill=\"#ffffff\"/>\n";
        text(start + GAP_WIDTH / 2, y + 5, "\xE2\x89\x88", " text-anchor=\"middle\" font-size=\"16\"");
        continue;
      }
      tick(start, y, hex(segment.start));
    }
    if (!m_segments.empty()) tick(m_x_of.at(m_segments.back().end), y, hex(m_segments.back().end));
  }

  void tick(long x, long y, const std::string& label) {
    m_out << "<line x1=\"" << x << "\" y1=\"" << TITLE_HEIGHT - 6 << "\" x2=\"" << x << "\" y2=\"" << y + 5
          << "\" stroke=\"#999999\" stroke-dasharray=\"3,3\"/>\n";
    text(x, y + 22, label, " text-anchor=\"middle\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"11\"");
  }

  const BoardSpec& m_spec;
  std::ostream& m_out;
  std::vector<Block> m_blocks;
  std::vector<Segment> m_segments;
  // Where each segment boundary lies on the drawing.
  std::map<std::uint64_t, long> m_x_of;
  long m_width = 0;
  long m_height = 0;
  long m_axis_y = 0;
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
