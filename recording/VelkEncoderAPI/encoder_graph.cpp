// Construction, destruction and start of the recording object, and the
// table that ties each container to its build, release, pause and split.
#include "encoder_graph.h"

#include <new>

#include "debug_trace.h"

namespace VelkEncoderAPI {
namespace {

// The text goes through "%s" so that a percent sign in it is not read as a format.
void TraceStop(const char* text) { Trace().Time("%s", text); }

// Indexed by container (VLQ_REC_OUTPUTTYPE).
const ContainerSteps kContainers[] = {
    {REC_STATE_AVI, "Begin StopRecordAVI()\n", &CEncoderGraph::BuildRecordAVIGraph,
     &CEncoderGraph::ReleaseRecordAVIGraph, &CEncoderGraph::PauseAviMux, &CEncoderGraph::SplitAviMux},
    {REC_STATE_MPG, "Begin StopRecordMPG()\n", &CEncoderGraph::BuildRecordMPGGraph,
     &CEncoderGraph::ReleaseRecordMPGGraph, &CEncoderGraph::PauseMpeg2Mux, &CEncoderGraph::SplitFileWriter},
    {REC_STATE_MP4, "Begin StopRecordMP4()\n", &CEncoderGraph::BuildRecordMP4Graph,
     &CEncoderGraph::ReleaseRecordMP4Graph, &CEncoderGraph::PauseMp4Mux, &CEncoderGraph::SplitMp4Mux},
    {REC_STATE_TS, "Begin StopRecordTS()\n", &CEncoderGraph::BuildRecordTSGraph,
     &CEncoderGraph::ReleaseRecordTSGraph, &CEncoderGraph::PauseTsMux, &CEncoderGraph::SplitFileWriter},
    {REC_STATE_WMV, "Begin StopRecordWMV()\n", &CEncoderGraph::BuildRecordWMVGraph,
     &CEncoderGraph::ReleaseRecordWMVGraph, nullptr, nullptr},
};

}  // namespace

// A value past the end of the table gives null, which StartRecord turns into
// VLQ_REC_EC_INVALID_PARAM.
const ContainerSteps* CEncoderGraph::StepsForContainer(DWORD dwOutputType) {
  return dwOutputType < std::size(kContainers) ? &kContainers[dwOutputType] : nullptr;
}

// The paused flag is masked off first, so a paused recording finds the same row as a running one.
const ContainerSteps* CEncoderGraph::StepsForState(DWORD dwState) {
  for (const ContainerSteps& steps : kContainers) {
    if (steps.dwState == (dwState & ~DWORD(REC_STATE_PAUSED))) return &steps;
  }
  return nullptr;
}

DWORD CEncoderGraph::DefaultGopLength(DWORD f) { return velk::DefaultGopLength(f); }

bool IsNtfsVolume(LPCWSTR path) {
  if (!path || !path[0]) return false;
  WCHAR fs[MAX_PATH] = {};
  // An absolute POSIX name: the volume calls answer for the file system
  // that holds it.
  if (path[0] == u'/')
    return GetVolumeInformationW(path, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH) &&
           lstrcmpW(fs, u"NTFS") == 0;
  // The volume root: up to the first backslash, or for "\\server\share\"
  // up to the backslash after the share name.
  size_t start = 0;
  // Counts the backslashes still to pass: "C:\rec\a.avi" stops at the first and gives "C:\", while
  // "\\srv\share\a.avi" starts behind the leading pair and stops at the second, giving
  // "\\srv\share\".
  int slashes = 1;
  if (path[0] == u'\\' && path[1] == u'\\') {
    start = 2;
    slashes = 2;
  }
  size_t end = start;
  for (; path[end]; ++end) {
    if (path[end] == u'\\' && --slashes == 0) break;
  }
  // A path without that closing backslash, such as "a.avi", names no volume and counts as not
  // NTFS. The second test keeps room in `root` for the terminator.
  if (!path[end] || end + 1 >= MAX_PATH) return false;
  WCHAR root[MAX_PATH];
  for (size_t i = 0; i <= end; ++i) root[i] = path[i];
  root[end + 1] = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH)) return false;
  return lstrcmpW(fs, u"NTFS") == 0;
}

CEncoderGraph::CEncoderGraph() {
  m_pVideoInputLock = new CGiveWayLock;
  m_pAudioInputLock = new CGiveWayLock;
  m_pStateLock = new CCritSec;

  m_AudioInputInfo = {};
  m_AudioInputInfo.dwSamplingRate = 48000;
  m_AudioInputInfo.dwChannels = 2;
  m_AudioInputInfo.dwBitsPerSample = 16;
  m_AudioInputInfo.bAsyncSource = 0;
  m_AudioInputInfo.bBuffering = 1;
  m_VideoInputInfo = {};
  m_VideoInputInfo.dwWidth = 640;
  m_VideoInputInfo.dwHeight = 480;
  m_VideoInputInfo.dwPixelFormat = 0;
  m_VideoInputInfo.dwFramerate = 2997;
  m_VideoInputInfo.bBuffering = 1;
  lstrcpynW(m_wszFileName, u"C:\\velkdump.avi", VLQ_REC_MAX_PATH);

  // The test is made on C:, the drive of the default file name, and is not repeated here for
  // another drive.
  m_dwFileSizeLimit = IsNtfsVolume(u"C:\\") ? 40960 : 4096;

  Trace().Time("Enter GetHardwareVideoAccelerationCapabilities() called\n");
  GetHardwareVideoAccelerationCapabilities(&m_dwHwCaps);
  Trace().Time("ExitGetHardwareVideoAccelerationCapabilities() called\n");
  // These H.264 defaults depend on the capabilities read just above, so the query has to come
  // first.
  if (m_dwHwCaps & VLQ_REC_CAPS_QSV_H264) {
    m_dwH264DeviceType = 1;
    m_dwH264Hwva = 1;
    m_dwH264Quality = 1;
  }

  InitWmvSettings();

  SetStopTrace(TraceStop);
  CreateGraph();
}

CEncoderGraph::~CEncoderGraph() {
  // A deferred stop may still be running StopRecord on this object, so it is waited for before
  // anything is torn down. When that thread itself deletes the object it has already taken its
  // handle out, so this returns at once instead of waiting for itself.
  JoinDeferredStop();
  // Has to come before the locks are deleted, since stopping a recording still needs the object
  // whole.
  if (m_dwGraphState.load() != REC_STATE_IDLE) StopRecord();
  delete m_pStateLock;
  delete m_pAudioInputLock;
  delete m_pVideoInputLock;
  m_pStateLock = nullptr;
  m_pAudioInputLock = m_pVideoInputLock = nullptr;
  FreeWmvSettings();
}

// Starting while a recording is active or paused stops that one first. The container's row then
// supplies the build step and the matching release, and a failure on either side of Run empties
// the graph and releases the members.
LONG CEncoderGraph::StartRecord() {
  Trace().Time("Entry StartRecord()\n");
  CAutoLock lock(m_pStateLock);
  // StopRecord runs with the state lock already held; CCritSec may be entered again by the thread
  // that owns it.
  if (m_dwGraphState.load() != REC_STATE_IDLE) StopRecord();

  const ContainerSteps* steps = StepsForContainer(m_dwOutputType);
  if (!steps) return VLQ_REC_EC_INVALID_PARAM;

  HRESULT hr = (this->*steps->build)();
  if (FAILED(hr)) {
    // The state is still idle at this point, so a failed build needs only its partly added filters
    // removed and its members released.
    RemoveAllFilters();
    (this->*steps->release)();
    return VLQ_REC_EC_UNKNOWN_ERROR;
  }

  // Set before Run, so the graph already counts as this container's while it starts; the failure
  // path below takes it back.
  m_dwGraphState = steps->dwState;
  try {
    hr = Run();
  } catch (const std::bad_alloc&) {
    hr = VLQ_REC_EC_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    Trace().Time("Exit StartRecord() sucessfully\n\n");
    return VLQ_REC_EC_SUCCESS;
  }
  Trace().Time("! Run() failed in Start, hr=%d\n", int(hr));
  // Stop the half-run graph before its filters leave it, and go back to
  // idle: no state may name a container whose filters are gone.
  ReleasePushSource();
  Stop();
  RemoveAllFilters();
  (this->*steps->release)();
  m_dwGraphState = REC_STATE_IDLE;
  return VLQ_REC_EC_UNKNOWN_ERROR;
}

void CEncoderGraph::RemoveAllFilters() {
  if (!m_pGraphBuilder) return;
  CComPtr<IEnumFilters> filters;
  if (FAILED(m_pGraphBuilder->EnumFilters(&filters)) || !filters) return;
  for (;;) {
    // Declared inside the loop so that each filter's reference is dropped before the next one is
    // fetched. With the Reset below, Next starts from the front each time, and the loop ends when
    // the graph has no filter left.
    CComPtr<IBaseFilter> filter;
    if (filters->Next(1, &filter, nullptr) != S_OK || !filter) break;
    m_pGraphBuilder->RemoveFilter(filter);
    filters->Reset();  // removal invalidates the enumerator
  }
}

}  // namespace VelkEncoderAPI
