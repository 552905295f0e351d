// The files a run must neither overwrite nor delete.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Files that a run must neither overwrite nor delete: its inputs and, once
// it is open, its output. They are known by device and inode, so every
// spelling of a path (and every link to the file) is recognised; a file that
// does not exist yet (a new output) is known by its folder's full name and its
// own name.
class ProtectedFiles {
 public:
  void reserve(size_t count) { m_files.reserve(count); }
  // Does nothing when the path cannot be examined (a missing folder, say).
  // The path is referenced, not copied: it must outlive this object.
  void add(const char* path);
  // The protected name that `path` designates as well (the first added of
  // those that do), or null.
  const char* match(const std::string& path) const;

 private:
  struct File {
    std::pair<unsigned long long, unsigned long long> m_identity;  // device and inode
    const char* m_path;
  };
  // In the order added until a match is asked for, then by identity. A
  // library can have thousands of inputs: no allocation for each.
  mutable std::vector<File> m_files;
  mutable bool m_sorted = true;
  std::map<std::string, const char*> m_missing_files;
};
