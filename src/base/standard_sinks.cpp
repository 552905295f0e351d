#include "base/standard_sinks.h"

namespace qel::base {

Sinks standard_sinks() {
  // Never destroyed, like the C streams they write to, so that code running
  // at exit can still print.
  static StandardSinks& standard = *new StandardSinks;
  return standard.sinks();
}

}  // namespace qel::base
