// Dependency files of hdl-comp-pkg and create: their rule as make and ninja
// read it, what a failed run leaves, and how the option is parsed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "spec_cases.h"
#include "test_support.h"

using namespace qel::test;
using namespace qel::test::efi_cases;

namespace {

// The refusals below compare the whole output, so this text has to match the tool's usage line to
// the letter, including its final newline.
const std::string PKG_USAGE = "Usage: vexl library hdl-comp-pkg <spec.xml> -o <output_file>.vexo\n";
const std::string CREATE_USAGE =
    "Usage: vexl library create [-name <library_name>] [-vendor <library_vendor>] [-version <library_version>] "
    "[-o <output_file>] [vexo...] [vexlib...]\n";

// Names that need every escape the rule has: blanks, "#", "$", ":" and a
// backslash before a blank.
const std::string SOURCE = "rtl dir/top#1.v";
const std::string OTHER_SOURCE = "a$b:c \\ d.v";
const std::string C_MODEL = "model.cl";

RunResult library_tool(const std::vector<std::string>& args, const std::string& cwd) {
  return run_tool_in("vexl-library", args, cwd);
}

std::vector<std::string> program_argv(std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  return args;
}

// hw/spec.xml with component `function`, its two sources and its C model.
void write_component(const std::string& folder, const std::string& function = "f") {
  // The names go into the XML as they are, which works because none of their special characters
  // has a meaning inside an XML attribute.
  const std::string files = "<REQUIREMENTS><FILE name=\"" + SOURCE + "\"/><FILE name=\"" + OTHER_SOURCE +
                            "\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"" + C_MODEL + "\"/></C_MODEL>\n";
  // SOURCE lies in a subfolder, which has to exist before the file is written. This makes the
  // component's own folder too.
  make_dirs(folder + "/rtl dir");
  write_file(folder + "/spec.xml", spec(ATTRS + interface(SIGNALS + PORTS) + files,
                                        "<FUNCTION name=\"" + function + "\" module=\"m\">"));
  write_file(folder + "/" + SOURCE, "module m(a, r);\n");
  write_file(folder + "/" + OTHER_SOURCE, "module m(a, r);\n");
  write_file(folder + "/" + C_MODEL, "int " + function + "(int a);\n");
  // Not named by the specification. It is the file whose change must not cause a rebuild.
  write_file(folder + "/notes.txt", "not read\n");
}

// Whole seconds would not do for telling two quick builds apart, so the nanoseconds are counted
// in.
long long mtime_ns(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// Sets access and modification time alike. The file has to exist already, or the assertion fails.
void set_mtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The command line that runs the tool from a build file's shell.
std::string shell_command() {
  std::string command;
  std::vector<std::string> words = emulator();
  words.push_back(program("vexl-library"));
  // Single quotes keep a path with blanks together in the shell, as long as the path has no single
  // quote itself. The blank after each word lets callers append the subcommand directly.
  for (const std::string& word : words) command += "'" + word + "' ";
  return command;
}

// Ties a build tool to the text of its build file and to the command that runs it, so each test
// can go through the tools in one loop.
struct BuildTool {
  const char* name;
  // The build file for a rule that makes `target` with `command` (which
  // writes `depfile`) from the explicit `input`.
  std::string (*build_file)(const std::string& target, const std::string& input, const std::string& command,
                            const std::string& depfile);
  std::vector<std::string> argv;
};

// The command line starts with the tab that make requires. The leading - of -include keeps make
// from failing on the first run, when there is no depfile yet. Target and input are not escaped
// here, so callers use names without special characters.
std::string makefile(const std::string& target, const std::string& input, const std::string& command,
                     const std::string& depfile) {
  return target + ": " + input + "\n\t" + command + "\n-include " + depfile + "\n";
}

// The extra text lands inside the rule block, ahead of the build line, so it has to be indented
// like the lines above it and end with a newline.
std::string ninja_file(const std::string& target, const std::string& input, const std::string& command,
                       const std::string& depfile, const std::string& extra) {
  return "rule run\n  command = " + command + "\n  depfile = " + depfile + "\n" + extra + "build " + target +
         ": run " + input + "\n";
}

const BuildTool BUILD_TOOLS[] = {
    {"make", makefile, {"make", "-s", "-f", "build.mk"}},
    {"ninja", [](const std::string& t, const std::string& i, const std::string& c,
                 const std::string& d) { return ninja_file(t, i, c, d, ""); },
     {"ninja", "-f", "build.ninja"}},
    // ninja then keeps the rule in its own log and deletes the file.
    {"ninja with deps", [](const std::string& t, const std::string& i, const std::string& c,
                           const std::string& d) { return ninja_file(t, i, c, d, "  deps = gcc\n"); },
     {"ninja", "-f", "build.ninja"}},
};

// Must agree with the file name in the argv of the table above, since that is what the tool is
// told to read.
const char* build_file_name(const BuildTool& tool) { return tool.argv[0] == "make" ? "build.mk" : "build.ninja"; }

// Records a failure and returns false instead of asserting, because a fatal assertion cannot be
// used in a function that returns a value.
bool builds(const BuildTool& tool, const std::string& work) {
  RunOptions options;
  options.cwd = work;
  RunResult r = run(tool.argv, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r.status == 0;
}

// Runs the build tool with every file of `files` and the target dated in the
// past, one of them (or none, with an empty name) a little later; true when
// the target was made again.
bool rebuilds_after_change(const BuildTool& tool, const std::string& work, const std::string& target,
                           const std::vector<std::string>& files, const std::string& changed) {
  // The changed file is dated 990 seconds back against 1000 for the target, so it is newer than
  // the target but still in the past. A target made again gets the current time and is newer than
  // all its inputs.
  const time_t past = time(nullptr) - 1000;
  for (const std::string& file : files) set_mtime(work + "/" + file, past);
  set_mtime(work + "/" + target, past);
  if (!changed.empty()) set_mtime(work + "/" + changed, past + 10);
  const long long before = mtime_ns(work + "/" + target);
  // The target's date, not the tool's output, tells whether the rule ran. A failed build gives
  // false as well, but builds has then already recorded the failure.
  return builds(tool, work) && mtime_ns(work + "/" + target) != before;
}

void expect_rebuilds_exactly_for_read_files(const BuildTool& tool, const std::string& work, const std::string& target,
                                            const std::vector<std::string>& read, const std::string& unrelated) {
  std::vector<std::string> files = read;
  files.push_back(unrelated);
  // With equal dates nothing may be made again. Without this check a tool that rebuilt on every
  // run would pass all the checks for true that follow.
  EXPECT_FALSE(rebuilds_after_change(tool, work, target, files, ""));
  // Each call dates all the files anew, so the rebuild before it has no effect and exactly one
  // file is newer than the target.
  for (const std::string& file : read) EXPECT_TRUE(rebuilds_after_change(tool, work, target, files, file)) << file;
  EXPECT_FALSE(rebuilds_after_change(tool, work, target, files, unrelated));
}

// The component in hw/, and a build file whose rule packages it as comp.vexo
// with the depfile comp.d, run once.
void build_package_once(const BuildTool& tool, const TempDir& dir) {
  write_component(dir / "hw");
  // The rule names only the specification as its input. The sources and the C model can reach the
  // build tool only through comp.d.
  write_file(dir / build_file_name(tool),
             tool.build_file("comp.vexo", "hw/spec.xml",
                             shell_command() + "hdl-comp-pkg hw/spec.xml -o comp.vexo -MF comp.d", "comp.d"));
  // The first run makes the target because it does not exist yet, and writes the depfile that
  // later runs rely on. A failed assertion here ends this helper but not the test that called it.
  ASSERT_TRUE(builds(tool, dir.path()));
  ASSERT_TRUE(file_exists(dir / "comp.vexo"));
}

TEST(Depfile, BuildToolsRemakeAPackageExactlyWhenAFileItReadChanges) {
  for (const BuildTool& tool : BUILD_TOOLS) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    build_package_once(tool, dir);
    expect_rebuilds_exactly_for_read_files(tool, dir.path(), "comp.vexo",
                                           {"hw/spec.xml", "hw/" + SOURCE, "hw/" + OTHER_SOURCE, "hw/" + C_MODEL},
                                           "hw/notes.txt");
  }
}

// The rule of the earlier run still names the file; make would stop for
// want of a rule to make it.
TEST(Depfile, BuildToolsGoOnWhenAFileIsNoLongerNamedAndHasGone) {
  for (const BuildTool& tool : BUILD_TOOLS) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    build_package_once(tool, dir);
    // The new specification drops OTHER_SOURCE, while the dependencies kept from the first run
    // still list it.
    write_file(dir / "hw/spec.xml", component(ATTRS, interface(SIGNALS + PORTS),
                                              "<REQUIREMENTS><FILE name=\"" + SOURCE + "\"/></REQUIREMENTS>\n"
                                              "<C_MODEL><FILE name=\"" + C_MODEL + "\"/></C_MODEL>\n"));
    // Once the file is gone, make can go on only because the depfile ends with a rule without
    // prerequisites for each file read.
    ASSERT_EQ(unlink((dir / "hw/" + OTHER_SOURCE).c_str()), 0);
    // The deleted file is left out of the list, since setting its date would fail.
    EXPECT_TRUE(rebuilds_after_change(tool, dir.path(), "comp.vexo",
                                      {"hw/spec.xml", "hw/" + SOURCE, "hw/" + C_MODEL}, "hw/spec.xml"));
  }
}

TEST(Depfile, BuildToolsRemakeALibraryExactlyWhenOneOfItsPackagesChanges) {
  for (const BuildTool& tool : BUILD_TOOLS) {
    SCOPED_TRACE(tool.name);
    TempDir dir;
    write_component(dir / "f", "f");
    write_component(dir / "g", "g");
    ASSERT_EQ(library_tool({"hdl-comp-pkg", "f/spec.xml", "-o", "f.vexo"}, dir.path()).status, 0);
    // The blank in the name makes the library's depfile need an escape, and the build command
    // below has to quote it for the shell.
    ASSERT_EQ(library_tool({"hdl-comp-pkg", "g/spec.xml", "-o", "g 1.vexo"}, dir.path()).status, 0);
    // It lies beside the packages and has the same extension but is not given to create, so its
    // change must not remake the library.
    write_file(dir / "unrelated.vexo", "");
    // The explicit input is one of the packages; the depfile names both.
    write_file(dir / build_file_name(tool),
               tool.build_file("lib.vexlib", "f.vexo",
                               shell_command() + "create -o lib.vexlib -MF lib.d f.vexo 'g 1.vexo'", "lib.d"));
    ASSERT_TRUE(builds(tool, dir.path()));
    // The change of g 1.vexo is the telling case: the build file does not name it as an input, so
    // the rebuild has to come from lib.d.
    expect_rebuilds_exactly_for_read_files(tool, dir.path(), "lib.vexlib", {"f.vexo", "g 1.vexo"}, "unrelated.vexo");
  }
}

TEST(Depfile, RuleNamesTheOutputAndEveryFileReadOnceAsOpened) {
  TempDir dir;
  write_component(dir / "hw");
  // A second spelling of a file is a second name; the same name is given once.
  write_file(dir / "hw/spec.xml",
             spec(ATTRS + interface(SIGNALS + PORTS) + "<REQUIREMENTS><FILE name=\"" + SOURCE + "\"/><FILE name=\"./" +
                      C_MODEL + "\"/><FILE name=\"" + OTHER_SOURCE + "\"/><FILE name=\"" + SOURCE +
                      "\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"" + C_MODEL + "\"/></C_MODEL>\n"));
  // The output name has a blank and a # so that the target of the rule needs escapes as well, not
  // just the files after the colon.
  RunResult packaged = library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "out dir#1.vexo", "-MF", "out.d"},
                                    dir.path());
  ASSERT_EQ(packaged.status, 0) << packaged.out;
  EXPECT_EQ(packaged.out, "");
  // The specification comes first, then the sources in the order named, then the C model. SOURCE
  // is named twice and appears once, while ./model.cl and model.cl are different spellings and
  // both appear. The rules without prerequisites below repeat the same names in the same order.
  EXPECT_EQ(read_file(dir / "out.d"),
            "out\\ dir\\#1.vexo: \\\n"
            "  hw/spec.xml \\\n"
            "  hw/rtl\\ dir/top\\#1.v \\\n"
            "  hw/./model.cl \\\n"
            "  hw/a$$b\\:c\\ \\\\\\ d.v \\\n"
            "  hw/model.cl\n"
            "\nhw/spec.xml:\n"
            "\nhw/rtl\\ dir/top\\#1.v:\n"
            "\nhw/./model.cl:\n"
            "\nhw/a$$b\\:c\\ \\\\\\ d.v:\n"
            "\nhw/model.cl:\n");

  // The package is copied to a plain name, so the library's rule is checked without escapes.
  write_file(dir / "b.vexo", read_file(dir / "out dir#1.vexo"));
  // No -o is given: the output's name comes from -name with .vexlib added, and the depfile has to
  // name that file as its target.
  RunResult created = library_tool({"create", "-MF", "lib.d", "-name", "lib", "b.vexo"}, dir.path());
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_EQ(read_file(dir / "lib.d"), "lib.vexlib: \\\n  b.vexo\n\nb.vexo:\n");
  EXPECT_TRUE(file_exists(dir / "lib.vexlib"));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  // Only the beginning of the output is compared with this, so a message may go on after it.
  std::string out;
  // Whether the depfile of an earlier run is still there afterwards.
  bool old_depfile_kept;
};

// A depfile describes the output beside it: a run that failed before it
// opened its output leaves both as they were; one that failed after removes
// the depfile, whose output the failure replaced or deleted.
TEST(Depfile, FailedRunWritesNoDepfileAndRemovesOneItsOutputNoLongerMatches) {
  // The library run fails on its second input after it has opened its output, so the old depfile
  // goes. The other two end before they have opened an output, one while loading the specification
  // and one while creating the file, so it stays.
  const std::vector<FailureCase> cases = {
      {"library with a missing input", {"create", "-o", "lib.vexlib", "-MF", "old.d", "comp.vexo", "none.vexo"},
       "Error: Cannot open component package file none.vexo!\n", false},
      {"specification that does not load", {"hdl-comp-pkg", "missing/spec.xml", "-o", "comp.vexo", "-MF", "old.d"},
       "Errors in HDL component specification file:Error in 'missing/spec.xml':\n"
       "Couldn't open Requirements file missing/gone.v", true},
      {"output that cannot be created", {"hdl-comp-pkg", "hw/spec.xml", "-o", "no/such/dir.vexo", "-MF", "old.d"},
       "Error: Cannot create a new file no/such/dir.vexo\n", true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_component(dir / "hw");
    write_component(dir / "missing");
    // No case writes gone.v, so this specification fails to load while the other files of its
    // folder are there.
    write_file(dir / "missing/spec.xml", component(ATTRS, interface(SIGNALS + PORTS),
                                                   "<REQUIREMENTS><FILE name=\"gone.v\"/></REQUIREMENTS>\n"
                                                   "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"));
    // A good run comes first, so that comp.vexo exists as an input for the library case and as the
    // earlier output for the others.
    ASSERT_EQ(library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo"}, dir.path()).status, 0);
    // Written by hand, since the run above is given no -MF. Its text plays no part; only whether
    // the file is still there is checked.
    write_file(dir / "old.d", "comp.vexo: hw/spec.xml\n");
    RunResult r = library_tool(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(file_exists(dir / "old.d"), c.old_depfile_kept);
    // Holds for each case: the library run leaves no partial library behind, and the two package
    // runs do not write one.
    EXPECT_FALSE(file_exists(dir / "lib.vexlib"));
  }
}

TEST(Depfile, PrefixThatCannotBeMadeLeavesTheNewPackageEmptyAndNoDepfile) {
  TempDir dir;
  write_component(dir / "hw");
  char resolved[PATH_MAX];
  // The folder has to exist for this, and the result is free of symbolic links, which the counting
  // of levels below depends on.
  ASSERT_NE(realpath((dir / "hw").c_str(), resolved), nullptr);
  // One ".." more than the folder has levels stops at the root and leads
  // back to a file that exists.
  const std::string folder = resolved;
  std::string up = "../";
  // The text starts with one ../ and gains another for each slash. A folder /tmp/x/hw has three
  // slashes, which makes four steps up for three levels.
  for (char ch : folder) up += ch == '/' ? "../" : "";
  // The leading slash of the folder is dropped because the chain of steps already ends with one.
  write_file(dir / "hw/spec.xml", component(ATTRS, interface(SIGNALS + PORTS),
                                            "<REQUIREMENTS><FILE name=\"" + up + folder.substr(1) + "/" + SOURCE +
                                                "\"/></REQUIREMENTS>\n<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"));
  write_file(dir / "old.d", "comp.vexo: hw/spec.xml\n");
  RunResult r = library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo", "-MF", "old.d"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // Only the start of the message is checked, as the rest may depend on where the temporary folder
  // lies.
  EXPECT_EQ(r.out.find("Error: Cannot go "), 0u) << r.out;
  // The run fails after its output was opened, so a new output stays behind empty. The old depfile
  // would no longer describe it and is removed.
  EXPECT_EQ(read_file(dir / "comp.vexo"), "");
  EXPECT_FALSE(file_exists(dir / "old.d"));
}

// Here the output is compared in full, unlike in the failure cases above where only its beginning
// counts.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

// Refused before anything is written: no output, no depfile, every file as it was.
TEST(Depfile, RefusedOptionsAndNamesLeaveEveryFileAsItWas) {
  const std::vector<RefusalCase> cases = {
      {"package: -MF without its file", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF"}, PKG_USAGE},
      {"package: -MF before -o", {"hdl-comp-pkg", "hw/spec.xml", "-MF", "out.d", "-o", "out.vexo"},
       "Error: Option -MF <depfile> goes after -o <output_file>!\n" + PKG_USAGE},
      {"package: something else after -o", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MG", "out.d"},
       PKG_USAGE},
      {"package: empty depfile name", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", ""},
       "Error: The dependency file name is empty!\n" + PKG_USAGE},
      {"package: depfile is the specification", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", "hw/spec.xml"},
       "Error: Dependency file hw/spec.xml is the same file as hw/spec.xml, which it would overwrite!\n"},
      {"package: depfile is a named file", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", "hw/./model.cl"},
       "Error: Dependency file hw/./model.cl is the same file as hw/model.cl, which it would overwrite!\n"},
      {"package: depfile is the new output", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", "./out.vexo"},
       "Error: Dependency file ./out.vexo is the same file as out.vexo, which it would overwrite!\n"},
      {"package: a line break in the output", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out\n.vexo", "-MF", "out.d"},
       "Error: File name out\n.vexo cannot be written into dependency file out.d!\n"},
      {"package: a pattern as the output", {"hdl-comp-pkg", "hw/spec.xml", "-o", "out%.vexo", "-MF", "out.d"},
       "Error: File name out%.vexo cannot be written into dependency file out.d!\n"},
      {"library: -MF without its file", {"create", "-o", "out.vexlib", "comp.vexo", "-MF"},
       "Error: argument -MF is given without value!\n" + CREATE_USAGE},
      {"library: -MF followed by an option", {"create", "-MF", "-o", "out.vexlib", "comp.vexo"},
       "Error: option -MF has value -o, which doesn't look like a valid file name!\n" + CREATE_USAGE},
      {"library: empty depfile name", {"create", "-o", "out.vexlib", "-MF", "", "comp.vexo"},
       "Error: The dependency file name is empty!\n" + CREATE_USAGE},
      {"library: depfile is an input", {"create", "-o", "out.vexlib", "-MF", "comp.vexo", "comp.vexo"},
       "Error: Dependency file comp.vexo is the same file as comp.vexo, which it would overwrite!\n"},
      {"library: a backslash at the end of an input", {"create", "-o", "out.vexlib", "-MF", "out.d", "comp.vexo\\"},
       "Error: File name comp.vexo\\ cannot be written into dependency file out.d!\n"},
      {"library: a backslash before a colon", {"create", "-o", "out.vexlib", "-MF", "out.d", "a\\:b.vexo"},
       "Error: File name a\\:b.vexo cannot be written into dependency file out.d!\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_component(dir / "hw");
    ASSERT_EQ(library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo"}, dir.path()).status, 0);
    write_file(dir / "comp.vexo\\", read_file(dir / "comp.vexo"));
    write_file(dir / "a\\:b.vexo", read_file(dir / "comp.vexo"));
    const std::vector<std::string> before = list_dir(dir.path());
    const std::string package = read_file(dir / "comp.vexo");
    const std::string model = read_file(dir / "hw/model.cl");
    const std::string specification = read_file(dir / "hw/spec.xml");
    RunResult r = library_tool(c.args, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), before);
    EXPECT_EQ(read_file(dir / "comp.vexo"), package);
    EXPECT_EQ(read_file(dir / "hw/model.cl"), model);
    EXPECT_EQ(read_file(dir / "hw/spec.xml"), specification);
  }
}

// Each comes back from make or ninja as another name, several or none: a
// recipe, order-only files, a wildcard, a pattern, a variable, a home
// folder, an archive member, a dropped blank or a kept backslash.
TEST(Depfile, NamesThatMakeOrNinjaWouldReadAsSomethingElseAreRefusedBeforeAnythingIsWritten) {
  const std::vector<std::string> names = {"rtl/end:", "a%b.vexo", "a=b.vexo", "a;b.vexo", "a|b.vexo", "a*.vexo",
                                          "a?.vexo", "a[1].vexo", "~user/a.vexo", "lib(member)", " lead.vexo",
                                          "trail.vexo ", "a\"b.vexo", "a'b.vexo", "a&b.vexo", "a<b>.vexo",
                                          "a^b.vexo", "a`b.vexo", "a\x01b.vexo", "a\x7f.vexo"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    RunResult r = library_tool({"create", "-o", "out.vexlib", "-MF", "out.d", name}, dir.path());
    EXPECT_EQ(r.out, "Error: File name " + name + " cannot be written into dependency file out.d!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
  }
  // A file the specification names, before the package is opened.
  TempDir dir;
  write_component(dir / "hw");
  write_file(dir / "hw/a%b.v", "module m(a, r);\n");
  write_file(dir / "hw/spec.xml", component(ATTRS, interface(SIGNALS + PORTS),
                                            "<REQUIREMENTS><FILE name=\"a%b.v\"/></REQUIREMENTS>\n"
                                            "<C_MODEL><FILE name=\"" + C_MODEL + "\"/></C_MODEL>\n"));
  RunResult r = library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", "out.d"}, dir.path());
  EXPECT_EQ(r.out, "Error: File name hw/a%b.v cannot be written into dependency file out.d!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "out.vexo"));
  EXPECT_FALSE(file_exists(dir / "out.d"));
}

TEST(Depfile, DepfileThatCannotBeMadeGivesTheSystemsReasonBeforeAnythingIsWritten) {
  TempDir dir;
  write_component(dir / "hw");
  RunResult packaged = library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "out.vexo", "-MF", "nodir/x.d"}, dir.path());
  EXPECT_EQ(packaged.out, "Error: Cannot write dependency file nodir/x.d: No such file or directory\n");
  EXPECT_EQ(packaged.status, 1);
  EXPECT_FALSE(file_exists(dir / "out.vexo"));
  ASSERT_EQ(library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo"}, dir.path()).status, 0);
  RunResult created = library_tool({"create", "-o", "lib.vexlib", "-MF", "nodir/x.d", "comp.vexo"}, dir.path());
  EXPECT_EQ(created.out, "Error: Cannot write dependency file nodir/x.d: No such file or directory\n");
  EXPECT_EQ(created.status, 1);
  EXPECT_FALSE(file_exists(dir / "lib.vexlib"));
}

// The option stands outside the four that create counts: after four of
// those, -MF is still the depfile's.
TEST(Depfile, CreateTakesTheOptionAnywhereAndTheLastOneCounts) {
  TempDir dir;
  write_component(dir / "hw");
  ASSERT_EQ(library_tool({"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo"}, dir.path()).status, 0);
  // The four counted options come first, with -name given twice, and the later value lib decides
  // the library's name. One -MF stands before the input and one after it, so both places are tried
  // in a single run.
  RunResult r = library_tool({"create", "-name", "a", "-vendor", "b", "-version", "c", "-name", "lib", "-MF",
                              "first.d", "comp.vexo", "-MF", "lib.d"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "lib.d"), "lib.vexlib: \\\n  comp.vexo\n\ncomp.vexo:\n");
  // The depfile named first is not written at all, rather than written and then replaced.
  EXPECT_FALSE(file_exists(dir / "first.d"));
}

}  // namespace

// A package remade after its component changed, next to the rule of the
// earlier run: what a stop anywhere in the run may leave.
class StoppedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    write_component(dir / "hw");
    // The new package is made from one file more, which only its rule names.
    package();
    write_file(dir / "hw/spec.xml", spec(ATTRS + interface(SIGNALS + PORTS) + EXTENDED_FILES));
    write_file(dir / "hw/extra.v", "module extra;\n");
    new_package = package();
    new_rule = read_file(dir / "comp.d");
    write_file(dir / "hw/spec.xml", spec(ATTRS + interface(SIGNALS + PORTS) + FILES));
    old_package = package();
    old_rule = read_file(dir / "comp.d");
    write_file(dir / "hw/spec.xml", spec(ATTRS + interface(SIGNALS + PORTS) + EXTENDED_FILES));
    ASSERT_TRUE(new_package != old_package);
    ASSERT_NE(new_rule, old_rule);
  }

  std::string package() {
    RunResult r = library_tool(ARGS, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(dir / "comp.vexo");
  }

  void put_back_old_run() {
    write_file(dir / "comp.vexo", old_package);
    write_file(dir / "comp.d", old_rule);
  }

  const std::string C_MODELS = "<C_MODEL><FILE name=\"" + C_MODEL + "\"/></C_MODEL>\n";
  const std::string FILES = "<REQUIREMENTS><FILE name=\"" + SOURCE + "\"/></REQUIREMENTS>\n" + C_MODELS;
  const std::string EXTENDED_FILES =
      "<REQUIREMENTS><FILE name=\"" + SOURCE + "\"/><FILE name=\"extra.v\"/></REQUIREMENTS>\n" + C_MODELS;
  const std::vector<std::string> ARGS = {"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo", "-MF", "comp.d"};
  TempDir dir;
  std::string old_package, old_rule, new_package, new_rule;
};

// Each call that writes or commits fails, or is interrupted, in turn. The
// package on disk is the old or the new one with its own rule, or the old
// one with the new rule, which names a file newer than it; never the new
// package with the old rule, which does not name hw/extra.v.
TEST_F(StoppedRun, EveryStopLeavesTheRuleOfThePackageOnDiskOrOneThatRemakesIt) {
  for (const char* stop : {"ENOSPC", "EFBIG", "EIO", "SIGINT", "SIGTERM", "SIGKILL"}) {
    SCOPED_TRACE(stop);
    put_back_old_run();
    bool saw_new_rule_beside_old_package = false;
    RunOptions options;
    options.cwd = dir.path();
    const int failed = run_failing_each_call(program_argv(ARGS), options, stop, 60, [&](const RunResult& r) {
      const std::string package = read_file(dir / "comp.vexo");
      const std::string rule = read_file(dir / "comp.d");
      const bool old_package_kept = package == old_package;
      EXPECT_TRUE(old_package_kept || package == new_package);
      EXPECT_TRUE(rule == (old_package_kept ? old_rule : new_rule) || (old_package_kept && rule == new_rule))
          << r.out << r.err;
      saw_new_rule_beside_old_package |= old_package_kept && rule == new_rule;
      // A process killed outright may leave a hidden file behind.
      if (std::string(stop) != "SIGKILL") {
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"comp.d", "comp.vexo", "hw"}));
      }
      put_back_old_run();
    });
    EXPECT_GT(failed, 4);
    EXPECT_LT(failed, 60);
    // The stop between the two renames.
    EXPECT_TRUE(saw_new_rule_beside_old_package);
  }
}

// How a build is stopped while the package is remade.
struct Stop {
  const char* name;
  void (*apply)(RunOptions& options, int call_between_renames);
};

const Stop STOPS[] = {
    {"disk full", [](RunOptions& o, int) { o.set_env.push_back({"VEXL_TEST_FAIL_CALL", "1:ENOSPC"}); }},
    // As under a shell's "ulimit -f 20": the package outgrows 20 KiB.
    {"file-size limit",
     [](RunOptions& o, int) {
       o.file_size_limit = 20 * 1024;
       o.file_size_signal = true;
     }},
    {"SIGTERM before anything is written", [](RunOptions& o, int) { o.set_env.push_back({"VEXL_TEST_FAIL_CALL", "1:SIGTERM"}); }},
    {"SIGINT after the rule went in place",
     [](RunOptions& o, int call) { o.set_env.push_back({"VEXL_TEST_FAIL_CALL", std::to_string(call) + ":SIGINT"}); }},
};

// A build of hw/ into comp.vexo and lib.vexlib in `work`, run from `build`.
struct BuildSystem {
  const char* name;
  void (*write)(const std::string& work);
  std::string build_folder;
  std::vector<std::string> argv;
};

// The manual's example: make deletes a target its recipe changed and failed.
void write_makefile(const std::string& work) {
  write_file(work + "/Makefile", ".DELETE_ON_ERROR:\n"
                                 "lib.vexlib: comp.vexo\n\t" + shell_command() + "create -name lib -MF $@.d $<\n"
                                 "comp.vexo: hw/spec.xml\n\t" + shell_command() + "hdl-comp-pkg $< -o $@ -MF $@.d\n"
                                 "-include *.d\n");
}

void write_ninja_file(const std::string& work) {
  write_file(work + "/build.ninja", "rule pkg\n  command = " + shell_command() + "hdl-comp-pkg $in -o $out -MF $out.d\n"
                                    "  depfile = $out.d\nrule lib\n  command = " + shell_command() +
                                    "create -name lib -MF $out.d $in\n  depfile = $out.d\n"
                                    "build comp.vexo: pkg hw/spec.xml\nbuild lib.vexlib: lib comp.vexo\n");
}

void write_cmake_project(const std::string& work) {
  std::string tool;
  std::vector<std::string> words = emulator();
  words.push_back(program("vexl-library"));
  for (const std::string& word : words) tool += " \"" + word + "\"";
  write_file(work + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.20)\nproject(consumer NONE)\n"
             "add_custom_command(OUTPUT comp.vexo COMMAND" + tool +
                 " hdl-comp-pkg ${CMAKE_CURRENT_SOURCE_DIR}/hw/spec.xml -o comp.vexo -MF comp.vexo.d\n"
                 "  DEPENDS hw/spec.xml DEPFILE comp.vexo.d VERBATIM)\n"
                 "add_custom_command(OUTPUT lib.vexlib COMMAND" + tool +
                 " create -name lib -MF lib.vexlib.d comp.vexo\n"
                 "  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/comp.vexo DEPFILE lib.vexlib.d VERBATIM)\n"
                 "add_custom_target(library ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/lib.vexlib)\n");
}

const BuildSystem BUILD_SYSTEMS[] = {
    {"make", write_makefile, "", {"make", "-s"}},
    {"ninja", write_ninja_file, "", {"ninja"}},
    {"CMake, Unix Makefiles", write_cmake_project, "build", {"Unix Makefiles"}},
    {"CMake, Ninja", write_cmake_project, "build", {"Ninja"}},
};

// The first of the calls that write and commit at which a stop leaves the
// new rule beside the old package: between the two renames.
int call_between_renames(const std::string& component) {
  TempDir dir;
  EXPECT_EQ(run({"cp", "-R", component, dir / "hw"}).status, 0);
  const std::vector<std::string> args = {"hdl-comp-pkg", "hw/spec.xml", "-o", "comp.vexo", "-MF", "comp.d"};
  EXPECT_EQ(library_tool(args, dir.path()).status, 0);
  const std::string old_package = read_file(dir / "comp.vexo");
  write_file(dir / "comp.d", "old\n");
  RunOptions options;
  options.cwd = dir.path();
  for (int call = 1; call < 60; ++call) {
    options.set_env = {{"VEXL_TEST_FAIL_CALL", std::to_string(call) + ":EIO"}};
    run(program_argv(args), options);
    if (read_file(dir / "comp.d") != "old\n") return read_file(dir / "comp.vexo") == old_package ? call : 0;
  }
  return 0;
}

class StoppedBuild : public ::testing::TestWithParam<std::tuple<BuildSystem, Stop>> {};

// Larger than the file-size limit.
const std::string PADDING = std::string(60 * 1024, 'x') + "\n";

void PrintTo(const BuildSystem& system, std::ostream* out) { *out << system.name; }
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

// Build, change a source, build with the stop (which fails), build again:
// the package and the library are remade from the changed source, and then
// a build remakes nothing.
TEST_P(StoppedBuild, NextBuildRemakesWhatTheStoppedOneLeftOld) {
  const BuildSystem& system = std::get<0>(GetParam());
  const Stop& stop = std::get<1>(GetParam());
  TempDir dir;
  // CMake's reader of the rule turns backslashes into slashes and keeps the
  // one of "\\:", and writes "#" and "$" for ninja unescaped: a blank is
  // what all of them read back.
  make_dirs(dir / "hw/rtl dir");
  write_file(dir / "hw/spec.xml", spec(ATTRS + interface(SIGNALS + PORTS) +
                                       "<REQUIREMENTS><FILE name=\"rtl dir/top.v\"/></REQUIREMENTS>\n"
                                       "<C_MODEL><FILE name=\"model.cl\"/></C_MODEL>\n"));
  write_file(dir / "hw/model.cl", "int f(int a);\n");
  const std::string source = dir / "hw/rtl dir/top.v";
  write_file(source, "module m(a, r); // first\n" + PADDING);
  system.write(dir.path());
  const std::string build = system.build_folder.empty() ? dir.path() : dir / system.build_folder;
  RunOptions options;
  options.cwd = build;
  std::vector<std::string> argv = system.argv;
  if (!system.build_folder.empty()) {
    make_dirs(build);
    RunResult configured = run({"cmake", "-G", system.argv[0], "-S", dir.path(), "-B", build}, options);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    argv = {"cmake", "--build", build};
  }
  RunResult first = run(argv, options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string package = build + "/comp.vexo", library = build + "/lib.vexlib";

  // Newer than what the first build made, also with coarse time stamps.
  ASSERT_TRUE(wait_for([&] {
    write_file(source, "module m(a, r); // second\n" + PADDING);
    return mtime_ns(source) > std::max(mtime_ns(package), mtime_ns(library));
  }, 5));
  RunOptions stopped = options;
  const int window = call_between_renames(dir / "hw");
  ASSERT_GT(window, 0);
  stop.apply(stopped, window);
  RunResult failed = run(argv, stopped);
  EXPECT_NE(failed.status, 0) << failed.out << failed.err;
  EXPECT_NE(read_file(package).find("// first"), std::string::npos);

  RunResult next = run(argv, options);
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(read_file(package).find("// second"), std::string::npos);
  EXPECT_NE(read_file(library).find("// second"), std::string::npos);
  const long long package_time = mtime_ns(package), library_time = mtime_ns(library);
  RunResult again = run(argv, options);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(mtime_ns(package), package_time);
  EXPECT_EQ(mtime_ns(library), library_time);
}

INSTANTIATE_TEST_SUITE_P(BuildToolsAndStops, StoppedBuild,
                         ::testing::Combine(::testing::ValuesIn(BUILD_SYSTEMS), ::testing::ValuesIn(STOPS)),
                         [](const ::testing::TestParamInfo<StoppedBuild::ParamType>& info) {
                           std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                              std::get<1>(info.param).name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
