// The plain-function interface: what it prints on standard output for a
// failed and a successful load, and the components and file names it gives.
#include <gtest/gtest.h>

#include "efi/efi_spec_c.h"
#include "spec_cases.h"
#include "test_support.h"

using namespace qel::test::efi_cases;
using qel::test::TempDir;
using qel::test::write_file;

namespace {

// Loads specification files through the C functions and compares the exact text printed on
// standard output, along with the handle that comes back. A failed load gives a null handle and a
// successful one a handle from which elements, names and file lists are read by index. The helper
// pairs the handle with the captured text, and the test that receives a handle frees it when done
// with the elements.
struct Loaded {
  void* handle;
  std::string out;
};

// Capturing has to begin before the call and be read after it. Otherwise the messages would go to
// the test's own output and the returned text would lack them.
Loaded load(const std::string& path) {
  testing::internal::CaptureStdout();
  void* handle = load_efi_spec_file(path.c_str());
  return {handle, testing::internal::GetCapturedStdout()};
}

// The specifications built from the shared pieces name these files, so they must stand beside
// spec.xml for a load to succeed.
void write_standard_files(const TempDir& dir) {
  for (const auto& [name, contents] : standard_files()) write_file(dir / name, contents);
}

// The failure is printed twice, first as a line of its own and then under the common header. The
// header has no line break, so the first error follows it directly.
TEST(EFICInterface, MissingFile) {
  TempDir dir;
  const std::string path = dir / "none.xml";
  Loaded r = load(path);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(r.out,
            "ERROR FOUND: XML_ERROR_FILE_NOT_FOUND\n"
            "Errors in HDL component specification file:"
            "XML error: XML_ERROR_FILE_NOT_FOUND, Error=XML_ERROR_FILE_NOT_FOUND ErrorID=3 (0x3) "
            "Line number=0: filename=" + path + "\n\n");
  free_efi_spec_handle(r.handle);  // null: nothing to do
}

// One missing attribute gives two errors: the absent name is reported, and then the function name
// is refused as well. The header appears once, before the first.
TEST(EFICInterface, ErrorsFollowTheHeaderEachWithALineBreak) {
  TempDir dir;
  const std::string path = dir / "spec.xml";
  write_file(path, spec(ATTRS, "<FUNCTION module=\"m\">"));
  Loaded r = load(path);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(r.out, "Errors in HDL component specification file:"
                   "Error in '" + path + "', line 2\nExpected attribute 'name' on element 'FUNCTION'.\n\n"
                   "Error in '" + path + "', line 2\nUnsupported function_name string.\n\n");
}

// These attributes bring a warning when the load succeeds, as the next test shows. The unknown
// element after the function makes this load fail, and then just the error may be printed.
TEST(EFICInterface, WarningsOfAFailedLoadAreNotPrinted) {
  TempDir dir;
  write_standard_files(dir);
  const std::string path = dir / "spec.xml";
  const std::string warned_attrs = attrs(
      "  <IS_STALL_FREE value=\"yes\"/>\n  <IS_FIXED_LATENCY value=\"yes\"/>\n"
      "  <EXPECTED_LATENCY value=\"1\"/>\n  <HAS_SIDE_EFFECTS value=\"yes\"/>\n"
      "  <ALLOW_MERGING value=\"yes\"/>\n");
  write_file(path, "<EFI_SPEC>\n<FUNCTION name=\"f\" module=\"m\">\n" + warned_attrs +
                       interface(SIGNALS + PORTS) + FILES + "</FUNCTION>\n<BAD/>\n</EFI_SPEC>\n");
  Loaded r = load(path);
  EXPECT_EQ(r.handle, nullptr);
  EXPECT_EQ(r.out, "Errors in HDL component specification file:Error in '" + path +
                       "', line 23\nUnexpected element 'BAD'.\n\n");
}

// The attributes are the same as above but nothing else is wrong. The warning comes without the
// error header and does not prevent a handle.
TEST(EFICInterface, WarningIsPrintedOnceAndTheLoadSucceeds) {
  TempDir dir;
  write_standard_files(dir);
  const std::string path = dir / "spec.xml";
  write_file(path, component(attrs("  <IS_STALL_FREE value=\"yes\"/>\n  <IS_FIXED_LATENCY value=\"yes\"/>\n"
                                   "  <EXPECTED_LATENCY value=\"1\"/>\n  <HAS_SIDE_EFFECTS value=\"yes\"/>\n"
                                   "  <ALLOW_MERGING value=\"yes\"/>\n")));
  Loaded r = load(path);
  ASSERT_NE(r.handle, nullptr);
  EXPECT_EQ(r.out, "Warning in '" + path +
                       "':\nFunction is marked as both IS_STALL_FREE and HAS_SIDE_EFFECTS. Ensure "
                       "your RTL module handles ivalid properly. See documentation for details.\n\n");
  free_efi_spec_handle(r.handle);
}

// File names must come back as spelled in the specification, with "./" and "../" parts kept, even
// where two spellings lead to the same file.
TEST(EFICInterface, ComponentsAndFileNamesAsWritten) {
  TempDir dir;
  qel::test::make_dirs(dir / "rtl");
  qel::test::make_dirs(dir / "model");
  write_file(dir / "rtl/g.v", "module gm(a, r);\n");
  write_file(dir / "rtl/common.v", "module m(a, r);\n");
  // One model file declares both functions, since f and g both refer to it.
  write_file(dir / "model/f.cl", "int f(int a);\nint g(int a);\n");
  const std::string body = ATTRS + interface(SIGNALS + PORTS);
  write_file(dir / "spec.xml",
             "<EFI_SPEC>\n"
             "<FUNCTION name=\"f\" module=\"m\">\n" + body +
             "<REQUIREMENTS><FILE name=\"rtl/common.v\"/></REQUIREMENTS>\n"
             "<C_MODEL><FILE name=\"./model/f.cl\"/></C_MODEL>\n"
             "</FUNCTION>\n"
             "<FUNCTION name=\"g\" module=\"gm\">\n" + body +
             "<REQUIREMENTS><FILE name=\"rtl/g.v\"/><FILE name=\"rtl/../rtl/common.v\"/></REQUIREMENTS>\n"
             "<C_MODEL><FILE name=\"model/f.cl\"/><FILE name=\"model/../model/f.cl\"/></C_MODEL>\n"
             "</FUNCTION>\n"
             "</EFI_SPEC>\n");
  Loaded r = load(dir / "spec.xml");
  ASSERT_NE(r.handle, nullptr) << r.out;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(get_num_efi_elems(r.handle), 2);
  // Elements are numbered in the order of the specification. The pointers are used here only while
  // the handle is still held.
  void* f = get_efi_elem(r.handle, 0);
  void* g = get_efi_elem(r.handle, 1);
  EXPECT_STREQ(get_function_name(f), "f");
  EXPECT_STREQ(get_module_name(f), "m");
  EXPECT_STREQ(get_function_name(g), "g");
  EXPECT_STREQ(get_module_name(g), "gm");
  ASSERT_EQ(get_num_source_files(f), 1);
  EXPECT_STREQ(get_source_file(f, 0), "rtl/common.v");
  ASSERT_EQ(get_num_c_model_files(f), 1);
  EXPECT_STREQ(get_c_model_file(f, 0), "./model/f.cl");
  ASSERT_EQ(get_num_source_files(g), 2);
  EXPECT_STREQ(get_source_file(g, 0), "rtl/g.v");
  EXPECT_STREQ(get_source_file(g, 1), "rtl/../rtl/common.v");
  // Both entries lead to the same model file, yet the count stays 2: duplicates are not merged.
  ASSERT_EQ(get_num_c_model_files(g), 2);
  EXPECT_STREQ(get_c_model_file(g, 1), "model/../model/f.cl");
  free_efi_spec_handle(r.handle);
}

}  // namespace
