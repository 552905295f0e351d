// For tests that run a program's command inside the test process: its
// argument vector and two string streams as the sinks it writes to.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/text_sink.h"

namespace qel::test {

// The sinks of one run; the streams hold what was written.
struct StringSinks {
  std::ostringstream out_text;
  std::ostringstream err_text;
  base::StreamSink out{out_text};
  base::StreamSink err{err_text};
  base::Sinks sinks() { return {out, err}; }
};

// A null-terminated vector of the words, which must outlive it.
inline std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace qel::test
