// The H.264 encoder transform: NV12 in, Annex B access units out (parameter
// sets on key frames, which are the clean points), encoded by the shared
// x264 sessions at the frame size and rate, average bit rate and B-picture
// count it was given. The output type goes first; the input type must
// agree with it. Pictures held back for B pictures come out on a drain.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gpu_picture.h"
#include "gpu_session.h"
#include "mf_list.h"
#include "mf_objects.h"
#include "velk_gpu.h"

namespace velk::mf {

namespace {

// Turns NV12 samples into H.264 access units behind IMFTransform, with ICodecAPI for the B-picture
// count and IMFShutdown for teardown. SetOutputType stores the values ReadType extracts,
// SetInputType checks against them and opens the session, and from then on a non-null m_session
// means both types are set. ProcessInput feeds the session, whose callback goes through Emit to
// append to m_units; ProcessOutput hands out the front of that queue, one unit a call. A drain
// flushes the session, so the next input opens a fresh one from the saved settings.
struct TypeValues {
  GUID major{}, subtype{};
  UINT32 width = 0, height = 0, fpsNum = 0, fpsDen = 0, bitrate = 0, interlace = 0, compressed = 0;
};

// Size and rate are each packed in one UINT64, first value in the high half: 0x0000078000000438 is
// 1920x1080. On failure *v may be partly filled, so callers read into a local and copy it only
// after success.
HRESULT ReadType(IMFMediaType* t, TypeValues* v) {
  if (!t) return E_POINTER;
  UINT64 size = 0, rate = 0;
  if (FAILED(t->GetGUID(MF_MT_MAJOR_TYPE, &v->major)) || FAILED(t->GetGUID(MF_MT_SUBTYPE, &v->subtype)) ||
      FAILED(t->GetUINT64(MF_MT_FRAME_SIZE, &size)) || FAILED(t->GetUINT64(MF_MT_FRAME_RATE, &rate)))
    return MF_E_INVALIDMEDIATYPE;
  v->width = UINT32(size >> 32);
  v->height = UINT32(size);
  v->fpsNum = UINT32(rate >> 32);
  v->fpsDen = UINT32(rate);
  // These three are optional and stay 0 when absent. SetOutputType still refuses a zero bit rate;
  // an interlace mode of 0 passes the check below.
  t->GetUINT32(MF_MT_AVG_BITRATE, &v->bitrate);
  t->GetUINT32(MF_MT_INTERLACE_MODE, &v->interlace);
  t->GetUINT32(MF_MT_COMPRESSED, &v->compressed);
  // The 16384 limit also keeps the byte counts within a DWORD: 16384 x 16384 x 3 / 2 is
  // 402,653,184 for an input picture, and twice that for an output unit before headers and filler.
  if (v->major != MFMediaType_Video || v->width == 0 || v->height == 0 || v->width > 16384 || v->height > 16384 ||
      v->fpsNum == 0 || v->fpsDen == 0 || (v->interlace != 0 && v->interlace != MFVideoInterlace_Progressive))
    return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

struct Unit {
  std::vector<BYTE> bytes;
  LONGLONG time = 0;
  bool clean = false;
};

class H264Transform final : public Counted<IMFTransform>, public ICodecAPI, public IMFShutdown {
 public:
  // The attribute store is a separate counted object with its own lock. The transform owns its
  // first reference until the destructor, and a reference given out by GetAttributes may outlive
  // the transform.
  explicit H264Transform(const TransformEntry& e) : m_entry(e) {
    m_attributes = new AttributeObject<IMFAttributes>;
    m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, e.async ? 1 : 0);
  }
  ~H264Transform() override { m_attributes->Release(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through the IMFTransform base, so a caller comparing identities gets
    // the same pointer each time. The casts matter because each base has its own address inside
    // the object.
    if (riid == IID_IUnknown || riid == IID_IMFTransform) {
      *ppv = static_cast<IMFTransform*>(this);
    } else if (riid == IID_ICodecAPI) {
      *ppv = static_cast<ICodecAPI*>(this);
    } else if (riid == IID_IMFShutdown) {
      *ppv = static_cast<IMFShutdown*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The three interfaces each declare AddRef and Release; these overrides send them all to the one
  // count in Counted.
  STDMETHODIMP_(ULONG) AddRef() override { return Counted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Counted::Release(); }

  // IMFTransform
  STDMETHODIMP GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override {
    if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
    *inMin = *inMax = *outMin = *outMax = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }
  STDMETHODIMP GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> hold(m_lock);
    *info = MFT_INPUT_STREAM_INFO{};
    info->cbSize = m_hasInput ? InputBytes() : 0;
    return S_OK;
  }
  STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_hasOutput) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *info = MFT_OUTPUT_STREAM_INFO{};
    // The largest access unit: the raw picture twice over, its headers and
    // any filler.
    info->cbSize = DWORD(2 * uint64_t(m_out.width) * m_out.height * 3 / 2 + 65536 + m_entry.filler);
    return S_OK;
  }
  STDMETHODIMP GetAttributes(IMFAttributes** a) override {
    if (!a) return E_POINTER;
    m_attributes->AddRef();
    *a = m_attributes;
    return S_OK;
  }
  STDMETHODIMP SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override;
  STDMETHODIMP SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override;
  STDMETHODIMP GetInputCurrentType(DWORD id, IMFMediaType** type) override { return CurrentType(id, false, type); }
  STDMETHODIMP GetOutputCurrentType(DWORD id, IMFMediaType** type) override { return CurrentType(id, true, type); }
  STDMETHODIMP GetOutputStatus(DWORD* flags) override {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shut) return MF_E_SHUTDOWN;
    if (!m_session) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = m_units.empty() ? 0 : MFT_OUTPUT_STATUS_SAMPLE_READY;
    return S_OK;
  }
  STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override;
  STDMETHODIMP ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override;
  STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;

  // ICodecAPI
  STDMETHODIMP IsSupported(const GUID* api) override {
    return api && *api == CODECAPI_AVEncMPVDefaultBPictureCount ? S_OK : E_NOTIMPL;
  }
  STDMETHODIMP GetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    if (*api != CODECAPI_AVEncMPVDefaultBPictureCount) return E_NOTIMPL;
    std::lock_guard<std::mutex> hold(m_lock);
    value->vt = VT_UI4;
    // This is the count last asked for; an open session may still run with an earlier one.
    value->ulVal = m_bFrames;
    return S_OK;
  }
  // Takes effect at the next input type.
  STDMETHODIMP SetValue(const GUID* api, VARIANT* value) override {
    if (!api || !value) return E_POINTER;
    if (*api != CODECAPI_AVEncMPVDefaultBPictureCount) return E_NOTIMPL;
    if (value->vt != VT_UI4 || value->ulVal > 16) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_bFrames = value->ulVal;
    return S_OK;
  }

  // IMFShutdown
  STDMETHODIMP Shutdown() override {
    std::lock_guard<std::mutex> hold(m_lock);
    // Nothing sets this back to false, so a shut transform refuses types, messages, input and
    // output from here on.
    m_shut = true;
    m_session.reset();
    m_units.clear();
    return S_OK;
  }
  STDMETHODIMP GetShutdownStatus(DWORD* status) override {
    if (!status) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_shut) return MF_E_INVALIDREQUEST;
    *status = 1;
    return S_OK;
  }

 private:
  // NV12 is a full luma plane plus half as much interleaved chroma: 1920x1080 needs 3,110,400
  // bytes.
  DWORD InputBytes() const { return DWORD(uint64_t(m_in.width) * m_in.height * 3 / 2); }
  HRESULT CurrentType(DWORD id, bool output, IMFMediaType** type);
  void Drain();
  void Emit(const uint8_t* data, size_t size, int64_t pts);

  TransformEntry m_entry;
  IMFAttributes* m_attributes = nullptr;
  // Not recursive: Drain and Emit run with it already held and must not take it, while CurrentType
  // takes it itself and must be called without it.
  std::mutex m_lock;
  bool m_shut = false;
  bool m_hasOutput = false, m_hasInput = false;
  TypeValues m_out, m_in;
  UINT32 m_bFrames = 0;
  std::unique_ptr<gpuenc::Session> m_session;
  gpuenc::PlanarPicture m_picture;
  std::deque<Unit> m_units;
  // The last duration an input sample carried; ProcessOutput stamps it on the units it hands out.
  LONGLONG m_duration = 0;
  bool m_loggedInput = false;  // the first input after the input type
  // Kept so that ProcessInput can reopen an identical session after a drain.
  gpuenc::SessionSettings m_settings;
  bool m_drained = false;  // the session is flushed: the next input opens a new one
};

void Log(const std::string& line) { velk::gpu::log_call("mfplat", line); }

HRESULT H264Transform::SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) {
  if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shut) return MF_E_SHUTDOWN;
  if (!type) {
    // The input type was checked against the output type, so it cannot outlive it. Clearing the
    // input type alone, in SetInputType, leaves the output type in place.
    m_hasOutput = m_hasInput = false;
    m_session.reset();
    return S_OK;
  }
  TypeValues v;
  HRESULT hr = ReadType(type, &v);
  // The subtype has to be both the entry's own and H.264, so an entry listed with another output
  // code refuses every output type.
  if (SUCCEEDED(hr) && (v.subtype != m_entry.output || v.subtype != MFVideoFormat_H264 || v.bitrate == 0))
    hr = MF_E_INVALIDMEDIATYPE;
  if (SUCCEEDED(hr) && m_entry.refuseOutput) hr = MF_E_INVALIDMEDIATYPE;
  // A test-only call ends here, before any stored type or the session is touched.
  if (FAILED(hr) || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
  m_out = v;
  m_hasOutput = true;
  m_hasInput = false;
  m_session.reset();
  Log("SetOutputType H264 " + std::to_string(v.width) + "x" + std::to_string(v.height) + " " +
      std::to_string(v.fpsNum) + "/" + std::to_string(v.fpsDen) + " bitrate=" + std::to_string(v.bitrate) +
      (v.interlace == MFVideoInterlace_Progressive ? " progressive" : ""));
  return S_OK;
}

HRESULT H264Transform::SetInputType(DWORD id, IMFMediaType* type, DWORD flags) {
  if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shut) return MF_E_SHUTDOWN;
  if (!type) {
    m_hasInput = false;
    m_session.reset();
    return S_OK;
  }
  if (!m_hasOutput) return MF_E_TRANSFORM_TYPE_NOT_SET;
  TypeValues v;
  HRESULT hr = ReadType(type, &v);
  // Rates are compared by cross-multiplying, so equal fractions agree whatever their terms:
  // 30000/1001 matches 60000/2002, as both products are 60,060,000. 64 bits hold the product of
  // two UINT32 values.
  if (SUCCEEDED(hr) && (v.subtype != MFVideoFormat_NV12 || v.width != m_out.width || v.height != m_out.height ||
                        uint64_t(v.fpsNum) * m_out.fpsDen != uint64_t(m_out.fpsNum) * v.fpsDen))
    hr = MF_E_INVALIDMEDIATYPE;
  if (SUCCEEDED(hr) && m_entry.refuseInput) hr = MF_E_INVALIDMEDIATYPE;
  if (FAILED(hr)) return hr;
  gpuenc::SessionSettings s;
  s.width = int(v.width);
  s.height = int(v.height);
  s.fpsNum = int(v.fpsNum);
  s.fpsDen = int(v.fpsDen);
  s.bFrames = int(m_bFrames);
  // Bits become kilobits with a floor of 1: 4,000,000 gives 4000, and 500 gives 1 where plain
  // division would give 0.
  s.avgKbps = int(std::max<UINT32>(1, m_out.bitrate / 1000));
  s.maxKbps = s.avgKbps;
  s.rcMode = 1;
  // The frame rate is rounded up to whole frames: 30000/1001 gives 31000 / 1001 = 30. A rate below
  // one frame a second gives 1.
  s.gop = int(std::max<UINT32>(1, (v.fpsNum + v.fpsDen - 1) / v.fpsDen));  // one key frame a second
  s.preset = "veryfast";
  gpuenc::PlanarFormat f;
  f.kind = gpuenc::kInputNV12;
  f.width = s.width;
  f.height = s.height;
  if ((v.width & 1) || (v.height & 1) || !m_picture.Allocate(f)) return MF_E_INVALIDMEDIATYPE;
  // The session opens into a local, so a failure or a test-only call leaves the current session
  // running. A test-only success therefore means that an encoder really did open with these
  // settings.
  std::unique_ptr<gpuenc::Session> session = gpuenc::OpenX264(s);
  if (!session) return MF_E_INVALIDMEDIATYPE;
  if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
  m_in = v;
  m_hasInput = true;
  m_settings = s;
  m_session = std::move(session);
  m_units.clear();
  m_loggedInput = false;
  Log("SetInputType NV12 " + std::to_string(v.width) + "x" + std::to_string(v.height) + " " +
      std::to_string(v.fpsNum) + "/" + std::to_string(v.fpsDen) + " bframes=" + std::to_string(m_bFrames) +
      " kbps=" + std::to_string(s.avgKbps) + " preset=" + s.preset);
  return S_OK;
}

HRESULT H264Transform::CurrentType(DWORD id, bool output, IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (output ? !m_hasOutput : !m_hasInput) return MF_E_TRANSFORM_TYPE_NOT_SET;
  const TypeValues& v = output ? m_out : m_in;
  // Each call builds a new type object from the stored values, so a caller changing it does not
  // affect the transform. The reference belongs to the caller.
  IMFMediaType* t = nullptr;
  const HRESULT hr = MFCreateMediaType(&t);
  if (FAILED(hr)) return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, v.major);
  t->SetGUID(MF_MT_SUBTYPE, v.subtype);
  t->SetUINT32(MF_MT_COMPRESSED, v.compressed);
  t->SetUINT32(MF_MT_INTERLACE_MODE, v.interlace);
  MFSetAttributeSize(t, MF_MT_FRAME_SIZE, v.width, v.height);
  MFSetAttributeRatio(t, MF_MT_FRAME_RATE, v.fpsNum, v.fpsDen);
  if (output) t->SetUINT32(MF_MT_AVG_BITRATE, v.bitrate);
  *type = t;
  return S_OK;
}

void H264Transform::Emit(const uint8_t* data, size_t size, int64_t pts) {
  Unit u;
  // The bytes are copied because the unit waits in the queue after the encoder's callback has
  // returned.
  u.bytes.assign(data, data + size);
  // A filler of 10 lengthens the unit by 16 bytes: 5 of head, 10 of 0xFF and the stop byte. Zero
  // adds no filler unit at all.
  if (m_entry.filler > 0) {
    // A filler data unit: start code, type 12, 0xFF bytes, stop bit.
    const uint8_t head[5] = {0, 0, 0, 1, 12};
    u.bytes.insert(u.bytes.end(), head, head + 5);
    u.bytes.insert(u.bytes.end(), m_entry.filler, 0xFF);
    u.bytes.push_back(0x80);
  }
  u.time = pts;
  // The session is asked about its latest picture, so this has to run inside the callback, before
  // another picture is encoded.
  u.clean = m_session->LastWasIdr();
  m_units.push_back(std::move(u));
}

void H264Transform::Drain() {
  if (!m_session) return;
  auto emit = [this](const uint8_t* d, size_t n, int64_t pts) { Emit(d, n, pts); };
  // A null picture asks the session for one it holds back. Stopping on a result of 0 or less keeps
  // a failing encoder from looping forever.
  while (m_session->Delayed() > 0)
    if (m_session->Encode(nullptr, 0, emit) <= 0) break;
  m_drained = true;
}

HRESULT H264Transform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shut) return MF_E_SHUTDOWN;
  switch (message) {
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
      return m_session ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET;
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
      return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN:
      Drain();
      Log("drain units=" + std::to_string(m_units.size()));
      return S_OK;
    case MFT_MESSAGE_COMMAND_FLUSH: {
      // Held pictures are encoded and dropped with the waiting output.
      Drain();
      m_units.clear();
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT H264Transform::ProcessInput(DWORD id, IMFSample* sample, DWORD) {
  if (!sample) return E_POINTER;
  if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shut) return MF_E_SHUTDOWN;
  if (!m_session) return MF_E_TRANSFORM_TYPE_NOT_SET;
  IMFMediaBuffer* buffer = nullptr;
  DWORD count = 0;
  // Only samples with exactly one buffer are taken. GetBufferByIndex adds a reference, which the
  // Release at the end gives back on success and failure alike.
  if (FAILED(sample->GetBufferCount(&count)) || count != 1 || FAILED(sample->GetBufferByIndex(0, &buffer)))
    return E_INVALIDARG;
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = buffer->Lock(&data, nullptr, &length);
  if (SUCCEEDED(hr) && length < InputBytes()) hr = MF_E_BUFFERTOOSMALL;
  // If the reopening fails, m_drained stays set and the next input tries again.
  if (SUCCEEDED(hr) && m_drained) {
    // A flushed x264 encoder takes no more pictures: a new stream begins.
    std::unique_ptr<gpuenc::Session> fresh = gpuenc::OpenX264(m_settings);
    if (fresh) {
      m_session = std::move(fresh);
      m_drained = false;
    } else {
      hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) {
    // A sample without a time is encoded at 0, and one without a duration leaves the previous
    // m_duration standing.
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&m_duration);
    if (!m_loggedInput) {
      Log("ProcessInput bytes=" + std::to_string(length) + " duration=" + std::to_string(m_duration));
      m_loggedInput = true;
    }
    // The chroma plane is taken to start right after width x height luma bytes, with a stride
    // equal to the width, so rows must be packed without padding.
    m_picture.WrapNV12(data, data + size_t(m_in.width) * m_in.height, int(m_in.width));
    auto emit = [this](const uint8_t* d, size_t n, int64_t pts) { Emit(d, n, pts); };
    // The sample time goes in as the timestamp and comes back through Emit as the unit's time.
    // Only a negative result is an error; a picture held back yields no unit yet.
    if (m_session->Encode(&m_picture, time, emit) < 0) hr = E_FAIL;
  }
  if (data) buffer->Unlock();
  buffer->Release();
  return hr;
}

HRESULT H264Transform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (!buffers || !status) return E_POINTER;
  *status = 0;
  if (count != 1) return E_INVALIDARG;
  MFT_OUTPUT_DATA_BUFFER& out = buffers[0];
  out.dwStatus = 0;
  if (out.dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
  // The caller brings the sample and its buffer; none is allocated here.
  if (!out.pSample) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_shut) return MF_E_SHUTDOWN;
  if (!m_session) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (m_units.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
  // The unit is dropped along with the error, so repeated calls empty the queue and then ask for
  // more input.
  if (m_entry.failOutput) {
    m_units.pop_front();
    return E_FAIL;
  }
  // The unit leaves the queue only after it has been copied out. When the buffer is too small it
  // stays in front, and the caller can retry with a larger one. The reference dies at pop_front.
  const Unit& u = m_units.front();
  IMFMediaBuffer* buffer = nullptr;
  if (FAILED(out.pSample->GetBufferByIndex(0, &buffer))) return E_INVALIDARG;
  BYTE* data = nullptr;
  DWORD max = 0;
  HRESULT hr = buffer->Lock(&data, &max, nullptr);
  if (SUCCEEDED(hr) && max < u.bytes.size()) hr = MF_E_BUFFERTOOSMALL;
  if (SUCCEEDED(hr)) {
    std::memcpy(data, u.bytes.data(), u.bytes.size());
    buffer->SetCurrentLength(DWORD(u.bytes.size()));
  }
  if (data) buffer->Unlock();
  buffer->Release();
  if (FAILED(hr)) return hr;
  out.pSample->SetSampleTime(u.time);
  out.pSample->SetSampleDuration(m_duration);
  out.pSample->SetUINT32(MFSampleExtension_CleanPoint, u.clean ? 1 : 0);
  m_units.pop_front();
  // Tells the caller to call again before feeding more input, as further units are waiting.
  if (!m_units.empty()) out.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
  return S_OK;
}

}  // namespace

IUnknown* CreateH264Transform(const TransformEntry& entry) {
  // The cast picks one of the three IUnknown bases, which would otherwise be ambiguous. The new
  // object's first reference passes to the caller.
  return static_cast<IMFTransform*>(new H264Transform(entry));
}

}  // namespace velk::mf
