// The completion port object behind a port handle.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/kobject.h"
#include "minwindef.h"

namespace velk {
namespace winsock {

class CompletionPort : public KObject {
 public:
  // `status`: 0, or the error of an operation that failed.
  void post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED ov, DWORD status);
  // False when none came within `ms`.
  bool take(DWORD ms, DWORD& bytes, ULONG_PTR& key, LPOVERLAPPED& ov, DWORD& status);

 private:
  struct Packet {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED ov;
    DWORD status;
  };
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;
  int waiting_ = 0;
};

}  // namespace winsock
}  // namespace velk
