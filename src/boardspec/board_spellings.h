// The board file's words for the model's enumerations, as the documents
// about a board write them; null for a value outside the enumeration.
#pragma once

#include "board/BoardWords.h"

namespace qel::boardspec {

using qel::board::spelling;

}  // namespace qel::boardspec
