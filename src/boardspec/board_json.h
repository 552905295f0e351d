// The whole board model as one JSON document, for scripts that would
// otherwise run vexl-boardspec once per property.
#pragma once

#include <ostream>

#include "board/BoardSpec.h"

namespace qel::boardspec {

// Writes the document, ended by a newline. The board must be one the reader
// accepted: it has a device configuration and at least one compile flow.
void write_board_json(const qel::board::BoardSpec& spec, std::ostream& out);

}  // namespace qel::boardspec
