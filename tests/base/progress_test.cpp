// The progress line as a terminal sees it: drawn in place at most about ten
// times a second, fitted to the terminal's width, and cleared at the end of
// the job or when the process ends by a signal; nothing at all off a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/progress.h"
#include "base/qel_cleanup.h"
#include "terminal.h"
#include "test_support.h"

namespace qel::test {
namespace {

// The ULL suffix matters: 3 * GIB is 3221225472, which is more than a 32-bit int can hold.
constexpr unsigned long long GIB = 1ULL << 30;

using Events = std::vector<std::string>;

// The body runs in a forked child on an 80 column pseudo-terminal, so its output reaches the test
// only as the bytes in r.output. line_events then cuts these at each carriage return into draws
// and clears.
TEST(ProgressLine, ShowsBytesDoneOfTotalAndTheItemRedrawsInPlaceAndIsClearedAtTheEnd) {
  TerminalRun r = on_terminal(80, [] {
    qel_progress_enable();
    qel_progress_start("Writing lib.vexlib", 3 * GIB);
    qel_progress_item("big0.vexo");
    qel_progress_add(GIB);
    // Far too soon to draw again, however many the pieces.
    for (int i = 0; i < 1000; ++i) qel_progress_add(1);
    // A pause longer than the tenth of a second between two draws, so that the next piece counted
    // is drawn. The new item name alone draws nothing, or there would be a fourth event.
    usleep(150000);
    qel_progress_item("big1.vexo");
    // The 1000 single bytes from the loop are made up for here: GIB + 1000 + GIB - 1000 is exactly
    // 2 GiB.
    qel_progress_add(GIB - 1000);
    qel_progress_end();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  const Events events = line_events(r.output);
  // An assertion and not an expectation, because the lines below index events[0] to events[2].
  ASSERT_EQ(events.size(), 3u) << r.output;
  EXPECT_EQ(events[0], "draw: Writing lib.vexlib: 1.0 GiB of 3.0 GiB, big0.vexo");
  // The rate depends on how long the run really took, so it is matched by a pattern.
  EXPECT_TRUE(matches_whole(events[1], R"(draw: Writing lib\.vexlib: 2\.0 GiB of 3\.0 GiB, )"
                                        R"([0-9]+\.[0-9] (KiB|MiB|GiB)/s, big1\.vexo)"))
      << events[1];
  EXPECT_EQ(events[2], "clear");
  EXPECT_EQ(last_row(r.output).find_first_not_of(' '), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\n'), std::string::npos);
}

TEST(ProgressLine, WritesSizesInBinaryUnits) {
  struct Case {
    unsigned long long done, total;
    const char* text;
  };
  // A unit changes at 1024 of the one before: 1023 stays in bytes and 1024 becomes 1.0 KiB. TiB is
  // the largest unit, so 2048 TiB keeps it.
  const Case cases[] = {
      {0, 0, "draw: J: 0 B of 0 B"},
      {512, 1023, "draw: J: 512 B of 1023 B"},
      {1024, 1536, "draw: J: 1.0 KiB of 1.5 KiB"},
      {5ULL << 20, (5ULL << 20) + (1ULL << 19), "draw: J: 5.0 MiB of 5.5 MiB"},
      {GIB, 3 * GIB, "draw: J: 1.0 GiB of 3.0 GiB"},
      {3ULL << 40, 2048ULL << 40, "draw: J: 3.0 TiB of 2048.0 TiB"},
  };
  TerminalRun r = on_terminal(80, [&] {
    qel_progress_enable();
    // The jobs follow each other with no pause, yet each expects its own draw: the first piece of
    // a new job does not wait for the last job's draw to age, even when it adds 0 bytes.
    for (const Case& c : cases) {
      qel_progress_start("J", c.total);
      qel_progress_add(c.done);
      qel_progress_end();
    }
    return 0;
  });
  Events expected;
  for (const Case& c : cases) {
    expected.push_back(c.text);
    expected.push_back("clear");
  }
  EXPECT_EQ(line_events(r.output), expected);
}

TEST(ProgressLine, FitsTheTerminalWidthKeepingTheEndOfTheItem) {
  const std::string long_item = "/a/very/long/folder/name/that/goes/on/top.v";
  struct Case {
    const char* name;
    unsigned short columns;
    std::string item;
    std::string line;
  };
  // A line takes at most one column less than the width, counted in bytes. At 40 columns the 26
  // bytes up to the item and the three dots leave 10 for its end, "s/on/top.v", 39 in all. At 33
  // columns 3 bytes are left, which would split the two-byte character before ".v", so it is
  // dropped whole.
  const std::vector<Case> cases = {
      {"item that fits", 80, "rtl/top.v", "Writing x: 50 B of 100 B, rtl/top.v"},
      {"item cut at its start", 40, long_item, "Writing x: 50 B of 100 B, ...s/on/top.v"},
      // (the blank at the end is not told apart from the blanks after the line)
      {"no room for the item", 20, long_item, "Writing x: 50 B of"},
      {"width unknown: 80", 0, std::string(100, 'd') + "/end.v",
       "Writing x: 50 B of 100 B, ..." + std::string(44, 'd') + "/end.v"},
      {"cut after a UTF-8 character", 34, "\xc3\xa9\xc3\xa9\xc3\xa9.v", "Writing x: 50 B of 100 B, ...\xc3\xa9.v"},
      {"no UTF-8 character cut in two", 33, "\xc3\xa9\xc3\xa9\xc3\xa9.v", "Writing x: 50 B of 100 B, ....v"},
      {"control characters shown as ?", 80, "new\nline\033.v", "Writing x: 50 B of 100 B, new?line?.v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun r = on_terminal(c.columns, [&] {
      qel_progress_enable();
      qel_progress_start("Writing x", 100);
      qel_progress_item(c.item.c_str());
      qel_progress_add(50);
      qel_progress_end();
      return 0;
    });
    EXPECT_EQ(line_events(r.output), (Events{"draw: " + c.line, "clear"}));
  }
}

TEST(ProgressLine, DrawsNothingOffATerminalInTheBackgroundUnlessEnabledOrOutsideAJob) {
  enum Setting { PIPE, NOT_ENABLED, OUTSIDE_A_JOB, BACKGROUND };
  struct Case {
    const char* name;
    Setting setting;
  };
  const Case cases[] = {
      {"standard error a pipe", PIPE},
      {"not enabled by the program", NOT_ENABLED},
      {"calls outside a job", OUTSIDE_A_JOB},
      {"in the background of the terminal", BACKGROUND},
  };
  // The calls are the same in each case except for the one the setting leaves out.
  const auto job = [](const Case& c) {
    if (c.setting != NOT_ENABLED) qel_progress_enable();
    if (c.setting != OUTSIDE_A_JOB) qel_progress_start("Writing x", 100);
    qel_progress_item("a.v");
    qel_progress_add(50);
    qel_progress_clear();
    qel_progress_end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun r = on_terminal(80, [&] {
      if (c.setting == BACKGROUND) {
        // The terminal's session leader cannot leave its group; its child can.
        const pid_t child = fork();
        if (child == 0) {
          // A group of its own is not the terminal's foreground group, which is what puts the job
          // in the background.
          if (setpgid(0, 0) != 0) _exit(2);
          job(c);
          _exit(0);
        }
        int status = -1;
        return child > 0 && waitpid(child, &status, 0) == child && status == 0 ? 0 : 3;
      }
      int pipe_ends[2];
      // Only standard error moves to the pipe; standard output stays on the terminal, so r.output
      // would still show a line sent there.
      if (c.setting == PIPE && (pipe(pipe_ends) != 0 || dup2(pipe_ends[1], STDERR_FILENO) < 0)) return 2;
      job(c);
      if (c.setting != PIPE) return 0;
      // Both write ends must be closed before the read, or it would wait for ever on an empty
      // pipe. A result of 0 is the end of the pipe with nothing written.
      close(STDERR_FILENO);
      close(pipe_ends[1]);
      char byte;
      return read(pipe_ends[0], &byte, 1) == 0 ? 0 : 3;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
  }
}

TEST(ProgressLine, InnerJobCountsIntoTheOuterOneAndAClearedLineComesBackAtOnce) {
  TerminalRun r = on_terminal(80, [] {
    qel_progress_enable();
    qel_progress_start("Outer", 100);
    qel_progress_add(10);
    // The inner total is added to the outer one, 100 + 50 = 150, and the bytes done go on from 10
    // to 15. The title stays that of the outer job.
    qel_progress_start("Inner", 50);
    qel_progress_item("x.v");
    // As before a message: the next piece draws again without waiting.
    qel_progress_clear();
    qel_progress_add(5);
    // Ending the inner job leaves the line in place; the single last "clear" comes from the outer
    // end.
    qel_progress_end();
    qel_progress_end();
    return 0;
  });
  EXPECT_EQ(line_events(r.output),
            (Events{"draw: Outer: 10 B of 100 B", "clear", "draw: Outer: 15 B of 150 B, x.v", "clear"}));
}

TEST(ProgressLine, EndingSignalTakesTheLineOffTheScreen) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TerminalRun r = on_terminal(80, [signal] {
      qel_progress_enable();
      qel_cleanup_catch_interrupts();
      qel_progress_start("Writing x", 100);
      qel_progress_add(50);
      // The line is on the screen at this point. Were the signal survived, the body would return 0
      // and the status check below would fail.
      raise(signal);
      return 0;
    });
    // on_terminal reports a child killed by a signal as 128 plus its number, so 130 for SIGINT.
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(line_events(r.output), (Events{"draw: Writing x: 50 B of 100 B", "clear"}));
  }
}

}  // namespace
}  // namespace qel::test
