// Dependency files: a Makefile rule that names a command's output and every
// file the command read, for make and ninja to rebuild the output when one
// of them changes.
#pragma once

#include <string>
#include <vector>

#include "base/text_sink.h"
#include "pkg/qel_pkg.h"

struct qel_output;

// The option that names the dependency file, as the compilers spell it.
constexpr char DEPFILE_OPTION[] = "-MF";

// Refuses, with its message, a dependency file that is the target or one of
// the prerequisites, which writing it would destroy, and a target or
// prerequisite that the rule cannot name so that both make and ninja read it
// back (see depfile.cpp for which names those are).
bool check_depfile(const char* depfile, const char* target, const std::vector<const char*>& prerequisites,
                   qel::base::TextSink& out);

// "target: prerequisite..." with each name escaped, one prerequisite a line,
// then an empty rule for each prerequisite.
std::string depfile_rule(const char* target, const std::vector<const char*>& prerequisites);

// The dependency file of one run, put in place by the same close that puts
// the run's package in place, so that the rule on disk describes the package
// on disk: a close that keeps the old package keeps the old rule too.
class DepfileCommit {
 public:
  DepfileCommit() = default;
  DepfileCommit(const DepfileCommit&) = delete;
  DepfileCommit& operator=(const DepfileCommit&) = delete;
  // A rule never committed is dropped: the old file stays as it was.
  ~DepfileCommit();

  // Opens the new file for `rule`, before anything is written, so that a
  // file that cannot be made is refused first; false after the message
  // with the system's reason, on `out`, where a failed commit reports too.
  bool open(const char* depfile, std::string rule, qel::base::TextSink& out);
  // Makes the close of `package`, a created package, write and commit the
  // rule once the package's contents are flushed and before they replace
  // the old package. Without a file opened, nothing.
  void commit_with(qel_pkg_file* package);

 private:
  static int commit(void* self);

  const char* m_path = nullptr;
  std::string m_rule;
  qel_output* m_output = nullptr;
  qel::base::TextSink* m_out = nullptr;
};

// A run that removed its output, or left a new one empty, removes the
// dependency file of an earlier run: it no longer describes a file on disk.
void remove_stale_depfile(const char* depfile);
