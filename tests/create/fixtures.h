// Packages and libraries for the create and extraction tests, written and
// read with the package container, and stand-ins for the tools create runs.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace qel::test {

struct Section {
  std::string name;
  std::string data;
  bool operator==(const Section& other) const { return name == other.name && data == other.data; }
};

// Writes a package that holds these sections in this order.
void write_package(const std::string& path, const std::vector<Section>& sections);
// The sections of a package (without the name table and the unnamed one), in
// file order.
std::vector<Section> read_package(const std::string& path);
std::vector<std::string> section_names(const std::vector<Section>& sections);
// The data of the named section; fails the test when it is missing.
std::string section_data(const std::vector<Section>& sections, const std::string& name);

// An HDL component package as hdl-comp-pkg writes it, with one line per
// function in its header, plus `extra` sections before the header.
void write_hdl_package(const std::string& path, const std::vector<std::string>& functions,
                       const std::vector<Section>& extra = {});

constexpr const char* FPGA64_IR = ".qel.clang_ir.fpga64";
constexpr const char* FPGA64BE_IR = ".qel.clang_ir.fpga64be";
constexpr const char* X86_64_LINUX_IR = ".qel.clang_ir.x86_64-unknown-linux-gnu";
constexpr const char* X86_64_WIN32_IR = ".qel.clang_ir.x86_64-pc-win32";

// Scripts standing in for vexl-link and vexl-opt, in a folder of their own.
// Each appends its argument vector to the log, one line per run, every
// argument in brackets. vexl-link writes the concatenation of its inputs to
// the file after "-o" (or nowhere, with $FAKE_LINK_NO_OUTPUT set) and ends
// with $FAKE_LINK_STATUS (default 0); vexl-opt prints the file it is given, so
// a test's IR "modules" are their own listings.
class FakeTools {
 public:
  explicit FakeTools(bool with_link = true, bool with_opt = true);
  // Options that put the tools first on PATH (or make them the only ones).
  RunOptions options(const std::string& cwd, bool only_these = false) const;
  std::string log() const;

 private:
  TempDir m_dir;
};

}  // namespace qel::test
