// Construction, destruction, Initialize, Run and the settings file of the capture object.
#include <shlobj.h>

#include <new>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "msprofilelib.h"

namespace VelkCapAPI {

namespace {

// A decimal number as the settings file holds it: optional blanks and a
// sign, then digits up to the first other character; no digits read as 0.
LONG ParseIniNumber(const WCHAR* text) {
  const WCHAR* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  LONGLONG value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + (*p - u'0');
    if (value > 0x7fffffff) value = 0x7fffffff;  // nine characters never get here
  }
  return static_cast<LONG>(negative ? -value : value);
}

bool SameText(const WCHAR* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

CCaptureDeviceGraph::CCaptureDeviceGraph(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : m_dwDeviceIndex(dwDeviceIndex), m_dwCaptureType(dwCaptureType) {
  if (hWnd) {
    m_hWndList.push_back(hWnd);
    m_rcWndList.push_back(RECT{0, 0, 639, 479});
  }
  QueryPerformanceFrequency(&m_liCounterFrequency);

  m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
  m_hEventMutex = CreateMutexW(nullptr, FALSE, nullptr);

  // The per-user folder; a failure leaves it empty.
  WCHAR appData[MAX_PATH] = {};
  if (SHGetSpecialFolderPathW(nullptr, appData, CSIDL_LOCAL_APPDATA, TRUE) &&
      wsprintfW(m_wszUserFolder, u"%s\\Velk Capture SDK", appData) > 0) {
    CreateDirectoryW(m_wszUserFolder, nullptr);
  } else {
    m_wszUserFolder[0] = 0;
  }

  InitEncoderSettings();

  // A missing Windows Media runtime does not stop the object's creation.
  m_pMsProfileLib = new CMsProfileLib();
  m_pMsProfileLib->Initialize();
}

CCaptureDeviceGraph::~CCaptureDeviceGraph() {
  // Finishes a running recording as well.
  StopStreaming();
  Uninitialize();

  for (HANDLE* h : {&m_hMutex, &m_hEventMutex}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  delete m_pMsProfileLib;
  m_pMsProfileLib = nullptr;
  delete m_pCardInfo;
  m_pCardInfo = nullptr;
}

HRESULT CCaptureDeviceGraph::GetIniFileSetting(LPCWSTR lpIniFile) {
  WCHAR value[10];
  auto read = [&](const char16_t* section, const char16_t* key) {
    value[0] = 0;
    return GetPrivateProfileStringW(section, key, u"99", value, 10, lpIniFile) > 0;
  };

  if (read(u"CAPTURE_SDK", u"VIDEO_RENDER")) {
    LONG n = ParseIniNumber(value);
    if (n >= 1 && n <= 3) {
      m_dwVideoRenderer = static_cast<DWORD>(n);
      m_bVideoRendererFromIni = TRUE;
    } else {
      m_dwVideoRenderer = 0;
      m_bVideoRendererFromIni = FALSE;
    }
  }
  if (read(u"CAPTURE_SDK", u"H264_DECODER")) m_dwH264Decoder = ParseIniNumber(value) == 1 ? 1 : 0;
  if (read(u"HW_ENCODER", u"GOP_LENGTH")) {
    LONG n = ParseIniNumber(value);
    m_dwGopLength = n >= 0 && n <= 30 ? static_cast<DWORD>(n) : 30;
  }
  if (read(u"SW_ENCODER", u"AVI_VIDEO_COLORSPACE")) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [GetIniFileSetting] [AVI_VIDEO_COLORSPACE] szValue = %s",
             value);
    m_Recording.SetAviRGB24(SameText(value, u"RGB24") ? TRUE : FALSE);
  }
  return S_OK;
}

LONG CCaptureDeviceGraph::Run(LONG dwRunMode) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [Run] CBaseGraph::Run() Enter");
  HRESULT hr = CBaseGraph::Run();
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [Run] CBaseGraph::Run() Exit");
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [Run] hr = 0x%08x", hr);
    return hr == E_OUTOFMEMORY ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
  }
  if (dwRunMode != -1) m_dwRunMode = dwRunMode;
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::Stop() {
  if (!MediaControl()) return E_POINTER;
  return MediaControl()->Stop();
}

}  // namespace VelkCapAPI
