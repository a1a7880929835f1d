// An advisory lock on a file, shared between processes; released when the
// holder closes it or dies.
#pragma once

#include <string>

namespace velk {

class FileLock {
 public:
  enum Mode { Shared, Exclusive };
  // Blocks until the lock on `path` (created if missing) is held.
  FileLock(const std::string& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes `data` to `path` through a temporary file and a rename, so readers
// see the old or the new content and never a torn one.
bool write_file_atomic(const std::string& path, const std::string& data);
bool read_file(const std::string& path, std::string& out);

}  // namespace velk
