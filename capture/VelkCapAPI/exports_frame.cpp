/*
 * Writes the log lines of the exports and does the lookups that precede a call: capture handle to
 * object, and device index against the device table. The variadic log methods share one formatter,
 * which puts level, export name and tag before the text. The handle mapping is layered: the quiet
 * form does the lookup, the next adds the failure lines, and the last adds the index line on
 * success. The exit methods return the result they log, so a caller can log and return in one
 * statement.
 */
#include "exports_frame.h"
#include "exports_forward.h"

#include <strsafe.h>

#include <cstdarg>
#include <cstring>

#include "cap_log_file.h"
#include "device_enum.h"
#include "device_table.h"

namespace VelkCapAPI {

namespace {

// A level without a case of its own is shown as DEBUG.
LPCWSTR LevelTag(int level) {
  switch (level) {
    case LOG_LEVEL_ERROR: return u"ERROR";
    case LOG_LEVEL_WARN: return u"WARN";
    default: return u"DEBUG";
  }
}

}  // namespace

// Formats in two steps: the caller's text goes into the buffer first and then into the full line
// as a %s argument, so percent signs in a logged value are not interpreted again. The buffer
// starts empty so that a failed format still leaves a terminated string.
void ExportLog::Line(int level, LPCWSTR tag, LPCWSTR format, va_list args) const {
  WCHAR text[CapLogFile::kTextChars];
  text[0] = 0;
  // A long text is cut, not dropped.
  (void)StringCchVPrintfW(text, CapLogFile::kTextChars, format, args);
  WriteLog(level, u"[%s] [VelkCapAPI] [%s] %s%s", LevelTag(level), m_name, tag, text);
}

void ExportLog::Enter() const {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [%s] [ENTER]", m_name);
}

// A macro because va_start must stand in the variadic function itself. It relies on the last named
// parameter being called format.
#define VELK_EXPORT_LOG_LINE(level, tag)   \
  va_list args;                            \
  va_start(args, format);                  \
  Line(level, tag, format, args);          \
  va_end(args)

void ExportLog::Input(LPCWSTR format, ...) const { VELK_EXPORT_LOG_LINE(LOG_LEVEL_DEBUG, u"[Input Value] "); }
void ExportLog::Output(LPCWSTR format, ...) const { VELK_EXPORT_LOG_LINE(LOG_LEVEL_DEBUG, u"[Output Value] "); }
void ExportLog::Debug(LPCWSTR format, ...) const { VELK_EXPORT_LOG_LINE(LOG_LEVEL_DEBUG, u""); }
void ExportLog::Warn(LPCWSTR format, ...) const { VELK_EXPORT_LOG_LINE(LOG_LEVEL_WARN, u""); }
void ExportLog::Error(LPCWSTR format, ...) const { VELK_EXPORT_LOG_LINE(LOG_LEVEL_ERROR, u""); }

#undef VELK_EXPORT_LOG_LINE

LONG ExportLog::ExitName(LONG result) const {
  int level = result == CAP_EC_SUCCESS ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARN;
  WriteLog(level, u"[%s] [VelkCapAPI] [%s] [EXIT] %s", LevelTag(level), m_name, CapResultName(result));
  return result;
}

// Only 0 counts as success: a result of 1 is written at WARN as "hr=1".
LONG ExportLog::ExitResult(LONG result) const {
  int level = result == 0 ? LOG_LEVEL_DEBUG : LOG_LEVEL_WARN;
  WriteLog(level, u"[%s] [VelkCapAPI] [%s] [EXIT] hr=%d", LevelTag(level), m_name, int(result));
  return result;
}

// On null the exit line is already written, so the caller returns CAP_EC_INVALID_PARAM directly;
// another ExitName would log a second exit.
CCaptureDeviceGraph* MapCaptureHandle(const ExportLog& log, CaptureHandle hCaptureObject, DWORD* pdwSlot) {
  CCaptureDeviceGraph* object = MapCaptureHandleQuietly(hCaptureObject, pdwSlot);
  if (!object) {
    log.Warn(u"[CALL] DeviceHandleRemapping is failed");
    log.ExitName(CAP_EC_INVALID_PARAM);
  }
  return object;
}

G* MapCaptureHandleQuietly(CaptureHandle hCaptureObject, DWORD* pdwSlot) {
  DWORD slot = 0;
  if (!DeviceHandleRemapping(hCaptureObject, &slot)) return nullptr;
  // Stored before the object is fetched, so a written slot does not prove an object: test the
  // returned pointer. If the remapping fails, *pdwSlot keeps its old value.
  if (pdwSlot) *pdwSlot = slot;
  return static_cast<G*>(CaptureObjectSlot(slot));
}

// Returns 0 to go on, which lets callers write "if (LONG refused = ...)". With lDeviceNum = 2,
// indexes 0 and 1 pass and 2 is refused.
LONG CheckDeviceIndex(const ExportLog& log, DWORD dwDeviceIndex, LPCWSTR countFailed) {
  if (!CountDeviceNum()) {
    log.Warn(u"%s", countFailed);
    return log.ExitName(CAP_EC_UNKNOWN_ERROR);
  }
  if (dwDeviceIndex >= static_cast<DWORD>(SharedDeviceTable()->lDeviceNum)) {
    log.Warn(u"[CHECK VALUE] dwDeviceIndex >= s_lDeviceNum");
    return log.ExitName(CAP_EC_INVALID_PARAM);
  }
  return CAP_EC_SUCCESS;
}

LONG CallWithHandleOnly(LPCWSTR name, CaptureHandle hCaptureObject, LONG (CCaptureDeviceGraph::*op)()) {
  const ExportLog log(name);
  log.Enter();
  return CallCaptureObject(log, hCaptureObject, [op](CCaptureDeviceGraph* o) { return (o->*op)(); });
}

CCaptureDeviceGraph* MapCaptureHandleLoggingSlot(const ExportLog& log, CaptureHandle hCaptureObject,
                                                 LPCWSTR indexName) {
  DWORD slot = 0;
  CCaptureDeviceGraph* object = MapCaptureHandle(log, hCaptureObject, &slot);
  if (object) log.Input(u"%s = %d", indexName, int(slot));
  return object;
}

// record must not be null; the callers that hold a pointer test it first.
void LogFields(const ExportLog& log, bool output, LPCWSTR prefix, LPCWSTR separator, const void* record,
               const FieldRow* rows, size_t count) {
  const BYTE* base = static_cast<const BYTE*>(record);
  for (size_t i = 0; i < count; ++i) {
    const FieldRow& row = rows[i];
    const BYTE* at = base + row.offset;
    auto line = [&](LPCWSTR format, auto value) {
      if (output)
        log.Output(format, prefix, separator, row.name, value);
      else
        log.Input(format, prefix, separator, row.name, value);
    };
    // The argument only supplies the type; its value is overwritten. memcpy avoids any demand on
    // alignment. Dec and Hex copy 4 bytes, so a narrower field would pull in its neighbours.
    auto field = [&](auto sample) {
      memcpy(&sample, at, sizeof sample);
      return sample;
    };
    switch (row.kind) {
      case FieldKind::Dec: line(u"%s%s%s = %d", int(field(int32_t()))); break;
      case FieldKind::Hex: line(u"%s%s%s = 0x%08x", unsigned(field(uint32_t()))); break;
      case FieldKind::Ptr: line(u"%s%s%s = 0x%08x", LogPtr(field(static_cast<const void*>(nullptr)))); break;
      case FieldKind::Text: line(u"%s%s%s = %s", LogText(field(static_cast<LPCWSTR>(nullptr)))); break;
    }
  }
}

LPCWSTR CapResultName(LONG result) {
  switch (result) {
    case CAP_EC_SUCCESS: return u"CAP_EC_SUCCESS";
    case CAP_EC_DEVICE_IN_USE: return u"CAP_EC_DEVICE_IN_USE";
    case CAP_EC_UNSUPPORTED: return u"CAP_EC_UNSUPPORTED";
    case CAP_EC_INVALID_PARAM: return u"CAP_EC_INVALID_PARAM";
    case CAP_EC_OUT_OF_RESOURCE: return u"CAP_EC_OUT_OF_RESOURCE";
    case CAP_EC_UNKNOWN_ERROR: return u"CAP_EC_UNKNOWN_ERROR";
    case CAP_EC_ERROR_STATE: return u"CAP_EC_ERROR_STATE";
    // The number itself is not shown, so a new code needs a case here to be recognisable in the
    // log.
    default: return u"hr";
  }
}

}  // namespace VelkCapAPI
