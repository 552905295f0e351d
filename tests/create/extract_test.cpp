// extract_clang_ir and extract_c_models: file names, messages, the skip of
// files that exist, and that a library cannot make them write outside the
// destination folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"

namespace qel::test {
namespace {

// Checks the two commands that take content out of a library: one writes a single IR section to a
// file, the other opens each HDL component package inside the library and writes its C model
// sections. Libraries come from create where the normal flow matters and are assembled section by
// section where a test needs content that create would not produce. Each test runs the tool in its
// own folder, compares the printed paths and errors, then looks into the destination for missing
// or unexpected files. The final test sends the example component through the whole chain.
const std::string CLANG_IR_USAGE = "Usage: vexl library extract_clang_ir <library_name> <ir_type> <dest_subfolder>\n";
const std::string C_MODELS_USAGE = "Usage: vexl library extract_c_models <library_name> <dest_subfolder>\n";

// The arguments are taken by value because the program path is put in front of them; the tables of
// cases stay unchanged.
RunResult run_in(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), program("vexl-library"));
  RunOptions options;
  options.cwd = dir.path();
  return run(args, options);
}

bool is_directory(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as one, and a path that does not
  // exist gives false.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class ExtractClangIr : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(m_dir / "libs");
    make_dirs(m_dir / "out");
    // The length 9 is given because the data holds a zero byte: 4 + 1 + 4. Built from the literal
    // alone the string would end after "fpga", and the test could not show that sections are
    // copied by size.
    write_package(m_dir / "libs/lib.vexlib", {{FPGA64_IR, std::string("fpga\0bits", 9)},
                                              {X86_64_LINUX_IR, "x86 bits"},
                                              {".qel.comp_table", "<END_OF_TABLE>"}});
  }
  TempDir m_dir;
};

// The output name is the library's file name without its folder, then the type and ".bc":
// libs/lib.vexlib with fpga64 gives out/lib.vexlib.fpga64.bc.
TEST_F(ExtractClangIr, WritesTheSectionNamedAfterTheLibrary) {
  struct Case {
    std::string type;
    std::string file;
    std::string data;
  };
  const Case cases[] = {
      {"fpga64", "out/lib.vexlib.fpga64.bc", std::string("fpga\0bits", 9)},
      {"x86_64-unknown-linux-gnu", "out/lib.vexlib.x86_64-unknown-linux-gnu.bc", "x86 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The old content has 24 bytes and the new at most 9. If the file were not truncated, the tail
    // of the old text would remain and fail the comparison.
    write_file(m_dir / c.file, "an older and longer file");
    auto r = run_in(m_dir, {"extract_clang_ir", "libs/lib.vexlib", c.type, "out"});
    EXPECT_EQ(r.out, c.file + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(m_dir / c.file), c.data);
  }
}

TEST_F(ExtractClangIr, Errors) {
  // An unknown type prints this list and then still the message about the missing section, so the
  // expected output joins the two.
  const std::string invalid_type =
      "Specified clang ir type 'arm' is invalid!\n"
      "Valid ones are suffixes following '.qel.clang_ir' in the following names:\n"
      "   .qel.clang_ir.fpga64\n"
      "   .qel.clang_ir.fpga64be\n"
      "   .qel.clang_ir.x86_64-unknown-linux-gnu\n"
      "   .qel.clang_ir.x86_64-pc-win32\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // A valid type that the library lacks gives just the message about the section, without the list
  // of types. For a missing destination the path comes first, because the tool prints it before it
  // tries to open the file.
  const Case cases[] = {
      {"too few arguments", {"extract_clang_ir", "libs/lib.vexlib", "fpga64"}, CLANG_IR_USAGE, ""},
      {"too many arguments", {"extract_clang_ir", "libs/lib.vexlib", "fpga64", "out", "more"}, CLANG_IR_USAGE, ""},
      {"missing library", {"extract_clang_ir", "nope.vexlib", "fpga64", "out"},
       "Error: Cannot open library file nope.vexlib\n", "Couldn't open nope.vexlib: No such file or directory\n"},
      {"invalid type", {"extract_clang_ir", "libs/lib.vexlib", "arm", "out"},
       invalid_type + "Section .qel.clang_ir.arm does not exist in file libs/lib.vexlib!\n", ""},
      {"type the library lacks", {"extract_clang_ir", "libs/lib.vexlib", "x86_64-pc-win32", "out"},
       "Section .qel.clang_ir.x86_64-pc-win32 does not exist in file libs/lib.vexlib!\n", ""},
      {"missing destination", {"extract_clang_ir", "libs/lib.vexlib", "fpga64", "nowhere"},
       "nowhere/lib.vexlib.fpga64.bc\n"
       "Could not write section .qel.clang_ir.fpga64 to file nowhere/lib.vexlib.fpga64.bc!\n",
       "Couldn't open file for writing: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_in(m_dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    // The destination folder exists in every case, so an empty listing means that no file was made
    // before the error.
    EXPECT_EQ(list_dir(m_dir / "out"), std::vector<std::string>{});
  }
}

// lib/mylib.vexlib, made by create from a.vexo (components f and g) and
// b.vexo (component h).
class ExtractCModels : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(m_dir / "lib");
    // models/f.cpp and other/f.cpp both end in f.cpp and so lead to the same output name, which
    // tests that the first one wins. The source and XML sections are there to be passed over.
    write_hdl_package(m_dir / "a.vexo", {"f", "g"},
                      {{".source.rtl/f.v", "module f;"},
                       {".c_model.models/f.cpp", "first f.cpp"},
                       {".c_model.other/f.cpp", "second f.cpp"},
                       {".c_model.g.h", "g header"},
                       {".xml_spec.spec.xml", "<spec/>"}});
    // The path in this section name climbs out of its folder; extraction must keep just its last
    // part, h.c.
    write_hdl_package(m_dir / "b.vexo", {"h"}, {{".c_model.../shared/h.c", "h model"}});
    auto r = run_in(m_dir, {"create", "-o", "lib/mylib.vexlib", "a.vexo", "b.vexo"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  TempDir m_dir;
  // Each name joins the library's file name, the component section and the file part of the model
  // with underscores: mylib.vexlib, .qel.comp.f and g.h give mylib.vexlib_.qel.comp.f_g.h. The
  // destination here is .emu_models.
  const std::string m_written =
      ".emu_models/mylib.vexlib_.qel.comp.f_f.cpp\n"
      ".emu_models/mylib.vexlib_.qel.comp.f_g.h\n"
      ".emu_models/mylib.vexlib_.qel.comp.h_h.c\n";
};

TEST_F(ExtractCModels, WritesEachFileOnceAndSkipsThoseThatExist) {
  auto r = run_in(m_dir, {"extract_c_models", "lib/mylib.vexlib", ".emu_models"});
  EXPECT_EQ(r.out, m_written);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(m_dir / ".emu_models"),
            (std::vector<std::string>{"mylib.vexlib_.qel.comp.f_f.cpp", "mylib.vexlib_.qel.comp.f_g.h",
                                      "mylib.vexlib_.qel.comp.h_h.c"}));
  // Shows that the earlier of the two sections with this file name was kept.
  EXPECT_EQ(read_file(m_dir / ".emu_models/mylib.vexlib_.qel.comp.f_f.cpp"), "first f.cpp");
  EXPECT_EQ(read_file(m_dir / ".emu_models/mylib.vexlib_.qel.comp.h_h.c"), "h model");

  // With changed content, an overwrite by the second run would be visible; identical content would
  // hide it.
  write_file(m_dir / ".emu_models/mylib.vexlib_.qel.comp.f_g.h", "edited by the user");
  auto again = run_in(m_dir, {"extract_c_models", "lib/mylib.vexlib", ".emu_models"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(read_file(m_dir / ".emu_models/mylib.vexlib_.qel.comp.f_g.h"), "edited by the user");
}

// f and g share the package of a.vexo: it is taken once. A written file that
// does not stay a regular file (a link to /dev/null) would otherwise be
// written and printed again for g.
TEST_F(ExtractCModels, PackageSharedByComponentsIsExtractedOnce) {
  make_dirs(m_dir / "dest");
  // The link leads to something other than a regular file, so the rule that skips existing files
  // does not apply to it. Only taking the package once keeps the g.h line from being printed
  // twice.
  ASSERT_EQ(symlink("/dev/null", (m_dir / "dest/mylib.vexlib_.qel.comp.f_g.h").c_str()), 0);
  auto r = run_in(m_dir, {"extract_c_models", "lib/mylib.vexlib", "dest"});
  EXPECT_EQ(r.out,
            "dest/mylib.vexlib_.qel.comp.f_f.cpp\n"
            "dest/mylib.vexlib_.qel.comp.f_g.h\n"
            "dest/mylib.vexlib_.qel.comp.h_h.c\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(m_dir / "dest/mylib.vexlib_.qel.comp.f_f.cpp"), "first f.cpp");
}

// .emu_models appears in the working directory even when another destination is named, and then
// stays empty.
TEST_F(ExtractCModels, EmuModelsFolderIsMadeInTheWorkingDirectoryOnly) {
  make_dirs(m_dir / "dest");
  auto r = run_in(m_dir, {"extract_c_models", "lib/mylib.vexlib", "dest"});
  EXPECT_EQ(r.status, 0);
  // Three files and no more: the folder .emu_models must not turn up inside the destination.
  EXPECT_EQ(list_dir(m_dir / "dest").size(), 3u);
  EXPECT_TRUE(is_directory(m_dir / ".emu_models"));
  EXPECT_EQ(list_dir(m_dir / ".emu_models"), std::vector<std::string>{});
}

// A destination other than .emu_models is not created. The first path is printed before the open
// fails, and the models after it are not tried.
TEST_F(ExtractCModels, MissingDestinationStopsAtTheFirstFile) {
  auto r = run_in(m_dir, {"extract_c_models", "lib/mylib.vexlib", "nowhere"});
  EXPECT_EQ(r.out,
            "nowhere/mylib.vexlib_.qel.comp.f_f.cpp\n"
            "Cannot write section .c_model.models/f.cpp to file nowhere/mylib.vexlib_.qel.comp.f_f.cpp!\n");
  EXPECT_EQ(r.err, "Couldn't open file for writing: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(m_dir / "nowhere"));
}

// Libraries written directly, to hold what create never writes.
TEST(ExtractCModelsFrom, LibrariesWithoutHdlComponentsOrWithBrokenOnes) {
  struct Case {
    const char* name;
    std::vector<Section> library;
    std::string out;
    int status;
  };
  // The last three cases have a good table line and fail one step later each: the section it names
  // is absent, is empty, or holds bytes that are not an ELF image.
  const Case cases[] = {
      {"OpenCL functions only",
       {{X86_64_LINUX_IR, "x"}, {".qel.comp_table", "alpha LLVM_IR <clang_ir>\nzeta LLVM_IR <clang_ir>\n<END_OF_TABLE>"}},
       "", 0},
      {"an empty table", {{".qel.comp_table", ""}}, "", 0},
      {"no table", {{".qel.info", "1 a b"}},
       "Error: Library file x.vexlib does not have well-formed section .qel.comp_table. It's either empty or "
       "corrupt.\n",
       1},
      {"a table line with two words", {{".qel.comp_table", "f HDL\n"}},
       "Error: Library file x.vexlib does not have well-formed section .qel.comp_table. It's either empty or "
       "corrupt.\n",
       1},
      {"a component section the library lacks", {{".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}},
       "Error: Library file x.vexlib doesn't have component header section .qel.comp.f!\n", 1},
      {"an empty component section",
       {{".qel.comp.f", ""}, {".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}},
       "Error: Couldn't read section .qel.comp.f from component package x.vexlib!\n", 1},
      {"a component section that is not a package",
       {{".qel.comp.f", "not an ELF image at all"}, {".qel.comp_table", "f HDL .qel.comp.f\n<END_OF_TABLE>"}},
       "Error: Couldn't read section .qel.comp.f from component package x.vexlib!\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / "dest");
    write_package(dir / "x.vexlib", c.library);
    auto r = run_in(dir, {"extract_c_models", "x.vexlib", "dest"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // None of these cases leaves a .emu_models folder, unlike the refused names further down,
    // where the component package could be opened first.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"dest", "x.vexlib"}));
    EXPECT_EQ(list_dir(dir / "dest"), std::vector<std::string>{});
  }
}

TEST(ExtractCModelsFrom, ArgumentErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The folder is empty, so x.vexlib does not exist in any case. The wrong argument counts still
  // give the usage text, which shows that they are checked before the library is opened.
  const Case cases[] = {
      {{"extract_c_models", "x.vexlib"}, C_MODELS_USAGE, ""},
      {{"extract_c_models", "x.vexlib", "dest", "more"}, C_MODELS_USAGE, ""},
      {{"extract_c_models", "x.vexlib", "dest"}, "Error: Cannot open library file x.vexlib\n",
       "Couldn't open x.vexlib: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto r = run_in(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

// A library is outside input: its names must not place files outside the
// destination folder. The folder that the first name would climb out of
// exists, so an unchecked name would reach a/escaped_f.c.
TEST(ExtractCModelsFrom, NamesThatWouldLeaveTheDestinationAreRefused) {
  // section is the component's section name in the library and c_model the section name inside the
  // component package; the output name is built from both, so either could carry a path.
  struct Case {
    const char* name;
    std::string section;
    std::string c_model;
    std::string out;
  };
  // The prefix is ".c_model.", so ".c_model..." leaves the file part "..", and ".c_model.models/"
  // leaves an empty one. Neither can name a file.
  const Case cases[] = {
      {"a / in the component section name", ".qel.comp.x/../../../escaped", ".c_model.f.c",
       "Error: Component section name .qel.comp.x/../../../escaped in library file x.vexlib holds a '/'; not "
       "writing its C models!\n"},
      {"an empty file part", ".qel.comp.f", ".c_model.models/",
       "Error: C model section .c_model.models/ of component section .qel.comp.f in library file x.vexlib does "
       "not name a file!\n"},
      {"a C model section without a name", ".qel.comp.f", ".c_model.",
       "Error: C model section .c_model. of component section .qel.comp.f in library file x.vexlib does not "
       "name a file!\n"},
      {"a file part .", ".qel.comp.f", ".c_model.models/.",
       "Error: C model section .c_model.models/. of component section .qel.comp.f in library file x.vexlib "
       "does not name a file!\n"},
      {"a file part ..", ".qel.comp.f", ".c_model...",
       "Error: C model section .c_model... of component section .qel.comp.f in library file x.vexlib does not "
       "name a file!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The first name would give a/b/dest/x.vexlib_.qel.comp.x/../../../escaped_f.c. The three
    // steps up lead from the folder x.vexlib_.qel.comp.x to dest, then to b, then to a.
    const std::string climb = "a/b/dest/x.vexlib_.qel.comp.x";
    // The system resolves ".." through folders that exist. Without this one the write would fail
    // by itself and the test would pass even with no check of the name.
    make_dirs(dir / climb);
    // A proper component package is built first and its bytes are placed in the library, so the
    // tool gets as far as looking at the names of the C models.
    write_package(dir / "component.vexo", {{c.c_model, "model"}, {".comp_header", "f HDL\n<END_OF_TABLE>"}});
    write_package(dir / "x.vexlib", {{c.section, read_file(dir / "component.vexo")},
                                     {".qel.comp_table", "f HDL " + c.section + "\n<END_OF_TABLE>"}});
    auto r = run_in(dir, {"extract_c_models", "x.vexlib", "a/b/dest"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{".emu_models", "a", "component.vexo", "x.vexlib"}));
    // Each level of the path is listed, so a file that climbed by one, two or three steps would be
    // found.
    EXPECT_EQ(list_dir(dir / "a"), std::vector<std::string>{"b"});
    EXPECT_EQ(list_dir(dir / "a/b"), std::vector<std::string>{"dest"});
    EXPECT_EQ(list_dir(dir / "a/b/dest"), std::vector<std::string>{"x.vexlib_.qel.comp.x"});
    EXPECT_EQ(list_dir(dir / climb), std::vector<std::string>{});
  }
}

// The whole flow on the example component: package, create, list, extract.
TEST(ExampleComponent, PackagedLibraryListsItsComponentsAndGivesBackTheCModel) {
  TempDir dir;
  auto packaged =
      run_in(dir, {"hdl-comp-pkg", source_path("examples/hdl_component/hdl_lib.xml"), "-o", "hdl_lib.vexo"});
  ASSERT_EQ(packaged.status, 0) << packaged.out;
  auto created = run_in(dir, {"create", "-name", "hdl_lib", "-vendor", "example", "-version", "1.0", "hdl_lib.vexo"});
  EXPECT_EQ(created.out, "");
  ASSERT_EQ(created.status, 0);
  // The package is stored byte for byte, in a section named after its first component, popcount32.
  EXPECT_EQ(section_data(read_package(dir / "hdl_lib.vexlib"), ".qel.comp.popcount32"), read_file(dir / "hdl_lib.vexo"));

  auto listed = run_in(dir, {"list", "hdl_lib.vexlib"});
  // byteswap32 follows popcount32, so list keeps the order within the package and does not sort
  // components by name.
  EXPECT_EQ(listed.out,
            "Library version: 1.0\nLibrary name:    hdl_lib\nLibrary vendor:  example\n"
            "Components:\npopcount32, HDL\nbyteswap32, HDL\n");
  EXPECT_EQ(listed.status, 0);

  auto extracted = run_in(dir, {"extract_c_models", "hdl_lib.vexlib", ".emu_models"});
  // One line for two components: both belong to the same package, whose single C model is written
  // once under the section name of popcount32.
  EXPECT_EQ(extracted.out, ".emu_models/hdl_lib.vexlib_.qel.comp.popcount32_hdl_lib.cl\n");
  EXPECT_EQ(extracted.status, 0);
  // Compares with the source file itself, so any change to the content along the way from
  // packaging to extraction would show here.
  EXPECT_EQ(read_file(dir / ".emu_models/hdl_lib.vexlib_.qel.comp.popcount32_hdl_lib.cl"),
            read_file(source_path("examples/hdl_component/c_model/hdl_lib.cl")));
}

}  // namespace
}  // namespace qel::test
