// vexl-library's long work on a terminal: the search of hdl-comp-pkg and the
// copies of create show the progress line and clear it, and the same runs
// with standard error a pipe print nothing more than they always did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spec_cases.h"
#include "terminal.h"
#include "test_support.h"

namespace qel::test {
namespace {

// A component `function` of module m with one source and one C model file.
std::string spec_for(const std::string& function, const std::string& source, const std::string& model) {
  using namespace efi_cases;
  return spec(ATTRS + interface(SIGNALS + PORTS) + "<REQUIREMENTS><FILE name=\"" + source +
                  "\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"" + model + "\"/></C_MODEL>\n",
              "<FUNCTION name=\"" + function + "\" module=\"m\">");
}

// A file of `size` bytes that begins with `head`, the rest a hole.
void write_sparse(const std::string& path, const std::string& head, unsigned long long size) {
  write_file(path, head);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Compares two files a piece at a time, as they are too big to hold.
bool same_bytes(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> piece_a(1 << 20), piece_b(1 << 20);
  while (same) {
    const ssize_t got_a = read(fa, piece_a.data(), piece_a.size());
    const ssize_t got_b = read(fb, piece_b.data(), piece_b.size());
    same = got_a == got_b && got_a >= 0 && std::equal(piece_a.begin(), piece_a.begin() + got_a, piece_b.begin());
    if (got_a <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

bool is_blank(const std::string& row) { return row.find_first_not_of(' ') == std::string::npos; }

// The drawn lines that match `pattern`; the run must end with the line cleared.
std::vector<std::string> draws_matching(const std::vector<std::string>& events, const std::string& pattern) {
  std::vector<std::string> matching;
  for (const std::string& event : events)
    if (matches_whole(event, "draw: " + pattern)) matching.push_back(event);
  return matching;
}

std::vector<std::string> tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("vexl-library")};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(ProgressOnTerminal, HdlCompPkgShowsItsSearchAndItsCopyAndWritesTheSamePackage) {
  TempDir dir;
  write_file(dir / "spec.xml", spec_for("f", "top.v", "model.cl"));
  write_file(dir / "model.cl", "int f(int a);\n");
  // Keys at the end only: the search goes through all of it.
  const std::string filler = "// " + std::string(76, 'x') + "\n";
  std::string source;
  source.reserve(32u << 20);
  while (source.size() < (32u << 20)) source += filler;
  source += "module m(a, r);\n";
  write_file(dir / "top.v", source);

  TerminalRun shown = program_on_terminal(tool({"hdl-comp-pkg", "spec.xml", "-o", "shown.vexo"}), dir.path());
  EXPECT_EQ(shown.status, 0) << shown.output;
  const std::vector<std::string> events = line_events(shown.output);
  EXPECT_FALSE(draws_matching(events, R"(Searching the files of f: [0-9.]+ (B|KiB|MiB) of 32\.0 MiB, (top\.v|model\.cl))")
                   .empty())
      << shown.output;
  EXPECT_FALSE(draws_matching(events, R"(Writing shown\.vexo: [0-9.]+ (B|KiB|MiB) of 32\.0 MiB, (top\.v|model\.cl|spec\.xml))")
                   .empty())
      << shown.output;
  EXPECT_EQ(events.back(), "clear");
  EXPECT_TRUE(is_blank(last_row(shown.output))) << shown.output;

  RunOptions in_dir;
  in_dir.cwd = dir.path();
  RunResult piped = run(tool({"hdl-comp-pkg", "spec.xml", "-o", "piped.vexo"}), in_dir);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "");
  // The package records the folder it was made in, not its own name.
  EXPECT_EQ(read_file(dir / "shown.vexo"), read_file(dir / "piped.vexo"));
}

TEST(ProgressOnTerminal, CreateShowsTheCopyOfItsInputsAndWritesTheSameLibrary) {
  TempDir dir;
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  // Three packages of 256 MiB each, nearly all of it a hole, so that they
  // cost neither disk nor time.
  std::vector<std::string> create = {"create", "-o", "lib.vexlib"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    write_file(dir / ("spec" + n + ".xml"), spec_for("f" + n, "top.v", "model" + n + ".cl"));
    write_sparse(dir / ("model" + n + ".cl"), "int f" + n + "(int a);\n", (256ULL << 20) - 4096);
    write_file(dir / "top.v", "module m(a, r);\n");
    RunResult made = run(tool({"hdl-comp-pkg", "spec" + n + ".xml", "-o", "big" + n + ".vexo"}), in_dir);
    ASSERT_EQ(made.status, 0) << made.out;
    create.push_back("big" + n + ".vexo");
  }

  TerminalRun shown = program_on_terminal(tool(create), dir.path());
  EXPECT_EQ(shown.status, 0) << shown.output;
  const std::vector<std::string> events = line_events(shown.output);
  EXPECT_FALSE(
      draws_matching(events, R"(Writing lib\.vexlib: [0-9.]+ (B|KiB|MiB) of 768\.[0-9] MiB, big[012]\.vexo)").empty())
      << shown.output;
  EXPECT_EQ(events.back(), "clear");
  EXPECT_TRUE(is_blank(last_row(shown.output))) << shown.output;
  ASSERT_EQ(rename((dir / "lib.vexlib").c_str(), (dir / "shown.vexlib").c_str()), 0);

  RunResult piped = run(tool(create), in_dir);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(same_bytes(dir / "shown.vexlib", dir / "lib.vexlib"));
}

}  // namespace
}  // namespace qel::test
