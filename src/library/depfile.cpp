#include "library/depfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/qel_output.h"
#include "base/qel_syscall.h"
#include "library/protected_files.h"
#include "pkg/pkg_discard.h"

namespace {

// Bytes that end a name for ninja, which has no escape for them, or that
// make reads as something else than a file: a recipe (";"), order-only
// prerequisites ("|"), wildcards ("*", "?", "["), a pattern ("%") or a
// variable ("=").
constexpr char UNREADABLE_BYTES[] = "\"&'*;<>?^`|[%=";

bool holds_control_byte(std::string_view path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// make reads "archive(member)" as a member of the archive.
bool looks_like_archive_member(std::string_view path) {
  return path.size() > 2 && path.back() == ')' && path.find('(', 1) != std::string_view::npos;
}

// Which names a rule cannot carry was found with make and ninja themselves:
// each refused kind comes back as another name, several names or none from
// one of them. Spaces inside a name and "#", "$" and ":" inside it are
// escaped the way both undo.
bool breaks_the_rule(std::string_view path) {
  if (path.empty() || holds_control_byte(path) || path.find_first_of(UNREADABLE_BYTES) != std::string_view::npos)
    return true;
  // make puts a home folder for a leading "~"; ninja drops a leading blank,
  // both a trailing one; ninja keeps the backslash of a final "\:".
  if (path.front() == '~' || path.front() == ' ' || path.back() == ' ' || path.back() == ':') return true;
  if (looks_like_archive_member(path)) return true;
  // Here make and ninja disagree on how many backslashes remain.
  for (size_t run = path.find('\\'); run != std::string_view::npos;) {
    const size_t after = path.find_first_not_of('\\', run);
    if (after == std::string_view::npos || path[after] == '#' || path[after] == ':') return true;
    run = path.find('\\', after);
  }
  return false;
}

// Backslashes before a blank are doubled and one more escapes the blank, the
// way both tools undo it.
void append_escaped(std::string& rule, const char* path) {
  size_t backslashes = 0;
  for (const char* at = path; *at; ++at) {
    const char c = *at;
    if (c == ' ') rule.append(backslashes, '\\');
    if (c == ' ' || c == '#' || c == ':') rule += '\\';
    if (c == '$') rule += '$';
    rule += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = qel_sys_pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// A regular file written in place (its folder takes no new file) must not
// keep the tail of a longer old rule.
bool truncate_in_place(int fd, size_t size) {
  struct stat info;
  return fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || qel_sys_ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void report_unwritten(const char* depfile, qel::base::TextSink& out) {
  out.print("Error: Cannot write dependency file %s: %s\n", depfile, std::strerror(errno));
}

}  // namespace

bool check_depfile(const char* depfile, const char* target, const std::vector<const char*>& prerequisites,
                   qel::base::TextSink& out) {
  ProtectedFiles needed;
  needed.reserve(prerequisites.size() + 1);
  needed.add(target);
  for (const char* prerequisite : prerequisites) needed.add(prerequisite);
  if (const char* file = needed.match(depfile)) {
    out.print("Error: Dependency file %s is the same file as %s, which it would overwrite!\n", depfile, file);
    return false;
  }
  const char* unwritable = breaks_the_rule(target) ? target : nullptr;
  for (size_t i = 0; !unwritable && i < prerequisites.size(); ++i)
    if (breaks_the_rule(prerequisites[i])) unwritable = prerequisites[i];
  if (!unwritable) return true;
  out.print("Error: File name %s cannot be written into dependency file %s!\n", unwritable, depfile);
  return false;
}

std::string depfile_rule(const char* target, const std::vector<const char*>& prerequisites) {
  std::string rule;
  append_escaped(rule, target);
  rule += ":";
  for (const char* prerequisite : prerequisites) {
    rule += " \\\n  ";
    append_escaped(rule, prerequisite);
  }
  rule += "\n";
  // A rule without prerequisites for each file lets make go on when a file
  // is no longer read and has gone, where it would stop for want of a rule.
  for (const char* prerequisite : prerequisites) {
    rule += "\n";
    append_escaped(rule, prerequisite);
    rule += ":\n";
  }
  return rule;
}

DepfileCommit::~DepfileCommit() { qel_output_abandon(m_output); }

bool DepfileCommit::open(const char* depfile, std::string rule, qel::base::TextSink& out) {
  m_output = qel_output_open(depfile);
  if (!m_output) {
    report_unwritten(depfile, out);
    return false;
  }
  m_path = depfile;
  m_out = &out;
  m_rule = std::move(rule);
  return true;
}

// The rule goes in place before the package does. A build tool that stops
// in between, or a package that then fails to go in place, leaves the new
// rule beside the old package, which one of its prerequisites (the file
// whose change started this run) is newer than: the package is remade. The
// other order would leave the new package beside the old rule, which need
// not name every file the new one was made from, and a later change of such
// a file would go unseen for good.
int DepfileCommit::commit(void* self) {
  DepfileCommit& depfile = *static_cast<DepfileCommit*>(self);
  qel_output* output = depfile.m_output;
  depfile.m_output = nullptr;
  const int fd = qel_output_fd(output);
  bool committed = false;
  if (write_all(fd, depfile.m_rule) && (qel_output_replaces(output) || truncate_in_place(fd, depfile.m_rule.size()))) {
    committed = qel_output_commit(output, "vexl-library", 0) != 0;
  } else {
    const int error = errno;
    qel_output_abandon(output);
    errno = error;
  }
  if (!committed) report_unwritten(depfile.m_path, *depfile.m_out);
  return committed ? 1 : 0;
}

void DepfileCommit::commit_with(qel_pkg_file* package) {
  if (m_output) pkg_before_commit(package, commit, this);
}

void remove_stale_depfile(const char* depfile) {
  struct stat info;
  if (stat(depfile, &info) == 0 && S_ISREG(info.st_mode)) unlink(depfile);
}
