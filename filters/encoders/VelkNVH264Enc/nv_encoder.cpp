/*
 * Turns raw frames into compressed records through a ring of NVENC buffers. CreateEncoder must
 * come first: it makes the CUDA context, opens and configures the session, then allocates the
 * ring. Each frame is checked for size, converted into the next surface and submitted; when the
 * ring is full, the oldest buffer is first collected into m_output, from which PopFirst hands
 * records out. m_next marks where frames enter, m_oldest where output leaves, and m_inFlight tells
 * a full ring from an empty one. The wrapper's lock is taken before the output lock, never the
 * other way round.
 */
#include "nv_encoder.h"

#include <cstring>
#include <new>

#include "dshow.h"
#include "uuids.h"

namespace VelkNVH264Enc {

namespace {

constexpr char kSource[] = "src\\CNVEncoderH264";

bool IsRgb(const GUID& s) { return s == MEDIASUBTYPE_ARGB32 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB24; }

}  // namespace

// Rows are taken as tightly packed, without padding. At 1920x1080 there are 2073600 pixels, so
// NV12 needs 3110400 bytes, P010 6220800 and P210 8294400. The product is formed in size_t, so it
// does not overflow as a 32-bit one could. A zero or negative dimension gives 0, which
// EncodeOneFrame refuses just like an unknown subtype.
size_t FrameBytes(const GUID& subtype, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t px = size_t(width) * size_t(height);
  if (subtype == MEDIASUBTYPE_YUY2) return px * 2;
  if (subtype == MEDIASUBTYPE_NV12) return px * 3 / 2;
  if (subtype == MEDIASUBTYPE_P010) return px * 3;
  if (subtype == MEDIASUBTYPE_P210) return px * 4;
  if (subtype == MEDIASUBTYPE_ARGB32 || subtype == MEDIASUBTYPE_RGB32) return px * 4;
  if (subtype == MEDIASUBTYPE_RGB24) return px * 3;
  return 0;
}

// Must agree with the branches of WriteSurface: a pair accepted here without a branch there would
// submit a surface that was never filled. An 8-bit surface takes 10-bit input by dropping the low
// byte, but NV12 input has no path into a 10-bit surface.
bool HasLayout(const GUID& subtype, int32_t format) {
  switch (format) {
    case NV_ENC_BUFFER_FORMAT_NV12:
      return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_NV12 || subtype == MEDIASUBTYPE_P010 ||
             subtype == MEDIASUBTYPE_P210;
    case NV_ENC_BUFFER_FORMAT_YUV420_10BIT:
      return subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_P010 || subtype == MEDIASUBTYPE_P210;
    case NV_ENC_BUFFER_FORMAT_ARGB:
      return IsRgb(subtype);
    default:
      return false;
  }
}

CNvEncoderH264::CNvEncoderH264(const EncodeConfig& settings, HANDLE abort) : m_settings(settings), m_abort(abort) {}

CNvEncoderH264::~CNvEncoderH264() { Teardown(); }

// Leaves m_context set on success. Each step needs the one before it, and the context comes last,
// so the earlier exits have nothing to release.
NVENCSTATUS CNvEncoderH264::CreateCudaDevice() {
  if (const int r = m_cuda.Load()) {
    NvMessage("%s line %d: cuInit error:0x%x\n", kSource, __LINE__, r);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  int count = 0;
  if (const CUresult r = m_cuda.cuDeviceGetCount(&count)) {
    NvMessage("%s line %d: cuDeviceGetCount error:0x%x\n", kSource, __LINE__, r);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  // A negative id means the first device; an id equal to the device count is already out of range.
  const int id = m_settings.deviceId < 0 ? 0 : m_settings.deviceId;
  if (id >= count) {
    NvMessage("%s line %d: Invalid Device Id = %d\n", kSource, __LINE__, id);
    return NV_ENC_ERR_INVALID_ENCODERDEVICE;
  }
  CUdevice device = 0;
  if (const CUresult r = m_cuda.cuDeviceGet(&device, id)) {
    NvMessage("%s line %d: cuDeviceGet error:0x%x\n", kSource, __LINE__, r);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  int major = 0, minor = 0;
  if (const CUresult r = m_cuda.cuDeviceComputeCapability(&major, &minor, device)) {
    NvMessage("%s line %d: cuDeviceComputeCapability error:0x%x\n", kSource, __LINE__, r);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  // Packs the version into one number: capability 2.1 gives 33 and is refused, 3.0 gives 48 and is
  // the lowest that passes.
  if (((major << 4) + minor) <= 47) {
    NvMessage("%s line %d: GPU %d does not have NVENC capabilities exiting\n", kSource, __LINE__, id);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  if (const CUresult r = m_cuda.cuCtxCreate(&m_context, 0, device)) {
    NvMessage("%s line %d: cuCtxCreate error:0x%x\n", kSource, __LINE__, r);
    m_context = nullptr;
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  // cuCtxCreate leaves the new context current on this thread. Popping it detaches it, so the
  // session is not tied to the thread that created it. If the pop fails, m_context stays set and
  // Teardown destroys it.
  CUcontext popped = nullptr;
  if (const CUresult r = m_cuda.cuCtxPopCurrent(&popped)) {
    NvMessage("%s line %d: cuCtxPopCurrent error:0x%x\n", kSource, __LINE__, r);
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  return NV_ENC_SUCCESS;
}

HRESULT CNvEncoderH264::CreateEncoder() {
  // Only CUDA devices are made; the Direct3D kinds leave no device.
  if (m_settings.deviceType == kDeviceCuda) CreateCudaDevice();
  const uint32_t type = m_settings.deviceType == kDeviceCuda ? NV_ENC_DEVICE_TYPE_CUDA : NV_ENC_DEVICE_TYPE_DIRECTX;
  if (m_hw.OpenSession(m_context, type) != NV_ENC_SUCCESS) return E_FAIL;
  // Configuration gets the encoder's own copy of the settings, because it writes the async mode
  // back into it. It must precede buffer creation, which needs an initialised encoder.
  if (m_hw.ConfigureSession(&m_settings) != NV_ENC_SUCCESS) return E_FAIL;
  // B pictures are held back until a later picture arrives, so the ring grows with their number:
  // numB = 2 gives 6 buffers, and the limit of 32 is reached at numB = 28.
  m_count = m_settings.numB + 4;
  if (m_count < 1 || m_count > kMaxBuffers) return E_FAIL;
  m_pictureStruct = uint32_t(m_settings.pictureStruct);
  if (AllocateIOBuffers(uint32_t(m_settings.width), uint32_t(m_settings.height), uint32_t(m_settings.inputFormat)))
    return E_FAIL;
  return S_OK;
}

// A failure part way returns at once and leaves the buffers made so far in their slots; m_count is
// already set, so Teardown releases them.
NVENCSTATUS CNvEncoderH264::AllocateIOBuffers(uint32_t width, uint32_t height, uint32_t format) {
  m_inFlight = m_next = m_oldest = 0;
  for (int i = 0; i < m_count; ++i) {
    EncodeBuffer& b = m_buffers[i];
    if (const NVENCSTATUS st = m_hw.CreateInputBuffer(width, height, format, &b.surface)) return st;
    b.surfaceFormat = format;
    b.width = width;
    b.height = height;
    b.hdr = HdrSetting{};
    if (const NVENCSTATUS st = m_hw.CreateBitstreamBuffer(kBitstreamSize, &b.bitstream)) return st;
    b.bitstreamSize = kBitstreamSize;
    // Registration fails when the session is not asynchronous. The buffer is then marked as having
    // no event to wait on, and allocation carries on.
    b.waitOnEvent = m_hw.RegisterCompletionEvent(&b.event) == NV_ENC_SUCCESS;
    b.endOfStream = false;
  }
  m_eos.endOfStream = true;
  m_eos.waitOnEvent = m_hw.RegisterCompletionEvent(&m_eos.event) == NV_ENC_SUCCESS;
  return NV_ENC_SUCCESS;
}

// Needs the session still open. Walks the whole array, not just the first m_count slots; null
// handles are passed over by the called methods.
void CNvEncoderH264::ReleaseIOBuffers() {
  for (EncodeBuffer& b : m_buffers) {
    m_hw.DestroyInputBuffer(b.surface);
    m_hw.DestroyBitstreamBuffer(b.bitstream);
    // The runtime has to let go of the event before its handle is closed.
    m_hw.UnregisterCompletionEvent(b.event);
    if (b.event) CloseHandle(b.event);
    b = EncodeBuffer{};
  }
  m_hw.UnregisterCompletionEvent(m_eos.event);
  if (m_eos.event) CloseHandle(m_eos.event);
  m_eos = EncodeBuffer{};
  m_inFlight = 0;
}

// The oldest buffer in flight: its bitstream into the output list (`keep`)
// or dropped.
NVENCSTATUS CNvEncoderH264::CollectOldest(bool keep) {
  const EncodeBuffer& b = m_buffers[m_oldest];
  BitstreamRecord record;
  // Without a record the bitstream is still waited for, locked and unlocked, and its bytes are
  // dropped.
  const NVENCSTATUS st = m_hw.ProcessOutput(&b, keep ? &record : nullptr, m_abort);
  // The slot is given up even when the output failed. The loops that run until m_inFlight is 0
  // rely on this to end.
  m_oldest = (m_oldest + 1) % m_count;
  --m_inFlight;
  // Empty records are not queued, so a FirstRecordSize of 0 can only mean that the list is empty.
  if (keep && st == NV_ENC_SUCCESS && !record.data.empty()) {
    CAutoLock lock(&m_outputLock);
    m_output.push_back(std::move(record));
  }
  return st;
}

HRESULT CNvEncoderH264::EncodeOneFrame(int64_t time, const BYTE* data, size_t length, const GUID& subtype,
                                       bool flip) {
  if (!data || m_count == 0) return E_FAIL;
  // A frame shorter than one picture of the connected layout is not read.
  const size_t need = FrameBytes(subtype, m_settings.width, m_settings.height);
  // Bytes beyond one picture are ignored; a short frame is refused before any surface is locked,
  // since WriteSurface does no bounds checks of its own.
  if (need == 0 || length < need) return E_FAIL;
  return EncodeFrame(data, subtype, time, flip) == NV_ENC_SUCCESS ? S_OK : E_FAIL;
}

NVENCSTATUS CNvEncoderH264::EncodeFrame(const BYTE* data, const GUID& subtype, int64_t time, bool flip) {
  if (!data) return NV_ENC_ERR_INVALID_PARAM;
  // With every buffer in flight, m_next equals m_oldest, so that slot must be emptied before it is
  // written. With six buffers, the seventh frame first collects the output of the first.
  if (m_inFlight == m_count)
    if (const NVENCSTATUS st = CollectOldest(true); st != NV_ENC_SUCCESS && WaitForSingleObject(m_abort, 0) == 0)
      return st;
  EncodeBuffer& b = m_buffers[m_next];
  void* surface = nullptr;
  uint32_t pitch = 0;
  if (const NVENCSTATUS st = m_hw.NvEncLockInputBuffer(b.surface, &surface, &pitch)) return st;
  WriteSurface(static_cast<uint8_t*>(surface), pitch, b, data, subtype, flip);
  // The surface has to be unlocked before it is submitted.
  if (const NVENCSTATUS st = m_hw.NvEncUnlockInputBuffer(b.surface)) return st;
  // Every buffer carries the HDR record, so every HEVC picture has it.
  b.hdr = m_settings.hdr;
  if (const NVENCSTATUS st = m_hw.NvEncEncodeFrame(&b, b.width, b.height, time, m_pictureStruct)) return st;
  // The ring advances only after a successful submit, so a refused frame leaves its slot to be
  // used by the next one.
  m_next = (m_next + 1) % m_count;
  ++m_inFlight;
  return NV_ENC_SUCCESS;
}

// Copies or converts one packed frame into the locked surface. The pitch is the runtime's and may
// exceed the row's bytes, so destination rows step by p and source rows by the frame width. At
// width 1920 with a pitch of 2048, row 1 starts at byte 2048 of the surface but at byte 1920 of an
// NV12 frame.
void CNvEncoderH264::WriteSurface(uint8_t* dst, uint32_t pitch, const EncodeBuffer& b, const BYTE* src,
                                  const GUID& subtype, bool flip) {
  const size_t w = size_t(m_settings.width), h = size_t(m_settings.height), p = pitch;
  // The interleaved chroma plane follows the luma rows directly, at pitch times surface height.
  // Only the 4:2:0 formats use it.
  uint8_t* chroma = dst + p * b.height;
  auto rows = [&](size_t n, size_t bytes, size_t srcStride) {
    // With equal strides the planes are contiguous on both sides and one copy does; otherwise the
    // gap at the end of each surface row must be skipped.
    if (p == bytes && srcStride == bytes) {
      std::memcpy(dst, src, bytes * n);
      return;
    }
    for (size_t r = 0; r < n; ++r) std::memcpy(dst + r * p, src + r * srcStride, bytes);
  };
  switch (b.surfaceFormat) {
    case NV_ENC_BUFFER_FORMAT_NV12:
      // YUY2 bytes run Y U Y V: even offsets are luma, odd ones alternate U and V, already in
      // NV12's interleaved order. YUY2 has chroma on every row and 4:2:0 on every second, so
      // chroma is taken from even rows and that of odd rows is dropped, not averaged.
      if (subtype == MEDIASUBTYPE_YUY2) {
        for (size_t i = 0; i < h; ++i) {
          const BYTE* s = src + i * w * 2;
          for (size_t j = 0; j < w; ++j) dst[i * p + j] = s[2 * j];
          if ((i & 1) == 0)
            for (size_t j = 0; j < w; ++j) chroma[(i / 2) * p + j] = s[2 * j + 1];
        }
      } else if (subtype == MEDIASUBTYPE_P010) {
        // P010 samples are little-endian 16-bit words with the value in the top bits, so the byte
        // at offset 1 is the 8-bit value: 0x8040 becomes 0x80. Running over h * 3 / 2 rows covers
        // luma and chroma in one pass.
        for (size_t r = 0; r < h * 3 / 2; ++r)
          for (size_t j = 0; j < w; ++j) dst[r * p + j] = src[(r * w + j) * 2 + 1];
      } else if (subtype == MEDIASUBTYPE_P210) {
        for (size_t r = 0; r < h; ++r)
          for (size_t j = 0; j < w; ++j) dst[r * p + j] = src[(r * w + j) * 2 + 1];
        // P210 chroma starts after w * h two-byte luma samples and has a row for each luma row.
        // Source row 2 * k feeds surface row k, which halves the vertical chroma resolution.
        const BYTE* c = src + w * h * 2;
        for (size_t k = 0; k < h / 2; ++k)
          for (size_t j = 0; j < w; ++j) chroma[k * p + j] = c[(2 * k * w + j) * 2 + 1];
      } else if (subtype == MEDIASUBTYPE_NV12) {
        rows(h * 3 / 2, w, w);
      }
      break;
    case NV_ENC_BUFFER_FORMAT_ARGB:
      if (subtype == MEDIASUBTYPE_ARGB32) {
        rows(h, w * 4, w * 4);
      } else if (subtype == MEDIASUBTYPE_RGB32) {
        // RGB32 is read from its last row upwards, whatever `flip` says. Its fourth byte carries
        // no alpha, so an opaque 0xFF is written in its place.
        for (size_t r = 0; r < h; ++r) {
          const BYTE* s = src + (h - 1 - r) * w * 4;
          uint8_t* d = dst + r * p;
          for (size_t j = 0; j < w; ++j) {
            std::memcpy(d + 4 * j, s + 4 * j, 3);
            d[4 * j + 3] = 0xFF;
          }
        }
      } else if (subtype == MEDIASUBTYPE_RGB24) {
        for (size_t r = 0; r < h; ++r) {
          // Without `flip` the source is bottom-up: at height 1080, surface row 0 comes from
          // source row 1079. With it, rows keep their order.
          const BYTE* s = src + (flip ? r : h - 1 - r) * w * 3;
          uint8_t* d = dst + r * p;
          for (size_t j = 0; j < w; ++j) {
            // Expands three bytes to four: pixel 2 moves from source offset 6 to surface offset 8.
            std::memcpy(d + 4 * j, s + 3 * j, 3);
            d[4 * j + 3] = 0xFF;
          }
        }
      }
      break;
    case NV_ENC_BUFFER_FORMAT_YUV420_10BIT:
      if (subtype == MEDIASUBTYPE_P210) {
        for (size_t r = 0; r < h; ++r) std::memcpy(dst + r * p, src + r * w * 2, w * 2);
        const BYTE* c = src + w * h * 2;
        // Here k * p is in surface bytes, while each source row is w * 2 bytes long and every
        // second one is skipped.
        for (size_t k = 0; k < h / 2; ++k) std::memcpy(chroma + k * p, c + 2 * k * w * 2, w * 2);
      } else if (subtype == MEDIASUBTYPE_P010) {
        rows(h * 3 / 2, w * 2, w * 2);
      } else if (subtype == MEDIASUBTYPE_YUY2) {
        for (size_t i = 0; i < h; ++i) {
          const BYTE* s = src + i * w * 2;
          uint8_t* y = dst + i * p;
          // Widens 8 bits to a 16-bit word by placing the byte on top: 0x80 becomes 0x8000, which
          // is 512 as a 10-bit value.
          for (size_t j = 0; j < w; ++j) y[2 * j] = 0, y[2 * j + 1] = s[2 * j];
          if ((i & 1) == 0) {
            uint8_t* c = chroma + (i / 2) * p;
            for (size_t j = 0; j < w; ++j) c[2 * j] = 0, c[2 * j + 1] = s[2 * j + 1];
          }
        }
      }
      break;
    default:
      break;
  }
}

// Drains the ring and keeps the output, in submission order. An empty ring sends nothing and
// returns success; otherwise the status is that of the last buffer collected.
NVENCSTATUS CNvEncoderH264::PushEncoderBuffer() {
  // Pictures the runtime holds back (B pictures) wait for later ones: it
  // gives them out at the end of the stream.
  if (m_inFlight > 0) m_hw.EncodeEndOfStream(m_eos.event);
  NVENCSTATUS st = NV_ENC_SUCCESS;
  while (m_inFlight > 0) st = CollectOldest(true);
  return st;
}

// Ends the stream and discards what is in flight. If the end of stream is refused, the ring is
// left as it was.
NVENCSTATUS CNvEncoderH264::FlushEncoder() {
  if (const NVENCSTATUS st = m_hw.EncodeEndOfStream(m_eos.event)) return st;
  while (m_inFlight > 0) CollectOldest(false);
  if (m_eos.waitOnEvent) {
    HANDLE waits[2] = {m_eos.event, m_abort};
    // Bounded at 500 ms, so that teardown cannot hang on a runtime that never signals. A signalled
    // abort also ends the wait, and is not reported as an error.
    const DWORD r = WaitForMultipleObjects(m_abort ? 2 : 1, waits, FALSE, 500);
    if (r == WAIT_TIMEOUT) return NV_ENC_ERR_GENERIC;
  }
  return NV_ENC_SUCCESS;
}

// Runs from the inside out: buffers need the session, and the session was opened on the CUDA
// context, so the context goes last. Clearing m_count and m_context makes a second run harmless,
// as happens when the destructor follows FreeEncoder.
NVENCSTATUS CNvEncoderH264::Teardown() {
  if (m_count > 0) {
    FlushEncoder();
    ReleaseIOBuffers();
    m_count = 0;
  }
  m_hw.DestroySession();
  {
    CAutoLock lock(&m_outputLock);
    m_output.clear();
  }
  if (m_context) {
    m_cuda.cuCtxDestroy(m_context);
    m_context = nullptr;
  }
  return NV_ENC_SUCCESS;
}

size_t CNvEncoderH264::FirstRecordSize() {
  CAutoLock lock(&m_outputLock);
  return m_output.empty() ? 0 : m_output.front().data.size();
}

bool CNvEncoderH264::PopFirst(BitstreamRecord* out) {
  CAutoLock lock(&m_outputLock);
  if (m_output.empty()) return false;
  *out = std::move(m_output.front());
  m_output.pop_front();
  return true;
}

HRESULT NvEncoderWrapper::Create(const EncodeConfig& settings) {
  CAutoLock lock(&m_lock);
  m_settings = settings;
  // The new object is built before the old one is destroyed and torn down by reset. If
  // CreateEncoder then fails, the object stays, so Held() is true until FreeEncoder.
  m_encoder.reset(new (std::nothrow) CNvEncoderH264(settings, m_abort));
  if (!m_encoder) return E_FAIL;
  return m_encoder->CreateEncoder();
}

NVENCSTATUS NvEncoderWrapper::FreeEncoder() {
  CAutoLock lock(&m_lock);
  if (!m_encoder) return NV_ENC_SUCCESS;
  const NVENCSTATUS st = m_encoder->Teardown();
  m_encoder.reset();
  return st;
}

// m_lock stays held while the encoder waits for output, so other callers block for that time;
// signalling the abort event needs no lock and ends the wait.
HRESULT NvEncoderWrapper::EncodeOneFrame(int64_t time, const BYTE* data, size_t length, const GUID& subtype,
                                         bool flip) {
  CAutoLock lock(&m_lock);
  return m_encoder ? m_encoder->EncodeOneFrame(time, data, length, subtype, flip) : E_FAIL;
}

NVENCSTATUS NvEncoderWrapper::PushEncoderBuffer() {
  CAutoLock lock(&m_lock);
  return m_encoder ? m_encoder->PushEncoderBuffer() : NV_ENC_SUCCESS;
}

size_t NvEncoderWrapper::FirstRecordSize() {
  CAutoLock lock(&m_lock);
  return m_encoder ? m_encoder->FirstRecordSize() : 0;
}

bool NvEncoderWrapper::PopFirst(BitstreamRecord* out) {
  CAutoLock lock(&m_lock);
  return m_encoder && m_encoder->PopFirst(out);
}

bool NvEncoderWrapper::Held() {
  CAutoLock lock(&m_lock);
  return m_encoder != nullptr;
}

NVENCSTATUS NvEncoderWrapper::Caps(const GUID& codec, uint32_t cap, int* value) {
  CAutoLock lock(&m_lock);
  return m_encoder ? m_encoder->Hw().Caps(codec, cap, value) : NV_ENC_ERR_NO_ENCODE_DEVICE;
}

NVENCSTATUS NvEncoderWrapper::Codecs(std::vector<GUID>* out) {
  CAutoLock lock(&m_lock);
  out->clear();
  if (!m_encoder) return NV_ENC_ERR_NO_ENCODE_DEVICE;
  // Asks for the count, sizes the vector for it, then trims it to the number of entries actually
  // written.
  uint32_t n = 0;
  if (const NVENCSTATUS st = m_encoder->Hw().CodecCount(&n)) return st;
  out->resize(n);
  if (const NVENCSTATUS st = m_encoder->Hw().Codecs(out->data(), n, &n)) return st;
  out->resize(n);
  return NV_ENC_SUCCESS;
}

NVENCSTATUS NvEncoderWrapper::Profiles(const GUID& codec, std::vector<GUID>* out) {
  CAutoLock lock(&m_lock);
  out->clear();
  if (!m_encoder) return NV_ENC_ERR_NO_ENCODE_DEVICE;
  uint32_t n = 0;
  if (const NVENCSTATUS st = m_encoder->Hw().ProfileCount(codec, &n)) return st;
  out->resize(n);
  if (const NVENCSTATUS st = m_encoder->Hw().Profiles(codec, out->data(), n, &n)) return st;
  out->resize(n);
  return NV_ENC_SUCCESS;
}

}  // namespace VelkNVH264Enc
