// Checking a package or a library from its ELF bytes up to its catalogue,
// naming every problem found rather than stopping at the first.
#pragma once

#include <string>
#include <vector>

namespace qel::library {

enum class ContainerKind { Unknown, Package, Library };

// "unknown", "package" or "library".
const char* container_kind_name(ContainerKind kind);

// One problem: where it lies ("ELF header", "section .qel.info", a stored
// package's section followed by the place inside it) and what it is.
struct VerifyProblem {
  std::string where;
  std::string problem;
};

struct VerifyReport {
  ContainerKind kind = ContainerKind::Unknown;
  std::vector<VerifyProblem> problems;
};

// Reads only headers, the name table and the catalogue texts, each bounded,
// whatever the size of the file. A file that cannot be opened is reported
// as a problem of kind unknown.
VerifyReport verify_file(const char* path);

}  // namespace qel::library
