// File Writer: writes every sample of its one input pin to a file. On a
// byte-stream connection (MEDIATYPE_Stream) a sample's start time is its
// byte position; samples without times, and those of any other media type,
// go after the previous write. The input pin also offers IStream over the
// same file, so an upstream filter can rewrite a header, even after the
// writer has stopped (the graph stops renderers first).
//
// The file is opened when the writer leaves the stopped state with its
// input connected, and flushed and closed at Stop. With AM_FILE_OVERWRITE
// an existing file is truncated; without it the old bytes are written over
// in place and those past the new data stay.
#include <new>
#include <string>

#include "writer_filters.h"

namespace velkwriter {

namespace {

// Has to be called right after the failing call, before another API call can replace the thread's
// last error. Error 5 becomes 0x80070005. A last error of 0 would convert to S_OK and hide the
// failure, hence E_FAIL.
HRESULT last_error_result() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

class CFileWriter;

// Holds no file state of its own. Samples and IStream calls both go through the filter's file
// methods and so share one position: an IStream write moves the place where the next untimed
// sample lands. The CRenderedInputPin base reports EC_COMPLETE at the end of the stream.
class CWriterInputPin : public CRenderedInputPin, public IStream {
 public:
  CWriterInputPin(CFileWriter* pFilter, CCritSec* pLock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Every type connects; Receive later looks at the major type to decide what a sample's start
  // time means.
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Samples are written within Receive and are not held back for a clock.
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  // ISequentialStream / IStream, at the writer's current position.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD grfCommitFlags) override;
  STDMETHODIMP Revert() override { return S_OK; }  // direct mode: nothing to undo
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  CFileWriter* writer();
};

// The filter owns the file and the pin calls into it. Control calls (Pause, Stop, SetFileName,
// SetMode) take m_filterLock; file access takes m_fileLock. Where both are needed, m_filterLock
// comes first, and code holding m_fileLock must not ask for m_filterLock, or the two could
// deadlock.
class CFileWriter : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
 public:
  CFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseFilter(NAME("File writer"), pUnk, &m_filterLock, CLSID_FileWriter, phr) {
    m_pPin = new (std::nothrow) CWriterInputPin(this, &m_filterLock, phr);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
  }

  ~CFileWriter() override {
    // Does nothing when Stop has already closed the file.
    CloseFile();
    delete m_pPin;
    if (m_pType) DeleteMediaType(m_pType);
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IFileSinkFilter2) return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

  // CBaseFilter::Run calls Pause first when the filter is stopped, so this is the only place that
  // has to open the file. Pausing from the running state keeps the open handle and the position.
  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_filterLock);
    bool opened = false;
    if (m_State == State_Stopped && m_pPin->IsConnected()) {
      // Opened before the base class activates the pin, so that the first sample finds the file
      // ready. On failure the filter stays stopped.
      HRESULT hr = OpenFile();
      if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
      opened = true;
    }
    HRESULT hr = CBaseFilter::Pause();
    // Only a file opened by this call is closed again; one that was open before still belongs to
    // the running stream.
    if (FAILED(hr) && opened) CloseFile();
    return hr;
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_filterLock);
    // The base class deactivates the pin first, so new samples are refused before the file is
    // closed.
    HRESULT hr = CBaseFilter::Stop();
    HRESULT hrClose = CloseFile();
    // The file is closed even when the base class fails, and that first failure is the one
    // returned. Otherwise a failed flush reaches the caller of Stop.
    return FAILED(hr) ? hr : hrClose;
  }

  // IFileSinkFilter
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    CheckPointer(pszFileName, E_POINTER);
    if (!*pszFileName) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    // While the file is open its handle belongs to the current name, so the name may change only
    // when stopped.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    AM_MEDIA_TYPE* type = nullptr;
    if (pmt) {
      // Both copies, type and name, are made before any member changes, so running out of memory
      // leaves the previous settings intact.
      type = CreateMediaType(pmt);
      if (!type) return E_OUTOFMEMORY;
    }
    try {
      std::u16string name(pszFileName);
      CAutoLock file(&m_fileLock);
      // Only the swap needs m_fileLock, because IStream calls may use the name while the filter is
      // stopped. The old string is freed with `name`.
      m_name.swap(name);
    } catch (...) {
      if (type) DeleteMediaType(type);
      return E_OUTOFMEMORY;
    }
    if (m_pType) DeleteMediaType(m_pType);
    m_pType = type;
    return S_OK;
  }

  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    CheckPointer(ppszFileName, E_POINTER);
    *ppszFileName = nullptr;
    CAutoLock lock(&m_filterLock);
    if (pmt) {
      // Without a stored type the caller gets an all-zero one, which needs no freeing.
      ZeroMemory(pmt, sizeof(*pmt));
      if (m_pType) {
        HRESULT hr = CopyMediaType(pmt, m_pType);
        if (FAILED(hr)) return hr;
      }
    }
    // SetFileName stores a type only together with a non-empty name, so at this point `pmt` holds
    // nothing to free.
    if (m_name.empty()) return E_FAIL;
    HRESULT hr = AMGetWideString(m_name.c_str(), ppszFileName);
    // A failed call must leave the caller nothing to free, so the type copied above is released.
    if (FAILED(hr) && pmt) FreeMediaType(*pmt);
    return hr;
  }

  // IFileSinkFilter2
  STDMETHODIMP SetMode(DWORD dwFlags) override {
    if (dwFlags & ~DWORD(AM_FILE_OVERWRITE)) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    // Takes effect at the next OpenFile; a file that is already open is not touched.
    m_mode = dwFlags;
    return S_OK;
  }
  STDMETHODIMP GetMode(DWORD* pdwFlags) override {
    CheckPointer(pdwFlags, E_POINTER);
    CAutoLock lock(&m_filterLock);
    *pdwFlags = m_mode;
    return S_OK;
  }

  // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // ---- File access, shared by the samples and the pin's IStream.

  // Writes at `pos` (or the current position when negative) and moves the
  // position past the bytes.
  HRESULT WriteAt(LONGLONG pos, const BYTE* data, ULONG cb, ULONG* pWritten) {
    CAutoLock lock(&m_fileLock);
    if (pWritten) *pWritten = 0;
    // From position 1000, a 200-byte write with pos -1 ends at 1200. A 44-byte write at pos 0 ends
    // at 44, so a following untimed write starts at 44 and not at the old end.
    if (pos >= 0) m_pos = pos;
    return WithFile(true, [&](HANDLE h) -> HRESULT {
      // m_pos is the only lasting position: a file opened just for this call starts at 0, so the
      // handle is placed before each access.
      HRESULT hr = SeekHandle(h, m_pos);
      if (FAILED(hr)) return hr;
      ULONG done = 0;
      // WriteFile may accept fewer bytes than asked, for example on a pipe, so the rest is sent in
      // further rounds.
      while (done < cb) {
        DWORD n = 0;
        if (!WriteFile(h, data + done, cb - done, &n, nullptr)) return last_error_result();
        // Success without progress would repeat the loop forever, so it is reported as a full
        // disk.
        if (n == 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        done += n;
        // Advanced with each round, so after a failure m_pos and `pWritten` still match the bytes
        // that were written.
        m_pos += n;
        if (pWritten) *pWritten = done;
      }
      return S_OK;
    });
  }

  // Reads once and does not create a missing file. At or past the end of the file the result is
  // S_OK with a count of 0, and a short count is also a success.
  HRESULT ReadAt(BYTE* data, ULONG cb, ULONG* pRead) {
    CAutoLock lock(&m_fileLock);
    if (pRead) *pRead = 0;
    return WithFile(false, [&](HANDLE h) -> HRESULT {
      HRESULT hr = SeekHandle(h, m_pos);
      if (FAILED(hr)) return hr;
      DWORD n = 0;
      if (!ReadFile(h, data, cb, &n, nullptr)) return last_error_result();
      m_pos += n;
      if (pRead) *pRead = n;
      return S_OK;
    });
  }

  // Changes only m_pos; the file itself is consulted just for STREAM_SEEK_END, to get its size. A
  // position past the end is allowed. On failure m_pos keeps its value.
  HRESULT SeekTo(LONGLONG move, DWORD origin, ULONGLONG* pNew) {
    CAutoLock lock(&m_fileLock);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: break;
      case STREAM_SEEK_CUR: base = LONGLONG(m_pos); break;
      case STREAM_SEEK_END: {
        ULONGLONG size = 0;
        HRESULT hr = SizeLocked(&size);
        if (FAILED(hr)) return hr;
        base = LONGLONG(size);
        break;
      }
      default: return STG_E_INVALIDFUNCTION;
    }
    // The second test subtracts instead of adding, because base + move could overflow. With base
    // 10, a move of -11 gives -1 and is refused, while -10 gives 0 and is accepted.
    if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) return STG_E_INVALIDFUNCTION;
    m_pos = ULONGLONG(base + move);
    if (pNew) *pNew = m_pos;
    return S_OK;
  }

  HRESULT Resize(ULONGLONG size) {
    CAutoLock lock(&m_fileLock);
    // The Win32 file position is signed, so a larger size would turn negative in SeekHandle.
    if (size > ULONGLONG(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    return WithFile(true, [&](HANDLE h) -> HRESULT {
      // SetEndOfFile cuts or extends the file at the handle's own position, so that has to be set
      // first. m_pos is left alone, and the next read or write seeks back to it.
      HRESULT hr = SeekHandle(h, size);
      if (FAILED(hr)) return hr;
      return SetEndOfFile(h) ? S_OK : last_error_result();
    });
  }

  HRESULT Flush() {
    CAutoLock lock(&m_fileLock);
    // While the writer is stopped no handle is kept between calls, so there is none to flush.
    if (m_file == INVALID_HANDLE_VALUE) return S_OK;
    return FlushFileBuffers(m_file) ? S_OK : last_error_result();
  }

  HRESULT StatFile(STATSTG* st, DWORD flags) {
    CAutoLock lock(&m_fileLock);
    ZeroMemory(st, sizeof(*st));
    st->type = STGTY_STREAM;
    st->grfMode = STGM_READWRITE;
    ULONGLONG size = 0;
    HRESULT hr = SizeLocked(&size);
    if (FAILED(hr)) return hr;
    st->cbSize.QuadPart = size;
    // The name is a new allocation that the caller frees with CoTaskMemFree, unless
    // STATFLAG_NONAME asked to leave it out.
    if (!(flags & STATFLAG_NONAME)) return AMGetWideString(m_name.c_str(), &st->pwcsName);
    return S_OK;
  }

  void ReportError(HRESULT hr) { NotifyEvent(EC_ERRORABORT, hr, 0); }

 private:
  HRESULT OpenFile() {
    CAutoLock lock(&m_fileLock);
    if (m_name.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    // Drops a handle that may still be open, which assigning m_file below would otherwise leak.
    CloseFileLocked();
    DWORD disposition = (m_mode & AM_FILE_OVERWRITE) ? CREATE_ALWAYS : OPEN_ALWAYS;
    m_file = CreateFileW(m_name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return last_error_result();
    // Each start writes from the beginning, wherever the last run or an IStream seek left the
    // position.
    m_pos = 0;
    return S_OK;
  }

  HRESULT CloseFile() {
    CAutoLock lock(&m_fileLock);
    return CloseFileLocked();
  }

  // The caller holds m_fileLock. The handle is closed and forgotten even when the flush fails, so
  // a second call returns S_OK and cannot close it twice.
  HRESULT CloseFileLocked() {
    if (m_file == INVALID_HANDLE_VALUE) return S_OK;
    HRESULT hr = S_OK;
    // A device such as a pipe has nothing to flush.
    if (!FlushFileBuffers(m_file) && GetFileType(m_file) == FILE_TYPE_DISK) hr = last_error_result();
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    return hr;
  }

  static HRESULT SeekHandle(HANDLE h, ULONGLONG pos) {
    LARGE_INTEGER li;
    li.QuadPart = LONGLONG(pos);
    return SetFilePointerEx(h, li, nullptr, FILE_BEGIN) ? S_OK : last_error_result();
  }

  // The caller holds m_fileLock. With `create` false, asking for the size of a missing file is an
  // error and does not create the file.
  HRESULT SizeLocked(ULONGLONG* size) {
    return WithFile(false, [&](HANDLE h) -> HRESULT {
      LARGE_INTEGER li;
      if (!GetFileSizeEx(h, &li)) return last_error_result();
      *size = ULONGLONG(li.QuadPart);
      return S_OK;
    });
  }

  // Runs op on the open file, or on the named file opened for this call
  // (created when `create` is set) while the writer is stopped.
  template <class Op>
  HRESULT WithFile(bool create, Op op) {
    // `op` must use the handle it is given and not m_file, which stays invalid on the path below.
    if (m_file != INVALID_HANDLE_VALUE) return op(m_file);
    if (m_name.empty()) return E_UNEXPECTED;
    // m_mode is not consulted: OPEN_ALWAYS keeps existing bytes, so a header rewritten after Stop
    // does not truncate the recording even with AM_FILE_OVERWRITE set.
    HANDLE h = CreateFileW(m_name.c_str(), GENERIC_READ | (create ? GENERIC_WRITE : 0), FILE_SHARE_READ, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error_result();
    HRESULT hr = op(h);
    CloseHandle(h);
    return hr;
  }

  // Also serves as the pin's lock, passed to it in the constructor.
  CCritSec m_filterLock;
  CCritSec m_fileLock;  // the handle, the name as files see it, the position
  CWriterInputPin* m_pPin = nullptr;
  // Changed only with both locks held, so holding either one is enough to read it.
  std::u16string m_name;
  AM_MEDIA_TYPE* m_pType = nullptr;
  DWORD m_mode = 0;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // Outlives the handle: it keeps its value after Stop for later IStream calls and returns to 0 in
  // OpenFile.
  ULONGLONG m_pos = 0;
};

CWriterInputPin::CWriterInputPin(CFileWriter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CRenderedInputPin(NAME("File writer input"), pFilter, pLock, phr, u"in") {}

// The constructor accepts only a CFileWriter, so the downcast of the base's m_pFilter holds. It is
// defined here because static_cast needs the complete class.
CFileWriter* CWriterInputPin::writer() { return static_cast<CFileWriter*>(m_pFilter); }

STDMETHODIMP CWriterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IStream) return GetInterface(static_cast<IStream*>(this), ppv);
  if (riid == IID_ISequentialStream) return GetInterface(static_cast<ISequentialStream*>(this), ppv);
  return CRenderedInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CWriterInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class fills m_SampleProps and checks the streaming state. While flushing it returns
  // S_FALSE, which is not a failure code, so the test is against S_OK.
  if (hr != S_OK) return hr;
  const AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
  // Skips data that is not on the media stream and empty samples. It also guarantees a positive
  // length for the ULONG cast below.
  if (props.dwStreamId != AM_STREAM_MEDIA || props.lActual <= 0) return S_OK;
  // Byte-stream data: the start time is the byte position. Other media
  // carry presentation times, so their samples follow one another.
  LONGLONG pos = -1;
  if ((props.dwSampleFlags & AM_SAMPLE_TIMEVALID) && m_mt.majortype == MEDIATYPE_Stream) {
    // A negative position is refused here because WriteAt would take it to mean the current
    // position.
    if (props.tStart < 0) return E_INVALIDARG;
    // Counted in bytes and not in 100 ns units: a start of 4096 with 512 bytes of data fills
    // offsets 4096 to 4607. The stop time is not used.
    pos = props.tStart;
  }
  hr = writer()->WriteAt(pos, props.pbBuffer, ULONG(props.lActual), nullptr);
  if (FAILED(hr)) {
    // Makes the base class refuse the samples that follow, until streaming starts afresh.
    m_bRunTimeError = TRUE;
    writer()->ReportError(hr);
  }
  return hr;
}

STDMETHODIMP CWriterInputPin::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  // A null buffer is accepted when no bytes are asked for.
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  return writer()->ReadAt(static_cast<BYTE*>(pv), cb, pcbRead);
}

STDMETHODIMP CWriterInputPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  // -1 selects the current position, as for untimed samples.
  return writer()->WriteAt(-1, static_cast<const BYTE*>(pv), cb, pcbWritten);
}

STDMETHODIMP CWriterInputPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  ULONGLONG pos = 0;
  HRESULT hr = writer()->SeekTo(dlibMove.QuadPart, dwOrigin, &pos);
  // The caller's value is written only after a successful seek.
  if (SUCCEEDED(hr) && plibNewPosition) plibNewPosition->QuadPart = pos;
  return hr;
}

STDMETHODIMP CWriterInputPin::SetSize(ULARGE_INTEGER libNewSize) { return writer()->Resize(libNewSize.QuadPart); }

// The commit flags make no difference; each commit is a plain flush.
STDMETHODIMP CWriterInputPin::Commit(DWORD) { return writer()->Flush(); }

STDMETHODIMP CWriterInputPin::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return STG_E_INVALIDPOINTER;
  return writer()->StatFile(pstatstg, grfStatFlag);
}

}  // namespace

// The one function here with external linkage; both classes are in the anonymous namespace, so a
// writer is created through this call.
CUnknown* CALLBACK CreateFileWriter(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CFileWriter>(pUnk, phr);
}

}  // namespace velkwriter
