// The process's standard output and error as sinks (base/text_sink.h).
#ifndef QEL_STANDARD_SINKS_H
#define QEL_STANDARD_SINKS_H

#include <cstdio>

#include "base/stdout_stream.h"
#include "base/text_sink.h"

namespace qel::base {

// Both through C stdio, as main hands them down.
struct StandardSinks {
  StdioSink out{stdout, stdout_stream};
  StdioSink err{stderr, stderr_stream};
  Sinks sinks() { return {out, err}; }
};

// The same, for the callers that name no streams of their own.
Sinks standard_sinks();

}  // namespace qel::base

#endif  // QEL_STANDARD_SINKS_H
