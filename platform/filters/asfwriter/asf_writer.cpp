/*
 * Accepts uncompressed audio and video on one input pin per profile stream, encodes it and writes
 * the packets to one shared ASF file. ConfigureFilterUsingProfile creates the pins, SetFileName
 * stores the target, and the first Pause after a stop opens the encoders and then the file.
 * Samples go from a pin's Receive through its encoder to AddPacket; the file closes when the last
 * input ends, or at Stop. Settings and pin lists are guarded by m_csFilter, a pin's encoder by its
 * m_csStream, and the file with its counters by m_csFile. Where these locks nest, they are taken
 * in that order.
 */
#include "asf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "mmreg.h"
#include "velk_platform.h"

namespace velkasfwriter {

namespace {

// Errors without a case of their own, such as EEXIST, come back as E_FAIL.
HRESULT ErrnoResult(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOSPC: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    default: return E_FAIL;
  }
}

HRESULT HostPath(const std::u16string& name, std::string* out) {
  std::string path(4096, '\0');
  size_t n = VelkMapPath(name.c_str(), path.data(), path.size());
  // A result that reaches the buffer size counts as a path that did not fit; otherwise it is the
  // length to which the string is cut.
  if (n >= path.size()) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  path.resize(n);
  *out = std::move(path);
  return S_OK;
}

// Whether the file can be created or written, leaving the disk as it was.
HRESULT ProbeFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // Opened without O_TRUNC, so testing an existing file keeps its contents.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoResult(errno);
    close(fd);
    return S_OK;
  }
  // O_EXCL makes the call fail if the file has appeared since stat, so the unlink below removes
  // just a file that this call created.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoResult(errno);
  close(fd);
  unlink(path.c_str());
  return S_OK;
}

CMediaType PictureType(const GUID& subtype, WORD bits, DWORD compression, LONG width, LONG height,
                       REFERENCE_TIME frameTime) {
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frameTime;
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  bih.biCompression = compression;
  // RGB rows are padded to 4 bytes: 101 pixels at 24 bits are 2424 bits, giving (2424 + 31) / 32 *
  // 4 = 304 bytes per row. The other formats are counted without padding: 320x240 at 12 bits is
  // 115200 bytes. The products use LONGLONG so they do not overflow a 32-bit integer.
  bih.biSizeImage = DWORD(compression == BI_RGB ? ((LONGLONG(width) * bits + 31) / 32 * 4) * height
                                                 : LONGLONG(width) * height * bits / 8);
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(bih.biSizeImage);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pin

CAsfInputPin::CAsfInputPin(CWMAsfWriter* pFilter, CCritSec* pLock, HRESULT* phr, const StreamDesc& desc)
    : CBaseInputPin(NAME("WM ASF Writer input"), pFilter, pLock, phr, desc.PinName().c_str()), m_desc(desc) {}

CWMAsfWriter* CAsfInputPin::Writer() { return static_cast<CWMAsfWriter*>(m_pFilter); }

// The input must match the profile stream in picture size, or in rate and channels; nothing on
// this pin scales or resamples.
HRESULT CAsfInputPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  const StreamDesc& d = m_desc;
  switch (d.kind) {
    case StreamKind::CodecVideo: {
      PictureLayout l;
      if (!ParsePictureInput(*pmt, &l)) return VFW_E_TYPE_NOT_ACCEPTED;
      // A negative height marks a top-down picture, so the profile's height is compared by its
      // absolute value.
      const LONG h = d.height < 0 ? -d.height : d.height;
      return l.width == d.width && l.height == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    case StreamKind::RawVideo: {
      if (*pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != *d.mt.Subtype()) return VFW_E_TYPE_NOT_ACCEPTED;
      const VIDEOINFOHEADER* vih = VideoHeader(*pmt);
      if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
      const BITMAPINFOHEADER& b = vih->bmiHeader;
      // Uncompressed video must match the profile exactly, including the sign of the height, so a
      // flipped row order is refused.
      return b.biWidth == d.width && b.biHeight == d.height && b.biBitCount == d.bitCount &&
                     b.biCompression == d.compression
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    case StreamKind::CodecAudio:
    case StreamKind::Pcm: {
      if (*pmt->Type() != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
      const WAVEFORMATEX* w = WaveHeader(*pmt);
      if (!w || w->wFormatTag != WAVE_FORMAT_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
      // Encoded audio is taken as 16-bit PCM whatever the profile stream says, while a PCM stream
      // keeps the profile's own sample size.
      const WORD bits = d.kind == StreamKind::Pcm ? d.bitsPerSample : 16;
      const bool same = w->nChannels == d.channels && w->nSamplesPerSec == d.sampleRate &&
                        w->wBitsPerSample == bits && w->nBlockAlign == d.channels * bits / 8;
      return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAsfInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  const StreamDesc& d = m_desc;
  // Uncompressed streams offer the profile's type alone and encoded audio offers one 16-bit PCM
  // type, in line with what CheckMediaType accepts.
  switch (d.kind) {
    case StreamKind::RawVideo:
    case StreamKind::Pcm:
      if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
      *pmt = d.mt;
      return S_OK;
    case StreamKind::CodecAudio: {
      if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
      WAVEFORMATEX wfx{};
      wfx.wFormatTag = WAVE_FORMAT_PCM;
      wfx.nChannels = d.channels;
      wfx.nSamplesPerSec = d.sampleRate;
      wfx.wBitsPerSample = 16;
      wfx.nBlockAlign = WORD(d.channels * 2);
      wfx.nAvgBytesPerSec = d.sampleRate * wfx.nBlockAlign;
      return CreateAudioMediaType(&wfx, pmt, TRUE);
    }
    case StreamKind::CodecVideo: {
      struct Offer {
        const GUID* subtype;
        WORD bits;
        DWORD compression;
      };
      // Listed in the order of enumeration, so a peer that walks the list meets I420 first and
      // RGB24 last.
      static const Offer kOffers[] = {{&MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0')},
                                      {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
                                      {&MEDIASUBTYPE_RGB32, 32, BI_RGB},
                                      {&MEDIASUBTYPE_RGB24, 24, BI_RGB}};
      if (iPosition >= int(sizeof(kOffers) / sizeof(kOffers[0]))) return VFW_S_NO_MORE_ITEMS;
      const Offer& o = kOffers[iPosition];
      const LONG h = d.height < 0 ? -d.height : d.height;
      *pmt = PictureType(*o.subtype, o.bits, o.compression, d.width, h, d.frameTime);
      return S_OK;
    }
  }
  return VFW_S_NO_MORE_ITEMS;
}

// m_fileIndex stays -1 unless the encoder opens. That value makes Receive answer VFW_E_WRONG_STATE
// and turns EndOfStream and FinishInput into no-ops.
HRESULT CAsfInputPin::StartRun(int fileIndex) {
  CAutoLock lock(&m_csStream);
  m_ended = false;
  m_fileIndex = -1;
  HRESULT hr = m_encoder.Open(m_desc, m_mt);
  if (SUCCEEDED(hr)) m_fileIndex = fileIndex;
  return hr;
}

STDMETHODIMP CAsfInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_csStream);
  // The base class checks the streaming state and fills m_SampleProps, so it has to run before the
  // properties are read. S_FALSE, returned while flushing, goes straight back to the caller.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  if (m_fileIndex < 0 || !m_encoder.IsOpen()) return VFW_E_WRONG_STATE;
  if (m_ended) return VFW_E_SAMPLE_REJECTED_EOS;
  const AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
  if (props.dwStreamId != AM_STREAM_MEDIA || props.lActual <= 0) return S_OK;
  // The encoder was opened for the connection's type, so a sample that brings a new type cannot be
  // encoded.
  if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) return VFW_E_TYPE_NOT_ACCEPTED;
  const bool hasTime = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
  CWMAsfWriter* writer = Writer();
  const int index = m_fileIndex;
  // AddPacket takes m_csFile while this pin's m_csStream is held, so code that holds m_csFile must
  // not wait for a pin's lock.
  hr = m_encoder.Write(props.pbBuffer, props.lActual, hasTime, props.tStart,
                       [&](EncodedPacket&& p) { return writer->AddPacket(index, std::move(p)); });
  if (FAILED(hr)) {
    // With this flag set the base Receive refuses later samples, so the pin stops feeding an
    // encoder or file that has failed.
    m_bRunTimeError = TRUE;
    writer->ReportError(hr);
  }
  return hr;
}

// The caller holds m_csStream. m_ended lets the work happen once per run, so a Stop that follows
// EndOfStream does not count the input twice.
HRESULT CAsfInputPin::FinishInput() {
  if (m_fileIndex < 0 || m_ended) return S_OK;
  m_ended = true;
  CWMAsfWriter* writer = Writer();
  const int index = m_fileIndex;
  // The encoder's last packets must reach the file before InputEnded, which ends the stream and
  // may close the file.
  HRESULT hr = m_encoder.Finish([&](EncodedPacket&& p) { return writer->AddPacket(index, std::move(p)); });
  m_encoder.Close();
  // Called even when Finish failed; otherwise m_inputsEnded would never reach m_inputs and
  // completion would not be signalled.
  HRESULT hrEnd = writer->InputEnded(this);
  return FAILED(hr) ? hr : hrEnd;
}

// A failure here is reported to the graph as an event, and the upstream filter still gets S_OK.
STDMETHODIMP CAsfInputPin::EndOfStream() {
  CAutoLock lock(&m_csStream);
  if (m_bFlushing) return S_OK;
  if (m_fileIndex < 0) return S_OK;
  HRESULT hr = FinishInput();
  if (FAILED(hr)) Writer()->ReportError(hr);
  Writer()->CheckComplete();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CWMAsfWriter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CWMAsfWriter>(pUnk, phr);
}

CWMAsfWriter::CWMAsfWriter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("WM ASF Writer"), pUnk, &m_csFilter, CLSID_WMAsfWriter, phr) {}

CWMAsfWriter::~CWMAsfWriter() {
  {
    CAutoLock lock(&m_csFile);
    m_file.Close();
  }
  DeletePins();
}

STDMETHODIMP CWMAsfWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IConfigAsfWriter) return GetInterface(static_cast<IConfigAsfWriter*>(this), ppv);
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IFileSinkFilter2) return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CWMAsfWriter::GetPinCount() {
  CAutoLock lock(&m_csFilter);
  return int(m_pins.size());
}

CBasePin* CWMAsfWriter::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  return n >= 0 && size_t(n) < m_pins.size() ? m_pins[size_t(n)] : nullptr;
}

void CWMAsfWriter::DeletePins() {
  for (CAsfInputPin* pin : m_pins) delete pin;
  for (CAsfInputPin* pin : m_retired) delete pin;
  m_pins.clear();
  m_retired.clear();
}

STDMETHODIMP CWMAsfWriter::ConfigureFilterUsingProfile(IWMProfile* pProfile) {
  CheckPointer(pProfile, E_POINTER);
  CAutoLock lock(&m_csFilter);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  std::vector<StreamDesc> streams;
  HRESULT hr = ReadProfileStreams(pProfile, &streams);
  if (FAILED(hr)) return hr;
  // The new pins are collected in a local list, so a failure part way deletes them and leaves the
  // current pins and profile as they were.
  std::vector<CAsfInputPin*> pins;
  for (const StreamDesc& d : streams) {
    HRESULT hrPin = S_OK;
    CAsfInputPin* pin = new (std::nothrow) CAsfInputPin(this, &m_csFilter, &hrPin, d);
    if (!pin || FAILED(hrPin)) {
      delete pin;
      for (CAsfInputPin* p : pins) delete p;
      return pin ? hrPin : E_OUTOFMEMORY;
    }
    pins.push_back(pin);
  }
  // The old pins leave the graph's connections first.
  for (CAsfInputPin* pin : m_pins) {
    IPin* peer = pin->GetConnected();
    if (!peer) continue;
    // A graph's Disconnect breaks one end of a connection, hence a call for each pin. Outside a
    // graph the pins are told directly.
    if (m_pGraph) {
      m_pGraph->Disconnect(peer);
      m_pGraph->Disconnect(pin);
    } else {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  // Callers may still hold the old pins (their references count on the
  // filter), so they stay allocated, unlisted, until the filter goes.
  m_retired.insert(m_retired.end(), m_pins.begin(), m_pins.end());
  m_pins = std::move(pins);
  // Lets existing pin enumerators notice that the set of pins has changed.
  IncrementPinVersion();
  m_profile = pProfile;
  return S_OK;
}

STDMETHODIMP CWMAsfWriter::GetCurrentProfile(IWMProfile** ppProfile) {
  CheckPointer(ppProfile, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *ppProfile = m_profile;
  // Without a profile the caller gets a null pointer and E_FAIL.
  if (!m_profile) return E_FAIL;
  // This reference belongs to the caller, who must release it.
  m_profile->AddRef();
  return S_OK;
}

STDMETHODIMP CWMAsfWriter::SetIndexMode(BOOL bIndexFile) {
  CAutoLock lock(&m_csFilter);
  m_index = bIndexFile;
  return S_OK;
}

STDMETHODIMP CWMAsfWriter::GetIndexMode(BOOL* pbIndexFile) {
  CheckPointer(pbIndexFile, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *pbIndexFile = m_index;
  return S_OK;
}

// The name is kept in the form the caller gave and replaces the old one only after the path maps
// and the probe succeeds. StartFile maps it again for each run.
STDMETHODIMP CWMAsfWriter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
  CheckPointer(pszFileName, E_POINTER);
  if (!*pszFileName) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  std::u16string name(pszFileName);
  std::string path;
  HRESULT hr = HostPath(name, &path);
  if (FAILED(hr)) return hr;
  hr = ProbeFile(path);
  if (FAILED(hr)) return hr;
  m_name = std::move(name);
  return S_OK;
}

STDMETHODIMP CWMAsfWriter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  CheckPointer(ppszFileName, E_POINTER);
  *ppszFileName = nullptr;
  CAutoLock lock(&m_csFilter);
  // The type is filled in even when no file name is set and the call then returns E_FAIL.
  if (pmt) {
    ZeroMemory(pmt, sizeof(*pmt));
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = MEDIASUBTYPE_Asf;
  }
  if (m_name.empty()) return E_FAIL;
  return AMGetWideString(m_name.c_str(), ppszFileName);
}

STDMETHODIMP CWMAsfWriter::SetMode(DWORD dwFlags) {
  if (dwFlags & ~DWORD(AM_FILE_OVERWRITE)) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_mode = dwFlags;
  return S_OK;
}

STDMETHODIMP CWMAsfWriter::GetMode(DWORD* pdwFlags) {
  CheckPointer(pdwFlags, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *pdwFlags = m_mode;
  return S_OK;
}

// Pause calls this under m_csFilter. It clears the previous run's state, opens the encoders, then
// the file; a failure on the way puts the started pins back to idle.
HRESULT CWMAsfWriter::StartFile() {
  // Connected inputs in stream-number order.
  std::vector<CAsfInputPin*> inputs;
  for (CAsfInputPin* pin : m_pins)
    if (pin->IsConnected()) inputs.push_back(pin);
  // The position after sorting becomes the stream index in the file: connected pins with numbers 3
  // and 1 get indexes 1 and 0.
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](CAsfInputPin* a, CAsfInputPin* b) { return a->Desc().number < b->Desc().number; });
  {
    CAutoLock lock(&m_csFile);
    m_file.Close();
    m_hrFile = S_OK;
    m_inputs = 0;
    m_inputsEnded = 0;
    m_errorReported = false;
    m_completeSent = false;
  }
  // Covers unconnected pins too, so no pin keeps an index from an earlier run.
  for (CAsfInputPin* pin : m_pins) {
    CAutoLock lock(&pin->m_csStream);
    pin->m_fileIndex = -1;
    pin->m_encoder.Close();
  }
  // With nothing connected the filter may still change state; no file is made and no name is
  // needed.
  if (inputs.empty()) return S_OK;
  if (m_name.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  std::string path;
  HRESULT hr = HostPath(m_name, &path);
  if (FAILED(hr)) return hr;
  std::vector<AsfFile::Stream> streams;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Encoders are opened before the file because m_file.Open is given streams that refer to them.
    hr = inputs[i]->StartRun(int(i));
    if (FAILED(hr)) break;
    const StreamEncoder* encoder = &inputs[i]->m_encoder;
    streams.push_back({[encoder](AVCodecParameters* par) { return encoder->FillParameters(par); },
                       inputs[i]->m_desc.name, inputs[i]->m_desc.language});
  }
  if (SUCCEEDED(hr)) {
    CAutoLock lock(&m_csFile);
    hr = m_file.Open(path, streams);
    // Set only once the file is open. While m_inputs is 0, CheckComplete sends nothing.
    if (SUCCEEDED(hr)) m_inputs = int(inputs.size());
  }
  if (FAILED(hr)) {
    for (CAsfInputPin* pin : inputs) {
      CAutoLock lock(&pin->m_csStream);
      pin->m_fileIndex = -1;
      pin->m_encoder.Close();
    }
  }
  return hr;
}

// Ends the inputs still open, then closes the file. The first failure is returned: from the pins
// in list order, then from Close, then the one kept in m_hrFile.
HRESULT CWMAsfWriter::FinishFile() {
  HRESULT hr = S_OK;
  for (CAsfInputPin* pin : m_pins) {
    CAutoLock lock(&pin->m_csStream);
    HRESULT hrPin = pin->FinishInput();
    if (SUCCEEDED(hr)) hr = hrPin;
    pin->m_fileIndex = -1;
    pin->m_encoder.Close();
  }
  // Taken after the loop, not around it: Receive locks m_csStream and then m_csFile, so holding
  // m_csFile while waiting for a pin could deadlock.
  CAutoLock lock(&m_csFile);
  HRESULT hrClose = m_file.Close();
  if (SUCCEEDED(hr)) hr = hrClose;
  if (SUCCEEDED(hr)) hr = m_hrFile;
  return hr;
}

STDMETHODIMP CWMAsfWriter::Pause() {
  CAutoLock lock(&m_csFilter);
  // A pause that comes from the running state continues the same file. If StartFile fails, the
  // base class is not called and the filter stays stopped.
  if (m_State == State_Stopped) {
    HRESULT hr = StartFile();
    if (FAILED(hr)) {
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CWMAsfWriter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  // All inputs may have ended while the filter was paused, when CheckComplete holds the event
  // back, so the check is repeated once the state is running.
  CheckComplete();
  return hr;
}

STDMETHODIMP CWMAsfWriter::Stop() {
  CAutoLock lock(&m_csFilter);
  // The base class goes to the stopped state first, so Receive turns new samples away before
  // FinishFile drains the encoders. A Receive already under way holds m_csStream, and FinishFile
  // waits for it.
  HRESULT hr = CBaseFilter::Stop();
  HRESULT hrFile = FinishFile();
  return FAILED(hr) ? hr : hrFile;
}

HRESULT CWMAsfWriter::AddPacket(int fileIndex, EncodedPacket&& packet) {
  CAutoLock lock(&m_csFile);
  // The first write failure sticks for the run: later packets from every pin are refused with the
  // same code.
  if (FAILED(m_hrFile)) return m_hrFile;
  if (!m_file.IsOpen()) return VFW_E_WRONG_STATE;
  HRESULT hr = m_file.Add(fileIndex, std::move(packet));
  if (FAILED(hr)) m_hrFile = hr;
  return hr;
}

HRESULT CWMAsfWriter::InputEnded(CAsfInputPin* pPin) {
  CAutoLock lock(&m_csFile);
  // The file may already be closed or never have opened; the stored result is returned and nothing
  // is counted.
  if (!m_file.IsOpen()) return m_hrFile;
  HRESULT hr = m_file.EndStream(pPin->m_fileIndex);
  if (FAILED(hr) && SUCCEEDED(m_hrFile)) m_hrFile = hr;
  // With two inputs, the first end makes the count 1 and the file stays open; the second makes it
  // 2 and closes the file. FinishInput's m_ended check keeps one pin from counting twice.
  if (++m_inputsEnded >= m_inputs) {
    // Every input has ended: the file is complete.
    hr = m_file.Close();
    if (FAILED(hr) && SUCCEEDED(m_hrFile)) m_hrFile = hr;
  }
  return m_hrFile;
}

// One stored failure can surface on several pins, and the flag lets a single report through per
// run. The event is sent after m_csFile is released, so the lock is not held during the
// notification.
void CWMAsfWriter::ReportError(HRESULT hr) {
  {
    CAutoLock lock(&m_csFile);
    if (m_errorReported) return;
    m_errorReported = true;
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

// Reached from EndOfStream on each pin and from Run. Testing and setting m_completeSent under one
// lock makes sure that just one of them sends the event.
void CWMAsfWriter::CheckComplete() {
  bool send = false;
  HRESULT result = S_OK;
  {
    CAutoLock lock(&m_csFile);
    if (m_inputs > 0 && m_inputsEnded >= m_inputs && !m_completeSent && m_State == State_Running) {
      m_completeSent = true;
      send = true;
      // EC_COMPLETE carries the stored file result, so a run that ended with a write failure
      // reports that code.
      result = m_hrFile;
    }
  }
  if (send) NotifyEvent(EC_COMPLETE, result, 0);
}

}  // namespace velkasfwriter
