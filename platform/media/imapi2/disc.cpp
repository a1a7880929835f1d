// The recorder list, recorders, the data writer and the eraser over the
// simulated recorders.

#include <algorithm>
#include <atomic>
#include <vector>

#include "com/connpoint.h"
#include "core/text.h"
#include "imapi_impl.h"
#include "oleauto.h"

// After the platform headers: <fcntl.h> defines LOCK_WRITE.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace velkimapi2 {

namespace {

using velk::recorders::kBlockSize;
using velk::recorders::State;

// Takes the length from the BSTR itself, so embedded nulls survive; a null BSTR counts as empty.
std::u16string from_bstr(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// On success the caller owns the string, by the usual COM rule for out parameters.
HRESULT give(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = make_bstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Seconds of simulated time for `blocks`, rounded up.
LONG seconds(uint64_t blocks, uint32_t speed) { return LONG((blocks + speed - 1) / speed); }

// Keeps no list of its own: get_Item and get_Count load it afresh, so an index is good only for as
// long as the list stays unchanged between the calls.
class DiscMaster final : public IDiscMaster2, public RefCounted {
 public:
  VELK_COM_IUNKNOWN(IDiscMaster2, IDispatch)
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP get_Item(LONG index, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    velk::recorders::RecorderList list;
    if (!velk::recorders::load_recorder_list(&list, nullptr)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    // Comes after the load because the failure to inject is itself read from the list.
    HRESULT hr = injected(list.master, "get_Item");
    if (FAILED(hr)) return hr;
    // The sign is tested first, since a negative index would turn into a huge size_t.
    if (index < 0 || size_t(index) >= list.recorders.size()) return E_INVALIDARG;
    return give(list.recorders[size_t(index)].id, value);
  }
  STDMETHODIMP get_Count(LONG* value) override {
    if (!value) return E_POINTER;
    *value = 0;
    velk::recorders::RecorderList list;
    if (!velk::recorders::load_recorder_list(&list, nullptr)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    HRESULT hr = injected(list.master, "get_Count");
    if (FAILED(hr)) return hr;
    *value = LONG(list.recorders.size());
    return S_OK;
  }
  STDMETHODIMP get_IsSupportedEnvironment(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_TRUE;
    return S_OK;
  }
};

}  // namespace

// One recorder, held as nothing but its id. The property getters look the id up in the list each
// time, so they report the current entry rather than a snapshot from initialization. The hold
// calls go to the Drive found by the same id, which is also the one a write or an erase asks for.
class RecorderObject final : public IDiscRecorder2, public IVelkDiscSimulation, public RefCounted {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Hands out the object itself without adding a reference. Whoever asks with this IID has a
    // borrowed pointer and must not release it.
    if (riid == IID_VelkRecorderObject) {
      *ppv = this;
      return S_OK;
    }
    if (riid == IID_IVelkDiscSimulation) {
      // The hold calls need an id to find their Drive, so the interface is refused until
      // InitializeDiscRecorder has succeeded.
      if (id().empty()) return *ppv = nullptr, E_NOINTERFACE;
      *ppv = static_cast<IVelkDiscSimulation*>(this);
      AddRef();
      return S_OK;
    }
    return velk::com::query_interfaces<IDiscRecorder2, IDispatch>(this, riid, ppv);
  }
  VELK_COM_REFCOUNT
  VELK_IMAPI_NO_AUTOMATION

  std::u16string id() {
    CAutoLock l(&lock_);
    return id_;
  }

  STDMETHODIMP InitializeDiscRecorder(BSTR recorderUniqueId) override {
    const std::u16string want = from_bstr(recorderUniqueId);
    if (want.empty()) return E_INVALIDARG;
    Recorder r;
    HRESULT hr = current_recorder(want, &r);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = injected(r, "InitializeDiscRecorder"))) return hr;
    CAutoLock l(&lock_);
    // Test and assignment share one lock, so of two racing calls one sets the id and the other
    // gets E_UNEXPECTED. An object cannot be moved to another recorder later.
    if (!id_.empty()) return E_UNEXPECTED;
    id_ = velk::to_utf16(r.id);
    return S_OK;
  }
  STDMETHODIMP get_ActiveDiscRecorder(BSTR* value) override {
    return text(value, "get_ActiveDiscRecorder", [](const Recorder& r) { return r.id; });
  }
  STDMETHODIMP get_VendorId(BSTR* value) override {
    return text(value, "get_VendorId", [](const Recorder& r) { return r.vendor; });
  }
  STDMETHODIMP get_ProductId(BSTR* value) override {
    return text(value, "get_ProductId", [](const Recorder& r) { return r.product; });
  }
  STDMETHODIMP get_ProductRevision(BSTR* value) override {
    return text(value, "get_ProductRevision", [](const Recorder& r) { return r.revision; });
  }
  STDMETHODIMP get_VolumePathNames(SAFEARRAY** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    Recorder r;
    HRESULT hr = entry(&r, "get_VolumePathNames");
    if (FAILED(hr)) return hr;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(r.volumes.size()));
    if (!sa) return E_OUTOFMEMORY;
    for (LONG i = 0; i < LONG(r.volumes.size()); ++i) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = make_bstr(r.volumes[size_t(i)]);
      // SafeArrayPutElement stores a copy, so the local variant is cleared in each round whether
      // or not it worked. On failure, destroying the array frees the strings already stored.
      hr = v.bstrVal ? SafeArrayPutElement(sa, &i, &v) : E_OUTOFMEMORY;
      VariantClear(&v);
      if (FAILED(hr)) {
        SafeArrayDestroy(sa);
        return hr;
      }
    }
    *value = sa;
    return S_OK;
  }
  STDMETHODIMP get_ExclusiveAccessOwner(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    Recorder r;
    HRESULT hr = entry(&r, "get_ExclusiveAccessOwner");
    if (FAILED(hr)) return hr;
    // An owned recorder is reported through the error code, not by the owner's name.
    if (!r.owner.empty()) return E_IMAPI_RECORDER_LOCKED;
    return give("", value);
  }
  STDMETHODIMP EjectMedia() override { return tray("EjectMedia", "open"); }
  STDMETHODIMP CloseTray() override { return tray("CloseTray", "closed"); }

  STDMETHODIMP SetHold(VELK_DISC_HOLD kind, LONG percent) override {
    if (kind < VELK_DISC_HOLD_NONE || kind > VELK_DISC_HOLD_ERASE || percent < 0 || percent > 100) return E_INVALIDARG;
    Drive::get(id())->set_hold(kind, percent);
    return S_OK;
  }
  STDMETHODIMP WaitForHold(DWORD timeoutMs) override { return Drive::get(id())->wait_for_hold(timeoutMs); }
  STDMETHODIMP ReleaseHold() override {
    Drive::get(id())->release_hold();
    return S_OK;
  }

 private:
  HRESULT entry(Recorder* r, const char* call) {
    HRESULT hr = current_recorder(id(), r);
    return FAILED(hr) ? hr : injected(*r, call);
  }
  // Common path of the string getters: null the output, find the entry, apply an injected failure,
  // and only then let `field` pick the text.
  template <class F>
  HRESULT text(BSTR* value, const char* call, F field) {
    if (!value) return E_POINTER;
    *value = nullptr;
    Recorder r;
    HRESULT hr = entry(&r, call);
    return FAILED(hr) ? hr : give(field(r), value);
  }
  HRESULT tray(const char* call, const char* state) {
    Recorder r;
    HRESULT hr = entry(&r, call);
    if (FAILED(hr)) return hr;
    if (!r.owner.empty()) return E_IMAPI_RECORDER_LOCKED;
    std::shared_ptr<Drive> drive = Drive::get(id());
    // Claims the drive, so a tray cannot move during a write or an erase. Each successful
    // begin_job needs its end_job, which is why the result is kept in `ok` and returned after the
    // release.
    if (!drive->begin_job()) return E_IMAPI_RECORDER_MEDIA_BUSY;
    const bool ok = velk::recorders::update_recorder(r.section, {{"Tray", state}});
    drive->end_job();
    return ok ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  }

  // Guards id_, which is set by one call and read by nearly all others.
  CCritSec lock_;
  std::u16string id_;
};

// A null recorder gives an empty id, so callers can pass on the result of recorder_object without
// testing it.
std::u16string recorder_id(RecorderObject* r) { return r ? r->id() : std::u16string(); }

namespace {

// Progress of a write, a snapshot handed to the data events.
class DataEventArgs final : public IDiscFormat2DataEventArgs, public RefCounted {
 public:
  // The values are fixed at construction, so a handler may keep the object and still read the same
  // moment after the write has moved on. No lock is needed for that reason.
  DataEventArgs(IMAPI_FORMAT2_DATA_WRITE_ACTION action, LONG start, LONG count, LONG last, LONG elapsed, LONG total)
      : action_(action), start_(start), count_(count), last_(last), elapsed_(elapsed), total_(total) {}
  VELK_COM_IUNKNOWN(IDiscFormat2DataEventArgs, IWriteEngine2EventArgs, IDispatch)
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP get_StartLba(LONG* v) override { return put(v, start_); }
  STDMETHODIMP get_SectorCount(LONG* v) override { return put(v, count_); }
  // Reading and writing go in step here, so both addresses come from the same value.
  STDMETHODIMP get_LastReadLba(LONG* v) override { return put(v, last_); }
  STDMETHODIMP get_LastWrittenLba(LONG* v) override { return put(v, last_); }
  STDMETHODIMP get_ElapsedTime(LONG* v) override { return put(v, elapsed_); }
  STDMETHODIMP get_RemainingTime(LONG* v) override { return put(v, total_ - elapsed_); }
  STDMETHODIMP get_TotalTime(LONG* v) override { return put(v, total_); }
  STDMETHODIMP get_CurrentAction(IMAPI_FORMAT2_DATA_WRITE_ACTION* v) override {
    if (!v) return E_POINTER;
    *v = action_;
    return S_OK;
  }

 private:
  static HRESULT put(LONG* v, LONG x) {
    if (!v) return E_POINTER;
    *v = x;
    return S_OK;
  }
  IMAPI_FORMAT2_DATA_WRITE_ACTION action_;
  LONG start_, count_, last_, elapsed_, total_;
};

// What both format objects share: the attached recorder, the client name
// and the connection point of their events.
template <class I>
class FormatBase : public I, public IConnectionPointContainer, public RefCounted {
 public:
  explicit FormatBase(REFIID events)
      : point_(static_cast<IDispatch*>(static_cast<I*>(this)), this, events) {
    points_.add(&point_);
  }
  ~FormatBase() override { point_.clear(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return velk::com::query_interfaces<I, IDiscFormat2, IDispatch, IConnectionPointContainer>(this, riid, ppv);
  }
  VELK_COM_REFCOUNT
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** pp) override { return points_.enumerate(pp); }
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
    // Cleared before the hook, so an injected failure does not leave an old pointer behind.
    if (pp) *pp = nullptr;
    HRESULT hr = hook("FindConnectionPoint");
    return FAILED(hr) ? hr : points_.find(riid, pp);
  }

  STDMETHODIMP get_Recorder(IDiscRecorder2** value) override {
    if (!value) return E_POINTER;
    // The reference is added under the lock; otherwise another thread could detach the recorder
    // between the read and the AddRef.
    CAutoLock l(&lock_);
    *value = recorder_.get();
    if (!*value) return E_IMAPI_RECORDER_REQUIRED;
    (*value)->AddRef();
    return S_OK;
  }
  STDMETHODIMP put_ClientName(BSTR value) override {
    HRESULT hr = hook("put_ClientName");
    if (FAILED(hr)) return hr;
    CAutoLock l(&lock_);
    client_ = from_bstr(value);
    return S_OK;
  }
  STDMETHODIMP get_ClientName(BSTR* value) override {
    if (!value) return E_POINTER;
    CAutoLock l(&lock_);
    *value = SysAllocStringLen(client_.data(), UINT(client_.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_CurrentPhysicalMediaType(IMAPI_MEDIA_PHYSICAL_TYPE* value) override {
    if (!value) return E_POINTER;
    *value = IMAPI_MEDIA_TYPE_UNKNOWN;
    // medium() also demands a usable medium, so the type stays UNKNOWN, with an error, when there
    // is none.
    Recorder r;
    HRESULT hr = medium(&r, "get_CurrentPhysicalMediaType");
    if (FAILED(hr)) return hr;
    *value = IMAPI_MEDIA_PHYSICAL_TYPE(r.media);
    return S_OK;
  }
  STDMETHODIMP IsRecorderSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    Recorder r;
    // Answers for the recorder passed in, not for the attached one, and so works before
    // put_Recorder.
    HRESULT hr = current_recorder(recorder_id(recorder_object(recorder)), &r);
    if (FAILED(hr)) return hr;
    *value = supports(r) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    Recorder r;
    // A recorder that cannot be looked up is an error, but a medium that is not ready is a plain
    // VARIANT_FALSE with S_OK.
    HRESULT hr = current_recorder(recorder_id(recorder_object(recorder)), &r);
    if (FAILED(hr)) return hr;
    *value = supports(r) && SUCCEEDED(medium_ready(r)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP get_MediaPhysicallyBlank(VARIANT_BOOL* value) override { return blank(value, "get_MediaPhysicallyBlank"); }
  STDMETHODIMP get_MediaHeuristicallyBlank(VARIANT_BOOL* value) override {
    return blank(value, "get_MediaHeuristicallyBlank");
  }

 protected:
  // Two hooks for the derived class: `supports` answers the queries and `refuse` gives the error
  // attach returns. A class that overrides one should keep the other in agreement.
  virtual bool supports(const Recorder&) const { return true; }
  virtual HRESULT refuse(const Recorder&) const { return S_OK; }

  // Null detaches. For anything else the checks come before the members are touched, so a refused
  // recorder leaves the earlier one attached.
  HRESULT attach(IDiscRecorder2* value) {
    if (!value) {
      CAutoLock l(&lock_);
      recorder_.reset();
      id_.clear();
      return S_OK;
    }
    RecorderObject* obj = recorder_object(value);
    if (!obj) return E_INVALIDARG;
    const std::u16string id = recorder_id(obj);
    Recorder r;
    HRESULT hr = current_recorder(id, &r);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = injected(r, "put_Recorder"))) return hr;
    if (FAILED(hr = refuse(r))) return hr;
    CAutoLock l(&lock_);
    // Recorder and id change under one lock, so no reader sees the one without the other.
    recorder_ = value;
    id_ = id;
    return S_OK;
  }
  std::u16string id() {
    CAutoLock l(&lock_);
    return id_;
  }
  // The attached recorder with a medium that can be used.
  HRESULT medium(Recorder* r, const char* call) {
    // The order decides which error a caller sees: no recorder attached, then a failed lookup,
    // then an injected failure, then the state of the medium.
    const std::u16string rid = id();
    if (rid.empty()) return E_IMAPI_RECORDER_REQUIRED;
    HRESULT hr = current_recorder(rid, r);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = injected(*r, call))) return hr;
    return medium_ready(*r);
  }
  HRESULT blank(VARIANT_BOOL* value, const char* call) {
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    Recorder r;
    HRESULT hr = medium(&r, call);
    if (FAILED(hr)) return hr;
    // Called for its failure alone; the answer itself comes from the recorded state.
    uint32_t used = 0;
    if (FAILED(hr = medium_used_blocks(r, &used))) return hr;
    *value = r.state == State::Blank ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Both event interfaces use this dispatch id for their update. `args` must be in reverse order,
  // last parameter first, as IDispatch expects.
  void fire(VARIANTARG* args, UINT count) { point_.fire(0x200, args, count); }
  // A failure the list asks of `call` on the attached recorder.
  HRESULT hook(const char* call) {
    // Having no recorder, or one that cannot be looked up, is no failure here: the calling method
    // goes on and makes its own checks.
    const std::u16string rid = id();
    Recorder r;
    if (rid.empty() || FAILED(current_recorder(rid, &r))) return S_OK;
    return injected(r, call);
  }
  // A boolean property under the object's lock.
  HRESULT put_flag(bool* field, VARIANT_BOOL value) {
    CAutoLock l(&lock_);
    *field = value != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_flag(const bool& field, VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    CAutoLock l(&lock_);
    *value = field ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Guards the recorder, its id and the client name, and also the flags of the derived classes.
  CCritSec lock_;
  Ref<IDiscRecorder2> recorder_;
  std::u16string id_;
  std::u16string client_;
  velk::com::ConnectionPoint point_;
  velk::com::ConnectionPoints points_;
};

// Writes a stream as a new session into the recorder's image file. Write does its work before it
// returns, so CancelWrite has to arrive while that call is still running. The two meet in
// `writing_`, which says whether there is something to cancel, and `cancelled_`, which the copy
// loop polls.
class DataWriter final : public FormatBase<IDiscFormat2Data> {
 public:
  DataWriter() : FormatBase(DIID_DDiscFormat2DataEvents) {}

  STDMETHODIMP put_Recorder(IDiscRecorder2* value) override { return attach(value); }
  STDMETHODIMP put_ForceMediaToBeClosed(VARIANT_BOOL value) override { return put_flag(&close_, value); }
  STDMETHODIMP get_ForceMediaToBeClosed(VARIANT_BOOL* value) override { return get_flag(close_, value); }
  STDMETHODIMP get_FreeSectorsOnMedia(LONG* value) override { return space(value, false); }
  STDMETHODIMP get_NextWritableAddress(LONG* value) override { return space(value, true); }

  STDMETHODIMP Write(IStream* data) override {
    if (!data) return E_POINTER;
    Recorder r;
    HRESULT hr = medium(&r, "Write");
    if (FAILED(hr)) return hr;
    // Refusals that need no look at the stream come first; nothing has been claimed or changed
    // until begin_job below.
    if (!r.owner.empty()) return E_IMAPI_RECORDER_LOCKED;
    if (r.state == State::Closed || r.media == IMAPI_MEDIA_TYPE_CDROM || r.media == IMAPI_MEDIA_TYPE_DVDROM ||
        r.media == IMAPI_MEDIA_TYPE_BDROM)
      return E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED;
    uint32_t used = 0;
    if (FAILED(hr = medium_used_blocks(r, &used))) return hr;
    // An image of ours made for another start block would not read back.
    void* start = nullptr;
    // An image built for block 0 is refused on a medium with 500 used blocks. A stream that does
    // not answer this IID is taken as it is.
    if (SUCCEEDED(data->QueryInterface(IID_VelkImageStart, &start)) && start &&
        static_cast<ImageStart*>(start)->session_start() != used)
      return E_INVALIDARG;
    STATSTG st{};
    if (FAILED(hr = data->Stat(&st, STATFLAG_NONAME))) return hr;
    // Rounded up, so one byte more than a full block counts as 2 blocks. An empty stream gives 0
    // and is refused.
    const uint64_t blocks = (st.cbSize.QuadPart + kBlockSize - 1) / kBlockSize;
    if (blocks == 0) return E_INVALIDARG;
    // The min keeps the unsigned difference from wrapping: capacity 1000 with 1200 used leaves 0
    // blocks, not a huge number.
    if (blocks > r.capacity - std::min(used, r.capacity)) return E_IMAPI_DF2DATA_MEDIA_IS_NOT_SUPPORTED;
    std::shared_ptr<Drive> drive = Drive::get(id());
    {
      CAutoLock l(&lock_);
      // `writing_` covers this object and begin_job the drive, which other objects may be using.
      // Clearing `cancelled_` in the same locked step keeps an earlier cancel from ending this
      // write.
      if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
      if (!drive->begin_job()) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
      writing_ = true;
      cancelled_ = false;
    }
    // Runs without the lock, so CancelWrite and the properties still work during a long write.
    // Errors come back as a result, so the job is ended and `writing_` reset for them too.
    hr = copy(r, used, blocks, data, drive.get());
    drive->end_job();
    {
      CAutoLock l(&lock_);
      writing_ = false;
    }
    return hr;
  }

  // Only asks for the end: it returns at once, and the running Write later returns
  // E_IMAPI_REQUEST_CANCELLED.
  STDMETHODIMP CancelWrite() override {
    HRESULT hr = hook("CancelWrite");
    if (FAILED(hr)) return hr;
    std::u16string rid;
    {
      CAutoLock l(&lock_);
      if (!writing_) return E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS;
      cancelled_ = true;
      rid = id_;
    }
    // Comes after the flag is set, so a write woken from a hold finds it.
    Drive::get(rid)->wake();
    return S_OK;
  }

 protected:
  bool supports(const Recorder& r) const override { return r.data_writer; }
  HRESULT refuse(const Recorder& r) const override {
    return r.data_writer ? S_OK : E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED;
  }

 private:
  // Shared by two properties. With capacity 1000 and 300 blocks used, the next address is 300 and
  // 700 sectors are free; a closed medium has none free.
  HRESULT space(LONG* value, bool address) {
    if (!value) return E_POINTER;
    *value = 0;
    Recorder r;
    HRESULT hr = medium(&r, address ? "get_NextWritableAddress" : "get_FreeSectorsOnMedia");
    if (FAILED(hr)) return hr;
    uint32_t used = 0;
    if (FAILED(hr = medium_used_blocks(r, &used))) return hr;
    if (address)
      *value = LONG(used);
    else
      *value = r.state == State::Closed ? 0 : LONG(r.capacity - std::min(used, r.capacity));
    return S_OK;
  }

  bool cancelled() const { return cancelled_.load(); }

  void progress(IMAPI_FORMAT2_DATA_WRITE_ACTION action, uint32_t start, uint64_t blocks, uint64_t done,
                uint32_t speed) {
    // `speed` is in blocks per second. The total is rounded up and the elapsed time down, so they
    // meet only at the end: 1000 blocks at 300 make 4 seconds, 900 done show 3, and 1000 done show
    // 4.
    const LONG total = seconds(blocks, speed);
    const LONG elapsed = done >= blocks ? total : LONG(done / speed);
    Ref<DataEventArgs> args = Ref<DataEventArgs>::adopt(new DataEventArgs(
        action, LONG(start), LONG(blocks), LONG(start + (done ? done - 1 : 0)), elapsed, total));
    // In reverse order: v[1], the writer, is the handler's first parameter. The variants borrow
    // their pointers without adding references, so they are not cleared.
    VARIANTARG v[2];
    v[0].vt = VT_DISPATCH;
    v[0].pdispVal = static_cast<IDispatch*>(static_cast<IDiscFormat2DataEventArgs*>(args.get()));
    v[1].vt = VT_DISPATCH;
    v[1].pdispVal = static_cast<IDispatch*>(static_cast<IDiscFormat2Data*>(this));
    fire(v, 2);
  }

  HRESULT copy(const Recorder& r, uint32_t start, uint64_t blocks, IStream* data, Drive* drive) {
    const std::string path = velk::recorders::image_path(r);
    // No O_TRUNC, because earlier sessions in the image must survive; the first write creates the
    // file. O_NONBLOCK keeps the open from hanging on a pipe without a reader, and O_NOFOLLOW
    // refuses a symbolic link as the last path element.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    }
    progress(IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA, start, blocks, 0, r.speed);
    constexpr uint32_t kChunk = 32;  // blocks per read
    std::vector<uint8_t> buf(size_t(kChunk) * kBlockSize);
    // Spaces the events about one percent apart. For 32000 blocks the step is 320, or one event in
    // ten chunks; for 1000 blocks it is 10, less than a chunk, so each chunk sends one.
    const uint64_t step = std::max<uint64_t>(1, blocks / 100);
    uint64_t done = 0, next_event = 0;
    HRESULT hr = S_OK;
    while (done < blocks) {
      if (cancelled()) {
        hr = E_IMAPI_REQUEST_CANCELLED;
        break;
      }
      const uint32_t want = uint32_t(std::min<uint64_t>(kChunk, blocks - done));
      ULONG got = 0;
      // Zeroed in each round, so a last block that is only partly filled is padded with zeros and
      // not with bytes of the previous chunk.
      std::fill(buf.begin(), buf.end(), 0);
      hr = data->Read(buf.data(), want * kBlockSize, &got);
      if (FAILED(hr)) break;
      // Read may report success with S_FALSE at the end of the stream; this keeps that code from
      // becoming the result of the write.
      hr = S_OK;
      const uint32_t n = uint32_t((got + kBlockSize - 1) / kBlockSize);
      // The stream ended before the size Stat gave. The check behind the loop turns that into an
      // error.
      if (n == 0) break;
      // The session begins behind the used blocks: start 500 with 32 blocks done writes at block
      // 532.
      const off_t at = off_t(start + done) * kBlockSize;
      // A short write counts as a failure, since `done` may advance only over blocks that are
      // wholly in the file.
      if (::pwrite(fd, buf.data(), size_t(n) * kBlockSize, at) != ssize_t(size_t(n) * kBlockSize)) {
        hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        break;
      }
      done += n;
      if (done >= next_event || done == blocks) {
        progress(IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA, start, blocks, done, r.speed);
        next_event = done + step;
      }
      // Where a test can stop the write at a chosen percentage; 32 of 1000 blocks is 3. The flag
      // goes along so that a cancel can end the hold.
      drive->maybe_hold(VELK_DISC_HOLD_WRITE, LONG(done * 100 / blocks), &cancelled_);
    }
    // A cancel during the hold after the last chunk finds the loop finished, so the flag is tested
    // once more.
    if (SUCCEEDED(hr) && cancelled()) hr = E_IMAPI_REQUEST_CANCELLED;
    ::close(fd);
    // After a failure or a cancel the recorder's entry keeps its old state and sessions, though
    // blocks already written stay in the image file.
    if (FAILED(hr)) return hr;
    if (done < blocks) return IMAPI_E_FILE_NOT_READABLE;
    progress(IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION, start, blocks, blocks, r.speed);
    // The start blocks of the sessions, old ones first: a session at 0 and a new one at 500 give
    // "0 500".
    std::string sessions;
    for (uint32_t s : r.sessions) sessions += std::to_string(s) + " ";
    sessions += std::to_string(start);
    bool close_medium;
    {
      CAutoLock l(&lock_);
      close_medium = close_;
    }
    if (!velk::recorders::update_recorder(r.section,
                                          {{"State", close_medium ? "closed" : "appendable"}, {"Sessions", sessions}}))
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    // Sent after the entry is updated, so a handler that queries the medium on this event finds
    // the new session recorded.
    progress(IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED, start, blocks, blocks, r.speed);
    return S_OK;
  }

  // Guarded by lock_, and true only while Write holds the drive's job.
  bool writing_ = false;
  // Read by a held write without the object's lock.
  std::atomic<bool> cancelled_{false};
  bool close_ = false;
};

// Erases a medium by running through the simulated time with events, then emptying the image and
// updating the list. It keeps the base class's `supports` and `refuse`, so whether a medium can be
// erased is decided in EraseMedia.
class Eraser final : public FormatBase<IDiscFormat2Erase> {
 public:
  Eraser() : FormatBase(DIID_DDiscFormat2EraseEvents) {}

  STDMETHODIMP put_Recorder(IDiscRecorder2* value) override { return attach(value); }
  STDMETHODIMP put_FullErase(VARIANT_BOOL value) override {
    HRESULT hr = hook("put_FullErase");
    return FAILED(hr) ? hr : put_flag(&full_, value);
  }
  STDMETHODIMP get_FullErase(VARIANT_BOOL* value) override { return get_flag(full_, value); }

  STDMETHODIMP EraseMedia() override {
    Recorder r;
    HRESULT hr = medium(&r, "EraseMedia");
    if (FAILED(hr)) return hr;
    if (!r.owner.empty()) return E_IMAPI_RECORDER_LOCKED;
    if (!r.rewritable) return E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED;
    bool full;
    {
      // Copied once, so changing FullErase during a running erase does not alter it.
      CAutoLock l(&lock_);
      full = full_;
    }
    std::shared_ptr<Drive> drive = Drive::get(id());
    if (!drive->begin_job()) return E_IMAPI_ERASE_RECORDER_IN_USE;
    // A quick erase blanks the lead-in and the table of contents, a full
    // one every block.
    const uint64_t blocks = full ? r.capacity : std::max<uint64_t>(1, r.capacity / 64);
    // With 6400 blocks at 10 blocks per second, a quick erase covers 100 blocks and shows 10
    // seconds; a full one shows 640.
    const LONG estimated = seconds(blocks, r.speed);
    // The step is at least 1, or a short erase would never advance: 10 seconds go in steps of 1,
    // 640 in steps of 6. The seconds are counted, not waited for.
    for (LONG s = 0; s < estimated; s += std::max<LONG>(1, estimated / 100)) {
      update(s, estimated);
      // No flag is passed because an erase has no cancel call.
      drive->maybe_hold(VELK_DISC_HOLD_ERASE, estimated ? s * 100 / estimated : 100, nullptr);
    }
    // The loop stops short of the end, at 90 percent for 10 seconds, so the final event and a hold
    // at 100 are handled here.
    update(estimated, estimated);
    drive->maybe_hold(VELK_DISC_HOLD_ERASE, 100, nullptr);
    const std::string path = velk::recorders::image_path(r);
    // Without O_CREAT, a medium that has no image file yet is not given one; the erase then goes
    // on to the list.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st{};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      ::close(fd);
    }
    // Skipped when truncating failed, so the list does not call a medium blank whose image still
    // holds data.
    if (SUCCEEDED(hr) && !velk::recorders::update_recorder(r.section, {{"State", "blank"}, {"Sessions", ""}}))
      hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    // Nothing returns between begin_job and this line, so the drive is released after a failure
    // too.
    drive->end_job();
    return hr;
  }

 private:
  void update(LONG elapsed, LONG estimated) {
    // Reverse order again: the handler receives the eraser, then the elapsed seconds, then the
    // estimated total.
    VARIANTARG v[3];
    v[0].vt = VT_I4;
    v[0].lVal = estimated;
    v[1].vt = VT_I4;
    v[1].lVal = elapsed;
    v[2].vt = VT_DISPATCH;
    v[2].pdispVal = static_cast<IDispatch*>(static_cast<IDiscFormat2Erase*>(this));
    fire(v, 3);
  }

  bool full_ = false;
};

}  // namespace

HRESULT CreateDiscMaster(IUnknown* outer, REFIID riid, void** ppv) {
  return velk::com::create_object<DiscMaster>(outer, riid, ppv);
}
HRESULT CreateDiscRecorder(IUnknown* outer, REFIID riid, void** ppv) {
  return velk::com::create_object<RecorderObject>(outer, riid, ppv);
}
HRESULT CreateDataWriter(IUnknown* outer, REFIID riid, void** ppv) {
  return velk::com::create_object<DataWriter>(outer, riid, ppv);
}
HRESULT CreateEraser(IUnknown* outer, REFIID riid, void** ppv) {
  return velk::com::create_object<Eraser>(outer, riid, ppv);
}

}  // namespace velkimapi2
