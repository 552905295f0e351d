// The catalogue readers and the tokeniser they are built on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/libedit.h"
#include "pkg_test_util.h"
#include "test_support.h"

namespace qel::test {
namespace {

// Tries libedit_strtok_r on plain strings, then the two readers that turn section text into
// separate strings: one for the library information, one for the component table. For the readers,
// the fixture writes the sections of a case into a new package and opens it, and the test passes
// the handle on. Strings obtained from a reader go back through the matching free function, which
// also resets the pointers to null. After a failed read the tests look for null pointers in place
// of half-filled results.
struct TokenCase {
  std::string text;
  const char* delimiters;
  std::vector<std::string> tokens;
};

// A run of delimiters counts as one, and those at either end give no token, so empty tokens never
// come out. The delimiters form a set: with " \n" the text splits at a space as well as at a
// newline.
TEST(LibeditStrtok, SplitsAtRunsOfDelimiters) {
  const TokenCase cases[] = {
      {"a b c", " ", {"a", "b", "c"}},
      {"  lead  and   trail  ", " ", {"lead", "and", "trail"}},
      {"", " ", {}},
      {"    ", " ", {}},
      {"single", " ", {"single"}},
      {"f HDL x\n\n\ng HDL y\n", "\n", {"f HDL x", "g HDL y"}},
      {"a \nb\n c", " \n", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // Tokenising writes into the text, so each row works on a copy and the original stays readable
    // for the failure message.
    std::string text = c.text;
    std::vector<std::string> tokens;
    char* save = nullptr;
    // As with strtok_r, the text is passed once and null from then on; save alone carries the
    // position between calls.
    for (char* token = libedit_strtok_r(text.data(), c.delimiters, &save); token;
         token = libedit_strtok_r(nullptr, c.delimiters, &save))
      tokens.emplace_back(token);
    EXPECT_EQ(tokens, c.tokens) << "'" << c.text << "'";
    // At the end the position rests on the text's end, and stays there.
    EXPECT_EQ(save, text.data() + text.size()) << "'" << c.text << "'";
    // Asking again after the last token must give null once more and not step beyond the end.
    EXPECT_EQ(libedit_strtok_r(nullptr, c.delimiters, &save), nullptr);
    EXPECT_EQ(save, text.data() + text.size());
  }
}

// In "ab  cd" the null lands on index 2 and save moves to 3; the second call skips the space there
// and returns index 4. Tokens are pointers into the text, not copies, so they last only as long as
// it does.
TEST(LibeditStrtok, EndsTokenInPlaceAndContinuesPastTheDelimiter) {
  char text[] = "ab  cd";
  char* save = nullptr;
  char* first = libedit_strtok_r(text, " ", &save);
  EXPECT_EQ(first, text);
  EXPECT_EQ(text[2], '\0');
  EXPECT_EQ(save, text + 3);
  EXPECT_EQ(text[3], ' ');  // only the first delimiter is overwritten
  char* second = libedit_strtok_r(nullptr, " ", &save);
  EXPECT_EQ(second, text + 4);
  EXPECT_STREQ(second, "cd");
}

// Every reader of the component header and table takes its lines through
// this walk: the line numbers verify reports must be those of the text as it
// stands, and the words those the readers see.
TEST(LibeditCatalogueLines, NumbersEveryLineAndStopsAtTheMarker) {
  const struct {
    std::string text;
    std::vector<std::string> lines;  // number, then each word that is there
  } cases[] = {
      {"f HDL\ng HDL\n<END_OF_TABLE>", {"1 f HDL", "2 g HDL"}},
      {"\n\n f  HDL  sec extra\n\n", {"3 f HDL sec"}},
      {"a\n<END_OF_TABLE>\nb HDL\n", {"1 a"}},
      {"a\n<END_OF_TABLE> \nb\n", {"1 a", "2 <END_OF_TABLE>", "3 b"}},
      // A line of spaces is a line without words, which readers refuse.
      {"f\rHDL\tx\n   \nlast", {"1 f\rHDL\tx", "2", "3 last"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::vector<std::string> lines;
    libedit_for_each_catalogue_line(text.data(), [&](const libedit_catalogue_line& line) {
      std::string seen = std::to_string(line.number);
      for (const char* word : line.words)
        if (word) seen += std::string(" ") + word;
      lines.push_back(seen);
      return true;
    });
    EXPECT_EQ(lines, c.lines) << "'" << c.text << "'";
  }
  std::string text = "a\nb\nc";
  size_t visited = 0;
  libedit_for_each_catalogue_line(text.data(), [&](const libedit_catalogue_line&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2u);
}

// Keeps at most one package open. The destructor body runs before the members are destroyed, so
// the package is closed while m_dir still exists.
class CatalogueReaderTest : public ::testing::Test {
 protected:
  // Opens a package holding the given sections; null when that fails.
  qel_pkg_file* open_with(const SectionList& sections) {
    // This ends the package of the previous case, so a pointer returned earlier must not be used
    // after another call.
    close();
    // Counting up first gives every call a file of its own, starting with lib1.vexlib.
    ++m_count;
    m_path = m_dir / ("lib" + std::to_string(m_count) + ".vexlib");
    if (!write_package(m_path, sections)) return nullptr;
    m_pkg = qel_pkg_open_file(m_path.c_str(), QEL_PKG_READ_ONLY | QEL_PKG_SHOW_ERROR);
    return m_pkg;
  }
  // Also runs with no package open, as on the first open_with. The reset to null keeps the
  // destructor from closing the same package a second time.
  void close() {
    qel_pkg_close_file(m_pkg);
    m_pkg = nullptr;
  }
  ~CatalogueReaderTest() override { close(); }

  TempDir m_dir;
  std::string m_path;
  qel_pkg_file* m_pkg = nullptr;
  int m_count = 0;
};

// The three strings are compared only when result is 1, hence the null pointers in failing rows.
struct InfoCase {
  const char* name;
  SectionList sections;
  int result;
  const char* version;
  const char* lib_name;
  const char* vendor;
};

// Words are taken in the order version, name, vendor and further ones are ignored: "1 2 3 4" gives
// 1, 2 and 3. Too few words, an empty section and an absent one all fail alike.
TEST_F(CatalogueReaderTest, InformationNeedsThreeWords) {
  const InfoCase cases[] = {
      {"three words", {{".qel.info", "1.0 mylib acme"}}, 1, "1.0", "mylib", "acme"},
      {"defaults", {{".qel.info", "no_version no_lib_name no_vendor"}}, 1, "no_version", "no_lib_name", "no_vendor"},
      {"runs of spaces", {{".qel.info", "  2.1   lib   vend  "}}, 1, "2.1", "lib", "vend"},
      {"more words", {{".qel.info", "1 2 3 4"}}, 1, "1", "2", "3"},
      {"two words", {{".qel.info", "1.0 mylib"}}, 0, nullptr, nullptr, nullptr},
      {"empty", {{".qel.info", ""}}, 0, nullptr, nullptr, nullptr},
      {"missing", {{".comp_header", "f HDL\n<END_OF_TABLE>"}}, 0, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    qel_pkg_file* pkg = open_with(c.sections);
    ASSERT_TRUE(pkg) << c.name;
    // Zeroed so that the null check after a failed read, and the free call, don't meet
    // uninitialised pointers.
    libedit_info info = {};
    EXPECT_EQ(libedit_read_info_section(pkg, &info), c.result) << c.name;
    if (c.result) {
      EXPECT_STREQ(info.version, c.version) << c.name;
      EXPECT_STREQ(info.name, c.lib_name) << c.name;
      EXPECT_STREQ(info.vendor, c.vendor) << c.name;
    } else {
      EXPECT_EQ(info.version, nullptr) << c.name;
    }
    // Runs after failed reads too, so it has to cope with a null version.
    libedit_free_info_section(&info);
    EXPECT_EQ(info.version, nullptr);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.vendor, nullptr);
  }
  libedit_free_info_section(nullptr);
}

using Entry = std::vector<std::string>;

// An entry lists name, type and section in that order. Failing rows leave entries empty, and it
// isn't compared for them.
struct TableCase {
  const char* name;
  std::string text;
  int result;
  std::vector<Entry> entries;
};

// The end marker is optional, and whatever follows its line is ignored, even the one-word line
// "broken". It counts only when alone: "<END_OF_TABLE> x" fails, just as other lines of two words
// do. An empty table is a success with no entries.
TEST_F(CatalogueReaderTest, ComponentTableLinesGiveEntries) {
  const TableCase cases[] = {
      {"hdl and opencl",
       "f HDL .qel.comp.f\ng HDL .qel.comp.f\nk LLVM_IR <clang_ir>\n<END_OF_TABLE>",
       1,
       {{"f", "HDL", ".qel.comp.f"}, {"g", "HDL", ".qel.comp.f"}, {"k", "LLVM_IR", "<clang_ir>"}}},
      {"no end marker", "f HDL .qel.comp.f\ng HDL .qel.comp.g\n", 1, {{"f", "HDL", ".qel.comp.f"}, {"g", "HDL", ".qel.comp.g"}}},
      {"no final newline", "f HDL .qel.comp.f", 1, {{"f", "HDL", ".qel.comp.f"}}},
      {"blank lines", "\n\nf HDL s\n\n\ng HDL t\n\n<END_OF_TABLE>", 1, {{"f", "HDL", "s"}, {"g", "HDL", "t"}}},
      {"four words", "f HDL s extra\n<END_OF_TABLE>", 1, {{"f", "HDL", "s"}}},
      {"spaces around words", "  f   HDL  s  \n<END_OF_TABLE>", 1, {{"f", "HDL", "s"}}},
      {"lines after the marker", "f HDL s\n<END_OF_TABLE>\ng HDL t\nbroken\n", 1, {{"f", "HDL", "s"}}},
      {"marker only", "<END_OF_TABLE>", 1, {}},
      {"empty", "", 1, {}},
      {"marker not alone on its line", "f HDL s\n<END_OF_TABLE> x\n", 0, {}},
      {"two words", "f HDL s\ng HDL\n<END_OF_TABLE>", 0, {}},
      {"one word", "f\n", 0, {}},
  };
  for (const auto& c : cases) {
    qel_pkg_file* pkg = open_with({{".qel.info", "1 2 3"}, {".qel.comp_table", c.text}});
    ASSERT_TRUE(pkg) << c.name;
    // The reader is told no length, so it must get an array of the full permitted size even for a
    // table of one line.
    std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
    // No row expects this number, so it shows whether the reader really stored a count, including
    // the 0 of an empty table.
    size_t count = 12345;
    int result = libedit_read_component_table(pkg, table.data(), &count);
    EXPECT_EQ(result, c.result) << c.name;
    if (!result) {
      EXPECT_EQ(table[0].name, nullptr) << c.name << ": copied entries must be released";
      continue;
    }
    ASSERT_EQ(count, c.entries.size()) << c.name;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ((Entry{table[i].name, table[i].type, table[i].section}), c.entries[i]) << c.name << " " << i;
      libedit_free_comp_table_entry(&table[i]);
      EXPECT_EQ(table[i].name, nullptr);
      EXPECT_EQ(table[i].type, nullptr);
      EXPECT_EQ(table[i].section, nullptr);
    }
  }
  libedit_free_comp_table_entry(nullptr);
}

// A failed read leaves the caller's count as it was, here 7.
TEST_F(CatalogueReaderTest, MissingComponentTableIsNotRead) {
  qel_pkg_file* pkg = open_with({{".qel.info", "1 2 3"}});
  ASSERT_TRUE(pkg);
  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  size_t count = 7;
  EXPECT_EQ(libedit_read_component_table(pkg, table.data(), &count), 0);
  EXPECT_EQ(count, 7u);
}

// Names run from fn0 upwards and all share one section name, which the packages built from this
// text don't contain; the reader doesn't need it to exist.
std::string table_of(size_t entries) {
  std::string text;
  for (size_t i = 0; i < entries; ++i) text += "fn" + std::to_string(i) + " HDL .qel.comp.fn0\n";
  return text + "<END_OF_TABLE>";
}

// 4096 entries fill the array and succeed. One more fails the whole read: the count keeps its 0
// and no names are left behind.
TEST_F(CatalogueReaderTest, TableIsLimitedToTheCallersArray) {
  // The array is exactly as long as allowed, so the sanitizer sees any write past it.
  std::vector<libedit_comp_table_entry> table(LIBEDIT_MAX_COMP_TABLE_ENTRIES);
  qel_pkg_file* pkg = open_with({{".qel.comp_table", table_of(4096)}});
  ASSERT_TRUE(pkg);
  size_t count = 0;
  Captured output = capture_output([&] { EXPECT_EQ(libedit_read_component_table(pkg, table.data(), &count), 1); });
  EXPECT_EQ(output.out, "");
  ASSERT_EQ(count, 4096u);
  EXPECT_STREQ(table[4095].name, "fn4095");
  // The array is used again below, where null names are expected, so the pointers of the first
  // table have to be released and reset here.
  for (auto& entry : table) libedit_free_comp_table_entry(&entry);

  pkg = open_with({{".qel.comp_table", table_of(4097)}});
  ASSERT_TRUE(pkg);
  count = 0;
  output = capture_output([&] { EXPECT_EQ(libedit_read_component_table(pkg, table.data(), &count), 0); });
  EXPECT_EQ(output.out, "Error: Section .qel.comp_table lists more than 4096 components\n");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table[0].name, nullptr);
  EXPECT_EQ(table[4095].name, nullptr);
}

}  // namespace
}  // namespace qel::test
