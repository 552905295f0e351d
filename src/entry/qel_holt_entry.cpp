#include "entry/qel_holt_entry.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace {

constexpr size_t kPathMax = QEL_HOLT_ENTRY_PATH_MAX;
static_assert(PATH_MAX <= kPathMax, "realpath may write PATH_MAX bytes into a path buffer");

// The longest executable name accepted: the name plus 5 must not exceed 4095.
constexpr size_t kMaxExeLength = kPathMax - 1 - 5;
// The "not found" explanation of the design-suite search is cut to this many characters.
constexpr size_t kMorvaleMessageMax = 4195;

constexpr int kQueryCount = 16;
// Indexed by query code for the trace lines, so the order must follow the QEL_HOLT_ENTRY_
// constants.
const char* const kQueryNames[kQueryCount] = {
    "SELF",         "SDK",          "SDK_BIN",        "SDK_HOST_BIN",
    "SDK_LIB",      "SDK_HOST_LIB", "SDK_PERL",       "SDK_PERL_LIB",
    "SDK_PERL_STDLIB", "MORVALE",   "MORVALE_BINDIR", "MORVALE_PERL",
    "MORVALE_TARVO_BACKEND_DIR", "MORVALE_JAVA", "TEVO_BUILDER", "WIRX_BIN"};

const char kNoExe[] = "Internal error: executable name is not supplied";
const char kNullBuffer[] = "Internal error: path buffer is NULL";
const char kShortBuffer[] = "Internal error: path buffer is too short";
const char kLongExe[] = "Path to executable is too long";
const char kBadQuery[] = "Internal error: Bad HOLT entry query request";
const char kNoSelf[] = "Could not resolve absolute path to command";
const char kNoShare[] = "Could not find root directory for the SDK:  could not find the 'share' directory";
const char kNoSdk[] = "Could not determine the path to SDK";
const char kLongSdk[] = "Internal error: Path to SDK is too long";
const char kNoAbsoluteExe[] = "Internal error: Could not determine absolute path to executable";
const char kLongMorvale[] = "Internal error: Path to Morvale program directory is too long";
const char kNoMorvaleBin[] = "Could not find Morvale program directory";
const char kNoMorvalePerl[] = "Could not find the Perl command inside Morvale";
const char kLongTarvoOverride[] = "Internal error: Path to TARVO override directory is too long";
const char kNoTarvo[] = "Could not find the TARVO backend directory inside Morvale";
const char kNoJavaRoot[] = "Could not find the java command inside Morvale";
const char kNoJavaDir[] = "Internal error: Path to Morvale java directory is not found!";
const char kNoTevoRoot[] = "Could not find the Tevo Builder command inside Morvale";
const char kNoTevoDir[] = "Internal error: Path to Tevo Builder directory is not found!";
const char kOutOfMemory[] = "Out of memory";
const char kNoWirxRoot[] = "Could not find the Wirx commands inside Morvale";
const char kMorvaleSearchHead[] =
    "Could not determine where Morvale is installed. Tried looking at:\n"
    "  - MORVALE_ROOTDIR_OVERRIDE environment variable,\n"
    "  - Directories near executable ";
const char kMorvaleSearchTail[] =
    "\n  - MORVALE_ROOTDIR environment variable,\n"
    "  - PATH environment variable.\n"
    "To fix the problem, add morvale bin directory to the PATH.";

// Tracing is on for any value other than zero.
int g_debug_level = 0;
const char* g_forced_arch = nullptr;

__attribute__((format(printf, 1, 2))) void debug_print(const char* format, ...) {
  if (!g_debug_level) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Prints a trace line as debug_print does and keeps it in `trace` too, for
// the inner queries that reuse a resolution and print its lines again.
__attribute__((format(printf, 2, 3))) void debug_print_kept(std::string& trace, const char* format, ...) {
  if (!g_debug_level) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up `args`, so the formatting call needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t start = trace.size();
    // vsnprintf also writes a terminator, so one extra byte is made for it here and trimmed off
    // afterwards.
    trace.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(&trace[start], static_cast<size_t>(length) + 1, format, again);
    trace.resize(start + static_cast<size_t>(length));
    std::fputs(trace.c_str() + start, stdout);
  }
  va_end(again);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// True when the text in a path buffer plus `reserve` stays within a buffer.
bool fits_after(const char* path, size_t reserve) { return std::strlen(path) + reserve <= kPathMax; }

// The caller must have made sure that the result fits; only an assert checks it here.
void append(char* path, const char* tail) {
  size_t length = std::strlen(path);
  size_t tail_length = std::strlen(tail);
  assert(length + tail_length < kPathMax);
  std::memcpy(path + length, tail, tail_length + 1);
}

// Appends a sub-path to the directory in a path buffer when the directory's
// length plus the sub-path's plus 2 stays within the buffer; false otherwise,
// with nothing written.
bool append_within(char* path, const char* tail) {
  // The 2 covers the terminator and one spare byte: a 10-byte directory with "/bin" asks for 10 +
  // 4 + 2 = 16 bytes and writes 15.
  if (!fits_after(path, std::strlen(tail) + 2)) return false;
  append(path, tail);
  return true;
}

// Resolves the name the program was started under. A name with a slash is a
// path; a bare name is looked up along PATH only, as the shell found it, and
// never relative to the current directory. When nothing is found the name is
// kept as it is. Returns true when `resolved` is already canonical; its trace
// lines are also kept in `trace`.
bool resolve_executable(const char* exe, char* resolved, std::string& trace) {
  size_t exe_length = std::strlen(exe);
  assert(exe_length < kPathMax);
  if (std::strchr(exe, '/') && qel_holt_entry_realpath_existing(exe, resolved) && qel_holt_entry_is_file(resolved)) {
    debug_print_kept(trace, "found it right away\n");
    return true;
  }
  // A failed attempt above leaves `resolved` empty or holding something other than a regular file,
  // so the name is put back before the search.
  std::memcpy(resolved, exe, exe_length + 1);
  const char* search = std::getenv("PATH");
  debug_print_kept(trace, " PATH is '%s'\n", search ? search : "");
  if (!search || !*search) return false;
  char candidate[kPathMax];
  for (const char* component = search; *component;) {
    const char* colon = std::strchr(component, ':');
    size_t length = colon ? static_cast<size_t>(colon - component) : std::strlen(component);
    // An empty component names no directory; one too long to hold the name is skipped.
    if (length > 0 && length + 1 + exe_length < kPathMax) {
      std::memcpy(candidate, component, length);
      // This terminator serves the trace line only; the slash replaces it right after.
      candidate[length] = '\0';
      debug_print_kept(trace, " component '%s'\n", candidate);
      candidate[length] = '/';
      std::memcpy(candidate + length + 1, exe, exe_length + 1);
      debug_print_kept(trace, " looking at '%s'\n", candidate);
      // The first component holding a regular file of that name wins. The result is reported as
      // not canonical, since a PATH component may be relative or lead through symbolic links.
      if (qel_holt_entry_is_file(candidate)) {
        std::memcpy(resolved, candidate, std::strlen(candidate) + 1);
        return false;
      }
    }
    // The last component has no colon after it. A trailing colon ends the loop through its
    // condition instead.
    if (!colon) break;
    component = colon + 1;
  }
  return false;
}

// An executable as resolve_executable leaves it.
struct Resolved {
  char path[kPathMax];
  std::string trace;  // empty unless debugging
  bool canonical;

  // Members are initialised in the order of declaration, and this initialiser writes into `path`
  // and `trace`. `canonical` must therefore stay declared after both, or the trace string would be
  // used before it is constructed.
  explicit Resolved(const char* exe) : canonical(resolve_executable(exe, path, trace)) {}
};

// The canonical path of a resolved executable. A name that is still bare was
// not found along PATH and is not looked for in the current directory.
char* canonical_executable(const Resolved& resolved, char* buffer) {
  // Already the output of realpath, so a copy is enough.
  if (resolved.canonical) {
    std::memcpy(buffer, resolved.path, std::strlen(resolved.path) + 1);
    return buffer;
  }
  if (!std::strchr(resolved.path, '/')) {
    buffer[0] = '\0';
    return nullptr;
  }
  return qel_holt_entry_realpath_existing(resolved.path, buffer);
}

// A directory named by an environment variable: its value normalised, when it
// is not empty and names an existing directory, made canonical into `path`.
bool directory_from_environment(const char* name, char* path) {
  const char* value = std::getenv(name);
  // A value too long for the buffer is treated like an unset variable, because the copy below
  // would cut it short and might then name another directory.
  if (!value || !*value || std::strlen(value) >= kPathMax) return false;
  char normalised[kPathMax];
  qel_holt_entry_copy_as_file_slashes(normalised, value, sizeof normalised);
  if (!normalised[0] || !qel_holt_entry_is_dir(normalised)) return false;
  return qel_holt_entry_realpath_existing(normalised, path) != nullptr;
}

// What a finder needs for one request. All pointers are borrowed, `path` must have room for
// kPathMax bytes, and `resolved` has to be set before answer is called.
struct Query {
  const char* exe;
  const Resolved* resolved;
  char* path;
  qel_holt_entry_notify_fn notify;
  void* user;

  void report(const char* text) const {
    if (notify) notify(text, user);
  }
  const char* fail() const {
    // Emptying the buffer keeps a half-built path from being taken for an answer.
    path[0] = '\0';
    return nullptr;
  }
  // When an inner query fails, it reports its own reason first and the outer finder then adds its
  // message, so one request can call `notify` more than once.
  const char* fail(const char* text) const {
    report(text);
    return fail();
  }
  // An inner query answers into the same buffer and reports through the same
  // callback. It reuses this query's resolution of the executable, and
  // traces it as a query of its own would.
  const char* inner(int query) const;
};

// Declared early because the finders and answer call each other through Query::inner. The
// recursion stops after one level: inner is asked only for SDK or MORVALE, and neither of those
// finders makes an inner query.
const char* answer(const Query& q, int query);

// Fails for a bare name that PATH did not turn up as well as for a path that does not exist.
const char* find_self(const Query& q) {
  if (!canonical_executable(*q.resolved, q.path)) {
    debug_print("finding: SELF --> fail\n");
    return q.fail(kNoSelf);
  }
  debug_print("finding: SELF --> %p %s\n", static_cast<void*>(q.path), q.path);
  return q.path;
}

// The SDK root is the parent of the nearest "share" directory at or above the executable's own.
// For "/opt/sdk/linux64/bin/tool" the search tries "share" in "/opt/sdk/linux64/bin", then
// "/opt/sdk/linux64", then "/opt/sdk"; a hit in the last gives "/opt/sdk".
const char* find_sdk(const Query& q) {
  if (!canonical_executable(*q.resolved, q.path)) return q.fail(kNoSelf);
  if (!qel_holt_entry_find_peer_dir(q.path, "share", 6)) return q.fail(kNoShare);
  char* slash = std::strrchr(q.path, '/');
  // Holds because the peer search wrote "share" directly behind a slash.
  assert(slash);
  // A "share" right below the file system root makes the root the SDK root.
  if (slash == q.path)
    slash[1] = '\0';
  else
    *slash = '\0';
  debug_print("finding: SDK --> %p %s\n", static_cast<void*>(q.path), q.path);
  return q.path;
}

// One directory below the SDK root, spelled as prefix, optional architecture and suffix: on x86_64
// the host executables are in "/host/linux64/bin".
struct SdkSubdir {
  int query;
  const char* prefix;  // before the architecture name, or the whole sub-directory
  bool with_arch;
  const char* suffix;
  const char* description;
  const char* failure;
};

// Covers the query codes that have no case of their own in answer; a new SDK directory needs a row
// here and a name in kQueryNames.
const SdkSubdir kSdkSubdirs[] = {
    {QEL_HOLT_ENTRY_SDK_BIN, "/", true, "/bin", "executables",
     "Could not determine the path to SDK internal executables"},
    {QEL_HOLT_ENTRY_SDK_HOST_BIN, "/host/", true, "/bin", "runtime executables",
     "Could not determine the path to SDK or RTE internal executables"},
    {QEL_HOLT_ENTRY_SDK_LIB, "/", true, "/lib", "libraries", "Could not determine the path to SDK internal libraries"},
    {QEL_HOLT_ENTRY_SDK_HOST_LIB, "/host/", true, "/lib", "runtime libraries",
     "Could not determine the path to SDK internal libraries"},
    {QEL_HOLT_ENTRY_SDK_PERL_LIB, "/share/lib/perl", false, "", "Perl library",
     "Could not determine the path to SDK internal Perl libraries"},
    {QEL_HOLT_ENTRY_SDK_PERL_STDLIB, "/share/lib/perl/5.8.8", false, "", "Perl library",
     "Could not determine the path to SDK internal Perl libraries"},
};

const char* find_sdk_subdir(const Query& q, const SdkSubdir& entry) {
  if (!q.inner(QEL_HOLT_ENTRY_SDK)) {
    q.report(kNoSdk);
    return q.fail(entry.failure);
  }
  // Large enough for each row: the longest result is "/share/lib/perl/5.8.8" with 21 characters,
  // and current_arch returns nothing longer than "windows64".
  char subdir[64];
  std::snprintf(subdir, sizeof subdir, "%s%s%s", entry.prefix, entry.with_arch ? qel_holt_entry_current_arch() : "",
                entry.suffix);
  if (!append_within(q.path, subdir)) {
    q.report(kLongSdk);
    return q.fail(entry.failure);
  }
  if (!qel_holt_entry_is_dir(q.path)) {
    // The fixed words and the longest description take 58 characters, so 64 extra bytes hold them
    // and the terminator next to a full-length path. The text must be built before fail empties
    // the path.
    char message[kPathMax + 64];
    std::snprintf(message, sizeof message, "Could not find SDK internal %s directory %s", entry.description, q.path);
    q.report(message);
    return q.fail(entry.failure);
  }
  debug_print("finding: %s --> %p %s\n", kQueryNames[entry.query], static_cast<void*>(q.path), q.path);
  return q.path;
}

// Tries the sources from strongest to weakest: the override variable, a "morvale" directory near
// the executable, MORVALE_ROOTDIR, and last the place where morvale_sh is found on PATH. Each
// attempt overwrites q.path, so none may rely on what the one before left there.
const char* find_morvale(const Query& q) {
  if (directory_from_environment("MORVALE_ROOTDIR_OVERRIDE", q.path)) {
    debug_print("finding: MORVALE OVERRIDE --> %p %s\n", static_cast<void*>(q.path), q.path);
    return q.path;
  }
  if (!canonical_executable(*q.resolved, q.path)) return q.fail(kNoAbsoluteExe);
  // Looks in the executable's own directory and the two above it: for "/opt/sdk/bin/tool" that is
  // "/opt/sdk/bin", "/opt/sdk" and "/opt".
  if (qel_holt_entry_find_peer_dir(q.path, "morvale", 3)) {
    debug_print("finding: MORVALE peer --> %p %p %s\n", static_cast<void*>(q.path), static_cast<void*>(q.path), q.path);
    return q.path;
  }
  if (directory_from_environment("MORVALE_ROOTDIR", q.path)) {
    debug_print("finding: MORVALE rootdir--> %p %p %s\n", static_cast<void*>(q.path), static_cast<void*>(q.path),
                q.path);
    return q.path;
  }
  // A bare name, so only PATH can supply a directory for it. If nothing is found it stays bare and
  // canonical_executable returns null.
  const Resolved shell("morvale_sh");
  if (canonical_executable(shell, q.path) && qel_holt_entry_is_file(q.path)) {
    debug_print("resolved morvale_sh: %s\n", q.path);
    if (qel_holt_entry_find_peer_dir(q.path, "morvale", 3)) {
      debug_print("finding: MORVALE --> %p %s\n", static_cast<void*>(q.path), q.path);
      return q.path;
    }
  }
  char message[kMorvaleMessageMax + 1];
  size_t length = 0;
  // The executable is named from q.resolved, because the attempts above have overwritten q.path.
  for (const char* part : {kMorvaleSearchHead, q.resolved->path, kMorvaleSearchTail}) {
    // Each part gets only the room still left, so a very long executable path shortens the closing
    // advice instead of overrunning the message; once it is full, `take` is 0.
    size_t take = strnlen(part, kMorvaleMessageMax - length);
    std::memcpy(message + length, part, take);
    length += take;
  }
  message[length] = '\0';
  return q.fail(message);
}

const char* find_morvale_bindir(const Query& q) {
  // The variable names the bin directory itself, so nothing is appended to it.
  if (directory_from_environment("MORVALE_BINDIR", q.path)) {
    debug_print("finding: MORVALE_BINDIR --> %p %s\n", static_cast<void*>(q.path), q.path);
    return q.path;
  }
  if (!q.inner(QEL_HOLT_ENTRY_MORVALE)) return q.fail(kNoMorvaleBin);
  // The derived directory is returned without a test that it exists.
  if (!append_within(q.path, "/bin")) return q.fail(kLongMorvale);
  debug_print("finding: MORVALE_BINDIR --> %p %s\n", static_cast<void*>(q.path), q.path);
  return q.path;
}

const char* find_morvale_perl(const Query& q) {
  if (!q.inner(QEL_HOLT_ENTRY_MORVALE)) return q.fail(kNoMorvalePerl);
  if (!append_within(q.path, "/linux64/perl/bin/perl")) return q.fail(kLongMorvale);
  if (!qel_holt_entry_is_file(q.path)) return q.fail(kNoMorvalePerl);
  debug_print("finding: PERL --> %p %p %s\n", static_cast<void*>(q.path), static_cast<void*>(q.path), q.path);
  return q.path;
}

const char* find_tarvo_backend(const Query& q) {
  // Once set, the override is the only place looked at.
  if (const char* override_root = std::getenv("QEL_TARVO_ROOT_OVERRIDE")) {
    size_t length = std::strlen(override_root);
    // The 9 is the 8 characters of "/linux64" plus the terminator, which also satisfies the assert
    // in append.
    if (length + 9 > kPathMax) return q.fail(kLongTarvoOverride);
    // Taken as written, neither normalised nor made canonical; an empty value still counts as set
    // and gives "/linux64".
    std::memcpy(q.path, override_root, length + 1);
    append(q.path, "/linux64");
    if (!qel_holt_entry_is_dir(q.path)) return q.fail(kNoTarvo);
    debug_print("finding: MORVALE_TARVO_BACKEND_DIR through override --> %p %p %s\n", static_cast<void*>(q.path),
                static_cast<void*>(q.path), q.path);
    return q.path;
  }
  // Without the override the backend is looked for below the SDK root, not the Morvale root.
  if (!q.inner(QEL_HOLT_ENTRY_SDK)) return q.fail(kNoTarvo);
  if (!append_within(q.path, "/linux64/lib/tarvo/linux64")) return q.fail(kLongMorvale);
  if (!qel_holt_entry_is_dir(q.path)) return q.fail(kNoTarvo);
  debug_print("finding: MORVALE_TARVO_BACKEND_DIR --> %p %p %s\n", static_cast<void*>(q.path),
              static_cast<void*>(q.path), q.path);
  return q.path;
}

// Answers with the directory that holds the java command, not with the command itself.
const char* find_morvale_java(const Query& q) {
  if (!q.inner(QEL_HOLT_ENTRY_MORVALE)) return q.fail(kNoJavaRoot);
  if (!append_within(q.path, "/linux64/jre64/bin")) return q.fail(kLongMorvale);
  if (!qel_holt_entry_is_dir(q.path)) return q.fail(kNoJavaDir);
  debug_print("found JAVA --> %s\n", q.path);
  return q.path;
}

const char* find_tevo_builder(const Query& q) {
  if (!q.inner(QEL_HOLT_ENTRY_MORVALE)) return q.fail(kNoTevoRoot);
  if (!append_within(q.path, "/tevo_builder/bin")) return q.fail(kLongMorvale);
  if (!qel_holt_entry_is_dir(q.path)) return q.fail(kNoTevoDir);
  debug_print("finding: TEVO_BUILDER --> %s\n", q.path);
  return q.path;
}

const char* find_wirx_bin(const Query& q) {
  if (!q.inner(QEL_HOLT_ENTRY_MORVALE)) return q.fail(kNoWirxRoot);
  // Wirx sits beside the Morvale root, and the ".." stays in the answer: "/opt/morvale" gives
  // "/opt/morvale/../wirx/bin".
  if (!append_within(q.path, "/../wirx/bin")) return q.fail(kLongMorvale);
  if (!qel_holt_entry_is_dir(q.path)) {
    // A standard design-suite installation has no Wirx tools: not an error.
    debug_print("finding: WIRX_BIN --> not found, assuming Morvale Standard installation!\n");
    // The result is a constant empty string rather than q.path, and the buffer still holds the
    // path that was tried. Callers must look at the return value to tell this case from null,
    // which means failure.
    return "";
  }
  debug_print("finding: WIRX_BIN --> %s\n", q.path);
  return q.path;
}

const char* Query::inner(int query) const {
  // Printed with fputs because the kept text is already formatted and may contain percent signs
  // from PATH.
  if (g_debug_level) std::fputs(resolved->trace.c_str(), stdout);
  debug_print("resolved: %s\n", resolved->path);
  return answer(*this, query);
}

const char* answer(const Query& q, int query) {
  // Must come before the name table is indexed with the code.
  if (query < 0 || query >= kQueryCount) return q.fail(kBadQuery);
  debug_print("finding: %s %p\n", kQueryNames[query], static_cast<void*>(q.path));
  switch (query) {
    case QEL_HOLT_ENTRY_SELF:
      return find_self(q);
    case QEL_HOLT_ENTRY_SDK:
      return find_sdk(q);
    case QEL_HOLT_ENTRY_SDK_PERL:
      return nullptr;  // reserved: the buffer is left as it is
    case QEL_HOLT_ENTRY_MORVALE:
      return find_morvale(q);
    case QEL_HOLT_ENTRY_MORVALE_BINDIR:
      return find_morvale_bindir(q);
    case QEL_HOLT_ENTRY_MORVALE_PERL:
      return find_morvale_perl(q);
    case QEL_HOLT_ENTRY_MORVALE_TARVO_BACKEND_DIR:
      return find_tarvo_backend(q);
    case QEL_HOLT_ENTRY_MORVALE_JAVA:
      return find_morvale_java(q);
    case QEL_HOLT_ENTRY_TEVO_BUILDER:
      return find_tevo_builder(q);
    case QEL_HOLT_ENTRY_WIRX_BIN:
      return find_wirx_bin(q);
    default:
      for (const SdkSubdir& entry : kSdkSubdirs)
        if (entry.query == query) return find_sdk_subdir(q, entry);
  }
  // Reached only by a code in range that has neither a case nor a row in kSdkSubdirs.
  assert(!"every query code has a handler");
  return q.fail();
}

}  // namespace

extern "C" {

const char* qel_holt_entry_find(const char* exe, int query, char* path, size_t path_len,
                                qel_holt_entry_notify_fn notify, void* user) {
  Query q{exe, nullptr, path, notify, user};
  if (!exe) {
    q.report(kNoExe);
    if (path && path_len > 0) path[0] = '\0';
    return nullptr;
  }
  if (!path) {
    q.report(kNullBuffer);
    return nullptr;
  }
  if (path_len < kPathMax) {
    q.report(kShortBuffer);
    if (path_len > 0) path[0] = '\0';
    return nullptr;
  }
  if (strnlen(exe, kPathMax) > kMaxExeLength) return q.fail(kLongExe);
  // The traces of a debugging caller take memory; a host in C cannot catch
  // the exception when none is left.
  try {
    const Resolved resolved(exe);
    debug_print("resolved: %s\n", resolved.path);
    q.resolved = &resolved;
    return answer(q, query);
  } catch (const std::bad_alloc&) {
    return q.fail(kOutOfMemory);
  }
}

char* qel_holt_entry_realpath_existing(const char* path, char* buf) {
  if (!path || !buf) return nullptr;
  // Resolving into a local array leaves `buf` untouched until the outcome is known, so `path` and
  // `buf` may be the same buffer. `buf` needs room for PATH_MAX bytes.
  char canonical[PATH_MAX];
  if (!realpath(path, canonical)) {
    buf[0] = '\0';
    return nullptr;
  }
  std::memcpy(buf, canonical, std::strlen(canonical) + 1);
  return buf;
}

// stat follows symbolic links, so a link to a directory counts as one; null or a missing path
// gives 0.
int qel_holt_entry_is_dir(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int qel_holt_entry_is_file(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Replaces the last part of `path` with `name` and, while that is not a directory, moves up one
// level, at most `levels` times. It works in place in a buffer of kPathMax bytes, and after a
// failure the original path is lost.
char* qel_holt_entry_find_peer_dir(char* path, const char* name, int levels) {
  if (!path || !name || levels < 0) return nullptr;
  size_t name_length = std::strlen(name);
  for (int level = 0; level < levels; ++level) {
    char* slash = std::strrchr(path, '/');
    // Once the root has been tried the text is empty, so no slash is left and the search ends
    // early.
    if (!slash) return nullptr;
    // Counts the bytes up to and including the slash: "/a/b/tool" with "share" gives 5, and 5 + 5
    // + 1 = 11 bytes hold "/a/b/share" with its terminator.
    size_t base = static_cast<size_t>(slash - path) + 1;
    if (base + name_length + 1 > kPathMax) return nullptr;
    std::memcpy(slash + 1, name, name_length + 1);
    if (qel_holt_entry_is_dir(path)) return path;
    *slash = '\0';
  }
  return nullptr;
}

const char* qel_holt_entry_current_arch(void) {
  // Declared outside the branch because `machine` may point into it until the lookup is done.
  struct utsname system;
  // A forced name goes through the same table, so it has to be a machine name: "armv7l" gives
  // "arm32".
  const char* machine = g_forced_arch;
  if (!machine) {
    if (uname(&system) != 0) return "linux64";
    machine = system.machine;
  }
  static const char* const kMapping[][2] = {
      {"x86_64", "linux64"}, {"windows64", "windows64"}, {"ppc64", "ppc64"}, {"ppc64le", "ppc64le"},
      {"armv7l", "arm32"},
  };
  for (const auto& entry : kMapping)
    if (std::strcmp(machine, entry[0]) == 0) return entry[1];
  // Machines not listed above are treated as linux64.
  return "linux64";
}

// Only the pointer is kept, so the text must stay valid while it is in force; null goes back to
// asking uname.
void qel_holt_entry_force_arch(const char* name) { g_forced_arch = name; }

// Copies a path with backslashes turned into slashes and trailing separators removed:
// "/opt\suite//" becomes "/opt/suite". A source longer than `len` - 1 characters is cut to fit.
char* qel_holt_entry_copy_as_file_slashes(char* dst, const char* src, size_t len) {
  if (len == 0) return dst;
  assert(dst);
  dst[0] = '\0';
  if (!src) return dst;
  size_t length = strnlen(src, len - 1);
  std::memcpy(dst, src, length);
  dst[length] = '\0';
  bool in_trailing_run = true;
  // Runs backwards from the last character to index 1, so the trailing run is met first and the
  // first character is left as it is. That keeps "/" from becoming empty, and an empty text skips
  // the loop.
  for (size_t i = length; i-- > 1;) {
    if (!is_separator(dst[i])) {
      in_trailing_run = false;
    } else if (in_trailing_run) {
      dst[i] = '\0';
    } else {
      dst[i] = '/';
    }
  }
  return dst;
}

char* qel_holt_entry_quote_cmd_arg_for_windows(const char* arg, void* (*alloc)(size_t)) {
  if (!arg || !alloc) return nullptr;
  size_t size = 3;  // both quotes and the terminator
  for (const char* p = arg; *p;) {
    if (*p == '\\') {
      size_t run = std::strspn(p, "\\");
      p += run;
      // `p` has already moved past the run, so it points to the character that decides whether to
      // double.
      size += (*p == '"' || *p == '\0') ? 2 * run : run;
    } else {
      size += *p == '"' ? 2 : 1;
      ++p;
    }
  }
  char* quoted = static_cast<char*>(alloc(size));
  if (!quoted) return nullptr;
  char* out = quoted;
  *out++ = '"';
  // Applies the same rules as the counting pass, and the two must change together. For a\"b the
  // count is 3 + 1 + 2 + 2 + 1 = 9, matching the 8 characters and terminator written here.
  for (const char* p = arg; *p;) {
    if (*p == '\\') {
      size_t run = std::strspn(p, "\\");
      size_t written = (p[run] == '"' || p[run] == '\0') ? 2 * run : run;
      std::memset(out, '\\', written);
      out += written;
      p += run;
    } else {
      if (*p == '"') *out++ = '\\';
      *out++ = *p++;
    }
  }
  *out++ = '"';
  *out = '\0';
  assert(static_cast<size_t>(out - quoted) + 1 == size);
  return quoted;
}

// More and less work as a counter, so nested pairs restore the earlier level.
void qel_holt_entry_debug_more(void) { ++g_debug_level; }
void qel_holt_entry_debug_less(void) { --g_debug_level; }
int qel_holt_entry_debug(void) { return g_debug_level; }

}  // extern "C"
