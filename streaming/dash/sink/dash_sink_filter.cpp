// The DASH sink filter and its input pins.
#include "dash_sink_filter.h"

#include <cstring>
#include <new>

#include "avc1_annexb.h"
#include "dvdmedia.h"

namespace dashsink {

namespace {

// An 'AVC1' type's NAL length size and parameter sets; false when its format
// block holds none.
bool Avc1Config(const CMediaType* pmt, int32_t* lengthSize, std::vector<uint8_t>* sets) {
  // The format type is checked first because the parser reads the block as an MPEG2VIDEOINFO, and
  // the bytes of another format would be misread.
  if (*pmt->FormatType() != FORMAT_MPEG2Video || !pmt->Format()) return false;
  return velkbits::ParseAvc1FormatBlock(pmt->Format(), pmt->FormatLength(), lengthSize, sets);
}

}  // namespace

// ---- CMuxInputPin ----

CMuxInputPin::CMuxInputPin(CDashUploaderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"Input1", filter, lock, phr, u"Input1"), owner(filter) {}

int CMuxInputPin::KindOfType(const CMediaType* pmt) {
  if (!pmt) return 0;
  const GUID& major = *pmt->Type();
  const GUID& sub = *pmt->Subtype();
  if (major == MEDIATYPE_Video) {
    if (sub == MEDIASUBTYPE_H264 || sub == MEDIASUBTYPE_H264_FOURCC) return STREAM_MEDIA_TYPE_H264;
    // The null outputs make this a yes-or-no test of the format block; SetMediaType parses it
    // again to keep the length size and the sets.
    if (sub == MEDIASUBTYPE_AVC1) return Avc1Config(pmt, nullptr, nullptr) ? STREAM_MEDIA_TYPE_H264 : 0;
    if (sub == MEDIASUBTYPE_HEVC) return STREAM_MEDIA_TYPE_H265;
  } else if (major == MEDIATYPE_Audio) {
    if (sub == MEDIASUBTYPE_RAW_AAC1) return STREAM_MEDIA_TYPE_AAC;
  }
  return 0;
}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pLock);
  // The answer is for the type offered, whatever was connected before.
  return KindOfType(pmt) ? S_OK : E_FAIL;
}

HRESULT CMuxInputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pLock);
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // The connected type decides the kind.
  const int k = KindOfType(pmt);
  if (!k) return E_FAIL;
  // Cleared before the parse, so a pin that once carried 'AVC1' and now gets H.264 with start
  // codes keeps no length size; a stale one would send Receive into the conversion.
  avc1LengthSize = 0;
  avc1ParameterSets.clear();
  if (*pmt->Subtype() == MEDIASUBTYPE_AVC1 && !Avc1Config(pmt, &avc1LengthSize, &avc1ParameterSets)) return E_FAIL;
  kind = k;
  return S_OK;
}

// Once this connection stands, the filter is asked for a further free pin, and a failure there
// fails the connection too. The pin lock is held here and AddInputPin takes the table lock inside
// it, so code holding the table lock must not go on to take the pin lock.
HRESULT CMuxInputPin::CompleteConnect(IPin* receivePin) {
  CAutoLock l(m_pLock);
  HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  return owner->AddInputPin();
}

HRESULT CMuxInputPin::BreakConnect() {
  CAutoLock l(m_pLock);
  // With kind 0, Run adds no stream for the pin and Deliver drops its samples. Bandwidth, frame
  // rate, extra and language stay as set and serve the next connection.
  kind = 0;
  avc1LengthSize = 0;
  avc1ParameterSets.clear();
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  if (!owner) return S_OK;
  // The lock that Run and Stop hold, so no sample reaches the publisher while streams are being
  // added or the publisher is stopping.
  CAutoLock l(&owner->filterLock);
  const long length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime also succeeds when only the start time is known, and that start is used; a sample
  // without times counts as time 0.
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  BYTE* data = nullptr;
  // A sample without data is dropped with S_OK, because an upstream filter takes other results as
  // a reason to stop sending.
  if (FAILED(sample->GetPointer(&data)) || !data || length < 1) return S_OK;
  // REFERENCE_TIME counts units of 100 ns, 10000 to the millisecond: a start of 12345678 gives
  // 1234, the fraction cut off.
  const unsigned int ms = unsigned(start / 10000);
  if (avc1LengthSize) {
    // A sample that is not whole length-prefixed units is dropped.
    velkbits::Avc1Conversion how;
    how.lengthSize = avc1LengthSize;
    how.sets = velkbits::Avc1SetPlacement::kBeforeBareIdr;
    how.empty = velkbits::Avc1EmptyUnit::kRefuse;
    how.passTrailingLength = true;
    // The conversion appends, so the previous sample's bytes must go first. The buffer is a member
    // so that its capacity serves the next sample again.
    avc1Scratch.clear();
    if (!velkbits::AppendAvc1AsAnnexB(data, size_t(length), how, avc1ParameterSets, &avc1Scratch) ||
        avc1Scratch.empty())
      return S_OK;
    owner->Deliver(this, avc1Scratch.data(), long(avc1Scratch.size()), ms);
    return S_OK;
  }
  owner->Deliver(this, data, length, ms);
  return S_OK;
}

// The end of one stream leaves the publisher running; it is stopped by Stop or by the filter's
// destructor.
STDMETHODIMP CMuxInputPin::EndOfStream() { return S_OK; }

STDMETHODIMP CMuxInputPin::BeginFlush() {
  CAutoLock l(m_pLock);
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CMuxInputPin::EndFlush() {
  CAutoLock l(m_pLock);
  return CBaseInputPin::EndFlush();
}

// ---- CDashUploaderFilter ----

CUnknown* CALLBACK CDashUploaderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CDashUploaderFilter>(outer, phr);
}

// The base class is handed the address of filterLock before that member is constructed, which
// works because it only stores the pointer. One pin is made here so that there is something to
// connect to; AddInputPin makes the later ones.
CDashUploaderFilter::CDashUploaderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora DASH Uploader Filter", outer, &filterLock, CLSID_DashUploaderFilter) {
  CMuxInputPin* pin = new (std::nothrow) CMuxInputPin(this, &pinLock, phr);
  if (!pin) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  inputPins.push_back(pin);
}

CDashUploaderFilter::~CDashUploaderFilter() {
  if (publishing) publisher.StopPublisher();
  // Pins pass their reference counting on to the filter, so an outstanding pin reference keeps the
  // filter alive and none is left when this runs.
  for (CMuxInputPin* p : inputPins) delete p;
  inputPins.clear();
}

STDMETHODIMP CDashUploaderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // One pointer can answer all four ids because the interfaces derive from each other in a single
  // line, so the newest one's method table begins with the older ones' slots.
  if (riid == IID_IMpegDashSetting || riid == IID_IMpegDashSetting2 || riid == IID_IMpegDashSetting3 ||
      riid == IID_IMpegDashSetting4)
    return GetInterface(static_cast<IMpegDashSetting4*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CDashUploaderFilter::GetPinCount() {
  CAutoLock l(&tableLock);
  return int(inputPins.size());
}

// The pin is returned without an added reference, as the base classes expect of GetPin.
CBasePin* CDashUploaderFilter::GetPin(int n) {
  CAutoLock l(&tableLock);
  if (n < 0 || size_t(n) >= inputPins.size()) return nullptr;
  return inputPins[size_t(n)];
}

// Takes no lock itself: the caller holds tableLock for the call and for as long as it changes the
// pin's fields.
CMuxInputPin* CDashUploaderFilter::PinAt(int index) {
  if (index < 0 || size_t(index) >= inputPins.size()) return nullptr;
  return inputPins[size_t(index)];
}

// With two pins, one connected and one free, nothing is added; when the second connects too, a
// third appears. Pins are not removed on disconnection, so an index passed to the stream setters
// keeps naming the same pin.
HRESULT CDashUploaderFilter::AddInputPin() {
  CAutoLock l(&tableLock);
  for (CMuxInputPin* p : inputPins)
    if (!p->IsConnected()) return S_OK;
  HRESULT hr = S_OK;
  CMuxInputPin* pin = new (std::nothrow) CMuxInputPin(this, &pinLock, &hr);
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  inputPins.push_back(pin);
  // Tells pin enumerators already handed out that their list is out of date.
  IncrementPinVersion();
  return S_OK;
}

// Streams are added first, then the stored settings are passed on, then the publisher starts.
// Locks are taken in the order filterLock, tableLock; the second keeps setters from changing a
// value halfway through.
STDMETHODIMP CDashUploaderFilter::Run(REFERENCE_TIME start) {
  CAutoLock l(&filterLock);
  if (!publishing) {
    CAutoLock t(&tableLock);
    for (CMuxInputPin* p : inputPins) {
      if (p->kind == STREAM_MEDIA_TYPE_H264 || p->kind == STREAM_MEDIA_TYPE_H265)
        p->streamIndex = publisher.AddVideoSource(STREAM_MEDIA_TYPE(p->kind), unsigned(p->frameRate100),
                                                  unsigned(p->bandwidth), unsigned(p->extra));
      else if (p->kind == STREAM_MEDIA_TYPE_AAC)
        p->streamIndex = publisher.AddAudioSource(STREAM_MEDIA_TYPE_AAC, unsigned(p->bandwidth),
                                                  unsigned(p->extra), p->language.c_str());
    }
    if (!outputInterface.empty()) publisher.SetOutputInterface(outputInterface.c_str());
    // Passed again although the setters forward them, since a default such as the name "index" may
    // never have gone through a setter. Push mode, push server and file naming reach the publisher
    // through their setters alone.
    publisher.SetOutputPath(outputPath.c_str());
    publisher.SetPlaylistSegmentCount(playlistSegmentCount);
    publisher.SetSegmentLength(segmentLength);
    publisher.SetStreamName(streamName.c_str());
    if (!publisher.StartPublisher()) {
      // No stream folder below the output path: the run would lose all it
      // is given. The streams go again, so that a later run adds them anew.
      publisher.StopPublisher();
      // Yields 0x80070003. As publishing is still false, the next Run goes through the whole start
      // again.
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    publishing = true;
  }
  HRESULT hr = CBaseFilter::Run(start);
  // Other success codes, such as S_FALSE, are reported as plain S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Waits for a Receive in progress, then stops the publisher before the base class stops the pins.
// The base method takes filterLock again, which is allowed on the same thread.
STDMETHODIMP CDashUploaderFilter::Stop() {
  CAutoLock l(&filterLock);
  if (publishing) {
    publisher.StopPublisher();
    publishing = false;
  }
  return CBaseFilter::Stop();
}

void CDashUploaderFilter::Deliver(CMuxInputPin* pin, const uint8_t* data, long length, unsigned int ms) {
  // The cast is needed because the publisher's push methods take a non-const pointer.
  auto* bytes = const_cast<unsigned char*>(data);
  if (pin->kind == STREAM_MEDIA_TYPE_AAC)
    publisher.PushAudio(pin->streamIndex, bytes, length, ms);
  else if (pin->kind == STREAM_MEDIA_TYPE_H264 || pin->kind == STREAM_MEDIA_TYPE_H265)
    publisher.PushVideo(pin->streamIndex, bytes, length, ms);
}

STDMETHODIMP CDashUploaderFilter::GetPages(CAUUID* pages) {
  return velk::GetSinglePage(pages, CLSID_DashUploaderPropertyPage);
}

STDMETHODIMP CDashUploaderFilter::GetStatus(int* state) {
  CheckPointer(state, E_POINTER);
  switch (publisher.GetPublishStatus()) {
    case MPEG_DASH_PUBLISH_OK:
      *state = VLQ_STREAM_STATE_SENDING;
      break;
    case MPEG_DASH_PUBLISH_ERROR:
      *state = VLQ_STREAM_STATE_ERROR;
      break;
    default:
      *state = VLQ_STREAM_STATE_NONE;
  }
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetClientCount(int* count) {
  CheckPointer(count, E_POINTER);
  *count = 1;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetBitrate(int*) { return E_NOTIMPL; }

STDMETHODIMP CDashUploaderFilter::GetStatistics(int*, int*, int*) { return E_NOTIMPL; }

// ---- IMpegDashSetting to IMpegDashSetting4 ----

HRESULT CDashUploaderFilter::CopyOut(const std::string& text, char** out) {
  CheckPointer(out, E_POINTER);
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (!copy) return E_OUTOFMEMORY;
  // The extra byte is the terminating zero: "index" takes 6 bytes.
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return S_OK;
}

// The pattern of the setters for the publisher: null is refused before a string is built from it,
// then the value is both stored for the getter and forwarded at once.
STDMETHODIMP CDashUploaderFilter::SetStreamName(const char* name) {
  CheckPointer(name, E_POINTER);
  CAutoLock l(&tableLock);
  streamName = name;
  publisher.SetStreamName(name);
  return S_OK;
}

// The null check on the output pointer is left to CopyOut.
STDMETHODIMP CDashUploaderFilter::GetStreamName(char** name) {
  CAutoLock l(&tableLock);
  return CopyOut(streamName, name);
}

STDMETHODIMP CDashUploaderFilter::SetSegmentLength(unsigned int milliseconds) {
  CAutoLock l(&tableLock);
  publisher.SetSegmentLength(milliseconds);
  segmentLength = milliseconds;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetSegmentLength(int* milliseconds) {
  CheckPointer(milliseconds, E_POINTER);
  CAutoLock l(&tableLock);
  *milliseconds = int(segmentLength);
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetPlaylistSegmentCount(unsigned int count) {
  CAutoLock l(&tableLock);
  publisher.SetPlaylistSegmentCount(count);
  playlistSegmentCount = count;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetPlaylistSegmentCount(int* count) {
  CheckPointer(count, E_POINTER);
  CAutoLock l(&tableLock);
  *count = int(playlistSegmentCount);
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetOutputPath(const char* path) {
  CheckPointer(path, E_POINTER);
  CAutoLock l(&tableLock);
  publisher.SetOutputPath(path);
  outputPath = path;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetOutputPath(char** path) {
  CAutoLock l(&tableLock);
  return CopyOut(outputPath, path);
}

STDMETHODIMP CDashUploaderFilter::SetPushMode(int on) {
  CAutoLock l(&tableLock);
  // Only 1 switches the mode on. A 2 is stored and returned by the getter, yet the publisher is
  // told false.
  publisher.SetPushMode(on == 1);
  pushMode = on;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetPushMode(int* on) {
  CheckPointer(on, E_POINTER);
  CAutoLock l(&tableLock);
  *on = pushMode;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetPushServer(const char* url, const char* user, const char* pass) {
  // All three are checked before anything changes, so a refused call leaves the earlier server and
  // login whole.
  if (!url || !user || !pass) return E_POINTER;
  CAutoLock l(&tableLock);
  publisher.SetPushServer(url, user, pass);
  serverUrl = url;
  userName = user;
  password = pass;
  return S_OK;
}

// The values wait in the pin until Run adds its stream; a stream already added is not changed.
STDMETHODIMP CDashUploaderFilter::SetVideoStreamParams(int pin, int bw, int frameRate) {
  CAutoLock l(&tableLock);
  if (CMuxInputPin* p = PinAt(pin)) {
    p->bandwidth = bw;
    p->frameRate100 = frameRate;
  }
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetStreamBandwidth(int pin, int bw) {
  CAutoLock l(&tableLock);
  if (CMuxInputPin* p = PinAt(pin)) p->bandwidth = bw;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetVideoStreamInfo(int pin, int bw, int frameRate, int value) {
  CAutoLock l(&tableLock);
  if (CMuxInputPin* p = PinAt(pin)) {
    p->bandwidth = bw;
    p->frameRate100 = frameRate;
    p->extra = value;
  }
  return S_OK;
}

// Bandwidth and extra are the same fields the video setters write; the pin's kind at Run decides
// whether they go out with the frame rate or with the language. A null language is refused even
// when the index names no pin.
STDMETHODIMP CDashUploaderFilter::SetAudioStreamInfo(int pin, int bw, int value, const char* lang) {
  CheckPointer(lang, E_POINTER);
  CAutoLock l(&tableLock);
  if (CMuxInputPin* p = PinAt(pin)) {
    p->bandwidth = bw;
    p->extra = value;
    p->language = lang;
  }
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::SetOutputInterface(const char* mac) {
  CheckPointer(mac, E_POINTER);
  CAutoLock l(&tableLock);
  publisher.SetOutputInterface(mac);
  outputInterface = mac;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetOutputInterface(char** mac) {
  CAutoLock l(&tableLock);
  return CopyOut(outputInterface, mac);
}

STDMETHODIMP CDashUploaderFilter::SetEnableFileNameWithTimeStamp(int on) {
  CAutoLock l(&tableLock);
  publisher.SetEnableFileNameWithTimeStamp(on == 1);
  fileNameWithTimeStamp = on;
  return S_OK;
}

STDMETHODIMP CDashUploaderFilter::GetEnableFileNameWithTimeStamp(int* on) {
  CheckPointer(on, E_POINTER);
  CAutoLock l(&tableLock);
  *on = fileNameWithTimeStamp;
  return S_OK;
}

}  // namespace dashsink
