/*
 * Plays the hardware side of a DXVA MPEG-2 connection in plain memory: it offers modes and
 * formats, hands out buffers, checks what the decoder submits and passes finished pictures to the
 * renderer. Negotiate builds a Connection and swaps it in under m_lock; until then, and after
 * Free, the calls that need surfaces answer E_UNEXPECTED. A decoder locks a picture-decoding
 * configuration through Execute before its execute calls are accepted, writes pixels into a
 * surface from GetBuffer, then calls DisplayFrame. That call puts only a surface index into the
 * sample, which SurfacePicture later turns back into pixels. Compressed buffers are range-checked
 * but their contents are not read.
 */
#include "accelerator.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "core/settings.h"
#include "dvdmedia.h"
#include "renderer.h"
#include "velk_comptr.h"

namespace velkvideo {

namespace {

// GetVideoAcceleratorGUIDs reports the modes in this order.
const GUID* const kModes[] = {&DXVA_ModeMPEG2_C, &DXVA_ModeMPEG2_D, &DXVA_ModeMPEG2_A, &DXVA_ModeMPEG2_B};
constexpr DWORD kModeCount = sizeof kModes / sizeof kModes[0];
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// A peer whose minimum is above kMaxSurfaces is refused; kWantedSurfaces is the count aimed for
// when the peer's range allows it.
constexpr DWORD kMaxSurfaces = 16;
constexpr DWORD kWantedSurfaces = 8;
constexpr DWORD kCreateDataMin = sizeof(GUID) + sizeof(WORD);  // mode GUID, restricted mode

// The value is matched without regard to case. The cast to unsigned char matters because toupper
// is undefined for negative char values.
bool Accelerates(const std::string& name) {
  std::string v = velk::platform_setting("Renderers", (name + ".Accelerate").c_str(), "");
  for (char& c : v) c = char(toupper((unsigned char)c));
  return v == "MPEG2";
}

DDPIXELFORMAT Yuy2Format() {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_FOURCC;
  f.dwFourCC = kYuy2;
  f.dwRGBBitCount = 16;
  return f;
}

// Saturates instead of wrapping, so a huge picture gets a table entry of 0xFFFFFFFF bytes, not a
// small wrong one.
DWORD Clamped(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(v); }

// YUY2 stores two pixels in four bytes, so an odd width is rounded up to a whole pair: width 5
// gives 3 pairs, 12 bytes.
DWORD LineBytes(DWORD width) { return (width + 1) / 2 * 4; }

}  // namespace

bool IsAcceleratedMode(const GUID& subtype) { return IsDxvaMpeg2Mode(subtype); }

// The surfaces and scratch buffers of one DXVA connection.
struct CVideoAccelerator::Connection {
  GUID mode{};
  DWORD width = 0, height = 0;  // the picture
  // line is what the shown type and SurfacePicture use; stride is line rounded up to 32 bytes and
  // is what the decoder sees.
  DWORD line = 0;               // bytes of a packed YUY2 line
  DWORD stride = 0;
  std::vector<std::vector<BYTE>> surfaces;
  AMVACompBufferInfo table[kBufferTypes]{};
  // Empty vectors until GetBuffer sizes them from the table, so buffer types a decoder never asks
  // for cost no memory.
  std::vector<BYTE> scratch[kBufferTypes][kBuffersPerType];  // made when first asked for
  CMediaType shown;  // the surfaces' pictures as YUY2
};

// RenderStatus goes through uint32_t to keep its low 32 bits, so 2147500037 (0x80004005) becomes
// that failure HRESULT. A negative DeviceLost is clamped to 0, which BeginFrame treats as never.
CVideoAccelerator::CVideoAccelerator(CVideoRenderer* renderer, const std::string& settings_name)
    : m_renderer(renderer),
      m_enabled(Accelerates(settings_name)),
      m_renderStatus(HRESULT(uint32_t(velk::platform_setting_int("Renderers", (settings_name + ".RenderStatus").c_str(), 0)))),
      m_deviceLostAt(LONG(std::clamp<int64_t>(
          velk::platform_setting_int("Renderers", (settings_name + ".DeviceLost").c_str(), 0), 0, 0x7FFFFFFF))) {}

// Defined here and not in the header because unique_ptr needs the complete Connection type to
// delete it.
CVideoAccelerator::~CVideoAccelerator() = default;

// Sizes follow the macroblock count, with partial macroblocks rounded up. For 720x480 that is 45 *
// 30 = 1350 macroblocks: 86400 bytes of macroblock control, 1036800 of residual difference and
// 518400 of bitstream. The ull constants keep the arithmetic in 64 bits until Clamped. The order
// of the entries must match BufferType.
void CVideoAccelerator::BufferTable(DWORD width, DWORD height, AMVACompBufferInfo table[kBufferTypes]) {
  const unsigned long long mbs = (width + 15ull) / 16 * ((height + 15ull) / 16);
  const unsigned long long bytes[kBufferTypes] = {
      256,                // picture parameters: one record
      mbs * 64,           // macroblock control: a record per macroblock
      mbs * 6 * 64 * 2,   // residual difference: six blocks of 16-bit coefficients per macroblock
      4 * 64 * 2,         // inverse quantisation: four 8x8 matrices
      mbs * 16,           // slice control: at most a slice per macroblock
      mbs * 384,          // bitstream: up to a 4:2:0 picture's bytes
  };
  for (DWORD t = 0; t < kBufferTypes; ++t) {
    AMVACompBufferInfo& r = table[t];
    r = AMVACompBufferInfo{};
    r.dwNumCompBuffers = kBuffersPerType;
    r.dwBytesToAllocate = Clamped(bytes[t]);
    // Each buffer is described as a single row as wide as its byte count, which is why GetBuffer
    // returns the buffer size as the stride.
    r.dwWidthToCreate = r.dwBytesToAllocate;
    r.dwHeightToCreate = 1;
    r.ddPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  }
}

// ---------------------------------------------------------------------------
// Connection

HRESULT CVideoAccelerator::Negotiate(IPin* peer, const CMediaType& mt) {
  // The length check must come before the format block is read as a VIDEOINFOHEADER2.
  if (!peer || !mt.Format() || mt.FormatLength() < sizeof(VIDEOINFOHEADER2)) return E_UNEXPECTED;
  const GUID mode = *mt.Subtype();
  const VIDEOINFOHEADER2& vih = *reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
  const DWORD width = DWORD(vih.bmiHeader.biWidth);
  // biHeight is negative for top-down pictures; only the size matters here.
  const DWORD height = DWORD(std::abs(vih.bmiHeader.biHeight));

  IAMVideoAcceleratorNotify* raw = nullptr;
  if (FAILED(peer->QueryInterface(IID_IAMVideoAcceleratorNotify, reinterpret_cast<void**>(&raw))) || !raw)
    return E_NOINTERFACE;
  CComPtr<IAMVideoAcceleratorNotify> notify;
  // Attach takes over the reference QueryInterface returned, so it is released on each return
  // path.
  notify.Attach(raw);

  AMVAUncompBufferInfo info{};
  HRESULT hr = notify->GetUncompSurfacesInfo(&mode, &info);
  if (FAILED(hr)) return hr;
  if (!(info.ddUncompPixelFormat.dwFlags & DDPF_FOURCC) || info.ddUncompPixelFormat.dwFourCC != kYuy2)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Aims for 8 surfaces within the peer's range: a range of 3 to 16 gives 8, 3 to 5 gives 5, and
  // 10 to 16 gives 10. The minimum wins if the two conflict.
  const DWORD count = std::max(std::min(info.dwMaxNumSurfaces, kWantedSurfaces), info.dwMinNumSurfaces);
  if (count == 0 || count > kMaxSurfaces) return VFW_E_TYPE_NOT_ACCEPTED;

  // Everything is built in a local Connection, so any failure before the final swap leaves the
  // existing connection untouched.
  std::unique_ptr<Connection> conn(new (std::nothrow) Connection);
  if (!conn) return E_OUTOFMEMORY;
  conn->mode = mode;
  conn->width = width;
  conn->height = height;
  conn->line = LineBytes(width);
  // Rounds up to a multiple of 32: width 700 has 1400-byte lines and a stride of 1408.
  conn->stride = (conn->line + 31) & ~DWORD(31);
  // Rows up to the macroblock height, which a decoder may write.
  const unsigned long long rows = (height + 15ull) & ~15ull;
  // Computed in 64 bits so the limit below sees the true size. A height of 1080 takes 1088 rows.
  const unsigned long long bytes = (unsigned long long)conn->stride * rows;
  if (width == 0 || height == 0 || bytes > 0x7FFFFFFF) return E_OUTOFMEMORY;
  BufferTable(width, height, conn->table);
  // Vector and media type allocations can throw, and no exception may leave through the COM
  // caller.
  try {
    conn->surfaces.resize(count);
    for (std::vector<BYTE>& s : conn->surfaces) {
      s.resize(size_t(bytes));
      // YUY2 alternates luma and chroma bytes; 0x10 is black luma and 0x80 neutral chroma. Zeroed
      // memory would show as green.
      for (size_t i = 0; i + 1 < s.size(); i += 2) {  // black
        s[i] = 0x10;
        s[i + 1] = 0x80;
      }
    }
    conn->shown = mt;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  conn->shown.SetSubtype(&MEDIASUBTYPE_YUY2);
  // The shown type describes packed lines of the visible height, without stride padding or the
  // extra macroblock rows: 720x480 gives 1440 * 480 = 691200 bytes.
  const DWORD picture = conn->line * height;
  conn->shown.SetSampleSize(picture);
  reinterpret_cast<VIDEOINFOHEADER2*>(conn->shown.Format())->bmiHeader.biSizeImage = picture;

  // The peer learns the surface count only once the surfaces have been allocated.
  hr = notify->SetUncompSurfacesInfo(count);
  if (FAILED(hr)) return hr;

  DWORD size = 0;
  LPVOID data = nullptr;
  hr = notify->GetCreateVideoAcceleratorData(&mode, &size, &data);
  if (FAILED(hr)) {
    CoTaskMemFree(data);
    return hr;
  }
  // The peer's data must be at least 18 bytes and begin with the negotiated mode GUID. The length
  // is tested first so memcmp stays inside the block.
  const bool usable = data && size >= kCreateDataMin && memcmp(data, &mode, sizeof mode) == 0;
  {
    // Recorded even when the data is then refused, so the counts show what the peer sent.
    // cbCreateData keeps the full size although the copy is cut to the array.
    CAutoLock lock(&m_lock);
    m_counts.cbCreateData = size;
    memset(m_counts.abCreateData, 0, sizeof m_counts.abCreateData);
    if (data) memcpy(m_counts.abCreateData, data, std::min<size_t>(size, sizeof m_counts.abCreateData));
  }
  // The peer allocated the block with the COM task allocator and it is freed here, after the last
  // use.
  CoTaskMemFree(data);
  if (!usable) return VFW_E_TYPE_NOT_ACCEPTED;

  CAutoLock lock(&m_lock);
  m_conn = std::move(conn);
  // A configuration locked on the previous connection does not carry over; the decoder must lock
  // again.
  m_pictureLocked = false;
  ++m_counts.cNegotiations;
  m_counts.cSurfaces = count;
  return S_OK;
}

void CVideoAccelerator::Free() {
  // Declared before the lock so it is destroyed after it: the surfaces are freed once m_lock has
  // been released.
  std::unique_ptr<Connection> gone;
  CAutoLock lock(&m_lock);
  gone = std::move(m_conn);
  m_pictureLocked = false;
  m_counts.cSurfaces = 0;
}

bool CVideoAccelerator::SurfacePicture(const BYTE* sample, LONG size, std::vector<BYTE>* pixels, CMediaType* type) {
  // Stays out of range when the sample is null or shorter than four bytes, so such a sample yields
  // empty pixels and still returns true with the type.
  DWORD index = 0xFFFFFFFFu;
  if (sample && size >= LONG(sizeof index)) memcpy(&index, sample, sizeof index);
  CAutoLock lock(&m_lock);
  if (!m_conn) return false;
  const Connection& c = *m_conn;
  pixels->clear();
  if (index < c.surfaces.size()) {
    pixels->resize(size_t(c.line) * c.height);
    const BYTE* src = c.surfaces[index].data();
    // Copies line by line to drop the stride padding; rows below the picture height are left out.
    for (DWORD y = 0; y < c.height; ++y) memcpy(pixels->data() + size_t(y) * c.line, src + size_t(y) * c.stride, c.line);
  }
  *type = c.shown;
  return true;
}

void CVideoAccelerator::Counts(VELK_ACCELERATOR_COUNTS* counts) {
  CAutoLock lock(&m_lock);
  *counts = m_counts;
}

// ---------------------------------------------------------------------------
// IUnknown: the input pin's

STDMETHODIMP CVideoAccelerator::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Identity belongs to the input pin. Without an owner no interface is given out, and AddRef and
  // Release return 1 without counting anything.
  if (!m_owner) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return m_owner->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CVideoAccelerator::AddRef() { return m_owner ? m_owner->AddRef() : 1; }

STDMETHODIMP_(ULONG) CVideoAccelerator::Release() { return m_owner ? m_owner->Release() : 1; }

// ---------------------------------------------------------------------------
// What the accelerator offers

STDMETHODIMP CVideoAccelerator::GetVideoAcceleratorGUIDs(LPDWORD pdwNumGuidsSupported, LPGUID pGuidsSupported) {
  CheckPointer(pdwNumGuidsSupported, E_POINTER);
  // With a null array only the count is returned. An array that is too small fails, but the needed
  // count is still written so the caller can retry.
  if (pGuidsSupported) {
    if (*pdwNumGuidsSupported < kModeCount) {
      *pdwNumGuidsSupported = kModeCount;
      return E_INVALIDARG;
    }
    for (DWORD i = 0; i < kModeCount; ++i) pGuidsSupported[i] = *kModes[i];
  }
  *pdwNumGuidsSupported = kModeCount;
  return S_OK;
}

STDMETHODIMP CVideoAccelerator::GetUncompFormatsSupported(const GUID* pGuid, LPDWORD pdwNumFormatsSupported,
                                                          LPDDPIXELFORMAT pFormatsSupported) {
  if (!pGuid || !pdwNumFormatsSupported) return E_POINTER;
  if (!IsAcceleratedMode(*pGuid)) return E_INVALIDARG;
  if (pFormatsSupported) {
    if (*pdwNumFormatsSupported < 1) {
      *pdwNumFormatsSupported = 1;
      return E_INVALIDARG;
    }
    pFormatsSupported[0] = Yuy2Format();
  }
  *pdwNumFormatsSupported = 1;
  return S_OK;
}

STDMETHODIMP CVideoAccelerator::GetInternalMemInfo(const GUID* pGuid, const AMVAUncompDataInfo*,
                                                   LPAMVAInternalMemInfo pamvaInternalMemInfo) {
  if (!pGuid || !pamvaInternalMemInfo) return E_POINTER;
  if (!IsAcceleratedMode(*pGuid)) return E_INVALIDARG;
  pamvaInternalMemInfo->dwScratchMemAlloc = 0;
  return S_OK;
}

namespace {

// Same size protocol as the GUID list: count is in entries, it must be at least 6 when out is
// given, and it is set to 6 in each case.
HRESULT CopyTable(const AMVACompBufferInfo* table, LPDWORD count, LPAMVACompBufferInfo out) {
  constexpr DWORD n = CVideoAccelerator::kBufferTypes;
  if (out) {
    if (*count < n) {
      *count = n;
      return E_INVALIDARG;
    }
    std::copy(table, table + n, out);
  }
  *count = n;
  return S_OK;
}

}  // namespace

// Works from the caller's dimensions alone, so a decoder can ask before any connection exists;
// GetInternalCompBufferInfo instead reports the table of the current connection.
STDMETHODIMP CVideoAccelerator::GetCompBufferInfo(const GUID* pGuid, const AMVAUncompDataInfo* pamvaUncompDataInfo,
                                                  LPDWORD pdwNumTypesCompBuffers,
                                                  LPAMVACompBufferInfo pamvaCompBufferInfo) {
  if (!pGuid || !pamvaUncompDataInfo || !pdwNumTypesCompBuffers) return E_POINTER;
  if (!IsAcceleratedMode(*pGuid)) return E_INVALIDARG;
  AMVACompBufferInfo table[kBufferTypes];
  BufferTable(pamvaUncompDataInfo->dwUncompWidth, pamvaUncompDataInfo->dwUncompHeight, table);
  return CopyTable(table, pdwNumTypesCompBuffers, pamvaCompBufferInfo);
}

STDMETHODIMP CVideoAccelerator::GetInternalCompBufferInfo(LPDWORD pdwNumTypesCompBuffers,
                                                          LPAMVACompBufferInfo pamvaCompBufferInfo) {
  CheckPointer(pdwNumTypesCompBuffers, E_POINTER);
  CAutoLock lock(&m_lock);
  if (!m_conn) return E_UNEXPECTED;
  return CopyTable(m_conn->table, pdwNumTypesCompBuffers, pamvaCompBufferInfo);
}

// ---------------------------------------------------------------------------
// Frames

STDMETHODIMP CVideoAccelerator::BeginFrame(const AMVABeginFrameInfo* amvaBeginFrameInfo) {
  CheckPointer(amvaBeginFrameInfo, E_POINTER);
  CAutoLock lock(&m_lock);
  if (!m_conn) return E_UNEXPECTED;
  if (amvaBeginFrameInfo->dwDestSurfaceIndex >= m_conn->surfaces.size()) return E_INVALIDARG;
  // Neither Negotiate nor Free resets this count, so the DeviceLost position runs across
  // connections. With DeviceLost=3, calls 1 and 2 succeed, call 3 fails and call 4 succeeds,
  // leaving cFramesBegun at 3.
  ++m_beginCalls;
  if (!m_deviceLostDone && m_deviceLostAt > 0 && m_beginCalls == m_deviceLostAt) {
    m_deviceLostDone = true;
    return DXVA_E_DEVICE_LOST;
  }
  ++m_counts.cFramesBegun;
  return S_OK;
}

STDMETHODIMP CVideoAccelerator::EndFrame(const AMVAEndFrameInfo*) { return S_OK; }

STDMETHODIMP CVideoAccelerator::GetBuffer(DWORD dwTypeIndex, DWORD dwBufferIndex, BOOL, LPVOID* ppBuffer,
                                          LONG* lpStride) {
  if (!ppBuffer || !lpStride) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_conn) return E_UNEXPECTED;
  Connection& c = *m_conn;
  // Handled before the table checks because surface indexes are bounded by the surface count, not
  // by kBuffersPerType.
  if (dwTypeIndex == AMVA_UNCOMPRESSED_SURFACE) {
    if (dwBufferIndex >= c.surfaces.size()) return E_INVALIDARG;
    *ppBuffer = c.surfaces[dwBufferIndex].data();
    *lpStride = LONG(c.stride);
    return S_OK;
  }
  if (dwTypeIndex >= kBufferTypes || dwBufferIndex >= kBuffersPerType) return E_INVALIDARG;
  std::vector<BYTE>& buffer = c.scratch[dwTypeIndex][dwBufferIndex];
  const DWORD bytes = c.table[dwTypeIndex].dwBytesToAllocate;
  // True only on the first request for a non-empty buffer. Later calls return the same memory with
  // its contents kept, valid until the connection is replaced or freed.
  if (buffer.size() != bytes) {
    try {
      buffer.assign(bytes, 0);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  *ppBuffer = buffer.data();
  *lpStride = LONG(std::min<DWORD>(bytes, 0x7FFFFFFF));
  return S_OK;
}

// Only validates the indexes. No record is kept of which buffers are out, so a release without a
// matching GetBuffer also succeeds.
STDMETHODIMP CVideoAccelerator::ReleaseBuffer(DWORD dwTypeIndex, DWORD dwBufferIndex) {
  CAutoLock lock(&m_lock);
  if (!m_conn) return E_UNEXPECTED;
  if (dwTypeIndex == AMVA_UNCOMPRESSED_SURFACE) return dwBufferIndex < m_conn->surfaces.size() ? S_OK : E_INVALIDARG;
  return dwTypeIndex < kBufferTypes && dwBufferIndex < kBuffersPerType ? S_OK : E_INVALIDARG;
}

namespace {

// The record a probe or lock query is about; 0 for none.
DWORD RecordSize(DWORD function) {
  switch (function & 0xFF) {
    case DXVA_PICTURE_DECODING_FUNCTION: return sizeof(DXVA_ConfigPictureDecode);
    case DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION: return sizeof(DXVA_ConfigAlphaLoad);
    default: return 0;
  }
}

// The record with its dwFunction (its first field) set to `reply`.
void Answer(LPVOID out, const void* in, DWORD size, DWORD reply) {
  // memmove allows the caller to pass the same or overlapping memory for input and output. The
  // reply must be written after the copy, or the input's dwFunction would overwrite it.
  memmove(out, in, size);
  memcpy(out, &reply, sizeof reply);
}

}  // namespace

// Accepts any configuration of the right size and echoes it back. The encryption and residual
// settings are examined only in Lock.
HRESULT CVideoAccelerator::Probe(DWORD function, LPVOID in, DWORD cbIn, LPVOID out, DWORD cbOut) {
  const DWORD size = RecordSize(function);
  if (!size || !in || cbIn != size || !out || cbOut != size) return E_INVALIDARG;
  Answer(out, in, size, DXVA_REPLY_PROBE_OK | (function & 0xFF));
  return S_OK;
}

HRESULT CVideoAccelerator::Lock(DWORD function, LPVOID in, DWORD cbIn, LPVOID out, DWORD cbOut) {
  const DWORD size = RecordSize(function);
  if (!size || !in || cbIn != size) return E_INVALIDARG;
  if ((function & 0xFF) == DXVA_PICTURE_DECODING_FUNCTION) {
    DXVA_ConfigPictureDecode config;
    memcpy(&config, in, sizeof config);
    // Needs all three streams unencrypted and residual difference decoding set to the accelerator.
    const bool usable = config.guidConfigBitstreamEncryption == DXVA_NoEncrypt &&
                        config.guidConfigMBcontrolEncryption == DXVA_NoEncrypt &&
                        config.guidConfigResidDiffEncryption == DXVA_NoEncrypt &&
                        config.bConfigResidDiffAccelerator == 1;
    CAutoLock lock(&m_lock);
    // Written before the failure return, so a refused configuration also drops one locked earlier.
    // An alpha-load lock skips this block and leaves the flag alone.
    m_pictureLocked = usable;
    if (!usable) return E_FAIL;
    ++m_counts.cLocks;
  }
  // An output of another size is left alone.
  if (out && cbOut == size) Answer(out, in, size, DXVA_REPLY_LOCK_OK | (function & 0xFF));
  return S_OK;
}

STDMETHODIMP CVideoAccelerator::Execute(DWORD dwFunction, LPVOID lpPrivateInputData, DWORD cbPrivateInputData,
                                        LPVOID lpPrivateOutputData, DWORD cbPrivateOutputData, DWORD dwNumBuffers,
                                        const AMVABUFFERINFO* pamvaBufferInfo) {
  // The upper 24 bits select the query and the low byte its function, so both queries are
  // dispatched before the exact comparison with the execute code.
  switch (dwFunction & 0xFFFFFF00u) {
    case DXVA_QUERY_DECODER_PROBE:
      return Probe(dwFunction, lpPrivateInputData, cbPrivateInputData, lpPrivateOutputData, cbPrivateOutputData);
    case DXVA_QUERY_DECODER_LOCK:
      return Lock(dwFunction, lpPrivateInputData, cbPrivateInputData, lpPrivateOutputData, cbPrivateOutputData);
    default: break;
  }
  if (dwFunction != DXVA_EXECUTE_PICTURE_DECODING) return E_INVALIDARG;
  if (dwNumBuffers && !pamvaBufferInfo) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_conn || !m_pictureLocked) return E_UNEXPECTED;
  for (DWORD i = 0; i < dwNumBuffers; ++i) {
    const AMVABUFFERINFO& b = pamvaBufferInfo[i];
    if (b.dwTypeIndex >= kBufferTypes || b.dwBufferIndex >= kBuffersPerType) return E_INVALIDARG;
    // Added in 64 bits: an offset of 0xFFFFFFFF plus a size of 2 would wrap to 1 in 32 bits and
    // pass the check.
    const unsigned long long end = (unsigned long long)b.dwDataOffset + b.dwDataSize;
    if (end > m_conn->table[b.dwTypeIndex].dwBytesToAllocate) return E_INVALIDARG;
  }
  return S_OK;
}

STDMETHODIMP CVideoAccelerator::QueryRenderStatus(DWORD, DWORD, DWORD) { return m_renderStatus; }

STDMETHODIMP CVideoAccelerator::DisplayFrame(DWORD dwFlipToIndex, IMediaSample* pMediaSample) {
  CheckPointer(pMediaSample, E_POINTER);
  {
    // The lock covers only these checks and is released before the renderer is called, then taken
    // again to count the frame.
    CAutoLock lock(&m_lock);
    if (!m_conn) return E_UNEXPECTED;
    if (dwFlipToIndex >= m_conn->surfaces.size()) return E_INVALIDARG;
  }
  // The sample carries only the index; the renderer maps it back.
  BYTE* p = nullptr;
  if (FAILED(pMediaSample->GetPointer(&p)) || !p || pMediaSample->GetSize() < LONG(sizeof dwFlipToIndex))
    return E_INVALIDARG;
  memcpy(p, &dwFlipToIndex, sizeof dwFlipToIndex);
  // Marks just the four index bytes as valid data, the form SurfacePicture reads.
  pMediaSample->SetActualDataLength(sizeof dwFlipToIndex);
  const HRESULT hr = m_renderer->ReceiveShown(pMediaSample);
  // Pictures the renderer refuses are not counted as displayed; its result goes back to the
  // decoder unchanged.
  if (SUCCEEDED(hr)) {
    CAutoLock lock(&m_lock);
    ++m_counts.cFramesDisplayed;
  }
  return hr;
}

}  // namespace velkvideo
