/*
 * Runs a pixel conversion either on the calling thread or split by rows over worker threads that
 * are kept waiting between frames. StartWorkers cuts the height into adjoining bands, one per
 * worker, and decides how many workers a frame is worth waking. Convert and ConvertPlanes then
 * hand each active worker a run of bands and block until the last one reports through OnBandDone.
 * The job fields, the done count and the done event belong to the converter, so one object
 * converts one frame at a time.
 */
#include "convert_base.h"

#include <algorithm>
#include <new>

namespace vlqcolor {

namespace {

// Minimum rows of a band: smaller frames get fewer workers.
constexpr int32_t kMinBandRows = 60;
// More workers than this are not started whatever the setting says.
constexpr int32_t kMaxWorkers = 256;
// Work (pixels x cost) one more worker must get to pay for waking it: a
// repack of a 1080p frame pays for ten, of a 576p frame for two, of a
// 640x480 frame for none (the caller's thread converts it).
constexpr int64_t kWorkPerWorker = 192 * 1024 * kRepackCost;

int32_t Processors() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors > 0 ? int32_t(si.dwNumberOfProcessors) : 1;
}

// The first call only yields the buffer size. Each RelationProcessorCore record is one physical
// core however many threads it runs, so 8 cores with two threads each count as 8. If either query
// fails the answer is 1, which leads to no workers.
int32_t PhysicalCores() {
  DWORD len = 0;
  GetLogicalProcessorInformation(nullptr, &len);
  if (len == 0) return 1;
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  len = DWORD(info.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!GetLogicalProcessorInformation(info.data(), &len)) return 1;
  int32_t cores = 0;
  for (size_t i = 0; i < len / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i)
    if (info[i].Relationship == RelationProcessorCore) ++cores;
  return cores > 0 ? cores : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// CConvertFormatThread

CConvertFormatThread::CConvertFormatThread(CMediaFormatConvert* owner, KernelKind kind, int32_t first, int32_t end)
    : m_pOwner(owner), m_eKind(kind), m_nFirst(first), m_nEnd(end) {}

CConvertFormatThread::~CConvertFormatThread() { m_thread.Stop(); }

// Returns 0 only when this call started the thread; 1 means it was already running. StartWorkers
// keeps a worker only on 0.
int32_t CConvertFormatThread::Start() {
  if (m_thread.Joinable()) return 1;
  if (!m_evStart) return E_FAIL;
  return m_thread.Start([this] { Loop(); }) ? 0 : E_FAIL;
}

// The rows may span several bands, so they are passed here and not taken from the worker's own
// First and End. All fields must be written before the event is set, as the worker reads them once
// it wakes.
void CConvertFormatThread::Dispatch(int32_t first, int32_t end, uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1,
                                    uint8_t* p2) {
  m_nJobFirst = first;
  m_nJobEnd = end;
  m_pSrc = src;
  m_pDst = dst;
  m_pPlane[0] = p0;
  m_pPlane[1] = p1;
  m_pPlane[2] = p2;
  m_bDone = 0;
  m_evStart.Set();
}

void CConvertFormatThread::SignalStop() { m_thread.RequestStop(); }

void CConvertFormatThread::Loop() {
  // The stop event comes first because the lowest signalled index wins: a worker told to stop does
  // not pick up a waiting job.
  const HANDLE events[2] = {m_thread.StopEvent(), m_evStart};
  for (;;) {
    DWORD r = WaitForMultipleObjects(2, events, FALSE, 1000);
    if (r == WAIT_TIMEOUT) continue;
    if (r != WAIT_OBJECT_0 + 1) break;
    // Reset before converting: once OnBandDone has run, the caller may dispatch the next frame,
    // and a later reset could wipe out that start.
    m_evStart.Reset();
    if (m_eKind == KernelKind::Packed)
      m_pOwner->ConvertRows(m_nJobFirst, m_nJobEnd, m_pSrc, m_pDst);
    else
      m_pOwner->ConvertRowsPlanar(m_nJobFirst, m_nJobEnd, m_pSrc, m_pPlane[0], m_pPlane[1], m_pPlane[2]);
    // Set before OnBandDone, which may release the caller; afterwards it could overwrite the 0 of
    // the next Dispatch.
    m_bDone = 1;
    m_pOwner->OnBandDone(this);
  }
}

// ---------------------------------------------------------------------------
// CMediaFormatConvert

CMediaFormatConvert::CMediaFormatConvert(const CColorSpaceCfg& cfg, KernelKind kind, PlanarSide side,
                                         bool threading, int32_t granularity)
    : m_nWidth(cfg.nWidth),
      m_nHeight(cfg.nHeight),
      m_eKind(kind),
      m_eSide(side),
      m_bThreading(threading),
      m_nThreads(cfg.nThreads),
      m_nWorkPerWorker(kWorkPerWorker),
      m_nGranularity(granularity) {}

CMediaFormatConvert::~CMediaFormatConvert() {
  // All workers are signalled before the first is deleted, so they wind down together and not one
  // after another. The done event is closed last because workers set it.
  for (CConvertFormatThread* w : m_workers) w->SignalStop();
  for (CConvertFormatThread* w : m_workers) delete w;
  m_workers.clear();
  if (m_hDone) CloseHandle(m_hDone);
}

// These defaults do nothing: with them Convert still returns 0, but no pixels are written and the
// planes stay null.
void CMediaFormatConvert::ConvertRows(int32_t, int32_t, uint8_t*, uint8_t*) {}
void CMediaFormatConvert::ConvertRowsPlanar(int32_t, int32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*) {}
void CMediaFormatConvert::SplitInputPlanes(uint8_t*, uint8_t**, uint8_t**, uint8_t**) {}
void CMediaFormatConvert::SplitOutputPlanes(uint8_t*, uint8_t**, uint8_t**, uint8_t**) {}
int32_t CMediaFormatConvert::SetConvertParam(int32_t, int32_t) { return 1; }

// 0 asks for one worker per physical core, -1 for one per logical processor; a positive setting is
// taken as it is and capped by StartWorkers.
int32_t CMediaFormatConvert::ResolveWorkerCount() const {
  if (m_nThreads == 0) return PhysicalCores();
  if (m_nThreads == -1) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return int32_t(si.dwNumberOfProcessors);
  }
  // Below -1: no workers.
  if (m_nThreads < -1) return 1;
  return m_nThreads;
}

int32_t CMediaFormatConvert::StartWorkers() {
  if (!m_bThreading) return 0;
  int32_t n = std::min(ResolveWorkerCount(), kMaxWorkers);
  if (n <= 1 || m_nHeight <= 0) return 0;
  int32_t band = 0;
  // Fewer workers are tried until a band is high enough: 480 rows with n = 16 give 30, 32, 34 and
  // so on up to 60 at n = 8.
  do {
    band = m_nHeight / n;
    --n;
  } while (band < kMinBandRows && n != 0);
  const int32_t g = m_nGranularity;
  // Rounded up so that bands start on a multiple of the granularity, which must be at least 1.
  // With 1080 rows, 8 workers and granularity 2, 135 becomes 136: seven bands, the last from 816
  // to 1080.
  band = (band + g - 1) / g * g;
  // A frame shorter than one band keeps the caller's thread.
  const int32_t count = band > 0 ? m_nHeight / band : 0;
  int32_t next = 0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t end = j + 1 == count ? m_nHeight : (j + 1) * band;
    auto* w = new (std::nothrow) CConvertFormatThread(this, m_eKind, next, end);
    if (w && w->Start() == 0) {
      m_workers.push_back(w);
      // Advances only on success, so the next worker that starts also takes the rows of one that
      // failed; SetEnd below covers failures at the end.
      next = end;
    } else {
      delete w;
    }
  }
  if (!m_workers.empty() && m_workers.back()->End() != m_nHeight) m_workers.back()->SetEnd(m_nHeight);
  m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_nProcessors = Processors();
  ChooseActiveWorkers();
  return 0;
}

void CMediaFormatConvert::ChooseActiveWorkers() {
  // No more workers than bands, than processors this process may run on,
  // or than the frame's work pays for.
  const int64_t work = int64_t(m_nWidth > 0 ? m_nWidth : 0) * m_nHeight * CostPerPixel();
  const int64_t paid = std::max<int64_t>(1, work / std::max<int64_t>(1, m_nWorkPerWorker));
  m_nActive = int32_t(std::min<int64_t>({int64_t(m_workers.size()), int64_t(m_nProcessors), paid}));
  if (m_nActive < 1) m_nActive = 1;
}

// Raising the processor count to the worker cap leaves only the bands and the frame's work to
// limit the active workers.
void CMediaFormatConvert::SetWorkPerWorker(int64_t work) {
  m_nWorkPerWorker = work;
  m_nProcessors = kMaxWorkers;
  ChooseActiveWorkers();
}

void CMediaFormatConvert::OnBandDone(CConvertFormatThread*) {
  CAutoLock lock(&m_cs);
  ++m_nBandsDone;
  // Compared with the active workers, not all of them, since each active one reports once for its
  // whole run.
  if (m_nBandsDone == m_nActive) SetEvent(m_hDone);
}

std::vector<std::pair<int32_t, int32_t>> CMediaFormatConvert::Bands() const {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const CConvertFormatThread* w : m_workers) out.emplace_back(w->First(), w->End());
  return out;
}

void CMediaFormatConvert::RunHere(uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  if (m_eKind == KernelKind::Packed)
    ConvertRows(0, m_nHeight, src, dst);
  else
    ConvertRowsPlanar(0, m_nHeight, src, p0, p1, p2);
}

void CMediaFormatConvert::RunBands(uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  // Event and count are cleared before the first Dispatch, or a fast worker's report would be
  // lost.
  ResetEvent(m_hDone);
  {
    CAutoLock lock(&m_cs);
    m_nBandsDone = 0;
  }
  // Run j takes bands [j n / active, (j + 1) n / active) on the worker of
  // its first band.
  const size_t n = m_workers.size(), active = size_t(m_nActive);
  for (size_t j = 0; j < active; ++j) {
    // With 7 bands and 3 active workers the runs are bands 0-1, 2-3 and 4-6, on workers 0, 2 and
    // 4. No run is empty, as active never exceeds n here.
    const size_t a = j * n / active, b = (j + 1) * n / active;
    m_workers[a]->Dispatch(m_workers[a]->First(), m_workers[b - 1]->End(), src, dst, p0, p1, p2);
  }
  WaitForSingleObject(m_hDone, INFINITE);
}

int32_t CMediaFormatConvert::Convert(void* pSrc, void* pDst) {
  auto* src = static_cast<uint8_t*>(pSrc);
  auto* dst = static_cast<uint8_t*>(pDst);
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  uint8_t* buf = src;
  if (m_eKind == KernelKind::Planar) {
    if (m_eSide == PlanarSide::Input) {
      SplitInputPlanes(src, &planes[0], &planes[1], &planes[2]);
      // The planar kernel takes the packed buffer first whichever way it converts: the destination
      // when the input is planar, else the source.
      buf = dst;
    } else {
      SplitOutputPlanes(dst, &planes[0], &planes[1], &planes[2]);
    }
  }
  // Without the done event nothing could be waited for, so the caller's thread converts the whole
  // frame.
  const bool banded = m_hDone && m_nActive > 1;
  if (m_eKind == KernelKind::Packed) {
    if (banded)
      RunBands(src, dst, nullptr, nullptr, nullptr);
    else
      RunHere(src, dst, nullptr, nullptr, nullptr);
  } else {
    if (banded)
      RunBands(buf, nullptr, planes[0], planes[1], planes[2]);
    else
      RunHere(buf, nullptr, planes[0], planes[1], planes[2]);
  }
  return 0;
}

int32_t CMediaFormatConvert::ConvertPlanes(void* pBuffer, void* pPlane0, void* pPlane1, void* pPlane2) {
  // A packed converter has no planes to take.
  if (m_eKind != KernelKind::Planar) return 1;
  auto* buf = static_cast<uint8_t*>(pBuffer);
  auto* p0 = static_cast<uint8_t*>(pPlane0);
  auto* p1 = static_cast<uint8_t*>(pPlane1);
  auto* p2 = static_cast<uint8_t*>(pPlane2);
  if (m_hDone && m_nActive > 1)
    RunBands(buf, nullptr, p0, p1, p2);
  else
    RunHere(buf, nullptr, p0, p1, p2);
  return 0;
}

}  // namespace vlqcolor
