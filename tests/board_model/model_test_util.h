// Small builders for the board model tests.
#pragma once

#include <string>

#include "board/BoardSpec.h"

namespace qel::board::test {

// The pattern that matches the assertion diagnostic for `condition` exactly.
inline std::string assertion_pattern(const std::string& condition) {
  std::string pattern = "Assertion `";
  for (char c : condition) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "' failed";
}

inline Interface* make_intf(unsigned address, unsigned size, unsigned width = 512,
                            unsigned burst = 16) {
  auto* intf = new Interface;
  intf->set_type(Interface::SLAVE);
  intf->set_address(address);
  intf->set_size(size);
  intf->set_data_width(width);
  intf->set_max_burst_count(burst);
  return intf;
}

inline GlobalMemConfig* make_mem(const std::string& name) {
  auto* mem = new GlobalMemConfig;
  mem->set_name(name);
  return mem;
}

}  // namespace qel::board::test
