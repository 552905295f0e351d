// The text search of the component checks: line-wise, substring,
// case-sensitive, never across a line break, and it stops reading once every
// key is found. Each case runs on the full transition table and on the
// sparse automaton, in one piece and split into small pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "efi/EFISpecXml.h"
#include "efi/KeySearch.h"
#include "test_support.h"

using qel::efi::KeySearch;
using qel::efi::xml::fileOK;
using qel::efi::xml::strings_in_file;
using qel::test::TempDir;
using qel::test::write_file;

namespace {

// What the search must find: every unset key that is a substring of a line.
std::vector<bool> naive_search(const std::string& text, const std::vector<std::string>& keys,
                               std::vector<bool> found) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!found[k] && line.find(keys[k]) != std::string::npos) found[k] = true;
    }
    start = end + 1;
  }
  return found;
}

// The search of the checks, over the text cut into pieces of `piece` bytes.
std::vector<bool> automaton_search(const std::string& text, const std::vector<std::string>& keys,
                                   std::vector<bool> found, bool sparse, size_t piece) {
  KeySearch search(keys, found, sparse ? 0 : KeySearch::DEFAULT_MAX_TABLE_ENTRIES);
  EXPECT_EQ(search.uses_table(), !sparse);
  size_t remaining = 0;
  for (bool f : found) remaining += !f;
  if (!text.empty()) remaining -= search.mark_empty_keys(found);
  for (size_t at = 0; at < text.size() && remaining > 0; at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    remaining -= search.feed(text.data() + at, n, found, remaining);
  }
  return found;
}

struct SearchCase {
  const char* name;
  std::string text;
  std::vector<std::string> keys;
  std::vector<bool> before;  // empty: all unset
  std::vector<bool> expected;
};

const std::vector<SearchCase>& search_cases() {
  static const std::vector<SearchCase> cases = {
      {"inside a longer word", "module top_wrapper(clk);\n", {"top", "wrap", "clk"}, {},
       {true, true, true}},
      {"case matters", "Module TOP\n", {"module", "top", "TOP"}, {}, {false, false, true}},
      {"never across a line break", "ab\ncd\n", {"bc", "b\nc", "cd"}, {}, {false, false, true}},
      {"carriage return is part of the line", "a\r\nb\n", {"a\r", "\rb"}, {}, {true, false}},
      {"last line without newline", "x\nlast", {"last"}, {}, {true}},
      {"empty key on a line", "\n", {""}, {}, {true}},
      {"empty key in an empty file", "", {"", "a"}, {}, {false, false}},
      {"overlapping keys", "ushers\n", {"he", "she", "hers", "his", "s"}, {},
       {true, true, true, false, true}},
      {"a key that is a suffix of another", "xabcd\n", {"abcd", "bcd", "cd", "d", "abce"}, {},
       {true, true, true, true, false}},
      {"equal keys all found", "port p\n", {"p", "port", "p"}, {}, {true, true, true}},
      {"flags already set stay set", "nothing here\n", {"absent", "here"}, {true, false},
       {true, true}},
      {"bytes above 127", "caf\xc3\xa9 \xff\xfe\n", {"\xc3\xa9", "\xfe", "\xfe\xff"}, {},
       {true, true, false}},
      {"zero bytes in the text", std::string("a\0b\n", 4), {std::string("\0b", 2), "ab"}, {},
       {true, false}},
      {"found on a later line", "one\ntwo\nthree\n", {"thr", "wo"}, {}, {true, true}},
  };
  return cases;
}

TEST(KeySearch, CaseTable) {
  for (const SearchCase& c : search_cases()) {
    const std::vector<bool> before = c.before.empty() ? std::vector<bool>(c.keys.size()) : c.before;
    for (bool sparse : {false, true}) {
      for (size_t piece : {size_t(1) << 20, size_t(1), size_t(3)}) {
        SCOPED_TRACE(std::string(c.name) + (sparse ? ", sparse" : ", table") + ", pieces of " +
                     std::to_string(piece));
        EXPECT_EQ(automaton_search(c.text, c.keys, before, sparse, piece), c.expected);
      }
    }
  }
}

TEST(StringsInFile, CaseTable) {
  TempDir dir;
  for (const SearchCase& c : search_cases()) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f.v", c.text);
    std::vector<bool> found = c.before.empty() ? std::vector<bool>(c.keys.size()) : c.before;
    const bool all = strings_in_file(dir / "f.v", c.keys, found);
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(all, std::find(c.expected.begin(), c.expected.end(), false) == c.expected.end());
  }
}

TEST(KeySearch, AgreesWithALineByLineSearchOnRandomTexts) {
  std::mt19937 rng(12345);
  const std::string alphabet = "ab_\nc";
  auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng() % 200);
    std::vector<std::string> keys;
    const size_t num_keys = 1 + rng() % 12;
    for (size_t k = 0; k < num_keys; ++k) keys.push_back(random_text(rng() % 5));
    std::vector<bool> before(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) before[k] = rng() % 5 == 0;
    const std::vector<bool> expected = naive_search(text, keys, before);
    const size_t piece = 1 + rng() % 17;
    for (bool sparse : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (sparse ? ", sparse" : ", table"));
      EXPECT_EQ(automaton_search(text, keys, before, sparse, piece), expected);
    }
  }
}

TEST(KeySearch, KeysFoundInOneTextStayFoundInTheNext) {
  const std::vector<std::string> keys = {"top", "a", "never"};
  std::vector<bool> found(keys.size());
  KeySearch search(keys, found);
  size_t remaining = keys.size();
  remaining -= search.feed("to", 2, found, remaining);
  // A new text must not finish the match the previous one began.
  search.restart();
  remaining -= search.feed("p\n", 2, found, remaining);
  EXPECT_EQ(found, (std::vector<bool>{false, false, false}));
  remaining -= search.feed("top a\n", 6, found, remaining);
  search.restart();
  remaining -= search.feed("top\n", 4, found, remaining);
  EXPECT_EQ(found, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(remaining, 1u);
}

// Files are read in pieces of 1 MiB: a key may straddle two pieces, but a
// line break at the end of a piece still ends the line.
TEST(StringsInFile, KeysAcrossTheReadPieces) {
  TempDir dir;
  const size_t piece = size_t(1) << 20;
  struct {
    const char* name;
    std::string tail;  // of the first piece
    std::string head;  // of the second
    bool found;
  } cases[] = {
      {"key split over the pieces", "xxmod", "ule x\n", true},
      {"line break ends the first piece", "xxmod\n", "ule x\n", false},
      {"line break starts the second piece", "xxmod", "\nule x\n", false},
      {"key ends the first piece", "module", "\n", true},
      {"key starts the second piece", "\n", "module\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(piece - c.tail.size(), 'y') + c.tail + c.head;
    write_file(dir / "big.v", text);
    std::vector<bool> found(2);
    EXPECT_EQ(strings_in_file(dir / "big.v", {"module", "never"}, found), false);
    EXPECT_EQ(found, (std::vector<bool>{c.found, false}));
  }
}

// The file is read from the page cache where it can be: another process
// cutting it short meanwhile makes those pages vanish, which must end the
// search of the file (as its end does), not the program. A thread cuts the
// file and grows it again, as a hole, while it is searched over and over.
TEST(StringsInFile, FileCutShortWhileSearchedEndsTheSearch) {
  TempDir dir;
  const std::string path = dir / "shrinking.v";
  const off_t size = off_t(8) << 20;
  write_file(path, "module top(a);\n");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    while (!stop) {
      if (truncate(path.c_str(), 4096) != 0 || truncate(path.c_str(), size) != 0) return;
    }
  });
  for (int i = 0; i < 40; ++i) {
    std::vector<bool> found(2);
    // The text holds "module" on its first line and "never" nowhere.
    EXPECT_FALSE(strings_in_file(path, {"module", "never"}, found));
    EXPECT_EQ(found, (std::vector<bool>{true, false})) << i;
  }
  stop = true;
  cutter.join();
}

TEST(StringsInFile, UnreadableFileFindsNothing) {
  TempDir dir;
  std::vector<bool> found = {false, true};
  EXPECT_FALSE(strings_in_file(dir / "missing.v", {"a", "b"}, found));
  EXPECT_EQ(found, (std::vector<bool>{false, true}));
  // Nothing left to find: the file is not needed.
  found = {true, true};
  EXPECT_TRUE(strings_in_file(dir / "missing.v", {"a", "b"}, found));
  std::vector<bool> none;
  EXPECT_TRUE(strings_in_file(dir / "missing.v", {}, none));
}

TEST(StringsInFile, StopsReadingOnceEveryKeyIsFound) {
  // The writer keeps the pipe open after the keys: a search that read on
  // would wait for the end of the text and return only once the writer gives up.
  TempDir dir;
  const std::string fifo = dir / "pipe.v";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable returned_cv;
  bool returned = false;
  std::atomic<bool> writer_gave_up{false};
  std::thread writer([&] {
    FILE* out = std::fopen(fifo.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("module top(a);\n", out);
    std::fflush(out);
    std::unique_lock<std::mutex> lock(mutex);
    if (!returned_cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; })) {
      writer_gave_up = true;
    }
    std::fclose(out);
  });
  std::vector<bool> found(2);
  const bool all = strings_in_file(fifo, {"top", "a"}, found);
  {
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
  }
  returned_cv.notify_all();
  writer.join();
  EXPECT_TRUE(all);
  EXPECT_FALSE(writer_gave_up);
}

TEST(FileOK, ReadableFilesOnly) {
  TempDir dir;
  write_file(dir / "a.v", "");
  EXPECT_TRUE(fileOK(dir / "a.v"));
  EXPECT_FALSE(fileOK(dir / "missing.v"));
  EXPECT_FALSE(fileOK(dir.path()));
}

}  // namespace
