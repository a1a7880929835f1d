// Shared pieces of the disc-mastering service's objects: the recorder
// behind an IDiscRecorder2, each recorder's job state, and the medium
// checks every object makes.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "com/comobj.h"
#include "imapi2fs.h"
#include "velk_locks.h"
#include "velk_recorders.h"

namespace velkimapi2 {

using velk::com::Ref;
using velk::com::RefCounted;
using velk::recorders::Recorder;

// Handed out by our recorder objects under this id: `*ppv` is the object's
// RecorderObject, not referenced.
DEFINE_GUID(IID_VelkRecorderObject, 0x3f0e2c11, 0x8d4b, 0x4a77, 0xb2, 0x5e, 0x61, 0x0c, 0x9d, 0x43, 0xe7, 0x02);

// The per-process state of one recorder (by unique id): the running job
// and the hold point.
class Drive {
 public:
  static std::shared_ptr<Drive> get(const std::u16string& id);

  // Marks a job running; false when one already runs.
  bool begin_job();
  void end_job();

  void set_hold(VELK_DISC_HOLD kind, LONG percent);
  HRESULT wait_for_hold(DWORD ms);
  void release_hold();
  // Called by a job at `percent` of its way: waits while the hold asks,
  // until released or `*cancelled` turns true (checked under the lock and
  // woken by wake()).
  void maybe_hold(VELK_DISC_HOLD kind, LONG percent, const std::atomic<bool>* cancelled);
  // Wakes a held job so it sees a cancel.
  void wake();

  CCritSec lock;

 private:
  bool busy_ = false;
  VELK_DISC_HOLD hold_kind_ = VELK_DISC_HOLD_NONE;
  LONG hold_percent_ = 0;
  bool holding_ = false;
  CAMEvent held_{TRUE};
  CAMEvent wake_{FALSE};
};

// Handed out by the image streams of our results under this id: `*ppv`
// is the stream's ImageStart, not referenced.
DEFINE_GUID(IID_VelkImageStart, 0x3f0e2c12, 0x8d4b, 0x4a77, 0xb2, 0x5e, 0x61, 0x0c, 0x9d, 0x43, 0xe7, 0x02);
struct ImageStart {
  // The block the image was made to start at.
  virtual uint32_t session_start() const = 0;
};

// Our IDiscRecorder2 behind an interface pointer; null when it is not one
// of ours.
class RecorderObject;
RecorderObject* recorder_object(IUnknown* p);
// The recorder's unique id once initialised, else empty.
std::u16string recorder_id(RecorderObject* r);

// The recorder's current entry of the list; E_UNEXPECTED when `id` is
// empty (not initialised), HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the
// list cannot be read, E_INVALIDARG when the list no longer has it.
HRESULT current_recorder(const std::u16string& id, Recorder* out);
// The medium's readiness: no medium, upside down, incompatible.
HRESULT medium_ready(const Recorder& r);
// The next writable block of a medium; a damaged image answers
// HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), a missing one of a written
// medium HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT medium_used_blocks(const Recorder& r, uint32_t* used);
// A call the list makes fail: its HRESULT, else S_OK.
HRESULT injected(const Recorder& r, const char* call);

// IDispatch for objects that offer no automation of their own.
#define VELK_IMAPI_NO_AUTOMATION                                                                             \
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {                                                        \
    if (!n) return E_POINTER;                                                                              \
    *n = 0;                                                                                                \
    return S_OK;                                                                                           \
  }                                                                                                        \
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {                                          \
    if (pp) *pp = nullptr;                                                                                 \
    return DISP_E_BADINDEX;                                                                                \
  }                                                                                                        \
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; } \
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {        \
    return DISP_E_MEMBERNOTFOUND;                                                                          \
  }

HRESULT CreateDiscMaster(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDiscRecorder(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDataWriter(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateEraser(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFileSystemImage(IUnknown* outer, REFIID riid, void** ppv);

// A BSTR copy of UTF-8 text.
BSTR make_bstr(const std::string& utf8);

}  // namespace velkimapi2
