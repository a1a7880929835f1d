// Encoder discovery and the encoder context.
#include "mf_context.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "velk_yuv_rows.h"
#include "vfwmsgs.h"
#include "vlqprocamp.h"

namespace vlqprocamp {

namespace {

// The activation objects of one enumeration, released with the array.
class ActivateList {
 public:
  // A failed enumeration leaves the list empty, so callers only need to test size(). The null
  // input type places no limit on what the encoder accepts.
  ActivateList() {
    const MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_H264};
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0, nullptr, &out, &m_items, &m_count))) m_count = 0;
  }
  ~ActivateList() {
    for (UINT32 i = 0; i < m_count; ++i)
      if (m_items[i]) m_items[i]->Release();
    CoTaskMemFree(m_items);
  }
  // A copy would release the same activation objects and free the same array twice.
  ActivateList(const ActivateList&) = delete;
  ActivateList& operator=(const ActivateList&) = delete;
  UINT32 size() const { return m_items ? m_count : 0; }
  IMFActivate* operator[](UINT32 i) const { return m_items[i]; }

 private:
  IMFActivate** m_items = nullptr;
  UINT32 m_count = 0;
};

// Builds the uncompressed input type or the compressed output type from one set of parameters, so
// both carry the same size and rate. On success the caller owns the reference in out; on failure
// out is not written.
HRESULT VideoType(const GUID& subtype, const StartParams& p, bool compressed, IMFMediaType** out) {
  CComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(&t.p);
  if (FAILED(hr)) return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  t->SetUINT32(MF_MT_COMPRESSED, compressed ? 1 : 0);
  t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  MFSetAttributeSize(t, MF_MT_FRAME_SIZE, UINT32(p.width), UINT32(p.height));
  MFSetAttributeRatio(t, MF_MT_FRAME_RATE, UINT32(p.fpsNum), UINT32(p.fpsDen));
  if (compressed) t->SetUINT32(MF_MT_AVG_BITRATE, UINT32(p.bitRate));
  *out = t.p;
  // Clearing the pointer hands the reference over; otherwise the destructor of t would release it.
  t.p = nullptr;
  return S_OK;
}

}  // namespace

// Activates nothing: it compares the class identifier stored on each activation object, and an
// entry without one is skipped.
int32_t FindEncoders() {
  int32_t mask = 0;
  ActivateList list;
  for (UINT32 i = 0; i < list.size(); ++i) {
    GUID clsid{};
    if (list[i] && SUCCEEDED(list[i]->GetGUID(MF_TRANSFORM_CLSID_Attribute, &clsid)) &&
        clsid == CLSID_VelkMSH264EncoderMFT)
      mask |= 1;
  }
  return mask;
}

HRESULT EncoderContext::Start(const StartParams& p) {
  // Drops any earlier transform first, so Start can be called again on a running context.
  Release();
  m_params = p;
  if (p.width <= 0 || p.height <= 0 || p.fpsNum <= 0 || p.fpsDen <= 0) return E_UNEXPECTED;
  {
    // The first transform in the enumeration order, whatever the type.
    ActivateList list;
    if (list.size() == 0 || !list[0]) return MF_E_TOPO_CODEC_NOT_FOUND;
    HRESULT hr = list[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&m_transform.p));
    // Further calls on one activation object return the same instance, so m_codec configures the
    // very transform held in m_transform.
    if (SUCCEEDED(hr)) hr = list[0]->ActivateObject(IID_ICodecAPI, reinterpret_cast<void**>(&m_codec.p));
    if (FAILED(hr)) {
      Release();
      return hr;
    }
  }
  CComPtr<IMFAttributes> attributes;
  UINT32 async = 0;
  if (SUCCEEDED(m_transform->GetAttributes(&attributes.p)) && attributes)
    attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async);
  // An asynchronous transform stays locked until its client unlocks it and then works by events,
  // whereas Input and Output call it directly.
  if (async) {
    Release();
    return MF_E_TRANSFORM_ASYNC_LOCKED;
  }
  DWORD inputs = 0, outputs = 0;
  HRESULT hr = m_transform->GetStreamCount(&inputs, &outputs);
  if (SUCCEEDED(hr) && (inputs < 1 || outputs < 1)) hr = E_UNEXPECTED;
  // A transform with fixed streams may not implement GetStreamIDs; its identifiers then count from
  // 0.
  if (SUCCEEDED(hr) && FAILED(m_transform->GetStreamIDs(1, &m_inputId, 1, &m_outputId))) m_inputId = m_outputId = 0;
  // From here each step runs only if all before it succeeded, and one Release at the end undoes a
  // partial start. The context is therefore either fully started or empty.
  if (SUCCEEDED(hr)) {
    VARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = ULONG(p.bFrames);
    hr = m_codec->SetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &v);
  }
  CComPtr<IMFMediaType> outType, inType;
  if (SUCCEEDED(hr)) hr = VideoType(MFVideoFormat_H264, p, true, &outType);
  // The output type goes first because the Microsoft H.264 encoder accepts an input type only once
  // its output type is set.
  if (SUCCEEDED(hr)) hr = m_transform->SetOutputType(m_outputId, outType, 0);
  if (SUCCEEDED(hr)) hr = VideoType(MFVideoFormat_NV12, p, false, &inType);
  if (SUCCEEDED(hr)) hr = m_transform->SetInputType(m_inputId, inType, 0);
  MFT_OUTPUT_STREAM_INFO info{};
  if (SUCCEEDED(hr)) hr = m_transform->GetOutputStreamInfo(m_outputId, &info);
  // The size is asked for after both types are set, since it can depend on them. This one buffer
  // and sample serve every Output call.
  if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(info.cbSize, &m_outputBuffer.p);
  if (SUCCEEDED(hr)) hr = MFCreateSample(&m_output.p);
  if (SUCCEEDED(hr)) hr = m_output->AddBuffer(m_outputBuffer);
  if (SUCCEEDED(hr)) hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  if (SUCCEEDED(hr)) hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  if (FAILED(hr)) Release();
  return hr;
}

// The last row counts only its pixels, not its padding. NV12 at 1920x1080 with stride 2048 has
// 1620 rows and needs 1619 * 2048 + 1920 = 3317632 bytes.
int64_t EncoderContext::InputBytes() const {
  const StartParams& p = m_params;
  if (p.kind == 1) return int64_t(p.height - 1) * p.srcStride + 2 * int64_t(p.width);
  // NV12: the chroma plane follows the luma plane at the same stride.
  const int64_t rows = int64_t(p.height) + p.height / 2;
  return (rows - 1) * p.srcStride + p.width;
}

// Packs the frame into a new NV12 buffer without row padding, because the transform may hold the
// sample after this returns. The result of ProcessInput is passed on, including MF_E_NOTACCEPTING,
// which means output has to be fetched first.
HRESULT EncoderContext::Input(const BYTE* data, long length, LONGLONG start) {
  if (!m_transform) return E_UNEXPECTED;
  const StartParams& p = m_params;
  if (!data || length < 0 || int64_t(length) < InputBytes()) return VFW_E_BUFFER_UNDERFLOW;
  const DWORD lumaBytes = DWORD(p.width) * DWORD(p.height);
  const DWORD frameBytes = DWORD(p.width) * DWORD(p.height + p.height / 2);
  CComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(frameBytes, &buffer.p);
  if (FAILED(hr)) return hr;
  BYTE* dst = nullptr;
  hr = buffer->Lock(&dst, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (p.kind == 1) {
    velkyuv::YUY2ToNV12(data, p.srcStride, dst, p.width, dst + lumaBytes, p.width, p.width, p.height / 2 * 2,
                        velkyuv::SimdRows());
  } else if (p.srcStride == p.width) {
    std::memcpy(dst, data, frameBytes);
  } else {
    // Drops the padding row by row; one loop covers luma and chroma because they share a stride.
    for (int32_t r = 0; r < p.height + p.height / 2; ++r)
      std::memcpy(dst + int64_t(r) * p.width, data + int64_t(r) * p.srcStride, size_t(p.width));
  }
  buffer->Unlock();
  // A new buffer reports a current length of 0, so without this the sample would look empty.
  buffer->SetCurrentLength(frameBytes);
  CComPtr<IMFSample> sample;
  hr = MFCreateSample(&sample.p);
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
  if (FAILED(hr)) return hr;
  sample->SetSampleTime(start);
  // In 100 ns units, widened before multiplying to avoid overflow: 30000/1001 gives 333666.
  sample->SetSampleDuration(LONGLONG(p.fpsDen) * 10000000 / p.fpsNum);
  return m_transform->ProcessInput(m_inputId, sample, 0);
}

// ready is true only when the query succeeds and reports a sample; the returned code tells a
// failed query from having no output yet.
HRESULT EncoderContext::OutputStatus(bool* ready) {
  *ready = false;
  if (!m_transform) return E_UNEXPECTED;
  DWORD flags = 0;
  const HRESULT hr = m_transform->GetOutputStatus(&flags);
  *ready = SUCCEEDED(hr) && (flags & MFT_OUTPUT_STATUS_SAMPLE_READY);
  return hr;
}

// Fetches one access unit into the shared sample, then copies it to dst. A transform that needs
// more input shows up as a failure code, with unit left at its defaults.
HRESULT EncoderContext::Output(BYTE* dst, long capacity, OutputUnit* unit) {
  *unit = OutputUnit{};
  if (!m_transform || !m_output) return E_UNEXPECTED;
  // The buffer is reused, so the length of the previous unit has to be cleared.
  m_outputBuffer->SetCurrentLength(0);
  MFT_OUTPUT_DATA_BUFFER out{};
  out.dwStreamID = m_outputId;
  out.pSample = m_output;
  DWORD status = 0;
  HRESULT hr = m_transform->ProcessOutput(0, 1, &out, &status);
  // The caller of ProcessOutput owns any event collection it returns.
  if (out.pEvents) reinterpret_cast<IUnknown*>(out.pEvents)->Release();
  if (FAILED(hr)) return hr;
  unit->incomplete = (out.dwStatus & MFT_OUTPUT_DATA_BUFFER_INCOMPLETE) != 0;
  m_output->GetSampleTime(&unit->time);
  UINT32 clean = 0;
  m_output->GetUINT32(MFSampleExtension_CleanPoint, &clean);
  unit->cleanPoint = clean != 0;
  DWORD total = 0;
  m_output->GetTotalLength(&total);
  unit->length = total;
  unit->fits = capacity >= 0 && int64_t(total) <= capacity;
  // A unit that is too large is still S_OK: with capacity 4096 and 5000 bytes, fits is false,
  // length is 5000 and dst is untouched.
  if (!unit->fits) return S_OK;
  DWORD count = 0, at = 0;
  m_output->GetBufferCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IMFMediaBuffer> b;
    BYTE* src = nullptr;
    DWORD len = 0;
    if (FAILED(m_output->GetBufferByIndex(i, &b.p)) || FAILED(b->Lock(&src, nullptr, &len))) continue;
    // Keeps the sum of the copies within total, which was checked against capacity: with total 100
    // and 60 already copied, a 50-byte buffer gives 40.
    len = std::min(len, total - at);
    std::memcpy(dst + at, src, len);
    at += len;
    b->Unlock();
  }
  // Reports the bytes really copied, as a buffer that cannot be locked is skipped.
  unit->length = at;
  return S_OK;
}

// Announces the end of input before asking for the frames still held; the caller then collects
// them through Output.
HRESULT EncoderContext::Drain() {
  if (!m_transform) return E_UNEXPECTED;
  HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
  if (SUCCEEDED(hr)) hr = m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  return hr;
}

// Unlike Drain, this ends the context: output still pending is dropped, and a transform that
// offers IMFShutdown is shut down before its last reference here goes.
void EncoderContext::Stop() {
  if (m_transform) {
    m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    CComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(m_transform->QueryInterface(IID_IMFShutdown, reinterpret_cast<void**>(&shutdown.p))) && shutdown)
      shutdown->Shutdown();
  }
  Release();
}

// Harmless on an empty context, so Start, its failure paths and Stop can all call it. m_params
// keeps its values.
void EncoderContext::Release() {
  m_output.Release();
  m_outputBuffer.Release();
  m_codec.Release();
  m_transform.Release();
  m_inputId = m_outputId = 0;
}

}  // namespace vlqprocamp
