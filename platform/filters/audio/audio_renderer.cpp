// The headless audio renderers "Default DirectSound Device" and "Default
// WaveOut Device": one PCM input, a simulated device that plays what it is
// given in real time, and that device's clock as the filter's own
// IReferenceClock. Samples are handed to the device at their start times;
// end of stream is reported once the device has played the last of them.
// IBasicAudio values are kept and reported back; the audio itself is not
// changed by them. Tests read the last second received through
// IVelkAudioRendererProbe.
//
// Aids for playback tests, in the [Renderers] section of the platform
// settings (all off by default):
//   Unpaced=1  each sample is played on arrival: the device consumes it at
//              once and the end of stream follows the last one;
//   Keep=...   (set and not 0) the probe keeps all the audio received, not
//              only the last second, and the renderer writes it to a WAV
//              file (Keep=1: C:\velk-keep\<DirectSound|WaveOut>.wav, else
//              the Windows path given with ".wav" added, under the runtime
//              root), rewritten when the format changes;
//   Rate=1     the device plays at the segment's rate, so its clock keeps
//              step with time stamps divided by the rate.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "audio_clock.h"
#include "core/settings.h"
#include "streams.h"
#include "velk_renderprobe.h"

namespace velkaudio {

namespace {

constexpr const WCHAR* kDirectSoundName = u"Default DirectSound Device";
constexpr const WCHAR* kWaveOutName = u"Default WaveOut Device";
constexpr DWORD kMaxRate = 768000;
// Audio that continues what the device holds is handed over this long
// before its time, so the device never runs dry between samples.
constexpr REFERENCE_TIME kLead = 100 * 10000;
constexpr REFERENCE_TIME kJoinTolerance = 10000;
// The end-of-stream timer waits whole milliseconds and completes at once
// when the end is nearer than its shortest wait (50 ms).
constexpr REFERENCE_TIME kEndMargin = 10000;
constexpr REFERENCE_TIME kShortestEndWait = 51 * 10000;

// The PCM format of a media type, or false when the type is not PCM that
// the renderer plays.
bool PcmFormat(const CMediaType* pmt, WAVEFORMATEX* pwf) {
  if (!pmt || *pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return false;
  if (*pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() || pmt->FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wf;
  memcpy(&wf, pmt->Format(), sizeof(wf));
  if (wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (pmt->FormatLength() < sizeof(WAVEFORMATEXTENSIBLE)) return false;
    WAVEFORMATEXTENSIBLE ext;
    memcpy(&ext, pmt->Format(), sizeof(ext));
    if (ext.SubFormat != KSDATAFORMAT_SUBTYPE_PCM) return false;
    if (ext.Samples.wValidBitsPerSample == 0 || ext.Samples.wValidBitsPerSample > wf.wBitsPerSample) return false;
  } else if (wf.wFormatTag != WAVE_FORMAT_PCM) {
    return false;
  }
  bool bits = wf.wBitsPerSample == 8 || wf.wBitsPerSample == 16 || wf.wBitsPerSample == 24 || wf.wBitsPerSample == 32;
  if (!bits || wf.nChannels < 1 || wf.nChannels > 8) return false;
  if (wf.nSamplesPerSec == 0 || wf.nSamplesPerSec > kMaxRate) return false;
  if (wf.nBlockAlign != wf.nChannels * wf.wBitsPerSample / 8) return false;
  if (wf.nAvgBytesPerSec != wf.nSamplesPerSec * wf.nBlockAlign) return false;
  if (pwf) *pwf = wf;
  return true;
}

// A WAV file of the PCM received, its sizes brought up to date after each
// write so that it is whole whenever it is read.
class WavKeeper {
 public:
  explicit WavKeeper(std::u16string path) : m_path(std::move(path)) {}
  ~WavKeeper() { Close(); }
  WavKeeper(const WavKeeper&) = delete;
  WavKeeper& operator=(const WavKeeper&) = delete;

  void Append(const WAVEFORMATEX& wf, const BYTE* data, size_t n) {
    if (m_file == INVALID_HANDLE_VALUE || memcmp(&wf, &m_format, sizeof wf) != 0) Open(wf);
    if (m_file == INVALID_HANDLE_VALUE) return;
    // The RIFF sizes are 32-bit: a file that would pass them stops growing.
    if (m_bytes + n > 0xFFFFFFFFull - 36) return;
    if (!Write(data, n)) return;
    m_bytes += n;
    const uint32_t riff = uint32_t(36 + m_bytes), bytes = uint32_t(m_bytes);
    SetFilePointer(m_file, 4, nullptr, FILE_BEGIN);
    Write(&riff, 4);
    SetFilePointer(m_file, 40, nullptr, FILE_BEGIN);
    Write(&bytes, 4);
    SetFilePointer(m_file, 0, nullptr, FILE_END);
  }

 private:
  void Close() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
  void Open(const WAVEFORMATEX& wf) {
    Close();
    m_format = wf;
    m_bytes = 0;
    m_file = CreateFileW(reinterpret_cast<LPCWSTR>(m_path.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return;
    // Little-endian, as the RIFF format is.
    BYTE h[44];
    auto put16 = [&](int at, uint32_t v) { h[at] = BYTE(v), h[at + 1] = BYTE(v >> 8); };
    auto put32 = [&](int at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    memcpy(h, "RIFF", 4);
    put32(4, 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, WAVE_FORMAT_PCM);
    put16(22, wf.nChannels);
    put32(24, wf.nSamplesPerSec);
    put32(28, wf.nAvgBytesPerSec);
    put16(32, wf.nBlockAlign);
    put16(34, wf.wBitsPerSample);
    memcpy(h + 36, "data", 4);
    put32(40, 0);
    if (!Write(h, sizeof h)) Close();
  }
  bool Write(const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    while (n > 0) {
      DWORD wrote = 0;
      const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
      if (!WriteFile(m_file, b, chunk, &wrote, nullptr) || wrote == 0) return false;
      b += wrote;
      n -= wrote;
    }
    return true;
  }

  std::u16string m_path;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  WAVEFORMATEX m_format{};
  uint64_t m_bytes = 0;
};

// The WAV file of the Keep aid, or none.
std::unique_ptr<WavKeeper> MakeWavKeeper(REFCLSID clsid) {
  const std::string keep = velk::platform_setting("Renderers", "Keep", "");
  if (keep.empty() || keep == "0") return nullptr;
  std::string path = keep + ".wav";
  if (keep == "1") {
    CreateDirectoryW(u"C:\\velk-keep", nullptr);
    path = std::string("C:\\velk-keep\\") + (clsid == CLSID_AudioRender ? "WaveOut" : "DirectSound") + ".wav";
  }
  return std::unique_ptr<WavKeeper>(new (std::nothrow) WavKeeper(std::u16string(path.begin(), path.end())));
}

}  // namespace

class CAudioRenderer : public CBaseRenderer,
                       public IReferenceClock,
                       public IBasicAudio,
                       public IVelkAudioRendererProbe {
 public:
  static CUnknown* Create(REFCLSID clsid, LPUNKNOWN pUnk, HRESULT* phr) {
    return velk::CheckNewInstance(new (std::nothrow) CAudioRenderer(clsid, pUnk, phr), phr);
  }
  static CUnknown* CALLBACK CreateDirectSound(LPUNKNOWN pUnk, HRESULT* phr) {
    return Create(CLSID_DSoundRender, pUnk, phr);
  }
  static CUnknown* CALLBACK CreateWaveOut(LPUNKNOWN pUnk, HRESULT* phr) { return Create(CLSID_AudioRender, pUnk, phr); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IVelkAudioRendererProbe) return GetInterface(static_cast<IVelkAudioRendererProbe*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  // Input
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return PcmFormat(pmt, NULL) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType* pmt) override {
    WAVEFORMATEX wf;
    if (!PcmFormat(pmt, &wf)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard<std::mutex> lock(m_probeMu);
    m_format = wf;
    SetDeviceRateLocked();
    return S_OK;
  }

  // Audio without times joins what the device holds, handed over as the
  // device runs low, so it too plays in real time.
  HRESULT GetSampleTimes(IMediaSample* pSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime) override {
    if (m_unpaced) return S_OK;
    REFERENCE_TIME t1 = 0, t2 = 0;
    if (FAILED(pSample->GetTime(&t1, &t2)) && m_pClock && m_State == State_Running) {
      DWORD rate = Rate();
      REFERENCE_TIME ahead = rate ? m_clock.Pending() * UNITS / rate : 0;
      if (ahead <= kLead) return S_OK;
      *pStartTime = m_clock.Now() - m_tStart + ahead - kLead;
      *pEndTime = *pStartTime + 1;
      return S_FALSE;
    }
    return CBaseRenderer::GetSampleTimes(pSample, pStartTime, pEndTime);
  }

  // Scheduled at the start time; early when it joins the queued audio.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* ptrStart, REFERENCE_TIME*) override {
    if (m_unpaced) return S_OK;
    REFERENCE_TIME end = m_queuedEnd;
    if (m_clock.Pending() > 0 && *ptrStart - end <= kJoinTolerance && end - *ptrStart <= kJoinTolerance)
      *ptrStart -= kLead;
    return S_FALSE;
  }

  HRESULT DoRenderSample(IMediaSample* pSample) override {
    BYTE* p = NULL;
    if (FAILED(pSample->GetPointer(&p)) || !p) return S_OK;
    LONG n = pSample->GetActualDataLength();
    if (n <= 0) return S_OK;
    REFERENCE_TIME t1 = 0, t2 = 0;
    if (SUCCEEDED(pSample->GetTime(&t1, &t2))) m_queuedEnd = t2;
    DWORD rate;
    {
      std::lock_guard<std::mutex> lock(m_probeMu);
      if (m_followRate && m_pInputPin && m_pInputPin->CurrentRate() != m_segmentRate) {
        m_segmentRate = m_pInputPin->CurrentRate();
        SetDeviceRateLocked();
      }
      rate = m_format.nAvgBytesPerSec;
      m_captured.insert(m_captured.end(), p, p + n);
      if (m_wav) m_wav->Append(m_format, p, size_t(n));
      // Keep one second; trim in steps so appends stay cheap.
      if (!m_keepAll && rate && m_captured.size() > 2 * (size_t)rate)
        m_captured.erase(m_captured.begin(), m_captured.end() - rate);
      m_received += n;
    }
    if (m_unpaced) {
      m_clock.Played(n);
      return S_OK;
    }
    m_clock.Queue(n);
    KeepEndPastTheDevice();
    return S_OK;
  }

  HRESULT EndOfStream() override {
    KeepEndPastTheDevice();
    return CBaseRenderer::EndOfStream();
  }
  HRESULT SendEndOfStream() override {
    if (m_unpaced) m_SignalTime = 0;
    return CBaseRenderer::SendEndOfStream();
  }

  // State: the device plays only while the filter runs; a stop drops what
  // it still holds; leaving the stopped state starts new counters.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_InterfaceLock);
    m_clock.SetPlaying(true);
    HRESULT hr = CBaseRenderer::Run(tStart);
    if (FAILED(hr)) m_clock.SetPlaying(false);
    return hr;
  }
  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) ResetProbe();
    m_clock.SetPlaying(false);
    return CBaseRenderer::Pause();
  }
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_InterfaceLock);
    HRESULT hr = CBaseRenderer::Stop();
    m_clock.SetPlaying(false);
    m_clock.Discard();
    return hr;
  }
  HRESULT BeginFlush() override {
    HRESULT hr = CBaseRenderer::BeginFlush();
    m_clock.Discard();
    return hr;
  }

  // The filter's own clock, held without a reference by the filter itself.
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override {
    CAutoLock lock(m_pLock);
    IReferenceClock* own = static_cast<IReferenceClock*>(this);
    if (pClock && pClock != own) pClock->AddRef();
    if (m_pClock && m_pClock != own) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
  }

  // IReferenceClock
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    CheckPointer(pTime, E_POINTER);
    *pTime = m_clock.Now();
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    return m_clock.AdviseTime(baseTime, streamTime, (HANDLE)hEvent, pdwAdviseCookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override {
    return m_clock.AdvisePeriodic(startTime, periodTime, (HANDLE)hSemaphore, pdwAdviseCookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override { return m_clock.Unadvise(dwAdviseCookie); }

  // IDispatch: no type library.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    CheckPointer(pctinfo, E_POINTER);
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) override {
    CheckPointer(pptinfo, E_POINTER);
    *pptinfo = NULL;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IBasicAudio: hundredths of a decibel, -10000 (silence) to 0 (full);
  // balance -10000 (left) to 10000 (right).
  STDMETHODIMP put_Volume(LONG lVolume) override { return PutRanged(&m_volume, lVolume, -10000, 0); }
  STDMETHODIMP get_Volume(LONG* plVolume) override { return GetValue(m_volume, plVolume); }
  STDMETHODIMP put_Balance(LONG lBalance) override { return PutRanged(&m_balance, lBalance, -10000, 10000); }
  STDMETHODIMP get_Balance(LONG* plBalance) override { return GetValue(m_balance, plBalance); }

  // IVelkAudioRendererProbe
  STDMETHODIMP GetCapturedAudio(BYTE* pBuffer, LONG cbBuffer, LONG* pcbCopied) override {
    CheckPointer(pcbCopied, E_POINTER);
    *pcbCopied = 0;
    if (cbBuffer < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_probeMu);
    size_t kept = m_keepAll ? m_captured.size() : std::min(m_captured.size(), (size_t)m_format.nAvgBytesPerSec);
    if (!pBuffer) {
      *pcbCopied = (LONG)kept;
      return S_OK;
    }
    size_t n = std::min(kept, (size_t)cbBuffer);
    memcpy(pBuffer, m_captured.data() + (m_captured.size() - n), n);
    *pcbCopied = (LONG)n;
    return S_OK;
  }
  STDMETHODIMP GetBytesConsumed(LONGLONG* pcbConsumed) override {
    CheckPointer(pcbConsumed, E_POINTER);
    *pcbConsumed = m_clock.Consumed();
    return S_OK;
  }
  STDMETHODIMP GetBytesReceived(LONGLONG* pcbReceived) override {
    CheckPointer(pcbReceived, E_POINTER);
    std::lock_guard<std::mutex> lock(m_probeMu);
    *pcbReceived = m_received;
    return S_OK;
  }

 private:
  CAudioRenderer(REFCLSID clsid, LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseRenderer(clsid, clsid == CLSID_AudioRender ? kWaveOutName : kDirectSoundName, pUnk, phr),
        m_unpaced(velk::platform_setting_int("Renderers", "Unpaced", 0) != 0),
        m_followRate(velk::platform_setting_int("Renderers", "Rate", 0) != 0) {
    const std::string keep = velk::platform_setting("Renderers", "Keep", "");
    m_keepAll = !keep.empty() && keep != "0";
    m_format = WAVEFORMATEX{};
    m_wav = MakeWavKeeper(clsid);
  }
  ~CAudioRenderer() override {
    // The own clock was never referenced; the base must not release it.
    CAutoLock lock(m_pLock);
    if (m_pClock == static_cast<IReferenceClock*>(this)) m_pClock = NULL;
  }

  static HRESULT PutRanged(std::atomic<LONG>* pValue, LONG value, LONG lo, LONG hi) {
    if (value < lo || value > hi) return E_INVALIDARG;
    *pValue = value;
    return S_OK;
  }
  static HRESULT GetValue(const std::atomic<LONG>& value, LONG* pOut) {
    CheckPointer(pOut, E_POINTER);
    *pOut = value;
    return S_OK;
  }

  // End of stream completes only once the device has played all it holds.
  void KeepEndPastTheDevice() {
    DWORD rate = Rate();
    if (!m_pClock || !rate) return;
    CAutoLock lock(&m_RendererLock);
    REFERENCE_TIME left = m_clock.Pending() * UNITS / rate;
    if (left <= 0) return;
    REFERENCE_TIME end = m_clock.Now() - m_tStart + std::max(left + kEndMargin, kShortestEndWait);
    if (end > m_SignalTime) m_SignalTime = end;
  }

  // The byte rate the device plays at.
  DWORD Rate() {
    std::lock_guard<std::mutex> lock(m_probeMu);
    return m_deviceRate;
  }
  void SetDeviceRateLocked() {
    const double r = m_followRate && m_segmentRate > 0 ? m_segmentRate : 1.0;
    m_deviceRate = DWORD(double(m_format.nAvgBytesPerSec) * r);
    m_clock.SetRate(m_deviceRate);
  }

  void ResetProbe() {
    std::lock_guard<std::mutex> lock(m_probeMu);
    m_captured.clear();
    m_received = 0;
    m_clock.ResetCounters();
  }

  AudioDeviceClock m_clock;
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_balance{0};
  std::mutex m_probeMu;
  WAVEFORMATEX m_format;
  std::vector<BYTE> m_captured;
  LONGLONG m_received = 0;
  std::atomic<REFERENCE_TIME> m_queuedEnd{0};
  // The aids, read at creation.
  const bool m_unpaced;
  const bool m_followRate;
  bool m_keepAll = false;
  std::unique_ptr<WavKeeper> m_wav;  // under m_probeMu
  double m_segmentRate = 1.0;  // under m_probeMu
  DWORD m_deviceRate = 0;
};

namespace {

const AMOVIESETUP_MEDIATYPE sudPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN sudInput = {
    (LPWSTR)u"Audio Input pin (rendered)", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &sudPcm};
const AMOVIESETUP_FILTER sudDirectSound = {&CLSID_DSoundRender,    kDirectSoundName, MERIT_PREFERRED, 1, &sudInput,
                                           &CLSID_AudioRendererCategory};
const AMOVIESETUP_FILTER sudWaveOut = {&CLSID_AudioRender,     kWaveOutName, MERIT_DO_NOT_USE, 1, &sudInput,
                                       &CLSID_AudioRendererCategory};

}  // namespace

}  // namespace velkaudio

CFactoryTemplate g_Templates[] = {
    {velkaudio::kDirectSoundName, &CLSID_DSoundRender, velkaudio::CAudioRenderer::CreateDirectSound, NULL,
     &velkaudio::sudDirectSound},
    {velkaudio::kWaveOutName, &CLSID_AudioRender, velkaudio::CAudioRenderer::CreateWaveOut, NULL,
     &velkaudio::sudWaveOut},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
