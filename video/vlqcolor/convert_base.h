// The base of every converter: runs its row kernel over the whole frame on
// the caller's thread, or over bands of rows on worker threads that wait on
// events between frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "velk_locks.h"
#include "velk_worker_thread.h"
#include "vlqcolor.h"
#include "windows.h"

namespace vlqcolor {

class CMediaFormatConvert;

enum class KernelKind { Packed, Planar };

// The work of a repacked input pixel, the unit of CostPerPixel.
constexpr int32_t kRepackCost = 4;
enum class PlanarSide { Input, Output };

// One worker: converts its band of every frame when its start event is set.
class CConvertFormatThread {
 public:
  CConvertFormatThread(CMediaFormatConvert* owner, KernelKind kind, int32_t first, int32_t end);
  virtual ~CConvertFormatThread();
  CConvertFormatThread(const CConvertFormatThread&) = delete;
  CConvertFormatThread& operator=(const CConvertFormatThread&) = delete;

  // 0 started, 1 already running, E_FAIL when the thread or its event
  // cannot be made.
  int32_t Start();
  // Sets the job of the next frame, rows [first, end), and wakes the
  // worker.
  void Dispatch(int32_t first, int32_t end, uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1, uint8_t* p2);
  // Asks the thread to end (it ends after its current band).
  void SignalStop();

  int32_t First() const { return m_nFirst; }
  int32_t End() const { return m_nEnd; }
  void SetEnd(int32_t end) { m_nEnd = end; }

 private:
  void Loop();

  std::atomic<BYTE> m_bDone{0};
  CMediaFormatConvert* m_pOwner;
  KernelKind m_eKind;
  CAMEvent m_evStart{TRUE};
  uint8_t* m_pSrc = nullptr;
  uint8_t* m_pDst = nullptr;
  uint8_t* m_pPlane[3] = {nullptr, nullptr, nullptr};
  int32_t m_nFirst;
  int32_t m_nEnd;
  int32_t m_nJobFirst = 0;
  int32_t m_nJobEnd = 0;
  // Last, so the thread is joined before the members it uses go.
  CWorkerThread m_thread;
};

class CMediaFormatConvert : public CVideoColorFormatConverter {
 public:
  // `side` matters only for the planar kind; `threading` false keeps every
  // frame on the caller's thread; `granularity` is the row step bands are
  // aligned to.
  CMediaFormatConvert(const CColorSpaceCfg& cfg, KernelKind kind, PlanarSide side, bool threading,
                      int32_t granularity);
  ~CMediaFormatConvert() override;

  int32_t Convert(void* pSrc, void* pDst) override;
  int32_t ConvertPlanes(void* pBuffer, void* pPlane0, void* pPlane1, void* pPlane2) override;
  int32_t SetConvertParam(int32_t nParam, int32_t nValue) override;

  // Rows [first, end) of the frame.
  virtual void ConvertRows(int32_t first, int32_t end, uint8_t* src, uint8_t* dst);
  virtual void ConvertRowsPlanar(int32_t first, int32_t end, uint8_t* buf, uint8_t* p0, uint8_t* p1, uint8_t* p2);
  // Decides the bands and starts their workers; called once by the factory.
  virtual int32_t StartWorkers();
  virtual void SplitInputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2);
  virtual void SplitOutputPlanes(uint8_t* buf, uint8_t** p0, uint8_t** p1, uint8_t** p2);
  virtual void OnBandDone(CConvertFormatThread* worker);

  // Bands of the started workers, in order (first row, end row).
  std::vector<std::pair<int32_t, int32_t>> Bands() const;
  // How many workers convert each frame: the bands are shared out in runs
  // of neighbours among at most this many (1: the caller's thread converts).
  int32_t ActiveWorkers() const { return m_nActive; }
  // Work (pixels times the kernel's cost) below which one more worker does
  // not pay for its wake-up; 1 runs every band on its own worker. Setting
  // it also lifts the cap of one worker per processor (for tests).
  void SetWorkPerWorker(int64_t work);

 protected:
  // Cost of an input pixel in quarters of a repacked one: 4 for repacks,
  // 2 at half size (half the rows are read), more for YUV to RGB.
  virtual int32_t CostPerPixel() const { return kRepackCost; }

  int32_t m_nWidth;
  int32_t m_nHeight;

 private:
  // Runs every band on the workers and waits for the last one.
  void RunBands(uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1, uint8_t* p2);
  void RunHere(uint8_t* src, uint8_t* dst, uint8_t* p0, uint8_t* p1, uint8_t* p2);
  int32_t ResolveWorkerCount() const;
  void ChooseActiveWorkers();

  KernelKind m_eKind;
  PlanarSide m_eSide;
  bool m_bThreading;
  int32_t m_nThreads;
  int32_t m_nBandsDone = 0;
  int32_t m_nActive = 1;
  int32_t m_nProcessors = 1;
  int64_t m_nWorkPerWorker;
  std::vector<CConvertFormatThread*> m_workers;
  HANDLE m_hDone = nullptr;
  CCritSec m_cs;
  int32_t m_nGranularity;
};

}  // namespace vlqcolor
