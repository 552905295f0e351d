// Dependency files: a Makefile rule that names a command's output and every
// file the command read, for make and ninja to rebuild the output when one
// of them changes.
#pragma once

#include <string>
#include <vector>

// The option that names the dependency file, as the compilers spell it.
constexpr char DEPFILE_OPTION[] = "-MF";

// Refuses, with its message, a dependency file that is the target or one of
// the prerequisites, which writing it would destroy, and a target or
// prerequisite that the rule cannot name so that both make and ninja read it
// back: a line break, a tab or another blank than the space, a backslash
// before "#" or ":" or at the end, and, in the target, a "%" (a pattern to
// make).
bool check_depfile(const char* depfile, const char* target, const std::vector<const char*>& prerequisites);

// "target: prerequisite..." with each name escaped, one prerequisite a line,
// then an empty rule for each prerequisite.
std::string depfile_rule(const char* target, const std::vector<const char*>& prerequisites);

// Puts `rule` in place as the file `depfile` the way packages are committed:
// the old file or the new one, never part of one. False after the message.
bool write_depfile(const char* depfile, const std::string& rule);

// A failed run removes the dependency file of an earlier one: it described an
// output that the failure has replaced or deleted.
void remove_stale_depfile(const char* depfile);
