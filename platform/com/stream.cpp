// Streams over global memory blocks, and what travels through them: class
// ids, persistent objects, interfaces passed between threads.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "com/comobj.h"
#include "ole2.h"

namespace {

// Asked of a stream to learn that it is one of ours.
DEFINE_GUID(IID_VelkHGlobalStream, 0x5E1C2A7B, 0x0D4F, 0x4C61, 0x9B, 0x3A, 0x72, 0x10, 0xE4, 0x8C, 0x55, 0x01);

// Largest size and end position a stream accepts, 4 GiB minus one byte. Write and SetSize both
// test against it before they touch the block.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFull;

// The block shared by a stream and its clones.
struct Block {
  // Guards the handle, the bytes behind it and the position of each stream on this block. It is
  // not recursive, so a method that holds it must not call another one that locks.
  std::mutex mu;
  HGLOBAL h = nullptr;
  bool delete_on_release = false;
  // Runs when the last stream or clone holding the block lets go, since they share it through a
  // shared_ptr. Without the flag the handle outlives the streams and stays the caller's to free.
  ~Block() {
    if (delete_on_release && h) GlobalFree(h);
  }
};

class HGlobalStream final : public IStream, public velk::com::RefCounted {
 public:
  HGlobalStream(std::shared_ptr<Block> block, uint64_t pos) : block_(std::move(block)), pos_(pos) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)
      return velk::com::hand_out(static_cast<IStream*>(this), ppv);
    // Only this class knows the private id, so a successful answer proves the concrete type. The
    // pointer handed out is the IStream base, which is what as_ours casts back from.
    if (riid == IID_VelkHGlobalStream) return velk::com::hand_out(static_cast<IStream*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  VELK_COM_REFCOUNT

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(block_->mu);
    uint64_t size = GlobalSize(block_->h);
    // The position may lie past the end, because Seek does not limit it to the size; the first
    // test keeps the subtraction from wrapping. With size 10, position 8 and cb 5, n is 2. At the
    // end n is 0 and the call still returns S_OK, so callers must look at the count.
    ULONG n = pos_ >= size ? 0 : ULONG(std::min<uint64_t>(cb, size - pos_));
    if (n) {
      // The address is good only until GlobalUnlock, because a moveable block may shift; it is
      // fetched afresh for each transfer and not kept.
      void* p = GlobalLock(block_->h);
      if (!p) return STG_E_READFAULT;
      std::memcpy(pv, static_cast<char*>(p) + pos_, n);
      GlobalUnlock(block_->h);
      pos_ += n;
    }
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // An empty write returns before any resize, so it does not extend the stream even when the
    // position is past the end.
    if (cb == 0) return S_OK;
    std::lock_guard<std::mutex> lock(block_->mu);
    // This sum cannot wrap: Seek keeps positions within INT64_MAX and cb has 32 bits.
    uint64_t end = pos_ + cb;
    if (end > kMaxStreamSize) return STG_E_MEDIUMFULL;
    // Grows to exactly the end of this write. At size 4 and position 6, writing 3 bytes makes the
    // size 9, with bytes 4 and 5 zero. The position moves only after the copy, so a failed write
    // leaves it alone.
    if (end > GlobalSize(block_->h)) {
      HRESULT hr = resize(end);
      if (FAILED(hr)) return hr;
    }
    void* p = GlobalLock(block_->h);
    if (!p) return STG_E_WRITEFAULT;
    std::memcpy(static_cast<char*>(p) + pos_, pv, cb);
    GlobalUnlock(block_->h);
    pos_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<std::mutex> lock(block_->mu);
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = int64_t(pos_); break;
      case STREAM_SEEK_END: base = int64_t(GlobalSize(block_->h)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t move = dlibMove.QuadPart;
    // The base is not negative, so adding a negative move cannot overflow, and a positive one is
    // checked by subtraction first. From base 10 a move of -12 would give -2 and is refused,
    // leaving the position as it was. Positions past the end are accepted.
    if ((move < 0 && base + move < 0) || (move > 0 && move > INT64_MAX - base)) return STG_E_INVALIDFUNCTION;
    pos_ = uint64_t(base + move);
    if (plibNewPosition) plibNewPosition->QuadPart = pos_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    if (libNewSize.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> lock(block_->mu);
    return resize(libNewSize.QuadPart);
  }

  // Copies in pieces through Read, which takes and drops the lock each time. The lock is therefore
  // free while the target writes, and the target may be a clone on the same block without
  // deadlock. Both counts are reported even when the copy stops on an error.
  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    uint64_t left = cb.QuadPart, read = 0, written = 0;
    char buf[16384];
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0, put = 0;
      hr = Read(buf, ULONG(std::min<uint64_t>(left, sizeof buf)), &got);
      // Running out of source data is not an error: hr is still S_OK here and the counts tell how
      // much was moved.
      if (FAILED(hr) || got == 0) break;
      read += got;
      left -= got;
      hr = pstm->Write(buf, got, &put);
      written += put;
      if (FAILED(hr)) break;
      // A target that reports success but takes fewer bytes would lose data silently, so a short
      // write is turned into a failure.
      if (put < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    (void)grfStatFlag;
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(block_->mu);
    // Zeroing first leaves the name pointer null, so the caller has no string to free whichever
    // flag was passed.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = GlobalSize(block_->h);
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
  }

  // The clone shares the bytes and the lock but has its own position, which starts where this one
  // stands and then moves independently.
  STDMETHODIMP Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(block_->mu);
    *ppstm = new (std::nothrow) HGlobalStream(block_, pos_);
    return *ppstm ? S_OK : E_OUTOFMEMORY;
  }

  HGLOBAL handle() {
    std::lock_guard<std::mutex> lock(block_->mu);
    return block_->h;
  }

 private:
  // Caller holds the block's lock. New bytes are zero, so a write past the
  // end leaves zeros in the gap.
  HRESULT resize(uint64_t size) {
    HGLOBAL h = GlobalReAlloc(block_->h, SIZE_T(size), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!h) return E_OUTOFMEMORY;
    block_->h = h;  // a fixed block gets a new handle when it moves
    return S_OK;
  }

  std::shared_ptr<Block> block_;
  uint64_t pos_;
};

// Returns a borrowed pointer: the reference gained by the query is dropped at once, and the
// caller's own reference to pstm keeps the object alive. Null or a foreign stream gives null.
HGlobalStream* as_ours(IStream* pstm) {
  if (!pstm) return nullptr;
  IStream* s = nullptr;
  if (FAILED(pstm->QueryInterface(IID_VelkHGlobalStream, reinterpret_cast<void**>(&s))) || !s) return nullptr;
  s->Release();
  return static_cast<HGlobalStream*>(s);
}

// Read reports a short count as success; fixed-size records need all their bytes, so here that
// becomes an error. The bytes already taken are not put back.
HRESULT read_exact(IStream* pStm, void* pv, ULONG cb) {
  ULONG got = 0;
  HRESULT hr = pStm->Read(pv, cb, &got);
  if (FAILED(hr)) return hr;
  return got == cb ? S_OK : STG_E_READFAULT;
}

}  // namespace

EXTERN_C HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal && (GlobalFlags(hGlobal) & GMEM_INVALID_HANDLE)) return E_INVALIDARG;
  try {
    auto block = std::make_shared<Block>();
    // With no handle given, the stream starts on an empty moveable block that grows with the first
    // write.
    block->h = hGlobal ? hGlobal : GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, 0);
    if (!block->h) return E_OUTOFMEMORY;
    block->delete_on_release = fDeleteOnRelease != FALSE;
    *ppstm = new HGlobalStream(std::move(block), 0);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

EXTERN_C HRESULT WINAPI GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  HGlobalStream* s = as_ours(pstm);
  if (!s) return E_INVALIDARG;
  *phglobal = s->handle();
  return S_OK;
}

EXTERN_C HRESULT WINAPI WriteClassStm(LPSTREAM pStm, REFCLSID rclsid) {
  if (!pStm) return E_INVALIDARG;
  ULONG put = 0;
  HRESULT hr = pStm->Write(&rclsid, sizeof(CLSID), &put);
  if (FAILED(hr)) return hr;
  return put == sizeof(CLSID) ? S_OK : STG_E_MEDIUMFULL;
}

EXTERN_C HRESULT WINAPI ReadClassStm(LPSTREAM pStm, CLSID* pclsid) {
  if (!pStm || !pclsid) return E_INVALIDARG;
  return read_exact(pStm, pclsid, sizeof(CLSID));
}

// A null object is saved as CLSID_NULL alone.
EXTERN_C HRESULT WINAPI OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm) {
  if (!pStm) return E_INVALIDARG;
  if (!pPStm) return WriteClassStm(pStm, CLSID_NULL);
  CLSID clsid;
  HRESULT hr = pPStm->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  // The class id goes first because OleLoadFromStream must know which object to create before it
  // can hand over the rest of the stream.
  hr = WriteClassStm(pStm, clsid);
  if (FAILED(hr)) return hr;
  return pPStm->Save(pStm, TRUE);
}

EXTERN_C HRESULT WINAPI OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, LPVOID* ppvObj) {
  if (!ppvObj) return E_INVALIDARG;
  *ppvObj = nullptr;
  if (!pStm) return E_INVALIDARG;
  CLSID clsid;
  HRESULT hr = ReadClassStm(pStm, &clsid);
  if (FAILED(hr)) return hr;
  // The mark of a saved null object comes back as this error, not as success with a null pointer.
  if (clsid == CLSID_NULL) return REGDB_E_CLASSNOTREG;
  IPersistStream* obj = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistStream, reinterpret_cast<void**>(&obj));
  if (FAILED(hr)) return hr;
  hr = obj->Load(pStm);
  if (SUCCEEDED(hr)) hr = obj->QueryInterface(iidInterface, ppvObj);
  // Drops the loader's own reference. After success the caller's reference from QueryInterface
  // keeps the object; after a failed Load nothing is handed out.
  obj->Release();
  return hr;
}

EXTERN_C HRESULT WINAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm) {
  if (!ppStm) return E_INVALIDARG;
  *ppStm = nullptr;
  if (!pUnk) return E_INVALIDARG;
  IUnknown* itf = nullptr;
  HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&itf));
  if (FAILED(hr)) return hr;
  IStream* stm = nullptr;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &stm);
  // The stream carries the raw pointer together with the reference QueryInterface took. On success
  // that reference is deliberately not released here: CoGetInterfaceAndReleaseStream takes it
  // over.
  if (SUCCEEDED(hr)) hr = stm->Write(&itf, sizeof itf, nullptr);
  if (FAILED(hr)) {
    if (stm) stm->Release();
    itf->Release();
    return hr;
  }
  LARGE_INTEGER zero{};
  // Rewinds, since the reader starts at the current position and would otherwise find no bytes
  // after the pointer.
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  *ppStm = stm;
  return S_OK;
}

EXTERN_C HRESULT WINAPI CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!pStm) return E_INVALIDARG;
  IUnknown* itf = nullptr;
  // The bytes are used as a pointer, so a stream of another implementation is refused before
  // anything is read.
  HRESULT hr = as_ours(pStm) ? read_exact(pStm, &itf, sizeof itf) : E_INVALIDARG;
  // From here the stream is gone, whether or not the read worked, so the caller must not release
  // it again.
  pStm->Release();
  if (FAILED(hr)) return hr;
  if (!itf) return E_UNEXPECTED;
  hr = itf->QueryInterface(iid, ppv);
  // Ends the reference that travelled in the stream; the caller holds the one from QueryInterface,
  // if that succeeded.
  itf->Release();
  return hr;
}

EXTERN_C HRESULT WINAPI CoFileTimeNow(FILETIME* lpFileTime) {
  if (!lpFileTime) return E_INVALIDARG;
  using namespace std::chrono;
  // 100 ns ticks since 1601-01-01.
  auto ticks = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch());
  // The system clock counts from 1970, so this adds the ticks between 1601 and 1970: 134774 days
  // of 864000000000 ticks each.
  uint64_t ft = uint64_t(ticks.count()) + 116444736000000000ull;
  lpFileTime->dwLowDateTime = DWORD(ft);
  lpFileTime->dwHighDateTime = DWORD(ft >> 32);
  return S_OK;
}
