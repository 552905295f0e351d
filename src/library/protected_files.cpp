/*
 * Recognises a path that leads to a file registered earlier, however it is spelled. Registration
 * and lookup both try the device and inode first and fall back to the resolved folder plus the
 * file's own name, so the two must change together. Sorting waits for the first lookup after an
 * addition.
 */
#include "library/protected_files.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "base/qel_file.h"

namespace {

// The full name of the folder of a file that need not exist, then "/" and the
// file's own name; empty when the folder cannot be examined.
std::string full_name_of_missing_file(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "out" belongs to folder ".", "/out" to "/" and "a/out" to "a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char full_folder[PATH_MAX];
  if (name.empty() || name == "." || name == ".." || !realpath(folder.c_str(), full_folder)) return std::string();
  return std::string(full_folder) + "/" + name;
}

}  // namespace

void ProtectedFiles::add(const char* path) {
  qel_file_id id;
  if (qel_file_get_id(path, &id)) {
    m_files.push_back({std::make_pair(id.m_dev, id.m_ino), path});
    m_sorted = false;
  } else {
    const std::string full_name = full_name_of_missing_file(path);
    if (!full_name.empty()) m_missing_files.emplace(full_name, path);
  }
}

const char* ProtectedFiles::match(const std::string& path) const {
  qel_file_id id;
  if (!qel_file_get_id(path.c_str(), &id)) {
    auto found = m_missing_files.find(full_name_of_missing_file(path));
    return found == m_missing_files.end() ? nullptr : found->second;
  }
  auto by_identity = [](const File& a, const File& b) { return a.m_identity < b.m_identity; };
  // A stable sort keeps paths with one identity in the order added, so the lower bound lands on
  // the first of them.
  if (!m_sorted) std::stable_sort(m_files.begin(), m_files.end(), by_identity);
  m_sorted = true;
  const File wanted = {std::make_pair(id.m_dev, id.m_ino), nullptr};
  auto found = std::lower_bound(m_files.begin(), m_files.end(), wanted, by_identity);
  return found == m_files.end() || found->m_identity != wanted.m_identity ? nullptr : found->m_path;
}
