/*
 * Passes requests to a worker thread one at a time, and adds string, arithmetic and wait helpers.
 * CallWorker stores the parameter, sets the request event and blocks; the worker takes the request
 * with GetRequest or CheckRequest and must call Reply to wake the caller. CallWorker holds
 * m_AccessLock throughout, so the single parameter and result slots serve one client at a time.
 */
#include "wxutil.h"

#include <cstring>

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  CAMThread* pThread = static_cast<CAMThread*>(pv);
  return pThread->ThreadProc();
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  DWORD threadid = 0;
  m_hThread = CreateThread(NULL, 0, CAMThread::InitialThreadProc, this, 0, &threadid);
  return m_hThread != NULL;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return (DWORD)E_FAIL;
  m_dwParam = dwParam;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  HANDLE hThread = (HANDLE)InterlockedExchangePointer(&m_hThread, NULL);
  if (hThread) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  // Checking does not consume the request: the event stays set until Reply, so a later GetRequest
  // returns the same parameter.
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // Reset before signalling: the client may send the next request at once.
  m_EventSend.Reset();
  m_EventComplete.Set();
}

HRESULT CAMThread::CoInitializeHelper() { return CoInitializeEx(NULL, COINIT_MULTITHREADED); }

STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  CheckPointer(ppszReturn, E_POINTER);
  *ppszReturn = NULL;
  if (!psz) psz = u"";
  size_t n = 0;
  while (psz[n]) ++n;
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (*ppszReturn == NULL) return E_OUTOFMEMORY;
  memcpy(*ppszReturn, psz, (n + 1) * sizeof(WCHAR));
  return NOERROR;
}

LONGLONG WINAPI llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d) {
  if (c == 0) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  // 128 bits hold the full product plus d. For 7 * 3 / 2, d = 1 gives 22 / 2 = 11 and d = 0 gives
  // 10.
  __int128 r = (__int128)a * b + d;
  r /= c;
  if (r > INT64_MAX) return INT64_MAX;
  if (r < INT64_MIN) return INT64_MIN;
  return (LONGLONG)r;
}

LONGLONG WINAPI Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG d) { return llMulDiv(a, b, c, d); }

DWORD WINAPI WaitDispatchingMessages(HANDLE hObject, DWORD dwWait, HWND, UINT, HANDLE hEvent) {
  if (hEvent) {
    // hObject comes first, so it decides the result when both are signalled.
    HANDLE h[2] = {hObject, hEvent};
    return WaitForMultipleObjects(2, h, FALSE, dwWait);
  }
  return WaitForSingleObject(hObject, dwWait);
}
