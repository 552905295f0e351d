// Moving bytes between files without holding them: copy_file_range, or reads
// and writes, with the holes of a sparse input kept. The bytes copied count
// on the progress line when a job is started.
#include "pkg/pkg_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/progress.h"
#include "base/qel_file.h"
#include "base/qel_syscall.h"

namespace qel_pkg_detail {

unsigned long long printable_size(uint64_t size) { return static_cast<unsigned long long>(size); }

uint64_t file_size(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool pread_all(int fd, char* buffer, size_t size, uint64_t offset) {
  while (size != 0) {
    ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool pwrite_all(int fd, const char* bytes, size_t size, uint64_t offset) {
  while (size != 0) {
    ssize_t put = qel_sys_pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

namespace {

constexpr size_t COPY_CHUNK_SIZE = size_t(1) << 20;
// copy_file_range moves more at once, as it needs no buffer of ours.
constexpr size_t KERNEL_COPY_CHUNK_SIZE = size_t(8) << 20;

// The kernel's refusals of copy_file_range that reads and writes get past:
// other file systems, old kernels, files it cannot copy between.
bool copy_refused(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EBADF || error == ETXTBSY || error == EPERM;
}

// Copies up to `size` bytes of data from `in` at `in_offset` to `out` at
// `out_offset` without holding them: copy_file_range, or chunked reads and
// writes where it is refused. Returns how many were copied, fewer when the
// input ends first or a call fails (errno then tells why; 0 when it ended).
uint64_t copy_data(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size) {
  uint64_t copied = 0;
  bool kernel_copy = true;
  std::unique_ptr<char[]> chunk;
  errno = 0;
  while (copied < size) {
    size_t want =
        static_cast<size_t>(std::min<uint64_t>(size - copied, kernel_copy ? KERNEL_COPY_CHUNK_SIZE : COPY_CHUNK_SIZE));
    if (kernel_copy) {
      off_t from = static_cast<off_t>(in_offset + copied);
      off_t to = static_cast<off_t>(out_offset + copied);
      ssize_t done = qel_sys_copy_file_range(in, &from, out, &to, want);
      if (done > 0) {
        // Writing to the device starts now, so the final flush waits less.
        sync_file_range(out, static_cast<off_t>(out_offset + copied), done, SYNC_FILE_RANGE_WRITE);
        copied += static_cast<uint64_t>(done);
        qel_progress_add(static_cast<unsigned long long>(done));
        continue;
      }
      if (done == 0) return copied;
      if (errno == EINTR) continue;
      if (!copy_refused(errno)) return copied;
      kernel_copy = false;
      continue;
    }
    if (!chunk) chunk.reset(new (std::nothrow) char[COPY_CHUNK_SIZE]);
    if (!chunk) {
      errno = ENOMEM;
      return copied;
    }
    ssize_t got = pread(in, chunk.get(), want, static_cast<off_t>(in_offset + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return copied;
    }
    if (!pwrite_all(out, chunk.get(), static_cast<size_t>(got), out_offset + copied)) return copied;
    copied += static_cast<uint64_t>(got);
    qel_progress_add(static_cast<unsigned long long>(got));
  }
  return copied;
}

// Makes `size` bytes of `out` at `offset` read as zeros: a hole where the
// file system can punch one, written zeros elsewhere. The file grows to
// cover them.
bool write_zeros(int out, uint64_t offset, uint64_t size) {
  if (fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(size)) == 0) {
    struct stat info;
    if (fstat(out, &info) != 0) return false;
    uint64_t end = offset + size;
    return static_cast<uint64_t>(info.st_size) >= end || ftruncate(out, static_cast<off_t>(end)) == 0;
  }
  static const char zeros[4096] = {};
  for (uint64_t done = 0; done < size;) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, sizeof zeros));
    if (!pwrite_all(out, zeros, piece, offset + done)) return false;
    done += piece;
  }
  return true;
}

}  // namespace

// copy_data over the data of `in`, with holes of the input left as holes in
// the output (or zeros), so that a sparse file costs no time or disk for
// its holes. Same result as copy_data.
uint64_t copy_range(int in, uint64_t in_offset, int out, uint64_t out_offset, uint64_t size) {
  struct stat info;
  bool sparse = fstat(in, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<uint64_t>(info.st_size) >= in_offset + size &&
                static_cast<uint64_t>(info.st_blocks) * 512 < static_cast<uint64_t>(info.st_size);
  if (!sparse) return copy_data(in, in_offset, out, out_offset, size);
  uint64_t copied = 0;
  while (copied < size) {
    uint64_t at = in_offset + copied;
    off_t data = lseek(in, static_cast<off_t>(at), SEEK_DATA);
    // No data after `at`: the rest is one hole (the file is long enough).
    uint64_t data_start = data < 0 ? in_offset + size : std::min<uint64_t>(static_cast<uint64_t>(data), in_offset + size);
    if (data < 0 && errno != ENXIO) return copied + copy_data(in, at, out, out_offset + copied, size - copied);
    if (data_start > at) {
      if (!write_zeros(out, out_offset + copied, data_start - at)) return copied;
      copied += data_start - at;
      qel_progress_add(data_start - at);
      continue;
    }
    off_t hole = lseek(in, static_cast<off_t>(at), SEEK_HOLE);
    uint64_t data_end = hole < 0 ? in_offset + size : std::min<uint64_t>(static_cast<uint64_t>(hole), in_offset + size);
    if (data_end <= at) return copied + copy_data(in, at, out, out_offset + copied, size - copied);
    uint64_t piece = copy_data(in, at, out, out_offset + copied, data_end - at);
    copied += piece;
    if (piece < data_end - at) return copied;
  }
  errno = 0;
  return copied;
}

void report_unreadable(const char* path) { std::fprintf(stderr, "Couldn't open file %s for reading\n", path); }

void report_unallocated_bytes(uint64_t size) {
  std::fprintf(stderr, "Could not allocated %llu bytes of memory\n", printable_size(size));
}

// The file a section was added from, opened for reading once it is checked
// to be the same file with the same size; -1 after the message.
int open_source(const FileSection& source, const char* section) {
  int fd = qel_file_open_input(source.m_path);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    qel_progress_clear();
    report_unreadable(source.m_path);
    if (fd >= 0) close(fd);
    return -1;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  if (info.st_dev != source.m_device || info.st_ino != source.m_inode) {
    qel_progress_clear();
    std::fprintf(stderr, "File %s of section '%s' was replaced by another file after it was added\n",
                 source.m_path, section);
  } else if (end < 0 || static_cast<uint64_t>(end) != source.m_size) {
    qel_progress_clear();
    std::fprintf(stderr, "File %s of section '%s' changed size after it was added: %llu bytes then, %lld now\n",
                 source.m_path, section, printable_size(source.m_size), static_cast<long long>(end));
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Writes the located bytes of `section` into `out` at `out_offset`; returns
// how many were written.
uint64_t write_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, int out,
                             uint64_t out_offset) {
  if (bytes.m_memory) return pwrite_all(out, bytes.m_memory, bytes.m_size, out_offset) ? bytes.m_size : 0;
  if (bytes.m_source) {
    int in = open_source(*bytes.m_source, section);
    if (in < 0) return 0;
    uint64_t copied = copy_range(in, 0, out, out_offset, bytes.m_size);
    close(in);
    return copied;
  }
  if (bytes.m_size == 0) return 0;
  return copy_range(pkg->m_fd, pkg->m_base + bytes.m_offset, out, out_offset, bytes.m_size);
}

// Reads the located bytes into `buffer`, which holds at least their size.
bool read_section_bytes(qel_pkg_file* pkg, const SectionBytes& bytes, const char* section, char* buffer) {
  if (bytes.m_memory) {
    if (bytes.m_size != 0) std::memcpy(buffer, bytes.m_memory, bytes.m_size);
    return true;
  }
  if (bytes.m_source) {
    int in = open_source(*bytes.m_source, section);
    if (in < 0) return false;
    bool read = pread_all(in, buffer, bytes.m_size, 0);
    close(in);
    return read;
  }
  return pread_all(pkg->m_fd, buffer, bytes.m_size, pkg->m_base + bytes.m_offset);
}

}  // namespace qel_pkg_detail
