// vexl-library hdl-comp-pkg through the real program: the messages of a
// specification that does not load, the package's sections and bytes as the
// binutils read them, the directory prefix, and the command's own errors.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "spec_cases.h"
#include "test_support.h"

using namespace qel::test;
using namespace qel::test::efi_cases;

namespace {

// Runs the real vexl-library program in temporary folders and compares its exact messages, exit
// status and output files with expected ones. A test usually writes a specification with the files
// it names, calls pkg() with paths relative to that folder, then reads the package back through
// section_names() and section_bytes(), which rely on readelf and objcopy rather than on the
// project's own reader. The cases follow a command from its arguments through loading the
// specification to packing, and check at each stage whether an output file may exist afterwards.
const std::string USAGE = "Usage: vexl library hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n";
const std::string HEADER = "Errors in HDL component specification file:";

// Arguments are passed on exactly as given, so a relative name is resolved from cwd and comes back
// in messages with the same spelling. cwd is set after base is copied and therefore replaces any
// folder that base names; limits and other options in base are kept.
RunResult pkg(const std::vector<std::string>& args, const std::string& cwd,
              const RunOptions& base = {}) {
  std::vector<std::string> argv = {program("vexl-library")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options = base;
  options.cwd = cwd;
  return run(argv, options);
}

// The section names of a package in file order, as readelf lists them
// (without the null section, the name table and the unnamed section).
std::vector<std::string> section_names(const std::string& path) {
  RunResult listing = run({"readelf", "-S", "-W", path});
  EXPECT_EQ(listing.status, 0) << listing.err;
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t close = line.find("] ");
    // Section rows look like "  [ 1] .name PROGBITS ...": they start with two blanks and a
    // bracket. The title row has the same shape but holds "[Nr]", and the remaining lines of the
    // listing are headings or flag keys.
    if (line.find("  [") != 0 || close == std::string::npos || line.find("[Nr]") != std::string::npos) {
      continue;
    }
    // The name runs up to the type column; names here hold no blanks.
    std::istringstream fields(line.substr(close + 2));
    std::string first;
    fields >> first;
    // A section without a name leaves its column blank, so the first word of the row is already
    // the type: NULL for the null section, PROGBITS for the unnamed one.
    if (first == "NULL" || first == "PROGBITS" || first == ".shstrtab") continue;
    names.push_back(first);
  }
  return names;
}

// The bytes of each named section, as objcopy dumps them.
std::vector<std::string> section_bytes(const std::string& path, const std::vector<std::string>& names) {
  TempDir dumps;
  std::vector<std::string> argv = {"objcopy"};
  for (size_t i = 0; i < names.size(); ++i) {
    // The dumps are numbered because section names such as ".source.rtl/popcount32.v" hold slashes
    // and would lead into folders that do not exist. The number also ties bytes[i] to names[i].
    argv.insert(argv.end(), {"--dump-section", names[i] + "=" + (dumps / std::to_string(i))});
  }
  // Without a second file name objcopy would rewrite its input in place. The throwaway copy keeps
  // the package under test unchanged for later checks.
  argv.insert(argv.end(), {path, dumps / "copy"});
  RunResult dumped = run(argv);
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  std::vector<std::string> bytes;
  for (size_t i = 0; i < names.size(); ++i) bytes.push_back(read_file(dumps / std::to_string(i)));
  return bytes;
}

TEST(HdlCompPkg, SpecificationMessagesInOrderAndPosition) {
  for (const SpecCase& c : all_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_case(dir / "hw", c);
    RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo"}, dir.path());
    std::string expected;
    // Errors suppress everything else: the heading and the errors are the whole output, and
    // warnings are left out. Without errors the warnings come first, followed by the packing
    // message, which is empty when packing succeeds.
    if (!c.errors.empty()) {
      expected = HEADER;
      for (const Msg& m : c.errors) expected += with_dir(error_text("hw/spec.xml", m), "hw") + "\n";
    } else {
      for (const std::string& w : c.warnings) expected += warning_text("hw/spec.xml", w) + "\n";
      expected += with_dir(c.packing, "hw");
    }
    // Packing can fail after a clean load. The status is then 1 although out.vexo exists, so the
    // status and the file's presence are checked against different conditions.
    const bool packed = c.errors.empty() && c.packing.empty();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, packed ? 0 : 1);
    // A specification that loads is followed by the package, complete or not.
    EXPECT_EQ(file_exists(dir / "out.vexo"), c.errors.empty());
  }
}

TEST(HdlCompPkg, XmlThatDoesNotParse) {
  struct {
    const char* name;
    std::string xml;
    std::string error;
  } cases[] = {
      {"element not closed", "<EFI_SPEC>\n<FUNCTION name=\"f\">\n</EFI_SPEC>\n",
       "XML_ERROR_MISMATCHED_ELEMENT, Error=XML_ERROR_MISMATCHED_ELEMENT ErrorID=14 (0xe) Line number=2: "
       "XMLElement name=FUNCTION"},
      {"empty file", "", "XML_ERROR_EMPTY_DOCUMENT, Error=XML_ERROR_EMPTY_DOCUMENT ErrorID=13 (0xd) Line number=0"},
      {"attribute given twice", "<EFI_SPEC>\n<FUNCTION name=\"f\" name=\"g\"/>\n</EFI_SPEC>\n",
       "XML_ERROR_PARSING_ATTRIBUTE, Error=XML_ERROR_PARSING_ATTRIBUTE ErrorID=7 (0x7) Line number=2: "
       "XMLElement name=FUNCTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "spec.xml", c.xml);
    RunResult r = pkg({"-c", "spec.xml", "-o", "out.vexo"}, dir.path());
    // The error's name, up to the first comma, is printed alone on the first line before the full
    // text. For the empty file that is "XML_ERROR_EMPTY_DOCUMENT".
    const std::string name = c.error.substr(0, c.error.find(','));
    EXPECT_EQ(r.out, "ERROR FOUND: " + name + "\n" + HEADER + "XML error: " + c.error + "\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir / "out.vexo"));
  }
}

TEST(HdlCompPkg, ExamplePackageHoldsEveryFileOnce) {
  TempDir dir;
  // The specification is reached by a path outside the working folder, yet the section names below
  // stay relative to the specification's own folder.
  const std::string example = source_path("examples/hdl_component");
  RunResult r = pkg({"hdl-comp-pkg", example + "/hdl_lib.xml", "-o", "hdl_lib.vexo"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> expected_names = {
      ".dir_container",
      ".source.rtl/byteswap32.v",
      ".source.rtl/popcount32.v",
      ".source.rtl/stream_stage.v",
      ".c_model.c_model/hdl_lib.cl",
      ".xml_spec.hdl_lib.xml",
      ".comp_header",
  };
  const std::string package = dir / "hdl_lib.vexo";
  // An assertion rather than an expectation, because the checks below pick sections by their
  // position in this list.
  ASSERT_EQ(section_names(package), expected_names);
  const std::vector<std::string> bytes = section_bytes(package, expected_names);
  // The directory prefix is empty when no listed name climbs above the specification's folder.
  EXPECT_EQ(bytes[0], "");
  EXPECT_EQ(bytes[1], read_file(example + "/rtl/byteswap32.v"));
  EXPECT_EQ(bytes[2], read_file(example + "/rtl/popcount32.v"));
  EXPECT_EQ(bytes[3], read_file(example + "/rtl/stream_stage.v"));
  EXPECT_EQ(bytes[4], read_file(example + "/c_model/hdl_lib.cl"));
  EXPECT_EQ(bytes[5], read_file(example + "/hdl_lib.xml"));
  // One "name type" line per component, then an end mark without a newline. popcount32 stands
  // before byteswap32 here, so components are not sorted by name as the source files are.
  EXPECT_EQ(bytes[6], "popcount32 HDL\nbyteswap32 HDL\n<END_OF_TABLE>");

  // The header is what create reads to build the library's component table.
  RunResult made = pkg({"create", "-name", "hdl_lib", "-o", "hdl_lib.vexlib", "hdl_lib.vexo"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  RunResult listed = pkg({"list", "hdl_lib.vexlib"}, dir.path());
  EXPECT_EQ(listed.out,
            "Library version: no_version\nLibrary name:    hdl_lib\nLibrary vendor:  no_vendor\n"
            "Components:\npopcount32, HDL\nbyteswap32, HDL\n");
  EXPECT_EQ(listed.status, 0);
}

// Two components over files named in no particular order, some of them
// twice, some spelled in two ways.
std::string two_component_spec() {
  // The lists overlap on purpose. common.v is a requirement of both components and also a C model
  // of f, model.cl serves both, and "./a.v" and "a.v" are two spellings of one file. B.v begins
  // with a capital to show which sort order is used.
  const std::string body = ATTRS + interface(SIGNALS + PORTS);
  return "<EFI_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n" + body +
         "<REQUIREMENTS><FILE name=\"z.v\"/><FILE name=\"common.v\"/><FILE name=\"./a.v\"/></REQUIREMENTS>\n"
         "<C_MODEL><FILE name=\"model.cl\"/><FILE name=\"common.v\"/></C_MODEL>\n"
         "</FUNCTION>\n<FUNCTION name=\"g\" module=\"m\">\n" + body +
         "<REQUIREMENTS><FILE name=\"common.v\"/><FILE name=\"a.v\"/><FILE name=\"B.v\"/></REQUIREMENTS>\n"
         "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"
         "</FUNCTION>\n</EFI_SPEC>\n";
}

void write_two_component_files(const std::string& folder) {
  write_file(folder + "/spec.xml", two_component_spec());
  // z.v and common.v both declare module m, so each component finds its module in the first
  // requirement it lists. model.cl declares both f and g because the two components share it.
  write_file(folder + "/z.v", "module m(a, r);\n");
  write_file(folder + "/common.v", "module m(a, r); // common\n");
  write_file(folder + "/a.v", "// a\n");
  write_file(folder + "/B.v", "// B\n");
  write_file(folder + "/model.cl", "int f(int a);\nint g(int a);\n");
}

// Packages the two-component specification in hw/ as out.vexo.
void package_two_components(const TempDir& dir) {
  make_dirs(dir / "hw");
  write_two_component_files(dir / "hw");
  RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo"}, dir.path());
  // A failed assertion in a helper leaves the helper, not the test that called it; the caller goes
  // on and fails on its own checks of out.vexo.
  ASSERT_EQ(r.status, 0) << r.out;
}

// The expected package was written by hdl-comp-pkg when it still read every
// file into memory before adding it.
TEST(HdlCompPkg, PackageIsByteForByteTheOneWrittenWhenFilesWereHeld) {
  TempDir dir;
  package_two_components(dir);
  const std::string written = read_file(dir / "out.vexo");
  const std::string expected = read_file(source_path("tests/hdl_comp_pkg/expected/two_components.vexo"));
  // The sizes are compared first because a difference there prints two useful numbers. The
  // contents are compared inside EXPECT_TRUE so that a mismatch does not print the whole binary
  // package.
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(HdlCompPkg, FileNamesSortedAndMerged) {
  TempDir dir;
  package_two_components(dir);
  // Names sort by byte value, '.' before 'B' before 'a', and are compared as written: "./a.v" and
  // "a.v" remain two sections with the same bytes. Duplicates merge within the sources and within
  // the C models but not across them, so common.v appears once in each group.
  const std::vector<std::string> names = {
      ".dir_container", ".source../a.v",   ".source.B.v",      ".source.a.v", ".source.common.v",
      ".source.z.v",    ".c_model.common.v", ".c_model.model.cl", ".xml_spec.spec.xml", ".comp_header",
  };
  ASSERT_EQ(section_names(dir / "out.vexo"), names);
  const std::vector<std::string> bytes = section_bytes(dir / "out.vexo", names);
  EXPECT_EQ(bytes[1], "// a\n");
  EXPECT_EQ(bytes[3], "// a\n");
  EXPECT_EQ(bytes[4], "module m(a, r); // common\n");
  EXPECT_EQ(bytes[6], "module m(a, r); // common\n");
  EXPECT_EQ(bytes[8], two_component_spec());
  EXPECT_EQ(bytes[9], "f HDL\ng HDL\n<END_OF_TABLE>");
}

TEST(HdlCompPkg, AliasAndVerboseSwitch) {
  TempDir dir;
  make_dirs(dir / "hw");
  write_two_component_files(dir / "hw");
  RunResult plain = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "plain.vexo"}, dir.path());
  RunResult alias = pkg({"-c", "hw/spec.xml", "-v", "-o", "alias.vexo"}, dir.path());
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(alias.status, 0);
  EXPECT_EQ(plain.out, "");
  // The folder and the name are joined without tidying, hence "hw/./a.v". common.v is announced
  // twice because it goes into both groups. The specification and the component header are stored
  // too, but not announced.
  EXPECT_EQ(alias.out,
            "Adding file ./a.v located in hw/./a.v\n"
            "Adding file B.v located in hw/B.v\n"
            "Adding file a.v located in hw/a.v\n"
            "Adding file common.v located in hw/common.v\n"
            "Adding file z.v located in hw/z.v\n"
            "Adding file common.v located in hw/common.v\n"
            "Adding file model.cl located in hw/model.cl\n");
  // Neither the alias nor -v may change the package itself, down to the last byte.
  EXPECT_EQ(read_file(dir / "alias.vexo"), read_file(dir / "plain.vexo"));
}

// The program sees its working folder with symbolic links resolved, while the temporary folder's
// path may contain some. Expected texts that quote the working folder therefore start from the
// resolved path.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  EXPECT_NE(realpath(path.c_str(), resolved), nullptr);
  return resolved;
}

// For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is
// returned: "x.xml" stays "x.xml", and "hw/spec/x.xml" becomes "x.xml" as well.
std::string last_component(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A specification at `spec` (relative to the working folder) naming one
// source and one C model; both files are created where the names lead.
void write_located_spec(const std::string& work, const std::string& spec, const std::string& source,
                        const std::string& c_model) {
  const std::string spec_dir = spec.find('/') == std::string::npos ? "" : spec.substr(0, spec.rfind('/'));
  const std::string base = spec_dir.empty() ? work : work + "/" + spec_dir;
  make_dirs(base);
  // An absolute name, too, is taken below the specification's folder.
  for (const std::string& name : {source, c_model}) {
    const std::string path = base + "/" + name;
    // Folders that a name merely passes through must exist too: the system cannot resolve
    // "rtl/../../a.v" without rtl, although the file ends up outside it.
    make_dirs(path.substr(0, path.rfind('/')));
  }
  write_file(base + "/" + source, "module m(a, r);\n");
  write_file(base + "/" + c_model, "int f(int a);\n");
  write_file(base + "/" + last_component(spec),
             component(ATTRS, interface(SIGNALS + PORTS),
                       "<REQUIREMENTS><FILE name=\"" + source + "\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"" +
                           c_model + "\"/></C_MODEL>\n"));
}

TEST(HdlCompPkg, DirectoryPrefixFromTheDeepestName) {
  // The prefix holds as many trailing folders of the specification's path as the lowest point any
  // name reaches. "a/../../b/../../c.v" runs through levels 1, 0, -1, 0, -1, -2, so two folders
  // are needed: "hw/spec/". "rtl/../../a.v" goes 1, 0, -1 and needs one: "spec/". Counting ".."
  // alone would give 4 and 2. Sources and C models count together, and the lowest of them decides.
  struct {
    const char* name;
    std::string spec, source, c_model;
    std::string prefix;  // "$CWD" stands for the last folder of the working directory
  } cases[] = {
      {"two levels up", "hw/spec/x.xml", "../../rtl/a.v", "model.cl", "hw/spec/"},
      {"one level up", "hw/spec/x.xml", "../rtl/a.v", "model.cl", "spec/"},
      {"the C model reaches higher", "hw/spec/x.xml", "../a.v", "../../m/model.cl", "hw/spec/"},
      {"a folder name lowers the level", "hw/spec/x.xml", "rtl/../../a.v", "model.cl", "spec/"},
      {"down and up twice", "hw/spec/x.xml", "a/../../b/../../c.v", "model.cl", "hw/spec/"},
      {"dot folders change nothing", "hw/spec/x.xml", "./x/./y.v", "model.cl", ""},
      {"an absolute name is taken below the folder", "hw/x.xml", "/abs/path.v", "model.cl", ""},
      {"specification in the working folder", "x.xml", "../up/a.v", "model.cl", "$CWD/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The working folder lies one level below the temporary one, so that "../up/a.v" from a
    // specification directly in it still lands inside the tree that dir removes.
    const std::string work = dir / "work";
    make_dirs(work);
    write_located_spec(work, c.spec, c.source, c.c_model);
    RunResult r = pkg({"hdl-comp-pkg", c.spec, "-o", "out.vexo"}, work);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string prefix = c.prefix;
    // When the specification lies in the working folder itself, its relative path has no folder to
    // offer, and the prefix takes the name of the working folder instead.
    if (prefix == "$CWD/") prefix = last_component(real_path(work)) + "/";
    EXPECT_EQ(section_bytes(work + "/out.vexo", {".dir_container"})[0], prefix);
    // The climbing name is stored unchanged as the section name; the levels it climbs are recorded
    // in the prefix alone.
    EXPECT_EQ(section_names(work + "/out.vexo")[1], ".source." + c.source);
  }
}

TEST(HdlCompPkg, NamesReachingAboveTheRootEndTheCommand) {
  TempDir dir;
  const std::string work = real_path(dir.path());
  // As many ".." as the working folder has levels, and one more, lead back into it.
  size_t levels = 0;
  // An absolute path has one slash per level: "/tmp/x" gives 2.
  for (char ch : work) levels += ch == '/';
  std::string up;
  // The loop runs levels + 1 times. For "/tmp/x" the source becomes "../../../tmp/x/a.v". The
  // parent of the root is the root, so the file is still found, and the level count is what the
  // command stops on.
  for (size_t i = 0; i <= levels; ++i) up += "../";
  const std::string source = up + work.substr(1) + "/a.v";
  write_located_spec(work, "spec.xml", source, "model.cl");
  write_file(work + "/old.vexo", "previous contents");

  const std::string expected = "Error: Cannot go " + std::to_string(levels + 1) + " levels higher from " +
                               work + ".\nNumber of levels is based on number of \"..\" in filenames inside "
                               "XML file.\n";
  RunResult fresh = pkg({"hdl-comp-pkg", "spec.xml", "-o", "new.vexo"}, work);
  EXPECT_EQ(fresh.out, expected);
  EXPECT_EQ(fresh.status, 1);
  // The failure comes after the output has been opened: a new file is left behind empty, while a
  // file that was already there keeps its contents.
  ASSERT_TRUE(file_exists(work + "/new.vexo"));
  EXPECT_EQ(read_file(work + "/new.vexo"), "");
  RunResult existing = pkg({"hdl-comp-pkg", "spec.xml", "-o", "old.vexo"}, work);
  EXPECT_EQ(existing.out, expected);
  EXPECT_EQ(existing.status, 1);
  EXPECT_EQ(read_file(work + "/old.vexo"), "previous contents");
}

TEST(HdlCompPkg, WorkingDirectoryNameTooLong) {
  TempDir dir;
  write_case(dir.path(), {"valid", component()});
  // The program starts inside a chain of folders whose path is longer than
  // the 4096 bytes the working directory is read into; only a relative `cd`
  // gets there.
  const std::string folder(250, 'd');
  std::string script = "mkdir deep && cd -P deep || exit 90; i=0; while [ $i -lt 20 ]; do mkdir " + folder +
                       " && cd -P " + folder + " || exit 91; i=$((i+1)); done; exec \"$@\"";
  // The word "sh" after the script becomes $0, so "$@" starts with the emulator's words, if any,
  // and then the program. Statuses 90 and 91 would tell a failed folder set-up from a failure of
  // the program.
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  for (const std::string& word : emulator()) argv.push_back(word);
  // The specification is named by its full path because the program starts far below it. The
  // output name is relative and so lands in the innermost folder.
  argv.insert(argv.end(), {program("vexl-library"), "hdl-comp-pkg", dir / "spec.xml", "-o", "out.vexo"});
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run(argv, options);
  EXPECT_EQ(r.out, "Error: Current working directory name is way too long!\n");
  EXPECT_EQ(r.status, 1);
  std::string half;  // ten levels, short enough for one cd
  for (int i = 0; i < 10; ++i) half += folder + "/";
  // One path for the whole chain would be too long for a single cd, so the way down is taken in
  // two steps of ten levels. The output is there, but empty.
  RunResult listed =
      run({"/bin/sh", "-c", "cd -P deep/" + half + " && cd -P " + half + " && wc -c < out.vexo"}, options);
  EXPECT_EQ(listed.out, "0\n") << listed.err;
  // Paths this long are beyond the folder's own clean-up.
  EXPECT_EQ(run({"rm", "-rf", dir / "deep"}).status, 0);
}

// Section names longer than the package's name table holds make the first
// section that no longer fits fail.
TEST(HdlCompPkg, SectionThatDoesNotFit) {
  // Name table use: 12 bytes at creation, then each section's name and its
  // terminating zero; 131072 bytes in all, the last one never used.
  const size_t table = 131072, at_start = 12 + sizeof(".dir_container");
  const size_t fixed = sizeof(".c_model.model.cl") + sizeof(".xml_spec.spec.xml");
  // 15 folders of 249 letters and a slash give 3750 bytes. Such long names fill the table with a
  // few dozen files, while each folder name stays below 255 bytes and the full path has room below
  // 4096.
  const std::string chain = [] {
    std::string path;
    for (int i = 0; i < 15; ++i) path += std::string(249, char('a' + i)) + "/";
    return path;
  }();
  struct {
    const char* name;
    size_t names_total;     // of the ".source." names with their zero bytes
    bool comp_header_fails;  // else the last source fails
  } cases[] = {
      {"the component header", table - 7 - at_start - fixed, true},
      {"a source", table + 500 - at_start - fixed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / ("hw/" + chain));
    // Names of the chain and a file name, lengths spread to sum up exactly.
    const size_t each_max = sizeof(".source.") + chain.size() + 200;
    // Rounded up, so that no name has to exceed each_max = 9 + 3750 + 200 = 3959. For 131001 bytes
    // this gives 34 names.
    const size_t count = (c.names_total + each_max - 1) / each_max;
    std::vector<std::string> names;
    size_t left = c.names_total;
    for (size_t i = 0; i < count; ++i) {
      // Every round takes an even part of what is left, and the last one divides by 1 and takes
      // the rest, so the lengths add up to names_total exactly in spite of integer division.
      const size_t share = left / (count - i);
      left -= share;
      // Numbers starting at 100 all have three digits, so the sorted order in the package equals
      // the order in which the names are built here.
      std::string file = "s" + std::to_string(100 + i) + "_";
      // The share covers the ".source." prefix, the terminating zero, the folder chain, the number
      // and the 2 bytes of ".v"; the letters fill up what remains.
      file += std::string(share - sizeof(".source.") - chain.size() - file.size() - 2, 'x') + ".v";
      names.push_back(chain + file);
    }
    std::string sources;
    for (const std::string& name : names) {
      write_file(dir / ("hw/" + name), "module m(a, r);\n");
      sources += "<FILE name=\"" + name + "\"/>";
    }
    write_file(dir / "hw/model.cl", "int f(int a);\n");
    write_file(dir / "hw/spec.xml", component(ATTRS, interface(SIGNALS + PORTS),
                                              "<REQUIREMENTS>" + sources + "</REQUIREMENTS>\n"
                                              "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"));
    RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo"}, dir.path());
    EXPECT_EQ(r.err, "String table size of 131072 bytes is exceeded.\n");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> expected = {".dir_container"};
    if (c.comp_header_fails) {
      EXPECT_EQ(r.out, "Error: Couldn't add section .comp_header\n");
      for (const std::string& name : names) expected.push_back(".source." + name);
      expected.insert(expected.end(), {".c_model.model.cl", ".xml_spec.spec.xml"});
    } else {
      size_t used = at_start, fitting = 0;
      // Replays the table's filling to find the first name that does not fit. The comparison is
      // strict because the last byte of the table is never used.
      while (used + sizeof(".source.") + names[fitting].size() < table) {
        used += sizeof(".source.") + names[fitting++].size();
      }
      EXPECT_EQ(r.out, "Error: Couldn't add section .source." + names[fitting] + " from file hw/" +
                           names[fitting] + "\n");
      // Sections added before the failing one are still written; nothing after it is tried, not
      // even the shorter model and specification names.
      for (size_t i = 0; i < fitting; ++i) expected.push_back(".source." + names[i]);
    }
    EXPECT_EQ(section_names(dir / "out.vexo"), expected);
  }
}

TEST(HdlCompPkg, ListedFileMissingAtPackingTime) {
  // The checks stop reading sources once every name is found, so a later
  // source is first looked for when the package is written.
  TempDir dir;
  make_dirs(dir / "hw");
  write_file(dir / "hw/a.v", "module m(a, r);\n");
  write_file(dir / "hw/model.cl", "int f(int a);\n");
  write_file(dir / "hw/spec.xml",
             component(ATTRS, interface(SIGNALS + PORTS),
                       "<REQUIREMENTS><FILE name=\"a.v\"/><FILE name=\"zz/missing.v\"/></REQUIREMENTS>\n"
                       "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"));
  RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo"}, dir.path());
  EXPECT_EQ(r.out, "Error: File hw/zz/missing.v, specified in XML spec file, does not exist or is not a file!\n");
  EXPECT_EQ(r.status, 1);
  // What was added before the missing file is written.
  EXPECT_EQ(section_names(dir / "out.vexo"), (std::vector<std::string>{".dir_container", ".source.a.v"}));
  EXPECT_EQ(section_bytes(dir / "out.vexo", {".source.a.v"})[0], "module m(a, r);\n");
}

TEST(HdlCompPkg, CommandLineErrors) {
  TempDir dir;
  make_dirs(dir / "hw");
  write_case(dir / "hw", {"valid", component()});
  const std::string missing = "Error: File hw/none.xml does not exist or is not a regular file!\n" + USAGE;
  // The form is fixed: command, specification, "-o", output, and nothing more. A wrong form gets
  // the usage text alone; a right form with an unusable name first gets a line about that name.
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"no -o", {"hdl-comp-pkg", "hw/spec.xml", "out.vexo"}, USAGE},
      {"nothing after the command", {"hdl-comp-pkg"}, USAGE},
      {"-o without a file", {"hdl-comp-pkg", "hw/spec.xml", "-o"}, USAGE},
      {"an argument too many", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "more"}, USAGE},
      {"-o in capitals", {"hdl-comp-pkg", "hw/spec.xml", "-O", "out.vexo"}, USAGE},
      {"-o first", {"-c", "-o", "out.vexo", "hw/spec.xml"}, USAGE},
      {"specification missing", {"hdl-comp-pkg", "hw/none.xml", "-o", "out.vexo"}, missing},
      {"specification is a folder", {"-c", "hw", "-o", "out.vexo"},
       "Error: File hw does not exist or is not a regular file!\n" + USAGE},
      {"empty specification name", {"-c", "", "-o", "out.vexo"},
       "Error: File  does not exist or is not a regular file!\n" + USAGE},
      {"empty output name", {"hdl-comp-pkg", "hw/spec.xml", "-o", ""},
       "Error: The output file name is empty!\n" + USAGE},
  };
  // No case may create or remove a file, so one listing taken beforehand serves for all of them.
  const std::vector<std::string> before = list_dir(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = pkg(c.args, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

TEST(HdlCompPkg, FunctionNamesTheHeaderCannotHold) {
  // Both pass the reader's checks: the model holds "int f", and an empty name
  // is found anywhere. Written as they are, `create` would read "int f" as a
  // component int of type f, and refuse the empty one.
  struct {
    const char* name;
    std::string open;
    std::string shown;
  } cases[] = {
      {"a space", "<FUNCTION name=\"int f\" module=\"m\">", "int f"},
      {"empty", "<FUNCTION name=\"\" module=\"m\">", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The case's own opening tag replaces the usual FUNCTION tag, while the rest of the
    // specification stays valid. The name is then the one thing left to refuse.
    write_case(dir.path(), {c.name, spec(ATTRS + interface(SIGNALS + PORTS) + FILES, c.open)});
    RunResult r = pkg({"hdl-comp-pkg", "spec.xml", "-o", "out.vexo"}, dir.path());
    EXPECT_EQ(r.out, "Error: Function name '" + c.shown +
                         "' is empty or holds a space or a newline, which the component header cannot store!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The names are refused before the output is created, unlike the packing failures, which leave
    // a file behind.
    EXPECT_FALSE(file_exists(dir / "out.vexo"));
  }
}

TEST(HdlCompPkg, RefusesToWriteOverItsOwnInputs) {
  TempDir dir;
  make_dirs(dir / "hw");
  write_case(dir / "hw", {"valid", component()});
  // A hard link and a symbolic link give inputs a second name that no comparison of path texts
  // would match; the files themselves have to be compared. The symbolic link's target is relative
  // to the folder the link lies in.
  ASSERT_EQ(link((dir / "hw/model.cl").c_str(), (dir / "model_link.cl").c_str()), 0);
  ASSERT_EQ(symlink("hw/spec.xml", (dir / "spec_link.vexo").c_str()), 0);
  struct {
    const char* output;
    // The message names the input as the command reaches it, the specification's folder plus the
    // listed name, whatever spelling the output was given.
    const char* input;
  } cases[] = {
      {"hw/spec.xml", "hw/spec.xml"},
      {"./hw//spec.xml", "hw/spec.xml"},
      {"spec_link.vexo", "hw/spec.xml"},
      {"hw/../hw/top.v", "hw/top.v"},
      {"model_link.cl", "hw/model.cl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", c.output}, dir.path());
    EXPECT_EQ(r.out, std::string("Error: Output file ") + c.output + " is the same file as " + c.input +
                         ", which it would overwrite!\n");
    EXPECT_EQ(r.status, 1);
  }
  // Checked after all the refused runs, because a message alone would not show that an input had
  // been truncated before it was printed.
  EXPECT_EQ(read_file(dir / "hw/spec.xml"), component());
  for (const auto& [name, contents] : standard_files()) EXPECT_EQ(read_file(dir / ("hw/" + name)), contents);
  // Another file of the same folder is a fine output.
  RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "hw/out.vexo"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(HdlCompPkg, OutputThatCannotBeCreated) {
  TempDir dir;
  write_case(dir.path(), {"valid", component()});
  RunResult r = pkg({"hdl-comp-pkg", "spec.xml", "-o", "no/such/out.vexo"}, dir.path());
  EXPECT_EQ(r.out, "Error: Cannot create a new file no/such/out.vexo\n");
  // The system's reason goes to the error stream, and the command's own message to standard
  // output.
  EXPECT_EQ(r.err, "Couldn't open no/such/out.vexo: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST(HdlCompPkg, PackageThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  write_case(dir.path(), {"valid", component()});
  RunOptions limited;
  // The limit lets the output be created but not written in full. The failure thus appears while
  // the package is being written, and must still turn into status 1.
  limited.file_size_limit = 4096;
  RunResult r = pkg({"hdl-comp-pkg", "spec.xml", "-o", "out.vexo"}, dir.path(), limited);
  EXPECT_EQ(r.status, 1);
  // The test looks for the name of the libelf call alone, so the wording around it is free to
  // change.
  EXPECT_NE(r.err.find("elf_update"), std::string::npos) << r.err;
}

TEST(HdlCompPkg, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  // A pipe nobody writes to would be waited on for ever, and /dev/zero read
  // without end; each must be refused like a file that cannot be opened.
  enum Kind { FIFO, LINK_TO_DEV_ZERO, FOLDER };
  struct Case {
    const char* name;
    Kind kind;
    bool is_c_model;  // else a requirement
    std::string message;
  };
  const std::vector<Case> cases = {
      {"requirement that is a pipe", FIFO, false, "Couldn't open Requirements file hw/special"},
      {"requirement linked to /dev/zero", LINK_TO_DEV_ZERO, false, "Couldn't open Requirements file hw/special"},
      {"requirement that is a folder", FOLDER, false, "Couldn't open Requirements file hw/special"},
      {"C model that is a pipe", FIFO, true, "Couldn't open OpenCL C model file hw/special"},
      {"C model linked to /dev/zero", LINK_TO_DEV_ZERO, true, "Couldn't open OpenCL C model file hw/special"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / "hw");
    // Both ordinary files exist in every case, and the specification swaps just one of them for
    // "special". The other list stays valid, so the message can come from the special file alone.
    write_file(dir / "hw/a.v", "module m(a, r);\n");
    write_file(dir / "hw/model.cl", "int f(int a);\n");
    const std::string special = dir / "hw/special";
    if (c.kind == FIFO) {
      ASSERT_EQ(mkfifo(special.c_str(), 0600), 0);
    } else if (c.kind == LINK_TO_DEV_ZERO) {
      ASSERT_EQ(symlink("/dev/zero", special.c_str()), 0);
    } else {
      make_dirs(special);
    }
    const std::string requirements = c.is_c_model ? "<FILE name=\"a.v\"/>" : "<FILE name=\"special\"/>";
    const std::string models = c.is_c_model ? "<FILE name=\"special\"/>" : "<FILE name=\"model.cl\"/>";
    write_file(dir / "hw/spec.xml",
               component(ATTRS, interface(SIGNALS + PORTS),
                         "<REQUIREMENTS>" + requirements + "</REQUIREMENTS>\n<C_MODEL>" + models + "</C_MODEL>\n"));
    RunOptions limited;
    // If the program did wait on the pipe or read without end, the limit would end it with a
    // signal and fail the test instead of blocking the whole run. The zero signal checked below
    // shows that it finished by itself.
    limited.time_limit_seconds = 20;
    RunResult r = pkg({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo"}, dir.path(), limited);
    EXPECT_EQ(r.out, HEADER + error_text("hw/spec.xml", {0, c.message}) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
  }
}

}  // namespace
