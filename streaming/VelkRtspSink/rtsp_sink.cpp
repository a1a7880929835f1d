/*
 * Turns incoming media samples into pushes to an RTSP server whose life follows the graph. Run
 * copies the settings, builds server, stream and tracks, then publishes the handles; each pin's
 * Receive passes its sample to a cutter, which hands finished units to the server library; Stop
 * withdraws the handles and ends the server. Locks are taken in a fixed order: a pin's receive
 * lock, then the filter lock, then the stream lock. The configuration lock guards only the
 * settings, which reach the server at the next Run that has to create one.
 */
#include "rtsp_sink.h"

#include <winsock2.h>

#include <cstring>
#include <new>

namespace velkrtspsink {

namespace {

// Length of `text`, or max + 1 when it is longer than max.
size_t BoundedLength(const char* text, size_t max) {
  // Reads at most max + 1 characters, so an overlong text is never scanned to its end. With max 3,
  // "abcde" stops at n = 4, which callers see as too long.
  size_t n = 0;
  while (n <= max && text[n] != 0) ++n;
  return n;
}

// Copies `text` into a field of max + 1 bytes; false (field kept) when it
// does not fit.
bool CopyText(char* field, size_t max, const char* text) {
  const size_t n = BoundedLength(text, max);
  if (n > max) return false;
  std::memcpy(field, text, n);
  field[n] = 0;
  return true;
}

// The text with its zero when it is shorter than *size; else its length
// + 1 in *size and E_FAIL.
HRESULT CopyOut(const char* field, char* buffer, int* size) {
  if (!buffer || !size) return E_FAIL;
  const size_t n = std::strlen(field);
  // The sign is tested first because a negative size would turn into a huge unsigned one. For
  // "test", a size of 5 copies five bytes, while 4 fails and stores 5, the size to retry with.
  if (*size > 0 && n < static_cast<size_t>(*size)) {
    std::memcpy(buffer, field, n + 1);
    return S_OK;
  }
  *size = static_cast<int>(n + 1);
  return E_FAIL;
}

}  // namespace

// ---- CSinkInputPin ----

CSinkInputPin::CSinkInputPin(LPCTSTR objectName, CDumpFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, lock, phr, name), m_pOwner(filter) {}

STDMETHODIMP CSinkInputPin::EndOfStream() {
  // Waits for a Receive under way, so the end of the stream cannot overtake the sample before it.
  CAutoLock l(&m_ReceiveLock);
  return CBaseInputPin::EndOfStream();
}

HRESULT CSinkInputPin::ReadSample(IMediaSample* sample, SampleBytes* out) {
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time stamp makes GetTime fail, and the times then stay zero with hasTimes
  // false. They are filled in before the data is reached because the audio pin uses them even when
  // GetPointer fails.
  out->hasTimes = SUCCEEDED(sample->GetTime(&start, &stop));
  out->start = start;
  out->stop = stop;
  BYTE* data = nullptr;
  const HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const long length = sample->GetActualDataLength();
  // Nothing is copied: the pointer leads into the sample's own buffer and holds only while the
  // caller keeps the sample, here for the length of Receive.
  out->data = data;
  out->length = data && length > 0 ? static_cast<size_t>(length) : 0;
  return S_OK;
}

// ---- CDumpInputPin (video) ----

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CCritSec* lock, HRESULT* phr)
    : CSinkInputPin(u"Video Input Pin", filter, lock, phr, u"Video Input Pin") {}

// Type and subtype alone decide; the format block is not looked at.
HRESULT CDumpInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pOwner->FilterLock());
  if (!pmt || *pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const GUID& subtype = *pmt->Subtype();
  if (subtype != MEDIASUBTYPE_H264 && subtype != MEDIASUBTYPE_AVC1 && subtype != MEDIASUBTYPE_H264_FOURCC)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

STDMETHODIMP CDumpInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  CAutoLock l(&m_ReceiveLock);
  // The base checks (and an in-band type check under the filter lock) come
  // before the stream lock: Stop holds the filter lock while it waits for
  // that one.
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE, which the base answers while flushing, is passed on as well, so the sender learns to
  // stop and the sample never reaches the cutter.
  if (hr != S_OK) return hr;
  SampleBytes bytes;
  hr = ReadSample(sample, &bytes);
  if (FAILED(hr)) return hr;

  CGiveWayAutoLock stream(m_pOwner->StreamLock(), CGiveWayAutoLock::kAfterWaiters);
  // Handle and payload number are read together under the stream lock, which stays held until the
  // cutter returns. DestroyServer therefore cannot end the server in the middle of a sample.
  void* streamer = m_pOwner->Streamer();
  const int payload = m_pOwner->VideoPayload();
  const PushUnit push = [streamer, payload](const uint8_t* data, size_t length, uint32_t ms) {
    // Without a stream the unit is dropped, yet the cutter still works through the bytes and
    // Receive still succeeds.
    if (streamer) VelkRtspServerPushData(streamer, payload, data, static_cast<int>(length), ms);
  };
  return m_cutter.Receive(bytes, push) ? S_OK : E_FAIL;
}

STDMETHODIMP CDumpInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock l(&m_ReceiveLock);
  {
    // Held only for the cutter and released before the base call. The receive lock already keeps
    // samples out, but Stop clears the same cutter under the stream lock alone.
    CGiveWayAutoLock stream(m_pOwner->StreamLock(), CGiveWayAutoLock::kAfterWaiters);
    m_cutter.ClearLastStart();
  }
  return CBaseInputPin::NewSegment(start, stop, rate);
}

// ---- CDumpInputPin2 (audio) ----

CDumpInputPin2::CDumpInputPin2(CDumpFilter* filter, CCritSec* lock, HRESULT* phr)
    : CSinkInputPin(u"Audio Input Pin", filter, lock, phr, u"Audio Input Pin") {}

HRESULT CDumpInputPin2::CheckMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pOwner->FilterLock());
  if (!pmt || *pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_RAW_AAC1)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Checking an accepted type also stores it, along with the rate and channel count below, so this
  // call changes state even before a connection is complete. The test avoids assigning m_mt to
  // itself.
  if (pmt != &m_mt) m_mt = *pmt;
  // 16 bytes reach up to wBitsPerSample and leave out only cbSize, which stays zero in wfx. Larger
  // blocks are cut to the structure's size, so extra codec bytes are ignored.
  if (pmt->formattype == FORMAT_WaveFormatEx && pmt->pbFormat && pmt->cbFormat >= 16) {
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, pmt->pbFormat, pmt->cbFormat < sizeof wfx ? pmt->cbFormat : sizeof wfx);
    m_pOwner->SetAudioFormat(static_cast<int>(wfx.nSamplesPerSec), wfx.nChannels);
  }
  return S_OK;
}

STDMETHODIMP CDumpInputPin2::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  CAutoLock l(&m_ReceiveLock);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  SampleBytes bytes;
  hr = ReadSample(sample, &bytes);

  CGiveWayAutoLock stream(m_pOwner->StreamLock(), CGiveWayAutoLock::kAfterWaiters);
  // Comes before both early returns below, so the time is noted even when the data cannot be
  // reached or no track exists.
  m_cutter.NoteTime(bytes);
  if (FAILED(hr)) return hr;
  // No track yet: nothing to push to.
  const int payload = m_pOwner->AudioPayload();
  // Answering S_OK drops the sample quietly and lets the sender go on; an error could stop its
  // streaming.
  if (payload == 0) return S_OK;
  void* streamer = m_pOwner->Streamer();
  const PushUnit push = [streamer, payload](const uint8_t* data, size_t length, uint32_t ms) {
    // DestroyServer clears the handle but leaves the payload number, so after a Stop it is this
    // test, not the one for zero above, that drops the frames.
    if (streamer) VelkRtspServerPushData(streamer, payload, data, static_cast<int>(length), ms);
  };
  return m_cutter.Cut(bytes, push) ? S_OK : E_FAIL;
}

STDMETHODIMP CDumpInputPin2::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock l(&m_ReceiveLock);
  {
    CGiveWayAutoLock stream(m_pOwner->StreamLock(), CGiveWayAutoLock::kAfterWaiters);
    m_cutter.ClearTime();
  }
  return CBaseInputPin::NewSegment(start, stop, rate);
}

// ---- CDumpFilter ----

CUnknown* CALLBACK CDumpFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CDumpFilter>(outer, phr);
}

CDumpFilter::CDumpFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora RTSP Sink", outer, &m_Lock, CLSID_VelkRtspSink) {
  // The server library relies on the process's Windows Sockets.
  WSADATA data;
  // The result is kept because WSACleanup must be called only for a startup that succeeded.
  m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  m_pVideoPin = new (std::nothrow) CDumpInputPin(this, &m_Lock, phr);
  m_pAudioPin = new (std::nothrow) CDumpInputPin2(this, &m_Lock, phr);
  if ((!m_pVideoPin || !m_pAudioPin) && phr) *phr = E_OUTOFMEMORY;
}

CDumpFilter::~CDumpFilter() {
  // A filter released while running still ends its server.
  DestroyServer();
  // The pins go after DestroyServer, which still clears their cutters, and Windows Sockets goes
  // last, once the server no longer needs it.
  delete m_pVideoPin;
  delete m_pAudioPin;
  if (m_winsock) WSACleanup();
}

STDMETHODIMP CDumpFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Each cast picks the base whose method table matches the requested interface; handing out a
  // plain this pointer would call the wrong methods.
  if (riid == IID_IVelkRtspSinkCfg) return GetInterface(static_cast<IVelkRtspSinkCfg*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CDumpFilter::GetPin(int n) {
  if (n == 0) return m_pVideoPin;
  if (n == 1) return m_pAudioPin;
  // Matches GetPinCount: indexes other than 0 and 1 have no pin.
  return nullptr;
}

// Only stored here. Run reads both values when it creates a server, so a change while one exists
// waits for the next.
void CDumpFilter::SetAudioFormat(int sampleRate, int channels) {
  m_audioSampleRate = sampleRate;
  m_audioChannels = channels;
}

STDMETHODIMP CDumpFilter::Run(REFERENCE_TIME start) {
  CAutoLock l(&m_Lock);
  // Going from paused back to running keeps the server and its sessions, and changed settings stay
  // unused. Reading m_server without the stream lock is enough here, since Run and Stop both
  // change it under the filter lock.
  if (m_server) return CBaseFilter::Run(start);

  char address[sizeof m_serverAddress];
  char name[sizeof m_streamName];
  int port, maxClients, videoBandwidth;
  VLQ_RTSP_PAYLOAD_INFO audioInfo{};
  {
    // The settings are copied as one consistent set and the lock is released before the server
    // starts, so the setters need not wait for that.
    CAutoLock c(&m_configLock);
    std::memcpy(address, m_serverAddress, sizeof address);
    std::memcpy(name, m_streamName, sizeof name);
    port = m_serverPort;
    maxClients = m_maxClients;
    videoBandwidth = m_videoBandwidth;
    audioInfo.dwBandwidth = m_audioBandwidth;
  }
  audioInfo.dwClockRate = m_audioSampleRate;
  audioInfo.dwAudioChannels = m_audioChannels;

  void* server = nullptr;
  if (VelkRtspServerInit(&server, address, port, maxClients) != VLQ_RTSP_EC_SUCCESS || !server) return E_FAIL;
  void* streamer = VelkRtspServerAddUri(server, name);
  if (!streamer) {
    // The handle is not in m_server yet, so DestroyServer would not find it; it has to be ended
    // here.
    VelkRtspServerUninit(server);
    return E_FAIL;
  }
  // Audio first: with both pins audio is 96 and video 97. A track that
  // cannot be added leaves its pin pushing to a number the server lacks.
  int audioPayload = m_audioPayload, videoPayload = m_videoPayload;
  if (m_pAudioPin->IsConnected())
    VelkRtspServerAddPayloadType(streamer, VLQ_RTSP_MEDIA_AUDIO, &audioPayload, &audioInfo);
  if (m_pVideoPin->IsConnected()) {
    const VLQ_RTSP_PAYLOAD_INFO videoInfo = {videoBandwidth, 0, 0};
    VelkRtspServerAddPayloadType(streamer, VLQ_RTSP_MEDIA_VIDEO, &videoPayload, &videoInfo);
  }
  {
    // The server is built outside this lock and published in one step, so a push sees either no
    // stream or a complete one with its payload numbers.
    CGiveWayAutoLock s(&m_streamLock);
    m_server = server;
    m_streamer = streamer;
    m_audioPayload = audioPayload;
    m_videoPayload = videoPayload;
  }
  return CBaseFilter::Run(start);
}

// Neither starts nor ends a server. Samples that arrive while pausing from the stopped state find
// no stream and are not sent.
STDMETHODIMP CDumpFilter::Pause() {
  CAutoLock l(&m_Lock);
  return CBaseFilter::Pause();
}

STDMETHODIMP CDumpFilter::Stop() {
  CAutoLock l(&m_Lock);
  // Runs before the base stops the pins. A Receive still under way finishes its push first, and a
  // later one finds a null handle.
  DestroyServer();
  return CBaseFilter::Stop();
}

// Can be called repeatedly, as Stop followed by the destructor does: the second call finds a null
// m_server and ends nothing.
void CDumpFilter::DestroyServer() {
  void* server = nullptr;
  {
    // Waits for the pushes under way; later ones find no stream.
    CGiveWayAutoLock s(&m_streamLock);
    m_streamer = nullptr;
    server = m_server;
    m_server = nullptr;
    // The pins are null when their allocation failed in the constructor, and the destructor still
    // comes through here.
    if (m_pVideoPin) m_pVideoPin->ClearTimes();
    if (m_pAudioPin) m_pAudioPin->ClearTimes();
  }
  // Done with the stream lock released, so pushes and status reads return at once instead of
  // waiting for the shutdown.
  if (server) VelkRtspServerUninit(server);
}

// ---- IVelkRtspSinkCfg ----

STDMETHODIMP CDumpFilter::SetServerAddress(const char* address) {
  CAutoLock c(&m_configLock);
  return CopyText(m_serverAddress, VLQ_RTSP_SINK_ADDRESS_CHARS, address ? address : "") ? S_OK : E_FAIL;
}

STDMETHODIMP CDumpFilter::GetServerAddress(char* buffer, int* size) {
  CAutoLock c(&m_configLock);
  return CopyOut(m_serverAddress, buffer, size);
}

STDMETHODIMP CDumpFilter::SetServerPort(int port) {
  // Only the low 16 bits count: 74090 becomes 8554, -1 becomes 65535, and 65536 becomes 0 and is
  // refused.
  const uint16_t low = static_cast<uint16_t>(port & 0xFFFF);
  if (low == 0) return E_FAIL;
  CAutoLock c(&m_configLock);
  m_serverPort = low;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetServerPort(unsigned short* port) {
  if (!port) return E_FAIL;
  CAutoLock c(&m_configLock);
  *port = m_serverPort;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetStreamName(const char* name) {
  if (!name) return E_FAIL;
  CAutoLock c(&m_configLock);
  return CopyText(m_streamName, VLQ_RTSP_SINK_NAME_CHARS, name) ? S_OK : E_FAIL;
}

STDMETHODIMP CDumpFilter::GetStreamName(char* buffer, int* size) {
  CAutoLock c(&m_configLock);
  return CopyOut(m_streamName, buffer, size);
}

STDMETHODIMP CDumpFilter::SetMaxClients(int count) {
  if (count <= 0) return E_FAIL;
  CAutoLock c(&m_configLock);
  m_maxClients = count;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetMaxClients(int* count) {
  if (!count) return E_FAIL;
  CAutoLock c(&m_configLock);
  *count = m_maxClients;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetVideoBitrate(int kbps) {
  CAutoLock c(&m_configLock);
  m_videoBandwidth = kbps;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetVideoBitrate(int* kbps) {
  if (!kbps) return E_FAIL;
  CAutoLock c(&m_configLock);
  *kbps = m_videoBandwidth;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetAudioBitrate(int kbps) {
  CAutoLock c(&m_configLock);
  m_audioBandwidth = kbps;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetAudioBitrate(int* kbps) {
  if (!kbps) return E_FAIL;
  CAutoLock c(&m_configLock);
  *kbps = m_audioBandwidth;
  return S_OK;
}

bool CDumpFilter::ReadStatus(uint32_t item, uint64_t* value) {
  // Takes only the stream lock, which keeps the stream alive during the query; a push under way
  // delays the answer. On failure *value is left untouched.
  CGiveWayAutoLock s(&m_streamLock, CGiveWayAutoLock::kAfterWaiters);
  if (!m_streamer) return false;
  VLQ_RTSP_STATUS status{item, 0};
  if (VelkRtspServerGetStatus(m_streamer, &status) != VLQ_RTSP_EC_SUCCESS) return false;
  *value = status.ullValue;
  return true;
}

STDMETHODIMP CDumpFilter::GetServerStatus(int* state) {
  uint64_t value = 0;
  if (!state || !ReadStatus(VLQ_RTSP_STATUS_STATE, &value)) return E_FAIL;
  *state = static_cast<int>(static_cast<uint32_t>(value));
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetClientCount(int* count) {
  uint64_t value = 0;
  if (!count || !ReadStatus(VLQ_RTSP_STATUS_CLIENTS, &value)) return E_FAIL;
  *count = static_cast<int>(static_cast<uint32_t>(value));
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetSendBitrate(LONGLONG* kbps) {
  uint64_t value = 0;
  if (!kbps || !ReadStatus(VLQ_RTSP_STATUS_BITRATE, &value)) return E_FAIL;
  *kbps = static_cast<LONGLONG>(value);
  // Keeps all 64 bits, where GetBitrate below reads the same item but returns its low 32.
  return S_OK;
}

// ---- ISpecifyPropertyPages ----

STDMETHODIMP CDumpFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays zero until the allocation succeeds, so a failure leaves an empty list. The
  // caller frees pElems with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_RtspSinkProp;
  return S_OK;
}

// ---- IVelkStreamStatus ----

STDMETHODIMP CDumpFilter::GetStatus(int* state) {
  CheckPointer(state, E_POINTER);
  uint64_t value = 0;
  // Having no stream is answered with E_FAIL and leaves *state alone; VLQ_STREAM_STATE_NONE is
  // kept for a server state not listed below.
  if (!ReadStatus(VLQ_RTSP_STATUS_STATE, &value)) return E_FAIL;
  switch (static_cast<uint32_t>(value)) {
    case VLQ_RTSP_STATE_NOT_READY:
      *state = VLQ_STREAM_STATE_NOT_READY;
      break;
    case VLQ_RTSP_STATE_READY:
      *state = VLQ_STREAM_STATE_WAITING;
      break;
    case VLQ_RTSP_STATE_SERVING:
      *state = VLQ_STREAM_STATE_SENDING;
      break;
    case VLQ_RTSP_STATE_STALLED:
      *state = VLQ_STREAM_STATE_ERROR;
      break;
    default:
      *state = VLQ_STREAM_STATE_NONE;
      break;
  }
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetBitrate(int* kbps) {
  CheckPointer(kbps, E_POINTER);
  uint64_t value = 0;
  if (!ReadStatus(VLQ_RTSP_STATUS_BITRATE, &value)) return E_FAIL;
  *kbps = static_cast<int>(static_cast<uint32_t>(value));
  return S_OK;
}

// Writes none of its outputs, so callers must check the result before reading them.
STDMETHODIMP CDumpFilter::GetStatistics(int*, int*, int*) { return E_NOTIMPL; }

}  // namespace velkrtspsink
