// One recorder's manager: the open recorder, the erase and write jobs with
// their format objects, sinks and worker threads, and the two job-state
// words.
#pragma once

#include <atomic>
#include <cstdint>

#include "VelkDiscBurningAPI.h"
#include "burning_events.h"
#include "imapi2fs.h"
#include "velk_comptr.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"

namespace VelkDiscBurningAPI {

class CVelkBNRecorderManager {
 public:
  explicit CVelkBNRecorderManager(uint32_t index) : m_index(index) {}
  CVelkBNRecorderManager(const CVelkBNRecorderManager&) = delete;
  CVelkBNRecorderManager& operator=(const CVelkBNRecorderManager&) = delete;

  // The calls that use the manager hold a reference; the last frees it.
  void AddRef() { ++m_refs; }
  void Release() {
    if (--m_refs == 0) delete this;
  }

  // Opens the recorder and checks that it writes data discs.
  HRESULT Open();
  // Refuses new jobs, cancels a running write, waits for both workers and
  // tears the manager down.
  void Close();

  int32_t Eject(int32_t eject);
  int32_t StartErase(int32_t fullErase);
  int32_t StartBurning(const WCHAR* pathList, int32_t length, int32_t* shortfallMB);
  int32_t StopBurning();
  int32_t EraseProgress(int32_t* percent);
  int32_t BurningProgress(int32_t* percent);

 private:
  ~CVelkBNRecorderManager();

  // Claims the start of a job: -5 once closing, -8 while a job runs or
  // starts, else 0 with the claim taken.
  int32_t ClaimStart();
  void EndStart();
  template <class P>
  int32_t QueryProgress(LONG* state, P* CVelkBNRecorderManager::*field, int32_t* percent);

  using Step = void (CVelkBNRecorderManager::*)();
  // Marks the job running and starts its worker; on failure the state
  // goes back and `undo` ends the prepared job.
  HRESULT Launch(LONG* state, CWorkerThread* worker, Step body, Step undo);
  // A worker's last step: the job's end in its state word.
  void Finish(LONG* state, HRESULT hr);
  HRESULT PrepareErase(int32_t fullErase);
  HRESULT BuildImage(const WCHAR* pathList, int32_t length, int32_t* shortfallMB);
  HRESULT PrepareWrite();
  void UndoErase();
  void UndoWrite();
  void EraseWorker();
  void WriteWorker();
  void Teardown();
  // Cancels a running write until its worker has ended.
  void CancelUntilWritten();

  const uint32_t m_index;
  std::atomic<LONG> m_refs{1};

  CComPtr<IDiscRecorder2> m_recorder;
  CComPtr<IFileSystemImage> m_image;
  CComPtr<IDiscFormat2Data> m_dataWriter;
  CVelkBNWritingEvent* m_writeSink = nullptr;
  IVelkBNWritingProgress* m_writeProgress = nullptr;
  CComPtr<IDiscFormat2Erase> m_eraser;
  CVelkBNErasingEvent* m_eraseSink = nullptr;
  IVelkBNErasingProgress* m_eraseProgress = nullptr;

  // The state words, the job fields, the start claim and closing.
  CCritSec m_lock;
  LONG m_writeState = VLQ_BN_EC_NOT_IN_PROGRESS;
  LONG m_eraseState = VLQ_BN_EC_NOT_IN_PROGRESS;
  bool m_starting = false;
  bool m_closing = false;
  bool m_cancel = false;  // the write worker does not begin its write
  CAMEvent m_startEnded{TRUE};

  CWorkerThread m_eraseWorker;
  CWorkerThread m_writeWorker;
};

}  // namespace VelkDiscBurningAPI
