// The create command with HDL component packages: naming of the output,
// argument checks, processing order, the catalogue sections, and that a failed
// run leaves nothing behind and never touches its inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"

namespace qel::test {
namespace {

// Runs create on small packages whose components are known and compares messages, exit status,
// library sections and folder listings with literal expectations. Most tests share a fixture that
// writes two packages and keeps their bytes, which serve both as expected section contents and as
// proof that inputs stay untouched. The successful cases come first, then refusals before the
// output is opened, failures after it is opened, and the limit on components. Several tests run a
// table of cases in one folder, so each case must leave the folder as the next one expects it.
const std::string CREATE_USAGE =
    "Usage: vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>] "
    "[-o <output_file>] [vexo...] [vexlib...]\n";

std::vector<std::string> with_tool(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// Running in the test's folder keeps paths relative. The tool repeats names as they were given, so
// the expected messages can be written out literally.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir.path();
  return run(with_tool(args), options);
}

// a.vexo holds the components f and g, b.vexo the component h.
class CreateHdl : public ::testing::Test {
 protected:
  // a.vexo holds two components on purpose: the section of a package is named after its first
  // function, and g shows what happens to the others.
  void SetUp() override {
    write_hdl_package(m_dir / "a.vexo", {"f", "g"}, {{".c_model.f.cpp", "model of f"}});
    write_hdl_package(m_dir / "b.vexo", {"h"});
    // The bytes are read back once the packages are complete, since a library section must equal
    // the whole package file.
    m_a = read_file(m_dir / "a.vexo");
    m_b = read_file(m_dir / "b.vexo");
  }
  TempDir m_dir;
  std::string m_a, m_b;
};

// The inputs are given as b, a and must come out as a, b, so the content does not depend on the
// order of the arguments.
TEST_F(CreateHdl, LibraryHoldsPackagesInSortedOrderAndTheCatalogue) {
  auto r = run_in(m_dir, {"create", "-o", "x.vexlib", "b.vexo", "a.vexo"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // g has no section of its own: its table line points to .qel.comp.f, which holds all of a.vexo.
  // The information text is version, name and vendor in that order, each with a placeholder when
  // it was not given.
  std::vector<Section> expected = {
      {".qel.comp.f", m_a},
      {".qel.comp.h", m_b},
      {".qel.comp_table", "f HDL .qel.comp.f\ng HDL .qel.comp.f\nh HDL .qel.comp.h\n<END_OF_TABLE>"},
      {".qel.info", "no_version no_lib_name no_vendor"},
      {".qel.version", "18.0.0.614"},
  };
  EXPECT_EQ(read_package(m_dir / "x.vexlib"), expected);
  EXPECT_EQ(list_dir(m_dir.path()), (std::vector<std::string>{"a.vexo", "b.vexo", "x.vexlib"}));
}

TEST_F(CreateHdl, ListShowsWhatCreateWrote) {
  // Without -o the output takes the name from -name, here mylib.vexlib, which the next command
  // opens.
  ASSERT_EQ(run_in(m_dir, {"create", "-name", "mylib", "-vendor", "acme", "-version", "1.2", "a.vexo", "b.vexo"}).status,
            0);
  auto r = run_in(m_dir, {"list", "mylib.vexlib"});
  EXPECT_EQ(r.out,
            "Library version: 1.2\nLibrary name:    mylib\nLibrary vendor:  acme\n"
            "Components:\nf, HDL\ng, HDL\nh, HDL\n");
  EXPECT_EQ(r.status, 0);
}

// Covers how options combine: -o decides the file name even when -name is given, the last of
// repeated -name options counts, and the information text has a fixed order whatever the order of
// the options. So "-version 2.1 -vendor acme" gives "2.1 no_lib_name acme".
TEST_F(CreateHdl, OutputNameAndInformationText) {
  struct Case {
    std::vector<std::string> options;
    std::string output;
    std::string info;
  };
  const Case cases[] = {
      {{"-name", "mylib"}, "mylib.vexlib", "no_version mylib no_vendor"},
      {{"-o", "out.lib", "-name", "mylib"}, "out.lib", "no_version mylib no_vendor"},
      {{"-version", "2.1", "-vendor", "acme", "-o", "v.vexlib"}, "v.vexlib", "2.1 no_lib_name acme"},
      {{"-name", "first", "-name", "second"}, "second.vexlib", "no_version second no_vendor"},
      {{"-o", "sub/dir.vexlib"}, "sub/dir.vexlib", "no_version no_lib_name no_vendor"},
  };
  // create does not make missing folders, as the case with missing/x.vexlib below shows, so sub
  // must exist beforehand.
  make_dirs(m_dir / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("a.vexo");
    auto r = run_in(m_dir, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(section_data(read_package(m_dir / c.output), ".qel.info"), c.info);
    // Removing each output lets the final listing show that no case left any other file in the
    // folder.
    unlink((m_dir / c.output).c_str());
  }
  EXPECT_EQ(list_dir(m_dir.path()), (std::vector<std::string>{"a.vexo", "b.vexo", "sub"}));
}

// The trace follows the sorted order and not that of the arguments, and prints for each function
// the section of its package, so g is shown with .qel.comp.f.
TEST_F(CreateHdl, VerboseTracesEveryComponent) {
  auto r = run_in(m_dir, {"create", "-v", "-o", "x.vexlib", "b.vexo", "a.vexo"});
  EXPECT_EQ(r.out,
            "library create called with 2 component files\n"
            "File a.vexo, function f, section .qel.comp.f\n"
            "File a.vexo, function g, section .qel.comp.f\n"
            "File b.vexo, function h, section .qel.comp.h\n");
  EXPECT_EQ(r.status, 0);
}

// Just the first two words of a header line count, blank lines are skipped, and a missing end
// marker is accepted. The table written is always in normal form: "  f   HDL" becomes "f HDL
// .qel.comp.f", followed by the marker.
TEST(CreateHeader, LinesAreTakenUpToTheEndMarker) {
  struct Case {
    const char* name;
    std::string header;
    std::string table;
  };
  const Case cases[] = {
      {"extra words and blank lines", "f HDL more words\n\n\ng HDL\n<END_OF_TABLE>",
       "f HDL .qel.comp.f\ng HDL .qel.comp.f\n<END_OF_TABLE>"},
      {"lines after the marker", "f HDL\n<END_OF_TABLE>\nz HDL\n", "f HDL .qel.comp.f\n<END_OF_TABLE>"},
      {"no marker", "f HDL\ng HDL", "f HDL .qel.comp.f\ng HDL .qel.comp.f\n<END_OF_TABLE>"},
      {"runs of spaces", "  f   HDL\n", "f HDL .qel.comp.f\n<END_OF_TABLE>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The header is written as a raw section so that it can have irregular forms.
    write_package(dir / "p.vexo", {{".comp_header", c.header}});
    auto r = run_in(dir, {"create", "-o", "x.vexlib", "p.vexo"});
    EXPECT_EQ(r.out, "");
    // The next line reads the library, which is pointless if create failed, so this check ends the
    // test.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(section_data(read_package(dir / "x.vexlib"), ".qel.comp_table"), c.table);
  }
}

// Refused before anything is created: the folder keeps exactly its inputs.
TEST_F(CreateHdl, ArgumentErrorsCreateNothing) {
  // These links give inputs a second name that a comparison of spellings would miss. Detecting
  // them takes the identity of the file: hard.vexlib is a.vexo, while soft.vexlib and mylib.vexlib
  // lead to b.vexo.
  ASSERT_EQ(link((m_dir / "a.vexo").c_str(), (m_dir / "hard.vexlib").c_str()), 0);
  ASSERT_EQ(symlink("b.vexo", (m_dir / "soft.vexlib").c_str()), 0);
  ASSERT_EQ(link((m_dir / "b.vexo").c_str(), (m_dir / "mylib.vexlib").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // Mistakes in the form of the command print the usage text after the error; problems with the
  // files themselves do not. In the duplicate case a.vexo is given three times and b.vexo twice,
  // yet each is named once, in sorted order.
  const Case cases[] = {
      {"no input", {"create", "-name", "x"},
       "Error: No component package files are given! Not making an empty library.\n" + CREATE_USAGE, ""},
      {"no name for the output", {"create", "a.vexo"},
       "Error: Neither -o nor -name arguments are specified. Don't know how to name the output!\n" + CREATE_USAGE, ""},
      {"option without value", {"create", "a.vexo", "-o"},
       "Error: argument -o is given without value!\n" + CREATE_USAGE, ""},
      {"option value like an option", {"create", "-name", "-x", "a.vexo"},
       "Error: option -name has value -x, which doesn't look like a valid file name!\n" + CREATE_USAGE, ""},
      {"each duplicate once, sorted", {"create", "-o", "x.vexlib", "b.vexo", "a.vexo", "b.vexo", "a.vexo", "a.vexo"},
       "Error: supplied source filename a.vexo appears more than once!\n"
       "Error: supplied source filename b.vexo appears more than once!\n",
       ""},
      {"output spelled otherwise than an input", {"create", "-o", "./a.vexo", "a.vexo", "b.vexo"},
       "Error: Output file ./a.vexo is the same file as input a.vexo!\n", ""},
      {"output a hard link to an input", {"create", "-o", "hard.vexlib", "b.vexo", "a.vexo"},
       "Error: Output file hard.vexlib is the same file as input a.vexo!\n", ""},
      {"output a symbolic link to an input", {"create", "-o", "soft.vexlib", "a.vexo", "b.vexo"},
       "Error: Output file soft.vexlib is the same file as input b.vexo!\n", ""},
      {"output named after -name is an input", {"create", "-name", "mylib", "a.vexo", "mylib.vexlib"},
       "Error: Output file mylib.vexlib is the same file as input mylib.vexlib!\n", ""},
      {"output cannot be created", {"create", "-o", "missing/x.vexlib", "a.vexo"},
       "Error: Cannot create library file missing/x.vexlib\n",
       "Couldn't open missing/x.vexlib: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in(m_dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    // The links must survive as well: an output removed after a refusal would take one of these
    // names away.
    EXPECT_EQ(list_dir(m_dir.path()),
              (std::vector<std::string>{"a.vexo", "b.vexo", "hard.vexlib", "mylib.vexlib", "soft.vexlib"}));
    // Opening a linked output for writing would have damaged the input behind it, which a listing
    // alone would not show.
    EXPECT_EQ(read_file(m_dir / "a.vexo"), m_a);
    EXPECT_EQ(read_file(m_dir / "b.vexo"), m_b);
  }
}

// Failures after the output was opened delete it, also one that was there.
TEST_F(CreateHdl, FailuresDeleteTheOutput) {
  // c.vexo starts with f like a.vexo, so both would need the section .qel.comp.f. d.vexo starts
  // with k and repeats g further on, which does not clash as a section and is found as a second
  // definition instead.
  write_hdl_package(m_dir / "c.vexo", {"f", "k"});
  write_hdl_package(m_dir / "d.vexo", {"k", "g"});
  write_file(m_dir / "notes.txt", "not a package\n");
  write_package(m_dir / "one_word.vexo", {{".comp_header", "f HDL\nlonely\n<END_OF_TABLE>"}});
  write_package(m_dir / "empty.vexo", {{".comp_header", "<END_OF_TABLE>"}});
  // A library made by create itself, holding HDL components alone, is used below as an input that
  // must be refused.
  ASSERT_EQ(run_in(m_dir, {"create", "-o", "hdl.vexlib", "b.vexo"}).status, 0);
  // The expected folder content after each failure, in the order of the listing. x.vexlib is left
  // out because it must have been deleted.
  const std::vector<std::string> inputs = {"a.vexo", "b.vexo", "c.vexo", "d.vexo", "empty.vexo",
                                           "hdl.vexlib", "notes.txt", "one_word.vexo"};
  const std::string not_includable_hint =
      "When compiling OpenCL files for inclusion into a library, make sure to use -shared option.\n";
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string out;
    std::string err;
  };
  // "a.vexo" and "./a.vexo" pass the check for repeated names, which compares spellings, and are
  // caught later because both packages start with f.
  const Case cases[] = {
      {"two packages start with the same function", {"c.vexo", "a.vexo"},
       "Error: Library already has function named f!\n", ""},
      {"one package under two spellings", {"a.vexo", "./a.vexo"}, "Error: Library already has function named f!\n", ""},
      {"a function shared that starts neither package", {"a.vexo", "d.vexo", "b.vexo"},
       "Error: Have more than one definition of component named g!\n", ""},
      {"a missing input", {"a.vexo", "nope.vexo"}, "Error: Cannot open component package file nope.vexo!\n",
       "Couldn't open nope.vexo: No such file or directory\n"},
      {"a text file", {"a.vexo", "notes.txt"},
       "Error: File notes.txt cannot be included into a library! " + not_includable_hint, ""},
      {"a library of HDL components only", {"a.vexo", "hdl.vexlib"},
       "Error: File hdl.vexlib cannot be included into a library! " + not_includable_hint, ""},
      {"a header line with one word", {"one_word.vexo"},
       "Error: Section .comp_header of component package one_word.vexo has a line without a function name and a "
       "type!\n",
       ""},
      {"a header without components", {"empty.vexo"},
       "Error: Section .comp_header of component package empty.vexo lists no components!\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the failure of the case before has deleted it.
    write_file(m_dir / "x.vexlib", "an older library");
    std::vector<std::string> args = {"create", "-o", "x.vexlib"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    auto r = run_in(m_dir, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(m_dir.path()), inputs);
    EXPECT_EQ(read_file(m_dir / "a.vexo"), m_a);
  }
}

// The first functions f, h, k and m all differ, so no package is refused for its section name. g
// is then defined in a, c and d, and h in b, c and d: three definitions each, but one message
// each.
TEST_F(CreateHdl, DuplicateFunctionsAcrossPackagesAreEachNamedOnce) {
  write_hdl_package(m_dir / "c.vexo", {"k", "g", "h"});
  write_hdl_package(m_dir / "d.vexo", {"m", "h", "g"});
  auto r = run_in(m_dir, {"create", "-o", "x.vexlib", "a.vexo", "b.vexo", "c.vexo", "d.vexo"});
  EXPECT_EQ(r.out,
            "Error: Have more than one definition of component named g!\n"
            "Error: Have more than one definition of component named h!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(m_dir / "x.vexlib"));
}

// The readers of a library take at most 4096 components.
TEST(CreateLimits, LibraryHoldsAtMost4096Components) {
  TempDir dir;
  std::vector<std::string> functions;
  // 4095 components leave room for exactly one more: with one.vexo the total is 4096 and accepted,
  // with two.vexo it is 4097 and refused.
  for (int i = 0; i < 4095; ++i) functions.push_back("f" + std::to_string(i));
  write_hdl_package(dir / "many.vexo", functions);
  write_hdl_package(dir / "one.vexo", {"g"});
  write_hdl_package(dir / "two.vexo", {"h", "k"});

  auto full = run_in(dir, {"create", "-o", "full.vexlib", "many.vexo", "one.vexo"});
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.status, 0);
  auto listed = run_in(dir, {"list", "full.vexlib"});
  EXPECT_EQ(listed.status, 0);
  // many.vexo sorts before one.vexo, so g is the last of the 4096 components. Finding it shows
  // that list does not stop short at the limit. The line breaks around it make this a match of the
  // whole line.
  EXPECT_NE(listed.out.find("\ng, HDL\n"), std::string::npos);

  auto over = run_in(dir, {"create", "-o", "over.vexlib", "many.vexo", "two.vexo"});
  EXPECT_EQ(over.out, "Error: A library holds at most 4096 components; these inputs have 4097!\n");
  EXPECT_EQ(over.status, 1);
  // The refused library must not stay behind, not even as a partial file.
  EXPECT_FALSE(file_exists(dir / "over.vexlib"));
}

TEST_F(CreateHdl, LibraryThatCannotBeWrittenIsReportedAndRemoved) {
  RunOptions options;
  options.cwd = m_dir.path();
  // The limit makes the writing fail although the inputs are good, which reaches the error path at
  // the very end of create.
  options.file_size_limit = 65536;
  auto r = run(with_tool({"create", "-o", "x.vexlib", "a.vexo", "b.vexo"}), options);
  EXPECT_EQ(r.out, "Error: Cannot write library file x.vexlib!\n");
  // The wording on the error stream is left open; it just has to say something about the cause.
  EXPECT_NE(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(m_dir.path()), (std::vector<std::string>{"a.vexo", "b.vexo"}));
}

}  // namespace
}  // namespace qel::test
