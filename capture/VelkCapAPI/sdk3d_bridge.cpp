#include "sdk3d_bridge.h"

#include "cap_log_file.h"
#include "velk_locks.h"

namespace VelkCapAPI {

namespace {

// Bytes per pixel of the frames the 3D push source reads (YUY2).
constexpr int64_t kPushBytesPerPixel = 2;

// GetProcAddress takes a pointer whose upper bits are zero as an ordinal in the low word, not as a
// name.
LPCSTR Ordinal(WORD n) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(n)); }

// The target type comes from the field being filled, so the cast follows the declaration in
// Sdk3dFunctions.
template <class Fn>
void BindOne(HMODULE module, WORD ordinal, Fn& fn) {
  fn = reinterpret_cast<Fn>(GetProcAddress(module, Ordinal(ordinal)));
}

// When the library can't be loaded the table comes back with null entries, which Call turns into
// errors. The module handle isn't released here, as the bound addresses are valid only while the
// library stays loaded.
Sdk3dFunctions BindLibrary() {
  Sdk3dFunctions f;
  HMODULE module = LoadLibraryW(u"Velk3DAPI.dll");
  if (!module) return f;
  BindOne(module, VLQ_3D_ORD_CreateObject, f.CreateObject);
  BindOne(module, VLQ_3D_ORD_DeleteObject, f.DeleteObject);
  BindOne(module, VLQ_3D_ORD_SetInputType, f.SetInputType);
  BindOne(module, VLQ_3D_ORD_SetInputVideoLayout, f.SetInputVideoLayout);
  BindOne(module, VLQ_3D_ORD_SetOutputVideoLayout, f.SetOutputVideoLayout);
  BindOne(module, VLQ_3D_ORD_SetDisplayMode, f.SetDisplayMode);
  BindOne(module, VLQ_3D_ORD_StartStreaming, f.StartStreaming);
  BindOne(module, VLQ_3D_ORD_StopStreaming, f.StopStreaming);
  BindOne(module, VLQ_3D_ORD_SetDataProperty, f.SetDataProperty);
  BindOne(module, VLQ_3D_ORD_ProcessInputData, f.ProcessInputData);
  BindOne(module, VLQ_3D_ORD_SetVideoWindowPosition, f.SetVideoWindowPosition);
  BindOne(module, VLQ_3D_ORD_RepaintVideo, f.RepaintVideo);
  return f;
}

CCritSec g_functionsLock;
// Borrowed, not owned: the table must outlive its use here. Null means that the bound library
// functions are in use.
const Sdk3dFunctions* g_pReplaced = nullptr;

// A missing file, section or key reads as 0, so an incomplete settings file raises no error at
// this point.
DWORD ReadInt(LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  return static_cast<DWORD>(GetPrivateProfileIntW(section, key, 0, file));
}

// Runs a bound call; a function the library lacks answers as a failure.
template <class Fn, class... A>
LONG Call(Fn fn, A... a) {
  return fn ? fn(a...) : LONG(VLQ_3D_EC_UNKNOWN_ERROR);
}

}  // namespace

const Sdk3dFunctions& Bound3DFunctions() {
  static const Sdk3dFunctions bound = BindLibrary();
  CAutoLock g(&g_functionsLock);
  return g_pReplaced ? *g_pReplaced : bound;
}

void Replace3DFunctions(const Sdk3dFunctions* pFunctions) {
  CAutoLock g(&g_functionsLock);
  g_pReplaced = pFunctions;
}

// The function table is copied into m_fn, so a later Replace3DFunctions doesn't reach a control
// that already exists. The settings are only read here; they are applied when the preview starts.
CSdk3dControl::CSdk3dControl(CaptureHandle hCaptureObject, CaptureHandle hCaptureObject2, LPCWSTR szConfigFile,
                             HWND hWnd, Capture3DHandle* ph3DObject)
    : m_hCaptureObject(hCaptureObject), m_hCaptureObject2(hCaptureObject2), m_hWnd(hWnd), m_fn(Bound3DFunctions()) {
  m_dwInputType = ReadInt(u"INPUT_TYPE", u"dwInputType", szConfigFile);
  m_dwInputVideoLayout = ReadInt(u"INPUT_VIDEO_LAYOUT", u"dwVideoLayout", szConfigFile);
  m_dwOutputVideoLayout = ReadInt(u"OUTPUT_VIDEO_LAYOUT", u"dwVideoLayout", szConfigFile);
  m_dwDisplayMode = ReadInt(u"DISPLAY_MODE", u"dwDisplayMode", szConfigFile);
  m_bPreviewEnabled = ReadInt(u"VIDEO_PREVIEW", u"bEnabled", szConfigFile);
  m_VideoInfo.dwWidth = ReadInt(u"3D_DATA_TYPE", u"dwWidth", szConfigFile);
  m_VideoInfo.dwHeight = ReadInt(u"3D_DATA_TYPE", u"dwHeight", szConfigFile);
  m_VideoInfo.dwFramerate = ReadInt(u"3D_DATA_TYPE", u"dwFramerate", szConfigFile);
  m_VideoInfo.dwPixelFormat = ReadInt(u"3D_DATA_TYPE", u"dwPixelFormat", szConfigFile);
  m_AudioInfo.dwBitsPerSample = ReadInt(u"3D_DATA_TYPE", u"dwBitsPerSample", szConfigFile);
  m_AudioInfo.dwChannels = ReadInt(u"3D_DATA_TYPE", u"dwChannels", szConfigFile);
  m_AudioInfo.dwSamplingRate = ReadInt(u"3D_DATA_TYPE", u"dwSamplingRate", szConfigFile);
  // A failed creation doesn't throw: the control exists with the error in m_lCreateResult, and if
  // the function is missing the handle stays null.
  m_lCreateResult = Call(m_fn.CreateObject, m_hWnd, &m_h3DObject);
  if (ph3DObject) *ph3DObject = m_h3DObject;
}

CSdk3dControl::~CSdk3dControl() {
  // The receivers hold a plain pointer to this control, so Stop3DPreview must have removed them
  // before destruction; nothing here does it.
  if (m_h3DObject) Call(m_fn.DeleteObject, m_h3DObject);
}

// Each step is tried even if an earlier one failed, and the return value is 0 in every case, so
// failures show up in the log alone.
LONG CSdk3dControl::ActureSet3DParameters() {
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [ENTER] ");
  LONG hr = Call(m_fn.SetInputType, m_h3DObject, m_dwInputType);
  if (hr) WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [Velk3DSetInputType] hr=%d", int(hr));
  hr = Call(m_fn.SetInputVideoLayout, m_h3DObject, m_dwInputVideoLayout);
  if (hr)
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [Velk3DSetInputVideoLayout] hr=%d",
             int(hr));
  hr = Call(m_fn.SetOutputVideoLayout, m_h3DObject, m_dwOutputVideoLayout);
  if (hr)
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [Velk3DSetOutputVideoLayout] hr=%d",
             int(hr));
  hr = Call(m_fn.SetDisplayMode, m_h3DObject, m_dwDisplayMode);
  if (hr) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [Velk3DSetDisplayMode] hr=%d", int(hr));
    // The preview flag is kept but not applied; its line follows the mode's.
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [Velk3DSetVideoPreviewEnabled] hr=%d",
             int(hr));
  }
  // With two capture objects the left and right images are declared as separate inputs of the same
  // size; with one there is a single video input. The audio input is declared once in either case.
  if (m_hCaptureObject2) {
    hr = Call(m_fn.SetDataProperty, m_h3DObject, DWORD(VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE), static_cast<void*>(&m_VideoInfo));
    if (hr)
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE] hr=%d", int(hr));
    hr = Call(m_fn.SetDataProperty, m_h3DObject, DWORD(VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE), static_cast<void*>(&m_VideoInfo));
    if (hr)
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE] hr=%d", int(hr));
  } else {
    hr = Call(m_fn.SetDataProperty, m_h3DObject, DWORD(VLQ_3D_INPUTTYPE_RAWVIDEO), static_cast<void*>(&m_VideoInfo));
    if (hr)
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [VLQ_3D_INPUTTYPE_RAWVIDEO] hr=%d",
               int(hr));
  }
  hr = Call(m_fn.SetDataProperty, m_h3DObject, DWORD(VLQ_3D_INPUTTYPE_RAWAUDIO), static_cast<void*>(&m_AudioInfo));
  if (hr)
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [VLQ_3D_INPUTTYPE_RAWAUDIO] hr=%d",
             int(hr));
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [ActureSet3DParameters] [EXIT]\r\n");
  return 0;
}

LONG CSdk3dControl::Start3DPreview() {
  ActureSet3DParameters();
  const LONG hr = Call(m_fn.StartStreaming, m_h3DObject);
  // Leaving here, before a receiver is registered, means a failed start has no registrations to
  // undo.
  if (hr) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [Start3DPreview] [Velk3DStartStreaming] hr=%d", int(hr));
    return hr;
  }
  if (m_hCaptureObject2) {
    // Which function is registered tells the 3D object the eye: the first capture object supplies
    // the left image, the second the right. Audio is taken from the first one only.
    VelkHelperPushbackReceive(m_hCaptureObject, &CSdk3dControl::LeftImageReceiver, this);
    VelkHelperPushbackReceive(m_hCaptureObject2, &CSdk3dControl::RightImageReceiver, this);
  } else {
    VelkHelperPushbackReceive(m_hCaptureObject, &CSdk3dControl::VideoReceiver, this);
  }
  return VelkHelperPushbackAudioReceive(m_hCaptureObject, &CSdk3dControl::AudioReceiver, this);
}

LONG CSdk3dControl::Stop3DPreview() {
  // Each removal returns once a receiver call under way has ended, so no
  // sample reaches the 3D object after this.
  VelkHelperDeleteReceive(m_hCaptureObject, this);
  if (m_hCaptureObject2) VelkHelperDeleteReceive(m_hCaptureObject2, this);
  VelkHelperDeleteAudioReceive(m_hCaptureObject, this);
  // Streaming stops after the receivers are gone, so that samples don't arrive at an object that
  // has been stopped.
  const LONG hr = Call(m_fn.StopStreaming, m_h3DObject);
  if (hr) WriteLog(LOG_LEVEL_WARN, u"[WARN] [CSdk3dControl] [Stop3DPreview] [Velk3DStopStreaming] hr=%d", int(hr));
  return hr;
}

// Checks size, stride and length together. For 1920 by 1080 a row has 3840 bytes; with a stride of
// 4096 the buffer needs 1079 * 4096 + 3840 = 4423424 bytes. Null data, a zero size and a negative
// stride are refused.
bool CSdk3dControl::FrameFits(const VLQ_CALLBACK_VIDEO_FORMAT& format, const BYTE* pbData, int32_t lLength) const {
  const int64_t width = format.dwWidth;
  // A negative height counts by its absolute value. Widening to 64 bits before negating and
  // multiplying keeps large values from overflowing.
  const int64_t rows = format.dwHeight < 0 ? -int64_t(format.dwHeight) : int64_t(format.dwHeight);
  const int64_t rowBytes = width * kPushBytesPerPixel;
  if (!pbData || width <= 0 || rows <= 0) return false;
  if (width != int64_t(m_VideoInfo.dwWidth) || rows != int64_t(m_VideoInfo.dwHeight)) return false;
  if (int64_t(format.dwStride) < rowBytes) return false;
  // The last row needs its pixels but not the padding after them, so a buffer that ends right
  // behind the last pixel is accepted.
  return int64_t(lLength) >= (rows - 1) * int64_t(format.dwStride) + rowBytes;
}

void CSdk3dControl::PassFrame(DWORD dwDataType, const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData,
                              int32_t lLength, int64_t llTime) {
  // The 3D object reads the frame by the settings file's size: any other
  // size or a short buffer would be read past its end.
  if (!FrameFits(format, pbData, lLength)) {
    // The exchange lets exactly one caller see false, even if the left and right receivers run at
    // once. The flag isn't reset, so a control logs one refusal in its lifetime, not one per
    // frame.
    if (!m_bRefusalLogged.exchange(true))
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] [CSdk3dControl] [FrameReceiver] frame %dx%d (stride %d, %d bytes) unlike the settings %dx%d: "
               u"not passed on",
               int(format.dwWidth), int(format.dwHeight), int(format.dwStride), int(lLength),
               int(m_VideoInfo.dwWidth), int(m_VideoInfo.dwHeight));
    return;
  }
  Pass(dwDataType, pbData, lLength, format.dwStride, llTime);
}

// The shared last step for video and audio. The library's answer is dropped, so a rejected sample
// doesn't disturb the capture side.
void CSdk3dControl::Pass(DWORD dwDataType, BYTE* pbData, int32_t lLength, int32_t lStride, int64_t llTime) {
  VLQ_3D_INPUT_DATA data;
  // Clears the fields that aren't set below, so the library doesn't read leftover stack contents.
  memset(&data, 0, sizeof data);
  data.dwVersion = 1;
  data.dwDataType = dwDataType;
  data.llTimeStamp = llTime;
  data.dwDataLength = DWORD(lLength);
  data.dwStride = DWORD(lStride);
  data.pbData = pbData;
  Call(m_fn.ProcessInputData, m_h3DObject, &data);
}

// The capture side needs a plain function, so the control comes back through lpContext, where
// Start3DPreview put it. The result is 1 even when the frame was refused.
int32_t CALLBACK CSdk3dControl::VideoReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                              int64_t llTime, void* lpContext) {
  static_cast<CSdk3dControl*>(lpContext)->PassFrame(VLQ_3D_INPUTTYPE_RAWVIDEO, format, pbData, lLength, llTime);
  return 1;
}

int32_t CALLBACK CSdk3dControl::LeftImageReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                                  int64_t llTime, void* lpContext) {
  static_cast<CSdk3dControl*>(lpContext)->PassFrame(VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, format, pbData, lLength, llTime);
  return 1;
}

int32_t CALLBACK CSdk3dControl::RightImageReceiver(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* pbData, int32_t lLength,
                                                   int64_t llTime, void* lpContext) {
  static_cast<CSdk3dControl*>(lpContext)->PassFrame(VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, format, pbData, lLength, llTime);
  return 1;
}

int32_t CALLBACK CSdk3dControl::AudioReceiver(VLQ_CALLBACK_AUDIO_FORMAT, BYTE* pbData, int32_t lLength,
                                              int64_t llTime, void* lpContext) {
  // Empty audio samples are skipped. Audio has no rows, hence the stride of 0.
  if (pbData && lLength > 0)
    static_cast<CSdk3dControl*>(lpContext)->Pass(VLQ_3D_INPUTTYPE_RAWAUDIO, pbData, lLength, 0, llTime);
  return 1;
}

}  // namespace VelkCapAPI
