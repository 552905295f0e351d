#include "library/depfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "library/protected_files.h"
#include "base/qel_output.h"

namespace {

bool breaks_the_rule(std::string_view path, bool is_target) {
  if (path.empty() || path.find_first_of("\n\r\t\v\f") != std::string_view::npos) return true;
  if (is_target && path.find('%') != std::string_view::npos) return true;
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
    ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// A regular file written in place (its folder takes no new file) must not
// keep the tail of a longer old rule.
bool truncate_in_place(int fd, size_t size) {
  struct stat info;
  return fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace

bool check_depfile(const char* depfile, const char* target, const std::vector<const char*>& prerequisites) {
  ProtectedFiles needed;
  needed.reserve(prerequisites.size() + 1);
  needed.add(target);
  for (const char* prerequisite : prerequisites) needed.add(prerequisite);
  if (const char* file = needed.match(depfile)) {
    std::printf("Error: Dependency file %s is the same file as %s, which it would overwrite!\n", depfile, file);
    return false;
  }
  const char* unwritable = breaks_the_rule(target, true) ? target : nullptr;
  for (size_t i = 0; !unwritable && i < prerequisites.size(); ++i)
    if (breaks_the_rule(prerequisites[i], false)) unwritable = prerequisites[i];
  if (!unwritable) return true;
  std::printf("Error: File name %s cannot be written into dependency file %s!\n", unwritable, depfile);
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

bool write_depfile(const char* depfile, const std::string& rule) {
  qel_output* output = qel_output_open(depfile);
  bool written = output != nullptr;
  if (output) {
    const int fd = qel_output_fd(output);
    if (write_all(fd, rule) && (qel_output_replaces(output) || truncate_in_place(fd, rule.size())))
      written = qel_output_commit(output, "vexl-library", 0) != 0;
    else {
      qel_output_abandon(output);
      written = false;
    }
  }
  if (!written) std::printf("Error: Cannot write dependency file %s!\n", depfile);
  return written;
}

void remove_stale_depfile(const char* depfile) {
  struct stat info;
  if (stat(depfile, &info) == 0 && S_ISREG(info.st_mode)) unlink(depfile);
}
