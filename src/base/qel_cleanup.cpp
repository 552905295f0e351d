#include "base/qel_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/progress.h"

namespace {

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

struct Registration {
  char* m_path;  // null once removed
  int m_flags;
};

// The handlers read this table while threads change it. Threads change it
// one at a time (g_changes); each change is made with the interrupts blocked
// in its thread and while holding g_table_busy, which the handler takes too:
// a handler on another thread waits for the change to end, and none can
// interrupt a change on its own thread. Nothing under g_table_busy allocates
// or frees, so a handler that interrupted malloc never waits for malloc.
std::mutex g_changes;
std::atomic_flag g_table_busy = ATOMIC_FLAG_INIT;
Registration* g_table = nullptr;
size_t g_used = 0;
size_t g_capacity = 0;
// A forked child that has not yet replaced itself must not act for its parent.
std::atomic<pid_t> g_owner{0};
// The child program running for the owner, 0 when none is.
std::atomic<pid_t> g_child{0};
// What SIGXFSZ did before it was ignored, for the children to get back.
struct sigaction g_file_size_previous;
bool g_file_size_ignored = false;
bool g_installed = false;

class InterruptsBlocked {
 public:
  InterruptsBlocked() { qel_cleanup_block_interrupts(&m_previous); }
  ~InterruptsBlocked() { qel_cleanup_restore_interrupts(&m_previous); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t m_previous;
};

// Async-signal-safe.
void take_table() {
  while (g_table_busy.test_and_set(std::memory_order_acquire)) {
  }
}

void release_table() { g_table_busy.clear(std::memory_order_release); }

// A change of the table by this thread.
class TableChange {
 public:
  TableChange() : m_threads(g_changes) { take_table(); }
  ~TableChange() { release_table(); }
  TableChange(const TableChange&) = delete;
  TableChange& operator=(const TableChange&) = delete;

 private:
  InterruptsBlocked m_blocked;
  std::lock_guard<std::mutex> m_threads;
};

void act_on(const Registration& registration) {
  if (registration.m_flags & QEL_CLEANUP_CREATE_EMPTY) {
    int fd = open(registration.m_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    return;
  }
  struct stat info;
  if ((registration.m_flags & QEL_CLEANUP_REGULAR_ONLY) &&
      (stat(registration.m_path, &info) != 0 || !S_ISREG(info.st_mode)))
    return;
  unlink(registration.m_path);
}

// Async-signal-safe; the caller holds the table.
void act_on_all(int moment) {
  for (size_t i = 0; i < g_used; ++i)
    if (g_table[i].m_path && (g_table[i].m_flags & moment)) act_on(g_table[i]);
}

void at_exit() {
  if (getpid() != g_owner) return;
  // Another thread may still change the table, and an interrupt on this one
  // would wait for the table forever.
  InterruptsBlocked blocked;
  take_table();
  act_on_all(QEL_CLEANUP_AT_EXIT);
  release_table();
}

// How long a child may take to end after the signal before it is killed.
constexpr long CHILD_GRACE_MS = 3000;
constexpr long CHILD_POLL_MS = 10;

// Async-signal-safe. Whether the child has ended and is reaped within `ms`.
bool reaped_within(pid_t child, long ms) {
  const struct timespec poll = {0, CHILD_POLL_MS * 1000000L};
  for (long waited = 0; waited < ms; waited += CHILD_POLL_MS) {
    const pid_t reaped = waitpid(child, nullptr, WNOHANG);
    if (reaped == child || (reaped < 0 && errno != EINTR)) return true;
    nanosleep(&poll, nullptr);
  }
  return false;
}

// Async-signal-safe. A child that does not end by the signal is killed: it
// must not outlive this process, nor write a file that is about to be removed.
void stop_child(int signal) {
  const pid_t child = g_child;
  if (child <= 0) return;
  kill(child, signal);
  if (!reaped_within(child, CHILD_GRACE_MS)) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  g_child = 0;
}

void on_interrupt(int signal) {
  if (getpid() == g_owner) {
    qel_progress_clear();
    stop_child(signal);
    // Kept: the process ends by the signal below.
    take_table();
    act_on_all(QEL_CLEANUP_ON_INTERRUPT);
  }
  struct sigaction default_action;
  std::memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal);
}

// A table with room for one more registration, allocated while this thread
// holds g_changes; null when there is room or no memory.
Registration* grown_table(size_t* capacity) {
  if (g_used < g_capacity) return nullptr;
  *capacity = g_capacity ? g_capacity * 2 : 16;
  return static_cast<Registration*>(std::malloc(*capacity * sizeof(Registration)));
}

}  // namespace

extern "C" {

int qel_cleanup_add(const char* path, int flags) {
  char* copy = strdup(path);
  if (!copy) return -1;
  Registration* replaced = nullptr;
  int id = -1;
  {
    InterruptsBlocked blocked;
    std::lock_guard<std::mutex> threads(g_changes);
    size_t capacity = 0;
    Registration* grown = grown_table(&capacity);
    if (grown || g_used < g_capacity) {
      take_table();
      if (grown) {
        if (g_used) std::memcpy(grown, g_table, g_used * sizeof *g_table);
        replaced = g_table;
        g_table = grown;
        g_capacity = capacity;
      }
      g_owner = getpid();
      g_table[g_used] = Registration{copy, flags};
      id = static_cast<int>(g_used++);
      release_table();
    }
  }
  std::free(replaced);
  if (id < 0) std::free(copy);
  return id;
}

void qel_cleanup_remove(int id) {
  if (id < 0) return;
  char* path = nullptr;
  {
    TableChange change;
    if (static_cast<size_t>(id) >= g_used) return;
    path = g_table[id].m_path;
    g_table[id].m_path = nullptr;
    while (g_used > 0 && !g_table[g_used - 1].m_path) --g_used;
  }
  std::free(path);
}

void qel_cleanup_catch_interrupts(void) {
  InterruptsBlocked blocked;
  g_owner = getpid();
  if (!g_installed) {
    g_installed = true;
    std::atexit(at_exit);
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : INTERRUPTS) sigaddset(&action.sa_mask, signal);
  for (int signal : INTERRUPTS) {
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  if (!g_file_size_ignored) {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_file_size_ignored = sigaction(SIGXFSZ, &ignore, &g_file_size_previous) == 0;
  }
}

void qel_cleanup_block_interrupts(sigset_t* previous) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int signal : INTERRUPTS) sigaddset(&interrupts, signal);
  pthread_sigmask(SIG_BLOCK, &interrupts, previous);
}

void qel_cleanup_restore_interrupts(const sigset_t* previous) { pthread_sigmask(SIG_SETMASK, previous, nullptr); }

void qel_cleanup_prepare_child(const sigset_t* previous) {
  // The interrupt handlers need nothing: exec puts caught signals back to
  // their default. An ignored signal would stay ignored.
  if (g_file_size_ignored) sigaction(SIGXFSZ, &g_file_size_previous, nullptr);
  pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

void qel_cleanup_watch_child(pid_t pid) {
  assert(g_child == 0);
  g_child = pid;
}

int qel_cleanup_wait_child(void) {
  const pid_t child = g_child;
  assert(child > 0);
  // Waited for without reaping it, so that the handler still finds a child of
  // this id until it is forgotten, with the interrupts blocked, as it is reaped.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  InterruptsBlocked blocked;
  g_child = 0;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // extern "C"
