// What every export does around its call: the log lines under its own name,
// the handle mapping and the one call of the capture object in the handle's
// slot, whose result is returned unchanged.
#pragma once

#include <windows.h>

#include "capture_device_graph.h"

namespace VelkCapAPI {

// The lines of one export, each "[LEVEL] [VelkCapAPI] [<name>] ...".
class ExportLog {
 public:
  explicit ExportLog(LPCWSTR name) : m_name(name) {}

  void Enter() const;
  void Input(LPCWSTR format, ...) const;   // DEBUG "[Input Value] ..."
  void Output(LPCWSTR format, ...) const;  // DEBUG "[Output Value] ..."
  void Debug(LPCWSTR format, ...) const;   // DEBUG "<text>"
  void Warn(LPCWSTR format, ...) const;    // WARN "<text>"
  void Error(LPCWSTR format, ...) const;   // ERROR "<text>"
  // "[EXIT] CAP_EC_..." (WARN unless success); returns the code.
  LONG ExitName(LONG result) const;
  // "[EXIT] hr=%d" (WARN unless 0, DEBUG for 0); returns the result.
  LONG ExitResult(LONG result) const;
  LPCWSTR Name() const { return m_name; }

 private:
  void Line(int level, LPCWSTR tag, LPCWSTR format, va_list args) const;
  LPCWSTR m_name;
};

// The capture object behind a handle, or null after the frame's two WARN
// lines. The slot goes to pdwSlot when it is given.
CCaptureDeviceGraph* MapCaptureHandle(const ExportLog& log, CaptureHandle hCaptureObject, DWORD* pdwSlot = nullptr);

// Calls `op` on a mapped object and logs the exit line; an exception
// inside gives CAP_EC_UNKNOWN_ERROR.
template <class Op>
LONG CallObject(const ExportLog& log, CCaptureDeviceGraph* object, Op&& op) {
  LONG result;
  try {
    result = op(object);
  } catch (...) {
    log.Error(u"[CALL] an exception left the capture object");
    result = CAP_EC_UNKNOWN_ERROR;
  }
  return log.ExitResult(result);
}

// The same on the object behind the handle; a refused handle gives
// CAP_EC_INVALID_PARAM.
template <class Op>
LONG CallCaptureObject(const ExportLog& log, CaptureHandle hCaptureObject, Op&& op) {
  CCaptureDeviceGraph* object = MapCaptureHandle(log, hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallObject(log, object, op);
}

// The object behind a handle without any line, or null.
CCaptureDeviceGraph* MapCaptureHandleQuietly(CaptureHandle hCaptureObject, DWORD* pdwSlot = nullptr);

// The enumeration has run and the index names a device; otherwise the
// failure, logged ("[CALL] CountDeviceNum is failed..." in the export's
// own words, or the index check).
LONG CheckDeviceIndex(const ExportLog& log, DWORD dwDeviceIndex, LPCWSTR countFailed);

// An export that takes only the handle: entry line, mapping, the call and
// its exit line.
LONG CallWithHandleOnly(LPCWSTR name, CaptureHandle hCaptureObject, LONG (CCaptureDeviceGraph::*op)());

// MapCaptureHandle, then the DEBUG line "[Input Value] <indexName> = %d"
// with the slot when the handle maps.
CCaptureDeviceGraph* MapCaptureHandleLoggingSlot(const ExportLog& log, CaptureHandle hCaptureObject,
                                                 LPCWSTR indexName);

// The name of a result code ("CAP_EC_SUCCESS", ...), "hr" for others.
LPCWSTR CapResultName(LONG result);

// Pointers and handles as the log lines print them (their low 32 bits).
inline unsigned LogPtr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace VelkCapAPI
