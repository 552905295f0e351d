/*
 * Moves packages between disk and in-memory Section lists, and sets up scripted tools whose runs
 * can be inspected afterwards. write_hdl_package composes a list and hands it to write_package;
 * read_package turns a file back into a list for section_names and section_data to query. Package
 * errors are thrown as std::runtime_error, after closing the handle if one is open. A FakeTools
 * object keeps its scripts and their log in one temporary folder, and options() tells child
 * processes about both through environment variables.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "pkg/qel_pkg.h"

namespace qel::test {

void write_package(const std::string& path, const std::vector<Section>& sections) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_WRITE | QEL_PKG_CREATE | QEL_PKG_SHOW_ERROR);
  if (!pkg) throw std::runtime_error("cannot create package " + path);
  for (const Section& section : sections) {
    if (!qel_pkg_add_data_section(pkg, section.name.c_str(), section.data.data(), section.data.size())) {
      qel_pkg_close_file(pkg);
      throw std::runtime_error("cannot add section " + section.name + " to " + path);
    }
  }
  // Closing can fail too, so the package counts as written only once this call has succeeded.
  if (!qel_pkg_close_file(pkg)) throw std::runtime_error("cannot write package " + path);
}

std::vector<Section> read_package(const std::string& path) {
  qel_pkg_file* pkg = qel_pkg_open_file(path.c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
  if (!pkg) throw std::runtime_error("cannot open package " + path);
  std::string names(1 << 20, '\0');
  if (!qel_pkg_section_names(pkg, &names[0], names.size())) {
    qel_pkg_close_file(pkg);
    throw std::runtime_error("cannot list the sections of " + path);
  }
  names.resize(names.find('\0'));
  std::vector<Section> sections;
  size_t start = 0;
  // Names are split at newlines, and the last one needs none: for "a\nb" the starts are 0 and 2,
  // then 4 ends the loop. An empty list gives no sections.
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    Section section{names.substr(start, end - start), ""};
    start = end + 1;
    const char* data = nullptr;
    size_t size = 0;
    if (!qel_pkg_section_exists(pkg, section.name.c_str(), &size) ||
        !qel_pkg_read_section_transient(pkg, section.name.c_str(), &data)) {
      qel_pkg_close_file(pkg);
      throw std::runtime_error("cannot read section " + section.name + " of " + path);
    }
    // Copies by explicit size, so zero bytes in the data survive, and does so before the package
    // is closed.
    section.data.assign(data, size);
    sections.push_back(section);
  }
  qel_pkg_close_file(pkg);
  return sections;
}

std::vector<std::string> section_names(const std::vector<Section>& sections) {
  std::vector<std::string> names;
  for (const Section& section : sections) names.push_back(section.name);
  return names;
}

std::string section_data(const std::vector<Section>& sections, const std::string& name) {
  for (const Section& section : sections)
    if (section.name == name) return section.data;
  ADD_FAILURE() << "no section " << name;
  return "";
}

void write_hdl_package(const std::string& path, const std::vector<std::string>& functions,
                       const std::vector<Section>& extra) {
  // Functions a and b give "a HDL\nb HDL\n<END_OF_TABLE>"; without functions just the end mark
  // remains.
  std::string header;
  for (const std::string& function : functions) header += function + " HDL\n";
  header += "<END_OF_TABLE>";
  std::vector<Section> sections = {{".dir_container", ""}};
  sections.insert(sections.end(), extra.begin(), extra.end());
  sections.push_back({".comp_header", header});
  write_package(path, sections);
}

namespace {

// Argument vectors are logged one run a line, each argument in brackets.
constexpr char LOG_RUN[] =
    "{ printf '%s' \"${0##*/}\"; for arg in \"$@\"; do printf ' [%s]' \"$arg\"; done; echo; } >> \"$FAKE_TOOL_LOG\"\n";

// The first loop leaves the last argument in $output, so the output file must come last, as in
// "a.bc b.bc -o out.bc". The script sets its own PATH because cat would not be found when the
// caller's PATH holds the fake tools alone. The status is applied after the output is written.
constexpr char FAKE_LINK[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "%LOG%"
    "for arg in \"$@\"; do output=$arg; done\n"
    "[ -n \"$FAKE_LINK_NO_OUTPUT\" ] && output=/dev/null\n"
    "for arg in \"$@\"; do\n"
    "  [ \"$arg\" = -o ] && break\n"
    "  cat \"$arg\"\n"
    "done > \"$output\"\n"
    "exit \"${FAKE_LINK_STATUS:-0}\"\n";

// Takes the last argument as the module and ends with status 3 even though the whole listing was
// printed.
constexpr char FAKE_OPT[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "%LOG%"
    "for arg in \"$@\"; do module=$arg; done\n"
    "cat \"$module\"\n"
    "exit 3\n";

std::string with_log(std::string script) {
  // The marker must be present: without it find returns npos and replace throws std::out_of_range.
  script.replace(script.find("%LOG%"), 5, LOG_RUN);
  return script;
}

}  // namespace

FakeTools::FakeTools(bool with_link, bool with_opt) {
  make_dirs(m_dir / "bin");
  if (with_link) write_executable(m_dir / "bin/vexl-link", with_log(FAKE_LINK));
  if (with_opt) write_executable(m_dir / "bin/vexl-opt", with_log(FAKE_OPT));
  // Created empty so that log() has a file to read even if no tool ran.
  write_file(m_dir / "log", "");
}

RunOptions FakeTools::options(const std::string& cwd, bool only_these) const {
  RunOptions options;
  options.cwd = cwd;
  const char* path = std::getenv("PATH");
  std::string search = m_dir / "bin";
  // An empty PATH is not appended, since the trailing colon would add the current directory to the
  // search.
  if (!only_these && path && *path) search += std::string(":") + path;
  options.set_env = {{"PATH", search}, {"FAKE_TOOL_LOG", m_dir / "log"}};
  return options;
}

std::string FakeTools::log() const { return read_file(m_dir / "log"); }

}  // namespace qel::test
