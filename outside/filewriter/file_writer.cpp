// Velkora file writer. Every sample of the one input pin is appended, bytes
// unchanged, to the current output file. The first file is opened when the
// filter leaves the stopped state; a split closes it and opens the next one
// of the series (split_policy.h names them). Splits happen at the size
// limit, at the duration, and on request, and only where a file can begin:
// at any sample of a byte stream or of audio; at a key frame of video (the
// sync-point flag, or an IDR/IRAP picture in H.264/H.265 data); in an MPEG-2
// transport stream, at the packet that begins a key frame of the program's
// video (the first packet of any sample while the stream names no
// H.264/H.265 video). A TS split keeps the units under way whole: until
// they end, their packets still go to the earlier file and the next file's
// bytes wait in memory (split_ts_hold_limit bounds them).
// The file callback hears each name just before its file is opened.
//
// Duration is measured on the sample times; samples without times use the
// time since the graph started running. Samples go one after the other: start
// times are not byte positions here, and the pin offers no IStream.
#include "file_writer.h"

#include <new>
#include <string>
#include <vector>

#include "nal_scan.h"
#include "split_policy.h"
#include "ts_scan.h"
#include "velk_filewriter.h"

namespace velkfilewriter {

namespace {

// Most bytes of the next TS file kept back while the earlier one waits for
// the end of its units; past it the split goes ahead as it is.
constexpr size_t split_ts_hold_limit = 4 << 20;

HRESULT last_error_result() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

HRESULT copy_name(const std::u16string& name, LPWSTR buf, DWORD cch) {
  CheckPointer(buf, E_POINTER);
  if (name.size() + 1 > cch) return E_NOT_SUFFICIENT_BUFFER;
  name.copy(buf, name.size());
  buf[name.size()] = 0;
  return S_OK;
}

class CVelkFileWriter;

class CInputPin : public CRenderedInputPin {
 public:
  CInputPin(CVelkFileWriter* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  STDMETHODIMP EndOfStream() override;
};

class CVelkFileWriter : public CBaseFilter, public IVelkFileWriterControl, public IAMFilterMiscFlags {
 public:
  CVelkFileWriter(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseFilter(NAME("Velkora FileWrite Filter"), pUnk, &m_filterLock, CLSID_VelkFileWriter, phr) {
    m_pPin = new (std::nothrow) CInputPin(this, &m_filterLock, phr);
    if (!m_pPin && phr) *phr = E_OUTOFMEMORY;
  }
  ~CVelkFileWriter() override {
    CloseFile();
    delete m_pPin;
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IVelkFileWriterControl || riid == IID_IVelkFileWriterConfig)
      return GetInterface(static_cast<IVelkFileWriterControl*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_filterLock);
    bool opened = false;
    if (m_State == State_Stopped && m_pPin->IsConnected()) {
      HRESULT hr = StartRun();
      if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
      opened = true;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) && opened) CloseFile();
    return hr;
  }

  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_filterLock);
    {
      CAutoLock w(&m_writeLock);
      if (!m_runningSince) m_runningSince = timeGetTime() | 1;
    }
    return CBaseFilter::Run(tStart);
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_filterLock);
    {
      CAutoLock w(&m_writeLock);
      m_runningSince = 0;
    }
    HRESULT hr = CBaseFilter::Stop();
    HRESULT hrClose = CloseFile();
    return FAILED(hr) ? hr : hrClose;
  }

  // ---- IVelkFileWriterControl
  STDMETHODIMP GetMode(DWORD* pdwMode, DWORD* pdwFlags) override {
    CheckPointer(pdwMode, E_POINTER);
    CAutoLock lock(&m_writeLock);
    *pdwMode = m_mode;
    if (pdwFlags) *pdwFlags = 0;
    return S_OK;
  }
  STDMETHODIMP GetFileSizeLimit(ULONGLONG* pullKilobytes) override {
    return Read(pullKilobytes, [&] { return m_limitKB; });
  }
  STDMETHODIMP GetSplitDuration(DWORD* pdwMilliseconds) override {
    return Read(pdwMilliseconds, [&] { return m_durationMs; });
  }
  STDMETHODIMP SetMode(DWORD dwMode, DWORD dwFlags) override {
    if ((dwMode & ~DWORD(VLQ_FILEWRITER_MODE_OVERWRITE | VLQ_FILEWRITER_MODE_SPLIT)) || dwFlags) return E_INVALIDARG;
    CAutoLock lock(&m_writeLock);
    m_mode = dwMode;
    ApplyLimits();
    return S_OK;
  }
  STDMETHODIMP SetFileSizeLimit(ULONGLONG ullKilobytes, ULONGLONG* pullPrevious) override {
    if (ullKilobytes > (~0ULL >> 10)) return E_INVALIDARG;
    CAutoLock lock(&m_writeLock);
    if (pullPrevious) *pullPrevious = m_limitKB;
    m_limitKB = ullKilobytes;
    ApplyLimits();
    return S_OK;
  }
  STDMETHODIMP GetBytesWritten(ULONGLONG* pullBytes) override {
    return Read(pullBytes, [&] { return m_totalBytes; });
  }
  STDMETHODIMP GetCurrentFileBytes(ULONGLONG* pullBytes) override {
    return Read(pullBytes, [&] { return m_policy.FileBytes(); });
  }
  STDMETHODIMP GetFileCount(DWORD* pdwCount) override {
    return Read(pdwCount, [&] { return m_fileCount; });
  }
  STDMETHODIMP GetCurrentFileName(LPWSTR pszName, DWORD cchName) override {
    CAutoLock lock(&m_writeLock);
    if (m_currentName.empty()) return E_FAIL;
    return copy_name(m_currentName, pszName, cchName);
  }
  STDMETHODIMP GetLastWriteError(HRESULT* phr) override {
    return Read(phr, [&] { return m_lastError; });
  }
  STDMETHODIMP SetPause(BOOL bPause) override {
    CAutoLock lock(&m_writeLock);
    if (m_paused && !bPause) m_waitKey = true;  // resume at a key frame
    m_paused = bPause != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetPause(BOOL* pbPause) override {
    return Read(pbPause, [&] { return m_paused; });
  }
  STDMETHODIMP Flush() override {
    CAutoLock lock(&m_writeLock);
    if (m_file == INVALID_HANDLE_VALUE) return S_FALSE;
    return FlushFileBuffers(m_file) ? S_OK : last_error_result();
  }
  STDMETHODIMP RequestSplit() override { return QueueSplits(1, nullptr); }
  STDMETHODIMP SetNotifyCallback(VLQ_FILEWRITER_NOTIFY pfn, LPVOID pContext) override {
    CAutoLock lock(&m_writeLock);
    m_notify = pfn;
    m_notifyContext = pContext;
    return S_OK;
  }
  STDMETHODIMP SetFileName(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) override {
    CheckPointer(pszFileName, E_POINTER);
    if (!*pszFileName) return E_INVALIDARG;
    CAutoLock lock(&m_filterLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    try {
      std::u16string name(pszFileName);
      CAutoLock w(&m_writeLock);
      m_baseName.swap(name);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  STDMETHODIMP GetFileName(LPWSTR pszName, DWORD cchName) override {
    CAutoLock lock(&m_writeLock);
    if (m_baseName.empty()) return E_FAIL;
    return copy_name(m_baseName, pszName, cchName);
  }
  STDMETHODIMP GetParam(DWORD dwId, LPVOID pValue) override {
    CheckPointer(pValue, E_POINTER);
    CAutoLock lock(&m_writeLock);
    switch (dwId) {
      case VLQ_FILEWRITER_PARAM_SIZE_LIMIT:
        *static_cast<ULONGLONG*>(pValue) = m_limitKB;
        return S_OK;
      case VLQ_FILEWRITER_PARAM_DURATION:
        *static_cast<DWORD*>(pValue) = m_durationMs;
        return S_OK;
      case VLQ_FILEWRITER_PARAM_PAUSE:
        *static_cast<DWORD*>(pValue) = m_paused ? 1 : 0;
        return S_OK;
      default:
        return E_INVALIDARG;
    }
  }
  STDMETHODIMP SetFileCallback(VLQ_FILEWRITER_FILE_CALLBACK pfn, LPVOID pContext) override {
    CAutoLock lock(&m_writeLock);
    m_fileCallback = pfn;
    m_fileContext = pContext;
    return S_OK;
  }
  STDMETHODIMP SetParam(DWORD dwId, LPVOID pValue) override {
    CheckPointer(pValue, E_POINTER);
    switch (dwId) {
      case VLQ_FILEWRITER_PARAM_SIZE_LIMIT:
        return SetFileSizeLimit(*static_cast<ULONGLONG*>(pValue), nullptr);
      case VLQ_FILEWRITER_PARAM_DURATION: {
        CAutoLock lock(&m_writeLock);
        m_durationMs = *static_cast<DWORD*>(pValue);
        ApplyLimits();
        return S_OK;
      }
      case VLQ_FILEWRITER_PARAM_SPLIT_REQUEST: {
        const auto* req = static_cast<const VLQ_FILEWRITER_SPLIT_REQUEST*>(pValue);
        if (req->dwCount && !req->pEntries) return E_INVALIDARG;
        return QueueSplits(req->dwCount, req->pEntries);
      }
      case VLQ_FILEWRITER_PARAM_PAUSE:
        return SetPause(*static_cast<DWORD*>(pValue) != 0);
      default:
        return E_INVALIDARG;
    }
  }

  // ---- Streaming
  HRESULT Write(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props, const CMediaType& mt) {
    CAutoLock lock(&m_writeLock);
    if (FAILED(m_lastError)) return m_lastError;
    if (m_file == INVALID_HANDLE_VALUE) return VFW_E_WRONG_STATE;
    const BYTE* data = props.pbBuffer;
    const size_t size = size_t(props.lActual);
    // Offsets in the sample at which a file may begin.
    const bool ts = mt.majortype == MEDIATYPE_Stream && mt.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT;
    std::vector<size_t> points;
    if (ts) {
      m_ts.Scan(data, size, &points);
      if (!m_ts.HasVideo()) {
        points.clear();
        if (m_ts.FirstPacket() != SIZE_MAX) points.push_back(m_ts.FirstPacket());
      }
    } else if (CanBeginFile(pSample, mt, data, size)) {
      points.push_back(0);
    }
    HRESULT hr = S_OK;
    if (m_paused) {
      if (m_splitting && FAILED(hr = EndSplit())) return Fail(hr);
      return S_OK;
    }
    size_t done = 0;
    if (m_waitKey) {
      if (points.empty()) return S_OK;
      done = points[0];  // what comes before the key frame is dropped
      m_waitKey = false;
      if (m_splitting && FAILED(hr = EndSplit())) return Fail(hr);
      m_cut.Reset();
    }
    bool hasTime = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    REFERENCE_TIME t = props.tStart;
    if (!hasTime && m_runningSince) {
      hasTime = true;
      t = REFERENCE_TIME(timeGetTime() - m_runningSince) * 10000;
    }
    if (!m_fileTimed) {
      m_policy.StartFile(hasTime, t);
      m_fileTimed = true;
    }
    for (size_t i = 0; i < points.size(); ++i) {
      const size_t at = points[i];
      if (at < done) continue;
      if (FAILED(hr = Emit(ts, data + done, at - done))) return Fail(hr);
      done = at;
      const size_t segment = (i + 1 < points.size() ? points[i + 1] : size) - at;
      if (m_policy.ShouldSplit(true, hasTime, t, segment)) {
        if (FAILED(hr = ts ? BeginSplit() : NextFile())) return Fail(hr);
        m_policy.StartFile(hasTime, t);
      }
    }
    if (FAILED(hr = Emit(ts, data + done, size - done))) return Fail(hr);
    return S_OK;
  }

  // No more data comes: a TS split waiting for its units goes ahead.
  HRESULT StreamEnded() {
    CAutoLock lock(&m_writeLock);
    if (!m_splitting || FAILED(m_lastError)) return S_OK;
    HRESULT hr = EndSplit();
    return FAILED(hr) ? Fail(hr) : S_OK;
  }

 private:
  // Copies a value read under the write lock to `out`.
  template <class T, class F>
  HRESULT Read(T* out, F value) {
    CheckPointer(out, E_POINTER);
    CAutoLock lock(&m_writeLock);
    *out = value();
    return S_OK;
  }

  // A sample that may begin a file: any of a byte stream or audio; for
  // video a sync point, or a key picture in H.264/H.265 data.
  static bool CanBeginFile(IMediaSample* pSample, const CMediaType& mt, const BYTE* data, size_t size) {
    if (mt.majortype != MEDIATYPE_Video) return true;
    if (pSample->IsSyncPoint() == S_OK) return true;
    const GUID& st = mt.subtype;
    if (st == MEDIASUBTYPE_H264 || st == MEDIASUBTYPE_H264_FOURCC || st == MEDIASUBTYPE_AVC1)
      return velksplit::HasKeyPicture(velksplit::VideoCodec::H264, data, size);
    if (st == MEDIASUBTYPE_HEVC || st == MEDIASUBTYPE_H265)
      return velksplit::HasKeyPicture(velksplit::VideoCodec::HEVC, data, size);
    return false;
  }

  void ApplyLimits() {
    const bool split = (m_mode & VLQ_FILEWRITER_MODE_SPLIT) != 0;
    m_policy.SetSizeLimit(split ? m_limitKB * 1024 : 0);
    m_policy.SetDuration(split && m_durationMs != 0xFFFFFFFF ? REFERENCE_TIME(m_durationMs) * 10000 : 0);
  }

  HRESULT QueueSplits(DWORD count, const DWORD* entries) {
    if (entries)
      for (DWORD i = 0; i < count; ++i)
        if (entries[i] > 1) return E_INVALIDARG;
    CAutoLock lock(&m_writeLock);
    if (m_file == INVALID_HANDLE_VALUE || !(m_mode & VLQ_FILEWRITER_MODE_SPLIT) || count == 0) return S_FALSE;
    for (DWORD i = 0; i < count; ++i) m_policy.Request();
    return S_OK;
  }

  // Writes stream bytes; a TS goes through the cut router, whose bytes for
  // the next file are kept back while a split waits.
  HRESULT Emit(bool ts, const BYTE* data, size_t size) {
    if (!ts) return WriteBytes(data, size);
    HRESULT hr = S_OK;
    if (!m_cut.Feed(data, size, RouteTo(&hr))) return hr;
    if (m_splitting && (!m_cut.Holding() || m_held.size() > split_ts_hold_limit)) return EndSplit();
    return S_OK;
  }

  // The cut router's sink: the result of the last run in `hr`.
  velksplit::TsCutRouter::Sink RouteTo(HRESULT* hr) {
    return [this, hr](const uint8_t* d, size_t n, bool earlier) { return SUCCEEDED(*hr = Route(d, n, earlier)); };
  }

  HRESULT Route(const BYTE* data, size_t size, bool earlier) {
    if (!m_splitting) return WriteBytes(data, size);
    if (earlier) return WriteBytes(data, size, false);
    try {
      m_held.insert(m_held.end(), data, data + size);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    m_policy.Wrote(size);
    return S_OK;
  }

  // A TS split at the packet just fed: the next file opens once the units
  // under way have ended.
  HRESULT BeginSplit() {
    HRESULT hr = S_OK;
    if (m_splitting && FAILED(hr = EndSplit())) return hr;
    m_cut.Cut();
    if (!m_cut.Holding()) return NextFile();
    m_splitting = true;
    return S_OK;
  }

  // Opens the next file with the bytes kept back for it.
  HRESULT EndSplit() {
    HRESULT hr = S_OK;
    m_cut.Release(RouteTo(&hr));
    m_splitting = false;
    if (SUCCEEDED(hr)) hr = NextFile();
    if (SUCCEEDED(hr)) hr = WriteBytes(m_held.data(), m_held.size(), false);
    m_held.clear();
    return hr;
  }

  HRESULT StartRun() {
    CAutoLock lock(&m_writeLock);
    if (m_baseName.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    CloseFileLocked();
    m_policy.Reset();
    ApplyLimits();
    m_fileIndex = 0;
    m_fileCount = 0;
    m_totalBytes = 0;
    m_lastError = S_OK;
    m_waitKey = m_paused;
    m_fileTimed = false;
    m_ts.Reset();
    m_cut.Reset();
    return OpenFile(velksplit::SplitFileName(m_baseName, 0));
  }

  HRESULT NextFile() {
    HRESULT hr = CloseFileLocked();
    if (FAILED(hr)) return hr;
    return OpenFile(velksplit::SplitFileName(m_baseName, ++m_fileIndex));
  }

  HRESULT OpenFile(const std::u16string& name) {
    m_currentName = name;
    if (m_fileCallback) m_fileCallback(name.c_str(), m_fileContext);
    DWORD disposition = (m_mode & VLQ_FILEWRITER_MODE_OVERWRITE) ? CREATE_ALWAYS : CREATE_NEW;
    m_file =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return last_error_result();
    m_fileCount++;
    if (m_notify) m_notify(VLQ_FILEWRITER_NOTIFY_FILE_OPENED, m_notifyContext);
    return S_OK;
  }

  HRESULT CloseFile() {
    CAutoLock lock(&m_writeLock);
    return CloseFileLocked();
  }

  HRESULT CloseFileLocked() {
    if (m_file == INVALID_HANDLE_VALUE) return S_OK;
    HRESULT hr = S_OK;
    if (m_splitting) {
      // Stopped while a split waited: the kept-back bytes end this file.
      m_splitting = false;
      hr = WriteBytes(m_held.data(), m_held.size(), false);
      m_held.clear();
      if (SUCCEEDED(hr)) m_cut.Release(RouteTo(&hr));
    }
    if (!FlushFileBuffers(m_file) && GetFileType(m_file) == FILE_TYPE_DISK && SUCCEEDED(hr)) hr = last_error_result();
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_notify) m_notify(VLQ_FILEWRITER_NOTIFY_FILE_CLOSED, m_notifyContext);
    return hr;
  }

  // `counted`: the bytes belong to the file the split policy measures.
  HRESULT WriteBytes(const BYTE* data, size_t size, bool counted = true) {
    size_t done = 0;
    while (done < size) {
      DWORD n = 0;
      const DWORD chunk = size - done > 0x40000000 ? 0x40000000 : DWORD(size - done);
      if (!WriteFile(m_file, data + done, chunk, &n, nullptr)) return last_error_result();
      if (n == 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
      done += n;
    }
    if (counted) m_policy.Wrote(size);
    m_totalBytes += size;
    return S_OK;
  }

  HRESULT Fail(HRESULT hr) {
    m_lastError = hr;
    if (m_notify) m_notify(VLQ_FILEWRITER_NOTIFY_WRITE_ERROR, m_notifyContext);
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }

  CCritSec m_filterLock;
  CCritSec m_writeLock;  // everything below
  CInputPin* m_pPin = nullptr;
  std::u16string m_baseName;
  std::u16string m_currentName;
  DWORD m_mode = VLQ_FILEWRITER_MODE_DEFAULT;
  ULONGLONG m_limitKB = 0;
  DWORD m_durationMs = 0xFFFFFFFF;
  velksplit::SplitPolicy m_policy;
  velksplit::TsKeyScanner m_ts;
  velksplit::TsCutRouter m_cut;
  bool m_splitting = false;  // a TS split waits for the units under way
  std::vector<BYTE> m_held;  // the next file's bytes meanwhile
  HANDLE m_file = INVALID_HANDLE_VALUE;
  unsigned m_fileIndex = 0;
  DWORD m_fileCount = 0;
  ULONGLONG m_totalBytes = 0;
  HRESULT m_lastError = S_OK;
  bool m_paused = false;
  bool m_waitKey = false;
  bool m_fileTimed = false;
  DWORD m_runningSince = 0;  // tick of the first Run of this run, 0 while stopped
  VLQ_FILEWRITER_FILE_CALLBACK m_fileCallback = nullptr;
  LPVOID m_fileContext = nullptr;
  VLQ_FILEWRITER_NOTIFY m_notify = nullptr;
  LPVOID m_notifyContext = nullptr;
};

CInputPin::CInputPin(CVelkFileWriter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CRenderedInputPin(NAME("Velkora file writer input"), pFilter, pLock, phr, u"Input") {}

STDMETHODIMP CInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  if (m_SampleProps.dwStreamId != AM_STREAM_MEDIA || m_SampleProps.lActual <= 0) return S_OK;
  hr = static_cast<CVelkFileWriter*>(m_pFilter)->Write(pSample, m_SampleProps, m_mt);
  if (FAILED(hr)) m_bRunTimeError = TRUE;
  return hr;
}

STDMETHODIMP CInputPin::EndOfStream() {
  if (CheckStreaming() == S_OK) static_cast<CVelkFileWriter*>(m_pFilter)->StreamEnded();
  return CRenderedInputPin::EndOfStream();
}

}  // namespace

CUnknown* CALLBACK CreateVelkFileWriter(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkFileWriter>(pUnk, phr);
}

}  // namespace velkfilewriter
