// Each recorder's job state and hold point, and the checks shared by the
// service's objects.

#include <map>

#include "core/root.h"
#include "core/text.h"
#include "imapi_impl.h"
#include "oleauto.h"

// After the platform headers: <fcntl.h> defines LOCK_WRITE.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace velkimapi2 {

// Keeps one Drive per runtime root and lower-cased recorder id, so separate calls for the same
// recorder share its busy flag and hold point. A job claims the drive with begin_job and gives it
// back with end_job; as it advances, maybe_hold parks it at the point set_hold chose, until
// release_hold, or a cancel followed by wake, lets it go. The free functions look a recorder up
// afresh, check its medium and measure its used blocks, reporting through an HRESULT.
std::shared_ptr<Drive> Drive::get(const std::u16string& id) {
  static CCritSec* cs = new CCritSec;
  static auto* drives = new std::map<std::u16string, std::shared_ptr<Drive>>;
  CAutoLock l(cs);
  // Per runtime root: each root is a machine of its own.
  std::shared_ptr<Drive>& d = (*drives)[velk::to_utf16(velk::runtime_root()) + u"|" + velk::lower(id)];
  if (!d) d = std::make_shared<Drive>();
  return d;
}

bool Drive::begin_job() {
  CAutoLock l(&lock);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void Drive::end_job() {
  CAutoLock l(&lock);
  busy_ = false;
}

void Drive::set_hold(VELK_DISC_HOLD kind, LONG percent) {
  CAutoLock l(&lock);
  hold_kind_ = kind;
  hold_percent_ = percent;
  held_.Reset();
}

// Waits without taking the lock: maybe_hold needs that lock to set held_, so keeping it here would
// shut out the signal being awaited. A timeout gives S_FALSE, which still passes SUCCEEDED.
HRESULT Drive::wait_for_hold(DWORD ms) { return held_.Wait(ms) ? S_OK : S_FALSE; }

void Drive::release_hold() {
  {
    CAutoLock l(&lock);
    hold_kind_ = VELK_DISC_HOLD_NONE;
  }
  wake_.Set();
}

void Drive::wake() { wake_.Set(); }

void Drive::maybe_hold(VELK_DISC_HOLD kind, LONG percent, const std::atomic<bool>* cancelled) {
  {
    CAutoLock l(&lock);
    // With a hold at 50, a call with 49 returns at once and one with 50 parks. A second thread
    // does not park while holding_ is set.
    if (hold_kind_ != kind || percent < hold_percent_ || holding_) return;
    holding_ = true;
    held_.Set();
  }
  for (;;) {
    {
      CAutoLock l(&lock);
      // Tested again after each wake. A canceller has to set its flag first and then call wake(),
      // because the flag is not looked at during the wait.
      if (hold_kind_ != kind || (cancelled && *cancelled)) {
        hold_kind_ = VELK_DISC_HOLD_NONE;
        holding_ = false;
        held_.Reset();
        return;
      }
    }
    wake_.Wait();
  }
}

RecorderObject* recorder_object(IUnknown* p) {
  if (!p) return nullptr;
  void* obj = nullptr;
  if (FAILED(p->QueryInterface(IID_VelkRecorderObject, &obj))) return nullptr;
  return static_cast<RecorderObject*>(obj);
}

HRESULT current_recorder(const std::u16string& id, Recorder* out) {
  if (id.empty()) return E_UNEXPECTED;
  velk::recorders::RecorderList list;
  if (!velk::recorders::load_recorder_list(&list, nullptr)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  // The result points into the local list, so the entry is copied out before the list goes away.
  const Recorder* r = list.find(id);
  if (!r) return E_INVALIDARG;
  *out = *r;
  return S_OK;
}

HRESULT medium_ready(const Recorder& r) {
  if (!r.has_medium()) return E_IMAPI_RECORDER_MEDIA_NO_MEDIA;
  if (r.upside_down) return E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN;
  if (r.incompatible) return E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE;
  return S_OK;
}

HRESULT medium_used_blocks(const Recorder& r, uint32_t* used) {
  *used = 0;
  const std::string path = velk::recorders::image_path(r);
  // O_NONBLOCK: a FIFO in the image's place does not block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A blank medium may have no image yet and counts as 0 used blocks; in another state a failed
    // open is an error.
    if (r.state == velk::recorders::State::Blank) return S_OK;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  struct stat st{};
  HRESULT hr = S_OK;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    hr = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  } else {
    velk::recorders::MediumLayout layout;
    auto read = [fd](uint32_t lba, uint8_t* out) {
      // The offset is multiplied as off_t, since a byte position can exceed 32 bits. A short read
      // counts as a failure.
      return ::pread(fd, out, velk::recorders::kBlockSize, off_t(lba) * velk::recorders::kBlockSize) ==
             ssize_t(velk::recorders::kBlockSize);
    };
    if (!velk::recorders::read_layout(r, uint64_t(st.st_size), read, &layout, nullptr))
      hr = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    else
      *used = layout.used_blocks;
  }
  ::close(fd);
  return hr;
}

HRESULT injected(const Recorder& r, const char* call) {
  HRESULT hr = S_OK;
  return velk::recorders::should_fail(r, call, &hr) ? hr : S_OK;
}

BSTR make_bstr(const std::string& utf8) {
  const std::u16string w = velk::to_utf16(utf8);
  return SysAllocStringLen(w.data(), UINT(w.size()));
}

}  // namespace velkimapi2
