// A picture of the global memories' address space, as an SVG document.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "board/BoardSpec.h"

namespace qel::boardspec {

// Writes the SVG document, ended by a newline: one lane per global memory
// (the default one first and marked), each interface a block at its address.
// Block widths grow with the logarithm of the size, and an address gap is
// drawn as a short break, so that blocks of a few bytes and of gigabytes
// both stay readable. Interfaces of one memory that overlap lie on tracks
// above one another, the overlap framed; addresses are shown whole, as the
// board file writes them.
void write_memory_map_svg(const qel::board::BoardSpec& spec, std::ostream& out);

// The bytes as XML character data or attribute text: markup characters
// escaped, and every byte or character that XML cannot hold (control
// characters but tab, newline and carriage return; bytes outside well-formed
// UTF-8; U+FFFE and U+FFFF) as U+FFFD.
std::string xml_text(std::string_view bytes);

}  // namespace qel::boardspec
