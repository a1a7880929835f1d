/*
 * Runs an AMD AMF video encoder behind two queues. SetInData copies a raw frame into an AMF
 * surface and queues it; the submit thread feeds the component, the output thread polls it and
 * queues finished buffers, and GetOutput hands them to the caller. Init builds the context, the
 * component and the threads, and Terminate stops the threads before it releases the rest.
 * m_csInData guards the input queue and m_csOutData the output queue; submitting and polling run
 * outside both locks. The capability queries at the end need no encoder instance.
 */
#include "vce_encoder.h"

#include <cstring>
#include <string>

#include "amd_params.h"
#include "velk_yuv_rows.h"
#include "windows.h"

namespace velkamdvce {

namespace {

using namespace amf;

// The module's trace: texts are handed over and go nowhere.
void Trace(const char*, ...) {}

int32_t Even(int32_t v) { return (v + 1) & ~1; }

// Rows of 24-bit bitmaps are padded to a multiple of 4 bytes: 1366 pixels are 4098 bytes and take
// 4100.
size_t Rgb24Stride(int32_t w) { return (size_t(w) * 3 + 3) & ~size_t(3); }

uint8_t Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 limited range of B, G, R pixels `bpp` bytes apart.
void BgrToNV12(const uint8_t* src, size_t srcPitch, int bpp, bool bottomUp, int32_t w, int32_t h, uint8_t* y,
               size_t yPitch, uint8_t* uv, size_t uvPitch) {
  auto row = [&](int32_t r) { return src + size_t(bottomUp ? h - 1 - r : r) * srcPitch; };
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* s = row(r);
    uint8_t* d = y + size_t(r) * yPitch;
    // Fixed-point weights out of 256, with 128 for rounding and 16 as the black level. Black gives
    // 4224 >> 8 = 16 and white (56100 + 128 + 4096) >> 8 = 235, so luma needs no clipping.
    for (int32_t x = 0; x < w; ++x, s += bpp) d[x] = uint8_t((66 * s[2] + 129 * s[1] + 25 * s[0] + 128 + (16 << 8)) >> 8);
  }
  // One U, V pair per 2x2 block, from the average of its four pixels. On an odd width or height
  // the last column or row stands in for its missing neighbour. Equal R, G and B cancel out and
  // give 128 for both.
  for (int32_t r = 0; r + 1 < h + 1 && r < h; r += 2) {
    const uint8_t* s0 = row(r);
    const uint8_t* s1 = row(r + 1 < h ? r + 1 : r);
    uint8_t* d = uv + size_t(r / 2) * uvPitch;
    for (int32_t x = 0; x + 1 < w + 1 && x < w; x += 2) {
      const int x1 = x + 1 < w ? x + 1 : x;
      int R = 0, G = 0, B = 0;
      for (const uint8_t* p : {s0 + x * bpp, s0 + x1 * bpp, s1 + x * bpp, s1 + x1 * bpp}) B += p[0], G += p[1], R += p[2];
      R = (R + 2) / 4, G = (G + 2) / 4, B = (B + 2) / 4;
      d[x] = Clip(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
      d[x + 1] = Clip(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
    }
  }
}

}  // namespace

// Smallest buffer SetInData accepts for a layout; 0 marks an unknown conversion or an empty
// picture and makes it refuse the frame. An NV12 frame of 1920x1080 needs 2073600 + 2 * 960 * 540
// = 3110400 bytes.
size_t InputFrameBytes(int32_t conversion, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = size_t(width), h = size_t(height);
  switch (conversion) {
    case kConvYUY2: return w * h * 2;
    case kConvP010: return w * h * 3;
    case kConvNV12: case kConvIYUVNV12: case kConvYV12NV12: return w * h + 2 * ((w / 2) * (h / 2));
    case kConvRGB32Argb: case kConvRGB32NV12: case kConvARGB32Argb: case kConvARGB32NV12: return w * h * 4;
    case kConvRGB24Argb: case kConvRGB24NV12: return Rgb24Stride(width) * h;
    default: return 0;
  }
}

CVCEEncoder::CVCEEncoder(int32_t width, int32_t height, int32_t osVersion)
    : m_iWidth(width), m_iHeight(height), m_iOsVersion(osVersion) {}

CVCEEncoder::~CVCEEncoder() {
  Terminate();
  CAutoLock lock(&m_csInData);
  m_vInData.clear();
}

// Returns 0, an AMF result, or 1 for a local failure. A call that fails midway leaves behind what
// it had built; the next Init or the destructor releases it, which is why Terminate runs before
// anything is created.
int32_t CVCEEncoder::Init(ParametersStorage* params, const wchar_t* componentId, int32_t inputFormat) {
  if (!componentId || !params) return 1;
  const bool hevc = std::wstring(componentId) == AMF_VIDEO_ENCODER_HEVC;
  std::wstring id = componentId;
  Terminate();
  int64_t width = 0, height = 0;
  AMF_RESULT res = params->GetParamInt64(L"WIDTH", &width);
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]Get input width fail, res = %d", res);
    return res;
  }
  res = params->GetParamInt64(L"HEIGHT", &height);
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]Get input height fail, res = %d", res);
    return res;
  }
  const bool dx11 = m_iOsVersion >= 10;
  int64_t frameFreq = 0, dynamicFreq = 0;
  if (!hevc) {
    params->GetParamInt64(L"SETFRAMEPARAMFREQ", &frameFreq);
    params->GetParamInt64(L"SETDYNAMICPARAMFREQ", &dynamicFreq);
  }
  res = g_AMFFactory.Init();
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]g_AMFFactory  Init fail res = %d", res);
    return res;
  }
  m_holdsRuntime = true;
  res = g_AMFFactory.GetFactory()->CreateContext(&m_pContext);
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]g_AMFFactory  CreateContext fail res = %d", res);
    return res;
  }
  int64_t adapter = 0;
  if (params->GetParamInt64(L"ADAPTERID", &adapter) != AMF_OK || adapter < 0 || adapter > 127) adapter = 0;
  if (!dx11) {
    res = m_deviceDX9.Init(true, uint32_t(adapter), false, int32_t(width), int32_t(height));
    if (res != AMF_OK) {
      Trace("[CVCEEncoder][Init]m_deviceDX9 init fail, res = %d", res);
      return res;
    }
    IDirect3DDevice9Ex* device = m_deviceDX9.GetDevice();
    res = m_pContext->InitDX9(device);
    if (device) device->Release();
    if (res != AMF_OK) {
      Trace("[CVCEEncoder][Init]InitDX9 fail, res = %d", res);
      return res;
    }
  } else {
    res = m_deviceDX11.InitDX11(uint32_t(adapter));
    if (res != AMF_OK) {
      Trace("[CVCEEncoder][Init]m_deviceDX11 init fail, res = %d", res);
      return res;
    }
    ID3D11Device* device = m_deviceDX11.GetDevice();
    res = m_pContext->InitDX11(device, 110);
    if (device) device->Release();
    if (res != AMF_OK) {
      Trace("[CVCEEncoder][Init]InitDX11 fail, res = %d", res);
      return res;
    }
  }
  const int32_t w = m_iWidth, w2 = Even(w), h = m_iHeight;
  int64_t frameSize = 0;
  // The surface format chosen here decides which conversions CopyFrame accepts. The pitch counts
  // the bytes of a row of even width: a width of 1919 gives 1920 for NV12, 3840 for P010 and 7680
  // for ARGB.
  if (inputFormat == 2) {
    m_eFormat = AMF_SURFACE_ARGB;
    m_iPitch = 4 * w2;
    frameSize = 4ll * w * h;
  } else if (inputFormat == 3) {
    m_eFormat = AMF_SURFACE_P010;
    m_iPitch = 2 * w2;
    frameSize = 3ll * w * h;
  } else {
    m_eFormat = AMF_SURFACE_NV12;
    m_iPitch = w2;
    frameSize = int64_t(w2) * h + 2 * ((w2 / 2) * h / 2);
  }
  if (frameSize <= 0 || m_iPitch <= 0) {
    Trace("[CVCEEncoder][Init]Set Frame size fail");
    return 1;
  }
  int64_t usage = 0;
  const bool haveUsage = params->GetParamInt64(L"Usage", &usage) == AMF_OK;
  if (haveUsage && !hevc && usage == 3) id = AMF_VIDEO_ENCODER_VCE_SVC;
  m_pEncoder.Reset();
  res = g_AMFFactory.GetFactory()->CreateComponent(m_pContext.get(), id.c_str(), &m_pEncoder);
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]CreateComponent Encoder fail, endcoder id = %s, res = %d", "", res);
    return res;
  }
  // Usage goes first because in AMF it presets other encoder properties, which the pushed
  // parameters then override. Static parameters must be in place before m_pEncoder->Init.
  if (hevc) {
    m_pEncoder->SetProperty(L"HevcUsage", AMFVariant::Int(0));
    PushHevcEncoderParams(params, m_pEncoder.get());
  } else {
    if (haveUsage) m_pEncoder->SetProperty(L"Usage", AMFVariant::Int(usage));
    params->PushParams(m_pEncoder.get(), ParamEncoderStatic);
    params->PushParams(m_pEncoder.get(), ParamEncoderDynamic);
  }
  res = m_pEncoder->Init(AMF_SURFACE_FORMAT(m_eFormat), int32_t(width), int32_t(height));
  if (res != AMF_OK) {
    Trace("[CVCEEncoder][Init]m_pEncoder Init fail, res = %d", res);
    return res;
  }
  // Set before the threads start, because they read this state at once. A leftover m_drainSent
  // would keep OnSubmit from draining the new component.
  m_iFrameParamFreq = frameFreq;
  m_iDynamicParamFreq = dynamicFreq;
  m_pParams = params;
  m_iFrameCount = 0;
  m_drainRequested = false;
  m_drainSent = false;
  m_hDrainedEvent.Reset();
  if (!m_submitThread.Start([this] { OnSubmit(); })) {
    Trace("[CVCEEncoder][Init]Create Submit Thread fail");
    return 1;
  }
  if (!m_getOutputThread.Start([this] { OnGetOutput(); })) {
    Trace("[CVCEEncoder][Init]Create Get Output Thread fail");
    return 1;
  }
  return 0;
}

// The order matters: both threads use m_pEncoder, so they stop before it is released, and the
// component goes before its context, the context before the runtime and the devices. The null
// checks and m_holdsRuntime let this run on a partly built or already stopped encoder.
int32_t CVCEEncoder::Terminate() {
  m_submitThread.Stop();
  m_getOutputThread.Stop();
  if (m_pEncoder) m_pEncoder->Terminate();
  m_pEncoder.Reset();
  if (m_pContext) m_pContext->Terminate();
  m_pContext.Reset();
  if (m_holdsRuntime) g_AMFFactory.Terminate();
  m_holdsRuntime = false;
  m_deviceDX9.Terminate();
  m_deviceDX11.Terminate();
  CAutoLock lock(&m_csOutData);
  m_vOutData.clear();
  return 0;
}

bool CVCEEncoder::HasInputRoom() {
  CAutoLock lock(&m_csInData);
  return m_vInData.size() < kMaxQueued;
}

// Returns 1 when the queue is full, and the caller can offer the same frame again later. 1 also
// covers missing input, a short frame and a layout that does not fit the surface; a failed
// allocation returns its AMF code. HasInputRoom lets a caller tell the first case apart.
int32_t CVCEEncoder::SetInData(int64_t time, const uint8_t* data, size_t length, int32_t conversion) {
  if (!HasInputRoom()) return 1;
  if (!m_pContext || !data) return 1;
  // The frame must be whole in the layout its conversion reads.
  const size_t need = InputFrameBytes(conversion, m_iWidth, m_iHeight);
  if (need == 0 || length < need) return 1;
  AMFRef<AMFSurface> surface;
  const AMF_RESULT res = m_pContext->AllocSurface(AMF_MEMORY_HOST, AMF_SURFACE_FORMAT(m_eFormat), m_iWidth,
                                                  m_iHeight, &surface);
  if (res != AMF_OK) return res;
  surface->SetPts(time);
  if (!CopyFrame(data, conversion, surface.get())) return 1;
  Trace("[CVCEEncoder][SetInData]");
  CAutoLock lock(&m_csInData);
  m_vInData.push_back(surface);
  m_hInDataEvent.Set();
  return 0;
}

bool CVCEEncoder::CopyFrame(const uint8_t* src, int32_t conversion, AMFSurface* surface) {
  AMFPlane* plane = surface->GetPlaneAt(0);
  if (!plane) return false;
  uint8_t* dst = static_cast<uint8_t*>(plane->GetNative());
  // P and V are the surface's own row size and row count and can exceed the picture's, so the U, V
  // rows start at dst + P * V and not right after h rows.
  const size_t P = size_t(plane->GetHPitch());
  const int32_t V = plane->GetVPitch();
  const int32_t w = m_iWidth, h = m_iHeight;
  const size_t pitch = size_t(m_iPitch);
  const size_t row = pitch < P ? pitch : P;
  const int32_t rows = h < V ? h : V;
  uint8_t* chroma = dst + P * size_t(V);
  const bool argb = m_eFormat == AMF_SURFACE_ARGB;
  // Layouts that do not match the surface's are refused.
  switch (conversion) {
    case kConvRGB32Argb: case kConvRGB24Argb: case kConvARGB32Argb:
      if (!argb) return false;
      break;
    case kConvP010:
      if (m_eFormat != AMF_SURFACE_P010) return false;
      break;
    default:
      if (m_eFormat != AMF_SURFACE_NV12) return false;
  }
  switch (conversion) {
    case kConvNV12:
    case kConvP010: {
      const size_t bpp = conversion == kConvP010 ? 2 : 1;
      const size_t srcPitch = size_t(w) * bpp;
      const size_t n = srcPitch < P ? srcPitch : P;
      for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * P, src + size_t(r) * srcPitch, n);
      const uint8_t* uv = src + srcPitch * size_t(h);
      for (int32_t r = 0; r < h / 2 && r < V / 2; ++r) std::memcpy(chroma + size_t(r) * P, uv + size_t(r) * srcPitch, n);
      return true;
    }
    case kConvYUY2:
      // YUY2 stores Y0 U Y1 V for two pixels: luma is every even byte, and U and V sit at offsets
      // 1 and 3. Chroma is taken from even rows only; that of odd rows is dropped to reach 4:2:0.
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + size_t(r) * 2 * size_t(w);
        uint8_t* y = dst + size_t(r) * P;
        for (int32_t x = 0; x < w; ++x) y[x] = s[2 * x];
        if (r % 2 == 0 && r / 2 < V / 2) {
          uint8_t* c = chroma + size_t(r / 2) * P;
          for (int32_t k = 0; k < w / 2; ++k) c[2 * k] = s[4 * k + 1], c[2 * k + 1] = s[4 * k + 3];
        }
      }
      return true;
    case kConvIYUVNV12:
    case kConvYV12NV12: {
      const size_t cw = size_t(w / 2), ch = size_t(h / 2);
      const uint8_t* first = src + size_t(w) * size_t(h);
      const uint8_t* u = conversion == kConvIYUVNV12 ? first : first + cw * ch;
      const uint8_t* v = conversion == kConvIYUVNV12 ? first + cw * ch : first;
      for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * P, src + size_t(r) * size_t(w), size_t(w));
      for (size_t r = 0; r < ch && r < size_t(V / 2); ++r)
        velkyuv::MergeUVRow_C(u + r * cw, v + r * cw, chroma + r * P, int(cw));
      return true;
    }
    case kConvRGB32Argb:
    case kConvARGB32Argb: {
      const size_t srcPitch = size_t(w) * 4;
      // RGB32 frames are bottom-up and ARGB32 frames top-down: with h = 1080, row 0 of the surface
      // comes from source row 1079 or from source row 0.
      const bool flip = conversion == kConvRGB32Argb;
      for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * P, src + size_t(flip ? h - 1 - r : r) * srcPitch, row < srcPitch ? row : srcPitch);
      return true;
    }
    case kConvRGB24Argb:
      for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + size_t(h - 1 - r) * Rgb24Stride(w);
        uint8_t* d = dst + size_t(r) * P;
        for (int32_t x = 0; x < w; ++x) d[4 * x] = s[3 * x], d[4 * x + 1] = s[3 * x + 1], d[4 * x + 2] = s[3 * x + 2], d[4 * x + 3] = 0xFF;
      }
      return true;
    case kConvRGB24NV12:
      BgrToNV12(src, Rgb24Stride(w), 3, true, w, rows, dst, P, chroma, P);
      return true;
    case kConvRGB32NV12:
    case kConvARGB32NV12:
      BgrToNV12(src, size_t(w) * 4, 4, conversion == kConvRGB32NV12, w, rows, dst, P, chroma, P);
      return true;
    default:
      return false;
  }
}

int32_t CVCEEncoder::SubmitData(AMFSurface* surface) {
  if (!surface) return 1;
  Trace("[CVCEEncoder][SubmitData] before SubmitInput");
  AMFVariant t;
  // The same surface can come here several times while the component is full. The time is stamped
  // only once, so it marks the first attempt.
  if (surface->GetProperty(L"EncoderSubmitTime", &t) != AMF_OK || t.type != AMF_VARIANT_INT64) {
    LARGE_INTEGER now{}, freq{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    const int64_t ticks = freq.QuadPart ? int64_t(double(now.QuadPart) * 1e7 / double(freq.QuadPart)) : 0;
    surface->SetProperty(L"EncoderSubmitTime", AMFVariant::Int(ticks));
  }
  // With a period of 30 the push happens at frames 30, 60 and so on. Frame 0 is left out, and a
  // period of 0 ends the test before the modulo could divide by it.
  if (m_iFrameParamFreq && m_iFrameCount && m_iFrameCount % m_iFrameParamFreq == 0)
    m_pParams->PushParams(surface, ParamEncoderFrame);
  if (m_iDynamicParamFreq && m_iFrameCount && m_iFrameCount % m_iDynamicParamFreq == 0)
    m_pParams->PushParams(m_pEncoder.get(), ParamEncoderDynamic);
  const AMF_RESULT res = m_pEncoder->SubmitInput(surface);
  Trace("[CVCEEncoder][SubmitData] after SubmitInput res = %d", res);
  if (res == AMF_INPUT_FULL || res == AMF_DECODER_NO_FREE_SURFACES) return AMF_INPUT_FULL;
  ++m_iFrameCount;
  return res;
}

void CVCEEncoder::OnSubmit() {
  for (;;) {
    if (m_submitThread.StopRequested()) return;
    AMFRef<AMFSurface> surface;
    {
      CAutoLock lock(&m_csInData);
      // The front is copied, not removed, so a refused surface keeps its place and the frame order
      // holds.
      if (!m_vInData.empty()) surface = m_vInData.front();
    }
    if (!surface) {
      // Drain is sent only once the queue is empty, so frames queued before the request are
      // submitted first. The exchange keeps it to one call per Init.
      if (m_drainRequested && !m_drainSent.exchange(true)) m_pEncoder->Drain();
      Trace("[CVCEEncoder][OnSubmit]m_vInData null ");
      if (!m_submitThread.WaitOn(m_hInDataEvent, INFINITE)) return;
      continue;
    }
    const int32_t res = SubmitData(surface.get());
    if (res == AMF_INPUT_FULL) {
      // The component is full: the same surface goes again after a pause.
      Trace("[CVCEEncoder][OnSubmit]res  = %d ", res);
      if (!m_submitThread.Sleep(3)) return;
      continue;
    }
    // Reached on success and on errors other than a full input, so a surface the component rejects
    // is dropped and not retried forever. SetInData only appends, so the front is still the
    // surface just submitted.
    CAutoLock lock(&m_csInData);
    if (!m_vInData.empty()) m_vInData.pop_front();
  }
}

void CVCEEncoder::OnGetOutput() {
  while (!m_getOutputThread.StopRequested()) {
    if (!m_pEncoder) return;
    AMFRef<AMFData> data;
    const AMF_RESULT res = m_pEncoder->QueryOutput(&data);
    // End of stream: the last record was queued before the event is set. The thread ends here, and
    // a new Init is needed to read output again.
    if (res == AMF_EOF) {
      m_hDrainedEvent.Set();
      return;
    }
    if (!data) {
      if (!m_getOutputThread.Sleep(1)) return;
      continue;
    }
    AMFRef<AMFBuffer> buffer;
    if (data->QueryInterface(IID_AMFBuffer, reinterpret_cast<void**>(&buffer)) != AMF_OK || !buffer) continue;
    VCEOutData record;
    record.time = buffer->GetPts();
    const auto* bytes = static_cast<const uint8_t*>(buffer->GetNative());
    if (m_bHdr && m_iOsVersion >= 10)
      RewriteHevcSpsColour(bytes, buffer->GetSize(), &record);
    else
      record.data.assign(bytes, bytes + buffer->GetSize());
    CAutoLock lock(&m_csOutData);
    m_vOutData.push_back(std::move(record));
  }
}

// Blocks until the encoder has returned its last buffer; true means that the remaining records
// wait in the output queue for GetOutput. The flag is set before the event, so the woken submit
// thread sees it.
bool CVCEEncoder::Drain(HANDLE abort) {
  if (!m_pEncoder || !m_submitThread.Running()) return false;
  m_drainRequested = true;
  m_hInDataEvent.Set();
  HANDLE waits[2] = {m_hDrainedEvent, abort};
  for (;;) {
    // The 100 ms timeout lets the loop notice that the output thread has ended. Check then covers
    // an end of stream signalled between the timeout and the Running test.
    const DWORD r = WaitForMultipleObjects(abort ? 2 : 1, waits, FALSE, 100);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_OBJECT_0 + 1) return false;
    if (!m_getOutputThread.Running()) return m_hDrainedEvent.Check();
  }
}

// Only a call made after Init has created the component delivers the values to it. An earlier call
// just stores them, together with m_bHdr, which OnGetOutput reads to decide on the SPS rewrite.
int32_t CVCEEncoder::SetHdrMetadata(const HdrSetting* setting) {
  if (!setting) return 1;
  m_bHdr = setting->enable != 0;
  std::memset(&m_HdrMetadata, 0, sizeof m_HdrMetadata);
  if (!m_bHdr || m_iOsVersion < 10) return 0;
  for (int i = 0; i < 3; ++i) {
    m_HdrMetadata.primary[i][0] = setting->displayPrimariesX[i];
    m_HdrMetadata.primary[i][1] = setting->displayPrimariesY[i];
  }
  m_HdrMetadata.whitePoint[0] = setting->whitePointX;
  m_HdrMetadata.whitePoint[1] = setting->whitePointY;
  m_HdrMetadata.maxMasteringLuminance = setting->maxDisplayMasteringLuminance;
  m_HdrMetadata.minMasteringLuminance = setting->minDisplayMasteringLuminance;
  m_HdrMetadata.maxContentLightLevel = setting->maxContentLightLevel;
  m_HdrMetadata.maxFrameAverageLightLevel = setting->maxFrameAverageLightLevel;
  // Without a context and a component there is nothing to hand it to.
  if (!m_pContext || !m_pEncoder) return 0;
  AMFRef<AMFBuffer> buffer;
  if (m_pContext->AllocBuffer(AMF_MEMORY_HOST, sizeof m_HdrMetadata, &buffer) != AMF_OK || !buffer) return 1;
  std::memcpy(buffer->GetNative(), &m_HdrMetadata, sizeof m_HdrMetadata);
  m_pEncoder->SetProperty(L"HevcInHDRMetadata", AMFVariant::Interface(buffer.get()));
  return 0;
}

// Removes the oldest record, or returns 1 if there is none. dest must hold PeekOutputSize bytes,
// as length is written but not read; a null dest still consumes the record.
int32_t CVCEEncoder::GetOutput(int64_t* time, uint8_t* dest, int64_t* length) {
  VCEOutData record;
  {
    CAutoLock lock(&m_csOutData);
    if (m_vOutData.empty()) return 1;
    record = std::move(m_vOutData.front());
    m_vOutData.pop_front();
  }
  if (time) *time = record.time;
  if (length) *length = int64_t(record.data.size());
  if (dest && !record.data.empty()) std::memcpy(dest, record.data.data(), record.data.size());
  return 0;
}

int64_t CVCEEncoder::PeekOutputSize() {
  CAutoLock lock(&m_csOutData);
  return m_vOutData.empty() ? 0 : int64_t(m_vOutData.front().data.size());
}

int32_t CVCEEncoder::GetPendingCount() {
  CAutoLock lock(&m_csOutData);
  return int32_t(m_vOutData.size());
}

// Drops finished records only. Frames waiting for submission stay queued, and OnSubmit counts on
// that when it pops the front after submitting.
void CVCEEncoder::ClearQueues(bool, bool output) {
  if (!output) return;
  CAutoLock lock(&m_csOutData);
  m_vOutData.clear();
}

namespace {

// Creates a short-lived component just to read its limits. The support and format flags are only
// set to 1 here, not cleared, so the caller has to pass a zeroed caps; with a null caps the result
// just tells whether the limits can be read. Without an initialised runtime the call returns
// false.
bool QueryCaps(const wchar_t* id, AMFContext* context, AMDEncoderCaps* caps, bool hevc) {
  if (!g_AMFFactory.GetFactory() || !context || !id) return false;
  AMFRef<AMFComponent> component;
  const AMF_RESULT res = g_AMFFactory.GetFactory()->CreateComponent(context, id, &component);
  if (res != AMF_OK || !component) {
    if (!hevc) Trace("[CVCEEncoder][QueryEncoderForCodecAVC]create encoder component fail res = %d", res);
    return false;
  }
  // Being able to create the component already counts as support, even if its limits cannot be
  // read and the function returns false.
  if (caps) (hevc ? caps->bHevcSupported : caps->bAvcSupported) = 1;
  bool ok = false;
  AMFRef<AMFCaps> c;
  if (component->GetCaps(&c) == AMF_OK && c) {
    auto get = [&](const wchar_t* name) {
      AMFVariant v;
      return c->GetProperty(name, &v) == AMF_OK && v.type == AMF_VARIANT_INT64 ? uint32_t(v.int64Value) : 0u;
    };
    if (caps) {
      if (hevc) {
        caps->dwHevcMaxProfile = get(L"HevcMaxProfile");
        caps->dwHevcMaxTier = get(L"HevcMaxTier");
        caps->dwHevcMaxLevel = get(L"HevcMaxLevel");
      } else {
        caps->dwAvcMaxProfile = get(L"MaxProfile");
        caps->dwAvcMaxLevel = get(L"MaxLevel");
      }
    }
    AMFRef<AMFIOCaps> io;
    if ((hevc ? c->GetOutputCaps(&io) : c->GetInputCaps(&io)) == AMF_OK && io && caps) {
      int32_t lo = 0, maxw = 0, maxh = 0;
      io->GetWidthRange(&lo, &maxw);
      io->GetHeightRange(&lo, &maxh);
      (hevc ? caps->dwHevcMaxWidth : caps->dwAvcMaxWidth) = maxw;
      (hevc ? caps->dwHevcMaxHeight : caps->dwAvcMaxHeight) = maxh;
      for (int32_t i = 0;; ++i) {
        AMF_SURFACE_FORMAT f = AMF_SURFACE_UNKNOWN;
        bool native = false;
        if (io->GetFormatAt(i, &f, &native) != AMF_OK) break;
        if (f == AMF_SURFACE_ARGB) caps->bArgbInput = 1;
        if (hevc && f == AMF_SURFACE_P010) caps->bHevc10BitInput = 1;
      }
    }
    if (caps) {
      // Both sides must exceed 1920x1080: 4096x2160 sets the flag, 1920x1200 does not.
      const bool above = hevc ? caps->dwHevcMaxWidth > 1920 && caps->dwHevcMaxHeight > 1080
                              : caps->dwAvcMaxWidth > 1920 && caps->dwAvcMaxHeight > 1080;
      (hevc ? caps->bHevcAbove1080p : caps->bAvcAbove1080p) = above ? 1 : 0;
    }
    ok = true;
  }
  component->Terminate();
  return ok;
}

}  // namespace

bool CVCEEncoder::QueryEncoderForCodecAVC(const wchar_t* id, AMFContext* context, AMDEncoderCaps* caps) {
  return QueryCaps(id, context, caps, false);
}

bool CVCEEncoder::QueryEncoderForCodecHEVC(const wchar_t* id, AMFContext* context, AMDEncoderCaps* caps) {
  return QueryCaps(id, context, caps, true);
}

}  // namespace velkamdvce
