#include "base/stdout_stream.h"
#include "boardspec/boardspec.h"
#include "pkg/qel_out_of_memory.h"

int main(int argc, char** argv) {
  qel_exit_when_out_of_memory();
  return qel::boardspec::run(argc, argv, qel::base::stdout_stream());
}
