#include "base/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int TERMINAL = STDERR_FILENO;
constexpr size_t DEFAULT_COLUMNS = 80;
// Wider terminals get a line this wide; it bounds the buffers below.
constexpr size_t MAX_COLUMNS = 1024;
constexpr long long REDRAW_INTERVAL_NS = 100000000;
// A rate over a shorter time says little.
constexpr long long RATE_AFTER_NS = REDRAW_INTERVAL_NS;
// The clock is looked at only after this many adds or bytes since the last
// look, so that a search that adds a few bytes at a time does not pay for it.
constexpr unsigned ADDS_PER_CLOCK_LOOK = 64;
constexpr unsigned long long BYTES_PER_CLOCK_LOOK = 1ULL << 20;

struct Job {
  char m_name[512];
  char m_item[4096];
  unsigned long long m_total;
  unsigned long long m_done;
  long long m_started_ns;
  long long m_drawn_ns;
  bool m_drawn;
  // The terminal took no more: nothing is drawn until the job ends.
  bool m_stopped;
  unsigned m_adds_unlooked;
  unsigned long long m_bytes_unlooked;
};

std::atomic<bool> g_enabled{false};
// Jobs are counted per thread. One job at a time in the process draws the
// line: the first outermost one started while standard error is the
// terminal and this process is in its foreground. Jobs of other threads
// meanwhile draw nothing; g_job belongs to the drawing one.
thread_local int t_depth = 0;
thread_local bool t_owns_line = false;
std::atomic<bool> g_line_taken{false};
Job g_job;
// Columns of the line on the screen, 0 when none is; read by signal handlers.
std::atomic<size_t> g_shown{0};
// The line was taken off the screen while its job runs: the next add draws it.
std::atomic<bool> g_redraw_now{false};

long long now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Async-signal-safe.
bool write_all(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t put = write(TERMINAL, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies `text` into `buffer`, keeping its end when it does not fit, as the
// end of a path tells the most.
void keep_tail(char* buffer, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  const char* from = length < size ? text : text + (length - (size - 1));
  std::memcpy(buffer, from, std::strlen(from) + 1);
}

size_t terminal_columns() {
  struct winsize size;
  if (ioctl(TERMINAL, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
  return std::min<size_t>(size.ws_col, MAX_COLUMNS);
}

void format_bytes(char* out, size_t size, double bytes) {
  static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    std::snprintf(out, size, "%.0f B", bytes);
    return;
  }
  size_t unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit + 1 < sizeof UNITS / sizeof *UNITS; bytes /= 1024) ++unit;
  std::snprintf(out, size, "%.1f %s", bytes, UNITS[unit]);
}

// Appends `text` to line[*used..columns), its end only, after "...", when the
// whole does not fit; nothing when not even that does.
void append_shortened(char* line, size_t* used, size_t columns, const char* text) {
  const size_t room = columns - *used;
  size_t length = std::strlen(text);
  if (length > room) {
    constexpr char ELLIPSIS[] = "...";
    if (room <= sizeof ELLIPSIS) return;
    text += length - (room - (sizeof ELLIPSIS - 1));
    // The cut does not start inside a UTF-8 character.
    while ((static_cast<unsigned char>(*text) & 0xc0) == 0x80) ++text;
    std::memcpy(line + *used, ELLIPSIS, sizeof ELLIPSIS - 1);
    *used += sizeof ELLIPSIS - 1;
    length = std::strlen(text);
  }
  std::memcpy(line + *used, text, length);
  *used += length;
}

// The line's text for a terminal `columns` wide, one column short of it, as
// some terminals move to the next line once the last one is written.
size_t compose(char* line, size_t columns, long long now) {
  const size_t usable = columns - 1;
  char done[32], total[32], rate[48] = "";
  format_bytes(done, sizeof done, static_cast<double>(g_job.m_done));
  format_bytes(total, sizeof total, static_cast<double>(g_job.m_total));
  const long long elapsed = now - g_job.m_started_ns;
  if (elapsed >= RATE_AFTER_NS) {
    char per_second[32];
    format_bytes(per_second, sizeof per_second, static_cast<double>(g_job.m_done) * 1e9 / static_cast<double>(elapsed));
    std::snprintf(rate, sizeof rate, ", %s/s", per_second);
  }
  int head = std::snprintf(line, usable + 1, "%s: %s of %s%s", g_job.m_name, done, total, rate);
  size_t used = head < 0 ? 0 : std::min(static_cast<size_t>(head), usable);
  if (g_job.m_item[0] && used + 2 < usable) {
    std::memcpy(line + used, ", ", 2);
    used += 2;
    append_shortened(line, &used, usable, g_job.m_item);
  }
  // A control character in a name would move the cursor away from the line.
  for (size_t i = 0; i < used; ++i)
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) line[i] = '?';
  return used;
}

void draw(long long now) {
  char output[1 + 2 * MAX_COLUMNS];
  output[0] = '\r';
  const size_t length = compose(output + 1, terminal_columns(), now);
  // Blanks over the rest of a longer line drawn before.
  const size_t shown = g_shown;
  const size_t blanks = shown > length ? shown - length : 0;
  std::memset(output + 1 + length, ' ', blanks);
  g_shown = std::max(shown, length);
  if (!write_all(output, 1 + length + blanks)) {
    g_job.m_stopped = true;
    return;
  }
  g_shown = length;
  g_job.m_drawn_ns = now;
  g_job.m_drawn = true;
  g_redraw_now = false;
}

bool draws_on_terminal() {
  return g_enabled && isatty(TERMINAL) && tcgetpgrp(TERMINAL) == getpgrp();
}

bool take_line() {
  bool taken = false;
  return g_line_taken.compare_exchange_strong(taken, true);
}

}  // namespace

extern "C" {

void qel_progress_enable(void) { g_enabled = true; }

void qel_progress_start(const char* job, unsigned long long total_bytes) {
  if (t_depth++ > 0) {
    if (t_owns_line) g_job.m_total += total_bytes;
    return;
  }
  t_owns_line = draws_on_terminal() && take_line();
  if (!t_owns_line) return;
  keep_tail(g_job.m_name, sizeof g_job.m_name, job);
  g_job.m_item[0] = '\0';
  g_job.m_total = total_bytes;
  g_job.m_done = 0;
  g_job.m_started_ns = now_ns();
  g_job.m_drawn = false;
  g_job.m_stopped = false;
  g_redraw_now = false;
  g_job.m_adds_unlooked = 0;
  g_job.m_bytes_unlooked = 0;
}

void qel_progress_item(const char* what) {
  if (t_depth == 0 || !t_owns_line) return;
  keep_tail(g_job.m_item, sizeof g_job.m_item, what);
}

void qel_progress_add(unsigned long long bytes) {
  if (t_depth == 0 || !t_owns_line) return;
  g_job.m_done += bytes;
  if (g_job.m_stopped) return;
  // The first draw does not wait for the clock, so that even a quick job shows.
  const bool redraw_now = g_redraw_now;
  if (g_job.m_drawn && !redraw_now) {
    ++g_job.m_adds_unlooked;
    g_job.m_bytes_unlooked += bytes;
    if (g_job.m_adds_unlooked < ADDS_PER_CLOCK_LOOK && g_job.m_bytes_unlooked < BYTES_PER_CLOCK_LOOK) return;
    g_job.m_adds_unlooked = 0;
    g_job.m_bytes_unlooked = 0;
  }
  const long long now = now_ns();
  if (g_job.m_drawn && !redraw_now && now - g_job.m_drawn_ns < REDRAW_INTERVAL_NS) return;
  draw(now);
}

void qel_progress_end(void) {
  if (t_depth == 0 || --t_depth > 0 || !t_owns_line) return;
  qel_progress_clear();
  t_owns_line = false;
  g_line_taken = false;
}

void qel_progress_clear(void) {
  const size_t shown = g_shown.exchange(0);
  if (shown == 0) return;
  g_redraw_now = true;
  char output[MAX_COLUMNS + 2];
  output[0] = '\r';
  std::memset(output + 1, ' ', shown);
  output[shown + 1] = '\r';
  write_all(output, shown + 2);
}

}  // extern "C"
