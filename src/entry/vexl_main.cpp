#include <cstdio>

#include "base/qel_out_of_memory.h"
#include "base/text_sink.h"
#include "entry/vexl_dispatch.h"

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  // No documents: the sinks need no C++ streams.
  qel::base::StdioSink out(stdout, nullptr);
  qel::base::StdioSink err(stderr, nullptr);
  return l_run(argc, argv, {out, err});
}
