/*
 * Puts the recording engine behind a DirectShow filter with one video and one audio input pin.
 * Settings come in through SetParam or from the registry, pass through ApplyParam and end up in
 * the engine's split fields, its flags or the pins. Pause clears the state of the last recording,
 * Run opens the engine with the stored name and formats, and Stop closes it and waits for its
 * callbacks. The engine reports back through static callbacks that run without the filter lock,
 * while the methods called from outside mostly take it.
 */
#include "avi_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "crash_dump.h"
#include "fileapi.h"
#include "stringapiset.h"

namespace vlqavimux {

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* ptrs) { return WriteCrashDumpTo(u"C:\\VelkAVIMuxLog", ptrs); }

namespace {

constexpr WCHAR kRegKey[] = u"Software\\Velkora\\AVI Multiplexer";
constexpr WCHAR kRegPath[] = u"Output File Path";
constexpr WCHAR kRegMode[] = u"Mux Mode";
constexpr WCHAR kRegBuffers[] = u"Avi Buffers Length";
constexpr WCHAR kRegOptions[] = u"File Options";
constexpr int64_t kMiB = 1 << 20;
// Floor for each size limit stored below. Without it a full volume could bring the limit to 0,
// which the engine's split check takes as a reason to stop.
constexpr int64_t kMinLimit = 10 * kMiB;
constexpr int64_t k4GiB = 0x100000000;
constexpr int64_t k2TiB = 0x20000000000;

size_t WLen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The same smallest-of-three rule that the engine's GetSplitSettings applies.
int64_t EffectiveLimit(const AviSplitFields& f) { return std::min({f.sizeLimit, f.fileSystemMax, f.freeSpace}); }

}  // namespace

CUnknown* CALLBACK CVelkAviMuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkAviMuxFilter>(pUnk, phr);
}

// On failure *phr is set and the object stays half built, so the destructor has to cope with
// missing parts. On success *phr is not touched.
CVelkAviMuxFilter::CVelkAviMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Velkora AVI Multiplexer", pUnk, &m_filterLock, CLSID_VelkAviMux) {
  HRESULT hr = S_OK;
  m_pVideoPin = new (std::nothrow) CVelkAviVideoInputPin(this, &m_filterLock, &m_receiveLock, &hr);
  m_pAudioPin = new (std::nothrow) CVelkAviAudioInputPin(this, &m_filterLock, &m_receiveLock, &hr);
  // Manual reset and signalled from the start, so nobody waits on it until Pause resets it for a
  // recording.
  m_startEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!m_pVideoPin || !m_pAudioPin || !m_startEvent) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    *phr = hr;
    return;
  }
  // -1 marks that no earlier sample exists. Pause sets it again for each recording.
  m_audioSample.previousStart = -1;
  m_videoSample.previousStart = -1;
  m_engine.SetCrashFilter(WriteCrashDump);
  // Comes last, because applying the stored mode already calls into both pins.
  LoadRegistry();
}

CVelkAviMuxFilter::~CVelkAviMuxFilter() {
  // The engine goes first: its callbacks reach the pins, so these must outlive it.
  m_engine.Close(false);
  delete m_pAudioPin;
  delete m_pVideoPin;
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
  if (m_startEvent) CloseHandle(m_startEvent);
  if (m_regKey) RegCloseKey(m_regKey);
}

STDMETHODIMP CVelkAviMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // The newest control interface serves requests for the older two as well.
  if (riid == IID_IVelkAVIMuxControl || riid == IID_IVelkAVIMuxControl1 || riid == IID_IVelkAVIMuxControl2)
    return GetInterface(static_cast<IVelkAVIMuxControl2*>(this), ppv);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    CAutoLock lock(&m_filterLock);
    // Created on the first request and then kept. The lock keeps two threads from creating one
    // each.
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      IPin* pin = m_pVideoPin ? static_cast<IPin*>(m_pVideoPin) : static_cast<IPin*>(m_pAudioPin);
      m_pPosition = new (std::nothrow) CPosPassThru(u"AVI Mux Pass Through", GetOwner(), &hr, pin);
      if (!m_pPosition) return E_OUTOFMEMORY;
      // The object delegates its ordinary reference count to the filter, so a plain AddRef would
      // make the filter hold itself. The non-delegating count is released in the destructor.
      m_pPosition->NonDelegatingAddRef();
      if (FAILED(hr)) {
        m_pPosition->NonDelegatingRelease();
        // Cleared so that the next request tries again instead of using a released object.
        m_pPosition = nullptr;
        return hr;
      }
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVelkAviMuxFilter::GetPin(int n) {
  if (n == 0) return m_pVideoPin;
  if (n == 1) return m_pAudioPin;
  return nullptr;
}

STDMETHODIMP CVelkAviMuxFilter::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkAviMuxPropertyPage);
}

// Counts afresh from the pins on each call, so a pin connected or disconnected since the last call
// is taken into account.
int CVelkAviMuxFilter::CountConnected() {
  m_connected = (m_pVideoPin->IsConnected() ? 1 : 0) + (m_pAudioPin->IsConnected() ? 1 : 0);
  return m_connected;
}

// --- Engine callbacks (worker thread: no filter lock) ------------------------

bool CVelkAviMuxFilter::EndStreamCallback(void* ctx, int stream) {
  auto* self = static_cast<CVelkAviMuxFilter*>(ctx);
  // Other stream numbers are refused here because the result of PinOf is used without a test.
  if (!self || (stream != kAviAudioPin && stream != kAviVideoPin)) return false;
  CAviInputPin* pin = self->PinOf(stream);
  pin->OpenGate();
  pin->MarkEnded();
  return true;
}

// Opens the gate as EndStreamCallback does but does not mark the stream as ended.
bool CVelkAviMuxFilter::ReleaseStreamCallback(void* ctx, int stream) {
  auto* self = static_cast<CVelkAviMuxFilter*>(ctx);
  if (!self || (stream != kAviAudioPin && stream != kAviVideoPin)) return false;
  self->PinOf(stream)->OpenGate();
  return true;
}

// Passes a write error met by the engine on to the filter graph, with the HRESULT as the event's
// first parameter.
void CVelkAviMuxFilter::ErrorCallback(void* ctx, HRESULT hr) {
  auto* self = static_cast<CVelkAviMuxFilter*>(ctx);
  if (self) self->NotifyEvent(EC_ERRORABORT, LONG_PTR(hr), 0);
}

// --- State changes -------------------------------------------------------------

STDMETHODIMP CVelkAviMuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  m_pAudioPin->CloseGate();
  // Creates the folders of the path from the top down: "C:\a\b\x.avi" tries "C:", "C:\a" and
  // "C:\a\b". Results are ignored, since a folder that exists also makes the call fail, and a path
  // that cannot be used shows when the file is opened.
  for (size_t i = 0; m_fileName[i]; ++i) {
    if (m_fileName[i] != u'\\' || i == 0) continue;
    std::u16string folder(m_fileName, m_fileName + i);
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  if (!m_fileName[0]) return E_FAIL;
  m_engine.SetStreamCallbacks(EndStreamCallback, ReleaseStreamCallback, ErrorCallback, this);
  const int connected = CountConnected();
  // Null stands for no audio. The pointer refers to m_audioFormat's own memory, which the filter
  // lock keeps unchanged during Open.
  const WAVEFORMATEX* wfx = m_audioFormat.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(m_audioFormat.data());
  try {
    if (FAILED(m_engine.Open(connected, m_fileName, &m_videoFormat, wfx))) return E_FAIL;
    if (!m_engine.Running()) m_engine.Start();
  } catch (const std::exception&) {
    m_engine.Close(false);
    return E_OUTOFMEMORY;
  }
  m_intraVideo = m_engine.IntraVideo() ? 1 : 0;
  HRESULT hr = CBaseFilter::Run(tStart);
  // With two pins at most, a count of 2 makes OnEndOfStream treat each stream as ended already, so
  // a failed start sends no EC_COMPLETE.
  m_endedStreams = SUCCEEDED(hr) ? 0 : 2;
  // Must come after CBaseFilter::Run, which goes through Pause when the filter was stopped, and
  // Pause resets this event.
  SetEvent(m_startEvent);
  return hr;
}

STDMETHODIMP CVelkAviMuxFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  // Leaving the stopped state clears what the last recording left behind. Pausing a running filter
  // goes to the base class alone and keeps the counters.
  if (m_State == State_Stopped) {
    m_audioEnded = m_videoEnded = 0;
    m_audioSample = AviMuxSample{};
    m_videoSample = AviMuxSample{};
    m_audioSample.previousStart = m_videoSample.previousStart = -1;
    m_engine.m_dbFlag = 1;
    ResetEvent(m_startEvent);
    return S_OK;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CVelkAviMuxFilter::Stop() {
  HRESULT hr;
  {
    CAutoLock lock(&m_filterLock);
    // Both pins are deactivated before the engine closes. The gates and the event are opened
    // afterwards, so that no thread is left waiting on them.
    m_pVideoPin->Deactivate();
    m_pAudioPin->Deactivate();
    const int connected = CountConnected();
    m_engine.Close(m_endedStreams >= connected);
    m_pVideoPin->OpenGate();
    m_pAudioPin->OpenGate();
    SetEvent(m_startEvent);
    hr = CBaseFilter::Stop();
  }
  // No callback of this recording runs once Stop has returned; one still on
  // its way may need the filter lock.
  m_engine.WaitForCallbacks();
  return hr;
}

// --- Pins ------------------------------------------------------------------------

HRESULT CVelkAviMuxFilter::SetStreamFormat(DWORD kind, const void* format) {
  // A null audio format forgets the stored one, while a null video format changes nothing. Both
  // return E_POINTER.
  if (!format) {
    if (kind == 0) {
      CAutoLock lock(&m_filterLock);
      m_audioFormat.clear();
    }
    return E_POINTER;
  }
  CAutoLock lock(&m_filterLock);
  if (kind == 1) {
    // Copies a fixed size, so the caller's block must be at least as large as m_videoFormat.
    memcpy(&m_videoFormat, format, sizeof m_videoFormat);
    m_engine.SetMediaType(&m_videoFormat, nullptr);
    return S_OK;
  }
  if (kind != 0) return E_FAIL;
  m_audioFormat.clear();
  const auto* wfx = static_cast<const WAVEFORMATEX*>(format);
  // A header with these fields all zero means no audio: the stored format stays empty and Run
  // passes null to the engine.
  if (!wfx->nChannels && !wfx->nSamplesPerSec && !wfx->nAvgBytesPerSec && !wfx->nBlockAlign && !wfx->wBitsPerSample)
    return S_OK;
  const auto* p = static_cast<const uint8_t*>(format);
  // The cbSize extra bytes follow the header and are kept with it. An MP3 format with a cbSize of
  // 12 takes 18 + 12 = 30 bytes, all of which the caller must supply.
  m_audioFormat.assign(p, p + sizeof(WAVEFORMATEX) + wfx->cbSize);
  m_engine.SetMediaType(nullptr, wfx);
  return S_OK;
}

// Counts ended streams and sends EC_COMPLETE when the last connected one ends. With two pins, the
// end of video makes the count 1 and returns false. The end of audio makes it 2, marks both pins
// and sends the event.
bool CVelkAviMuxFilter::OnEndOfStream(int stream) {
  CAutoLock lock(&m_filterLock);
  // Once the count is complete, a repeated call returns here and sends no second event.
  if (m_endedStreams >= CountConnected()) return true;
  if (stream == kAviVideoPin) {
    // The flag makes a stream count once, however often its end is announced.
    if (!m_videoEnded) {
      m_videoEnded = 1;
      m_endedStreams++;
    }
    // The other pin must not be held back any longer for a stream that brings no more data.
    m_pAudioPin->OpenGate();
    m_engine.m_videoEnded = 1;
  } else if (stream == kAviAudioPin) {
    if (!m_audioEnded) {
      m_audioEnded = 1;
      m_endedStreams++;
    }
    m_pVideoPin->OpenGate();
    m_engine.m_audioEnded = 1;
  } else {
    return false;
  }
  if (m_endedStreams >= CountConnected()) {
    if (m_videoEnded) m_pVideoPin->MarkEnded();
    if (m_audioEnded) m_pAudioPin->MarkEnded();
    return SUCCEEDED(NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this))));
  }
  return false;
}

// --- Property bag -------------------------------------------------------------

STDMETHODIMP CVelkAviMuxFilter::SetPause(LONG lPause) {
  if (lPause == 1) {
    m_paused = 1;
    m_wasPaused = 1;
  } else if (lPause == 0) {
    m_paused = 0;
    // Resume is called only after a real pause, so repeated calls with 0 do nothing. Values other
    // than 0 and 1 are accepted and change nothing.
    if (m_wasPaused) {
      m_wasPaused = 0;
      m_engine.Resume();
    }
  }
  return S_OK;
}

STDMETHODIMP CVelkAviMuxFilter::SetParam(DWORD id, void* pValue) {
  HRESULT hr = S_OK;
  {
    CAutoLock lock(&m_filterLock);
    // Outside the stopped state only the two callbacks and a split request are let through. The
    // rest would change settings that the recording in progress relies on.
    if (!IsStopped() && id != VLQ_AVIMUX_PROPERTY_FILE_CALLBACK && id != VLQ_AVIMUX_PROPERTY_CALLBACK2 &&
        id != VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST)
      return E_FAIL;
    CheckPointer(pValue, E_POINTER);
    hr = ApplyParam(id, pValue);
  }
  // A callback replaced is no longer being called when this returns, so
  // that its owner may go; waited for without the filter's lock, which
  // that call may take.
  if (id == VLQ_AVIMUX_PROPERTY_FILE_CALLBACK || id == VLQ_AVIMUX_PROPERTY_CALLBACK2) m_engine.WaitForReplacedCallbacks();
  return hr;
}

// Only the SYNC value is told apart, and every other mode turns waiting off. The mode is stored at
// once, but the engine's flag changes only while it is not running and the pins only while the
// filter is stopped.
void CVelkAviMuxFilter::SetMode(DWORD mode) {
  m_muxMode = mode;
  const bool sync = mode == VLQ_AVIMUX_MODE_SYNC;
  if (!m_engine.Running()) m_engine.m_syncMode = sync ? 1 : 0;
  if (IsStopped()) {
    m_pVideoPin->SetWaitEnabled(sync);
    m_pAudioPin->SetWaitEnabled(sync);
  }
}

// Takes MiB, and 0 leaves the limit alone. With splitting off the given size is not used and the
// file system's maximum becomes the limit.
void CVelkAviMuxFilter::SetFileSizeLimit(DWORD mib) {
  if (mib == 0) return;
  // Widened before multiplying, since a large count of MiB does not fit in 32 bits as bytes.
  int64_t bytes = std::min<int64_t>(int64_t(mib) * kMiB, 0x1FFFFFFF0000);
  // Keeps limits up to 4 GiB inside 32 bits: 4096 MiB would be 4294967296 bytes and becomes
  // 4294967294.
  if (bytes <= k4GiB) bytes = std::min<int64_t>(bytes, 0xFFFFFFFE);
  AviSplitFields f = m_engine.SplitFields();
  f.sizeLimit = std::max(f.splitOn ? bytes : f.fileSystemMax, kMinLimit);
  // Rounds the duration down to whole milliseconds, so 15007 units become 10000.
  f.duration = f.duration / 10000 * 10000;
  m_engine.SetSplitFields(f);
}

// Stores the output name, then works out the limits of its volume. The given name must not be
// null.
HRESULT CVelkAviMuxFilter::SetFileNameEx(const WCHAR* given) {
  const size_t len = WLen(given);
  std::u16string name(given, given + len);
  const size_t dot = name.rfind(u'.');
  bool isAvi = false;
  if (dot != std::u16string::npos) {
    std::u16string ext = name.substr(dot);
    for (char16_t& c : ext)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    // Compared in lower case: "REC.AVI" is kept, "clip.mp4" becomes "clip.mp4.avi". A dot in a
    // folder name does no harm, because the text after it is not ".avi".
    isAvi = ext == u".avi";
  }
  if (!isAvi) name += u".avi";
  // The name and its terminator must fit in MAX_PATH units. A longer one is refused before
  // m_fileName is touched.
  if (name.size() >= MAX_PATH) return E_INVALIDARG;
  memcpy(m_fileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  int64_t free = kAviNetworkFree;
  // A network path keeps these defaults, since its volume is not queried.
  int64_t fsMax = k4GiB;
  const bool network = name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\';
  const std::u16string root = AviVolumeOf(m_fileName);
  if (!network) {
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &avail, nullptr, nullptr)) return E_FAIL;
    free = int64_t(std::min<uint64_t>(avail.QuadPart, uint64_t(INT64_MAX)));
  }
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  // The size of an existing file with this name is counted as free room.
  if (GetFileAttributesExW(m_fileName, GetFileExInfoStandard, &attr))
    free += (int64_t(attr.nFileSizeHigh) << 32) | attr.nFileSizeLow;
  if (!network) {
    WCHAR fs[MAX_PATH] = {};
    fsMax = k2TiB;
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) {
      std::u16string f(fs);
      for (char16_t& c : f)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
      // Only a volume that names itself FAT32, in any case, gets the 4 GiB maximum. Another name
      // or a failed query leaves 2 TiB.
      if (f == u"FAT32") fsMax = k4GiB;
    }
  }
  AviSplitFields f = m_engine.SplitFields();
  f.fileSystemMax = fsMax;
  f.freeSpace = free;
  m_engine.SetSplitFields(f);
  // Must follow SetSplitFields: it reads the fields back and derives sizeLimit from the new
  // fileSystemMax.
  SetFileSizeLimit(DWORD(fsMax / kMiB));
  WriteRegistry(kRegPath, REG_SZ, m_fileName, DWORD(WLen(m_fileName) * sizeof(WCHAR)));
  return S_OK;
}

// Applies one setting and, for those that persist, writes it to the registry. pValue must point to
// the type that the id calls for, as nothing here can check it. SetParam calls this under the
// filter lock, LoadRegistry during construction.
HRESULT CVelkAviMuxFilter::ApplyParam(DWORD id, void* pValue) {
  switch (id) {
    case VLQ_AVIMUX_PROPERTY_MODE: {
      DWORD v = *static_cast<DWORD*>(pValue);
      SetMode(v);
      WriteRegistry(kRegMode, REG_DWORD, &v, sizeof v);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_OPTIONS: {
      DWORD v = *static_cast<DWORD*>(pValue);
      AviSplitFields f = m_engine.SplitFields();
      // Taken before the fields change, because the current effective limit becomes the new
      // sizeLimit.
      const int64_t effective = EffectiveLimit(f);
      // Bit 0 splits by size, bit 1 by duration and bit 2 allows replacing. If both split bits are
      // set, size wins. A value of 5 therefore splits by size and replaces existing files.
      f.splitOn = (v & 3) != 0;
      f.replace = v & 4;
      f.bySize = (v & 1) != 0;
      f.sizeLimit = std::max(effective, kMinLimit);
      m_engine.SetSplitFields(f);
      WriteRegistry(kRegOptions, REG_DWORD, &v, sizeof v);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_FILENAME: {
      const char* s = static_cast<const char*>(pValue);
      WCHAR wide[MAX_PATH] = {};
      const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, wide, MAX_PATH);
      if (n <= 0) wide[MAX_PATH - 1] = 0;
      wide[MAX_PATH - 1] = 0;
      // Enters the filter lock a second time on the same thread, which works because a critical
      // section may be re-entered by its owner.
      SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, wide);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT:
      SetFileSizeLimit(*static_cast<DWORD*>(pValue));
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_FILENAME_EX:
      return SetFileNameEx(static_cast<const WCHAR*>(pValue));
    case VLQ_AVIMUX_PROPERTY_FILE_CALLBACK: {
      const auto* info = static_cast<const VLQ_AVIMUX_CALLBACK_INFO*>(pValue);
      m_engine.SetFileCallback(info->lpCallback, info->lpContext);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_CALLBACK2: {
      const auto* info = static_cast<const VLQ_AVIMUX_CALLBACK_INFO*>(pValue);
      m_engine.SetStopCallback(info->lpCallback, info->lpContext);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH: {
      const auto* info = static_cast<const VLQ_AVIMUX_BUFFER_LENGTH_INFO*>(pValue);
      HRESULT hr = m_engine.SetBufferLength(info->dwAudioBufferMs, info->dwVideoBufferMs);
      // Lengths that the engine refuses are not saved, so the registry keeps the last accepted
      // pair.
      if (FAILED(hr)) return hr;
      WriteRegistry(kRegBuffers, REG_BINARY, info, 8);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE:
      m_engine.m_asyncSource = *static_cast<uint8_t*>(pValue);
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION: {
      const int64_t ms = *static_cast<int64_t*>(pValue);
      AviSplitFields f = m_engine.SplitFields();
      const int64_t effective = EffectiveLimit(f);
      // Milliseconds become units of 100 ns: 60000 ms are stored as 600000000.
      f.duration = ms * 10000;
      f.sizeLimit = std::max(effective, kMinLimit);
      m_engine.SetSplitFields(f);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST:
      return m_engine.RequestSplit(static_cast<const VLQ_AVIMUX_SPLIT_REQUEST_INFO*>(pValue));
    default:
      return E_FAIL;
  }
}

// Unlike SetParam, this answers in every filter state. The caller's buffer must be large enough
// for the type that belongs to the id.
STDMETHODIMP CVelkAviMuxFilter::GetParam(DWORD id, void* pValue) {
  CAutoLock lock(&m_filterLock);
  CheckPointer(pValue, E_POINTER);
  const AviSplitFields f = m_engine.SplitFields();
  switch (id) {
    case VLQ_AVIMUX_PROPERTY_MODE:
      *static_cast<DWORD*>(pValue) = m_muxMode;
      return S_OK;
    // Rebuilt from the fields rather than stored, so options set as 3 read back as 1.
    case VLQ_AVIMUX_PROPERTY_OPTIONS:
      *static_cast<DWORD*>(pValue) = (f.splitOn ? (f.bySize ? 1u : 2u) : 0u) | (f.replace ? 4u : 0u);
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_FILENAME:
      // The caller's buffer holds MAX_PATH bytes; a name that needs more is refused.
      return WideCharToMultiByte(CP_ACP, 0, m_fileName, -1, static_cast<char*>(pValue), MAX_PATH, nullptr, nullptr)
                 ? S_OK
                 : E_FAIL;
    // Rounded down to whole MiB: an effective limit of 4294967294 bytes is reported as 4095.
    case VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT:
      *static_cast<DWORD*>(pValue) = DWORD(EffectiveLimit(f) / kMiB);
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_FILENAME_EX:
      // The buffer needs room for the name and its terminator, at most MAX_PATH wide characters.
      memcpy(pValue, m_fileName, (WLen(m_fileName) + 1) * sizeof(WCHAR));
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_STATUS: {
      uint64_t bytes = 0;
      m_engine.GetStatus(&bytes);
      // Copies eight bytes, which asks no particular alignment of the caller's buffer.
      memcpy(pValue, &bytes, sizeof bytes);
      return S_OK;
    }
    case VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH: {
      auto* info = static_cast<VLQ_AVIMUX_BUFFER_LENGTH_INFO*>(pValue);
      return m_engine.GetBufferLength(&info->dwAudioBufferMs, &info->dwVideoBufferMs);
    }
    case VLQ_AVIMUX_PROPERTY_ASYNC_SOURCE:
      *static_cast<uint8_t*>(pValue) = m_engine.m_asyncSource;
      return S_OK;
    case VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION:
      *static_cast<int64_t*>(pValue) = f.duration / 10000;
      return S_OK;
    default:
      return E_FAIL;
  }
}

// --- Registry options ----------------------------------------------------------

void CVelkAviMuxFilter::WriteRegistry(LPCWSTR value, DWORD type, const void* data, DWORD size) {
  // Without an open key nothing is saved, and a failed write is ignored: the setting still holds
  // for this object.
  if (m_regKey) RegSetValueExW(m_regKey, value, 0, type, static_cast<const BYTE*>(data), size);
}

// Reads the user's stored settings and applies each one as if it had been set by the application.
// If the key is missing, it is created with zero values, which are then read like any others.
void CVelkAviMuxFilter::LoadRegistry() {
  HKEY key = nullptr;
  // The flag selects the 64-bit registry view, so 32-bit and 64-bit processes share the same
  // settings.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRegKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    m_regCreated = true;
    // Set before the defaults are written, because WriteRegistry does nothing without m_regKey.
    m_regKey = key;
    const BYTE zeros[520] = {};
    const DWORD zero = 0;
    WriteRegistry(kRegPath, REG_SZ, zeros, sizeof zeros);
    WriteRegistry(kRegMode, REG_DWORD, &zero, sizeof zero);
    WriteRegistry(kRegBuffers, REG_BINARY, zeros, 8);
    WriteRegistry(kRegOptions, REG_DWORD, &zero, sizeof zero);
  }
  m_regKey = key;
  WCHAR path[MAX_PATH + 1] = {};
  // 520 bytes are 260 wide characters. The buffer has one more, already zero, so a value stored
  // without a terminator still ends.
  DWORD size = 520, type = 0;
  if (RegQueryValueExW(key, kRegPath, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
      path[0]) {
    path[MAX_PATH - 1] = 0;
    ApplyParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, path);
  }
  DWORD mode = 0;
  // The query overwrites size with the length it found, so it is set again before each read.
  size = sizeof mode;
  if (RegQueryValueExW(key, kRegMode, nullptr, &type, reinterpret_cast<BYTE*>(&mode), &size) != ERROR_SUCCESS)
    mode = VLQ_AVIMUX_MODE_DROP;
  ApplyParam(VLQ_AVIMUX_PROPERTY_MODE, &mode);
  VLQ_AVIMUX_BUFFER_LENGTH_INFO buffers{};
  size = sizeof buffers;
  if (RegQueryValueExW(key, kRegBuffers, nullptr, &type, reinterpret_cast<BYTE*>(&buffers), &size) == ERROR_SUCCESS)
    ApplyParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buffers);
  DWORD options = 0;
  size = sizeof options;
  // Read after the path on purpose: the options derive sizeLimit from the volume figures that
  // SetFileNameEx has stored.
  if (RegQueryValueExW(key, kRegOptions, nullptr, &type, reinterpret_cast<BYTE*>(&options), &size) == ERROR_SUCCESS)
    ApplyParam(VLQ_AVIMUX_PROPERTY_OPTIONS, &options);
}

}  // namespace vlqavimux
