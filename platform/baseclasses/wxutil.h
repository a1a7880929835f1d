// Locks, events, the worker-thread helper and reference times of the filter
// base classes.
#pragma once

#include <type_traits>

#include "windows.h"
#include "objbase.h"
#include "strmif.h"
#include "velk_locks.h"

// Debug helpers: checks compile to nothing, logging is silent.
#define ASSERT(x) ((void)0)
#define EXECUTE_ASSERT(x) ((void)(x))
#define DbgBreak(x) ((void)0)
#define DbgLog(x) ((void)0)
#define NOTE(x) ((void)0)
#define NOTE1(x, a) ((void)0)
#define NOTE2(x, a, b) ((void)0)
#define KASSERT(x) ((void)0)
#define NAME(x) TEXT(x)
#define CheckPointer(p, ret) \
  {                          \
    if ((p) == NULL) return (ret); \
  }
#define ValidateReadPtr(p, cb) ((void)0)
#define ValidateWritePtr(p, cb) ((void)0)
#define ValidateReadWritePtr(p, cb) ((void)0)
#define ValidateStringPtr(p) ((void)0)
#define ValidateStringPtrA(p) ((void)0)
#define ValidateStringPtrW(p) ((void)0)

// A value read and written by several threads without a lock: each access
// is atomic, and the type stays trivially copyable, so it reads like the
// plain member it replaces.
template <class T>
struct CSharedValue {
  T v;
  CSharedValue() = default;
  constexpr CSharedValue(T x) : v(x) {}
  operator T() const {
    T r;
    __atomic_load(&v, &r, __ATOMIC_SEQ_CST);
    return r;
  }
  CSharedValue& operator=(T x) {
    __atomic_store(&v, &x, __ATOMIC_SEQ_CST);
    return *this;
  }
};

// Lock ownership is not tracked; these answer TRUE.
inline BOOL WINAPI CritCheckIn(CCritSec*) { return TRUE; }
inline BOOL WINAPI CritCheckIn(const CCritSec*) { return TRUE; }
inline BOOL WINAPI CritCheckOut(CCritSec*) { return TRUE; }
inline BOOL WINAPI CritCheckOut(const CCritSec*) { return TRUE; }

// An event whose wait would dispatch window messages; there is no message
// loop here, so it is a plain wait.
class CAMMsgEvent : public CAMEvent {
 public:
  explicit CAMMsgEvent(HRESULT* phr = NULL) : CAMEvent(FALSE, phr) {}
  BOOL WaitMsg(DWORD dwTimeout = INFINITE) { return Wait(dwTimeout); }
};

// A worker thread with a one-slot command channel: the owner sends a
// request with CallWorker and blocks until the worker Replies.
class CAMThread {
 public:
  explicit CAMThread(HRESULT* phr = NULL);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  CCritSec m_AccessLock;  // serialises the requests of several clients
  CCritSec m_WorkerLock;  // for the worker's own use

  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  // Starts the thread; FALSE when it already runs or cannot start.
  BOOL Create();
  // Sends a request and waits for the reply (E_FAIL without a thread).
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes its handle.
  void Close();
  BOOL ThreadExists() const { return m_hThread != NULL; }
  // Worker side: waits for a request, peeks at one, answers it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }
  static HRESULT CoInitializeHelper();

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  HANDLE m_hThread = NULL;
};

// Times in 100 ns units.
#define UNITS 10000000
#define MILLISECONDS (1000)
#define MAX_TIME ((REFERENCE_TIME)0x7FFFFFFFFFFFFFFF)
#define MAX_TIME_VALUE MAX_TIME
#define MILLISECONDS_TO_100NS_UNITS(lMs) (((LONGLONG)(lMs)) * (UNITS / MILLISECONDS))

class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  CRefTime(LONG msecs) : m_time(MILLISECONDS_TO_100NS_UNITS(msecs)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
  // `long long` constants are not REFERENCE_TIME (int64_t is `long`).
  template <class T, std::enable_if_t<std::is_same_v<T, long long> && !std::is_same_v<T, REFERENCE_TIME>, int> = 0>
  CRefTime(T rt) : m_time((REFERENCE_TIME)rt) {}
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const CRefTime& rt) = default;
  CRefTime(const CRefTime& rt) = default;
  CRefTime& operator=(const LONGLONG ll) {
    m_time = ll;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  LONG Millisecs() const { return (LONG)(m_time / (UNITS / MILLISECONDS)); }
  LONGLONG GetUnits() const { return m_time; }
};

// Copies a string into memory from CoTaskMemAlloc.
STDAPI AMGetWideString(LPCWSTR pszString, LPWSTR* ppszReturn);

// a * b / c, rounded towards zero after adding d, without overflow in the
// product; saturates on overflow.
LONGLONG WINAPI llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG rnd);
LONGLONG WINAPI Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG rnd);

// Waits for the handle; there are no window messages to dispatch.
DWORD WINAPI WaitDispatchingMessages(HANDLE hObject, DWORD dwWait, HWND hwnd = NULL, UINT uMsg = 0,
                                     HANDLE hEvent = NULL);

