// A disk that fills: while one of these lives, writes of this process that
// would take a file past `bytes` fail (EFBIG), as on a full volume.
// Child processes started meanwhile inherit the limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace velktest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    if (!ok_) return;
    signal(SIGXFSZ, SIG_IGN);  // the failed write is the answer, not a signal
    struct rlimit small = saved_;
    small.rlim_cur = rlim_t(bytes);
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (ok_) setrlimit(RLIMIT_FSIZE, &saved_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  bool ok_ = false;
};

}  // namespace velktest
