// The export frame written once: an export is one row that names its log
// lines, describes its arguments (how each is logged, checked and handed
// on) and gives the one operation it calls. Forward runs the steps of the
// frame in their order: entry and input lines, the export's own checks,
// the handle mapping, the call, the output lines and the exit line.
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>

#include "exports_frame.h"

namespace VelkCapAPI {

using G = CCaptureDeviceGraph;

// ---- record fields ----------------------------------------------------

// How a field is printed: %d, 0x%08x, a pointer as 0x%08x, a wide text.
enum class FieldKind { Dec, Hex, Ptr, Text };

struct FieldRow {
  LPCWSTR name;
  size_t offset;
  FieldKind kind;
};

// One line per field, "<prefix><separator><field> = <value>", as input or
// output lines.
void LogFields(const ExportLog& log, bool output, LPCWSTR prefix, LPCWSTR separator, const void* record,
               const FieldRow* rows, size_t count);

// The fields of each record the exports log, in the order they are logged
// (specialised in exports_records.h).
template <class R>
struct RecordFields;

#define VELK_RECORD_FIELDS(R, ...)                                         \
  template <>                                                              \
  struct RecordFields<R> {                                                 \
    static constexpr FieldRow rows[] = {__VA_ARGS__};                      \
    static constexpr size_t count = sizeof(rows) / sizeof(rows[0]);        \
  }
#define VELK_FIELD(R, field, kind) FieldRow{u"" #field, offsetof(R, field), FieldKind::kind}

// ---- arguments --------------------------------------------------------

// A text as the log prints it.
inline LPCWSTR LogText(LPCWSTR text) { return text ? text : u"(null)"; }

// A scalar, logged "%d" (or `format`), refused with the WARN exit line
// when `accepted` says no.
template <class T>
struct ValueArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  T value;
  bool (*accepted)(DWORD) = nullptr;
  LPCWSTR format = u"%s = %d";

  void LogInput(const ExportLog& log) const {
    if constexpr (sizeof(T) == 8)
      log.Input(u"%s = %lld", name, static_cast<long long>(value));
    else
      log.Input(format, name, int(value));
  }
  LONG Check(const ExportLog& log) const {
    return accepted && !accepted(static_cast<DWORD>(value)) ? log.ExitName(CAP_EC_INVALID_PARAM) : CAP_EC_SUCCESS;
  }
  void LogOutput(const ExportLog&) const {}
  T Pass() const { return value; }
};

// A value that is logged and not handed on.
template <class T>
struct LoggedArg : ValueArg<T> {
  static constexpr bool kPassed = false;
};

// A pointer handed on as it is (null allowed), logged "0x%08x".
template <class T>
struct PtrArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  T value;

  void LogInput(const ExportLog& log) const { log.Input(u"%s = 0x%08x", name, LogPtr(value)); }
  LONG Check(const ExportLog&) const { return CAP_EC_SUCCESS; }
  void LogOutput(const ExportLog&) const {}
  T Pass() const { return value; }
};

// A wide text handed on as it is, logged "%s".
struct TextArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  LPCWSTR value;

  void LogInput(const ExportLog& log) const { log.Input(u"%s = %s", name, LogText(value)); }
  LONG Check(const ExportLog&) const { return CAP_EC_SUCCESS; }
  void LogOutput(const ExportLog&) const {}
  LPCWSTR Pass() const { return value; }
};

// An output pointer: a null one is refused with no further line; on
// success its value may be logged under `outName`.
template <class T>
struct OutArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  T* value;
  LPCWSTR outName = nullptr;
  bool required = true;

  void LogInput(const ExportLog& log) const { log.Input(u"%s = 0x%08x", name, LogPtr(value)); }
  LONG Check(const ExportLog&) const { return required && !value ? CAP_EC_INVALID_PARAM : CAP_EC_SUCCESS; }
  void LogOutput(const ExportLog& log) const {
    if constexpr (std::is_arithmetic_v<T>)
      if (outName && value) log.Output(u"%s = %d", outName, int(*value));
  }
  T* Pass() const { return value; }
};

// The fields of a record that are logged: all, or as many as its version
// has when the table says so.
template <class R>
size_t LoggedFieldCount(const R& record) {
  if constexpr (requires { RecordFields<R>::Count(record); })
    return RecordFields<R>::Count(record);
  else
    return RecordFields<R>::count;
}

// A record by pointer: its fields are logged "name->field" when it is not
// null; a null one is refused with no further line unless `optional`.
template <class R>
struct RecordArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  R* value;
  bool optional = false;

  void LogInput(const ExportLog& log) const {
    log.Input(u"%s = 0x%08x", name, LogPtr(value));
    if (value) LogFields(log, false, name, u"->", value, RecordFields<R>::rows, LoggedFieldCount(*value));
  }
  LONG Check(const ExportLog&) const { return !optional && !value ? CAP_EC_INVALID_PARAM : CAP_EC_SUCCESS; }
  void LogOutput(const ExportLog& log) const {
    log.Output(u"%s = 0x%08x", name, LogPtr(value));
    if (value) LogFields(log, true, name, u"->", value, RecordFields<R>::rows, LoggedFieldCount(*value));
  }
  R* Pass() const { return value; }
};

// A record by value, logged "name.field".
template <class R>
struct ByValueArg {
  static constexpr bool kPassed = true;
  LPCWSTR name;
  R value;

  void LogInput(const ExportLog& log) const {
    LogFields(log, false, name, u".", &value, RecordFields<R>::rows, RecordFields<R>::count);
  }
  LONG Check(const ExportLog&) const { return CAP_EC_SUCCESS; }
  void LogOutput(const ExportLog&) const {}
  R Pass() const { return value; }
};

// A check of the export's own over several arguments: `check` logs what it
// refuses and answers the result (CAP_EC_SUCCESS to go on).
template <class C>
struct CheckArg {
  static constexpr bool kPassed = false;
  C check;

  void LogInput(const ExportLog&) const {}
  LONG Check(const ExportLog& log) const { return check(log); }
  void LogOutput(const ExportLog&) const {}
};
template <class C>
CheckArg<C> Require(C check) {
  return {check};
}

// Deduction helpers, so that a row reads as its arguments.
template <class T>
ValueArg<T> Value(LPCWSTR name, T value, bool (*accepted)(DWORD) = nullptr) {
  return {name, value, accepted};
}
template <class T>
ValueArg<T> Hex(LPCWSTR name, T value) {
  return {name, value, nullptr, u"%s = 0x%08x"};
}
template <class T>
LoggedArg<T> Logged(LPCWSTR name, T value) {
  return {{name, value}};
}
template <class T>
PtrArg<T> Ptr(LPCWSTR name, T value) {
  return {name, value};
}
inline TextArg Text(LPCWSTR name, LPCWSTR value) { return {name, value}; }
template <class T>
OutArg<T> Out(LPCWSTR name, T* value, LPCWSTR outName = nullptr) {
  return {name, value, outName};
}
// An output pointer the operation checks itself.
template <class T>
OutArg<T> OutUnchecked(LPCWSTR name, T* value) {
  return {name, value, nullptr, false};
}
template <class R>
RecordArg<R> Record(LPCWSTR name, R* value) {
  return {name, value};
}
template <class R>
RecordArg<R> OptionalRecord(LPCWSTR name, R* value) {
  return {name, value, true};
}
template <class R>
ByValueArg<R> ByValue(LPCWSTR name, R value) {
  return {name, value};
}

// Value sets of the export's own checks.
template <DWORD kMax>
bool UpTo(DWORD v) {
  return v <= kMax;
}
template <DWORD... kValues>
bool OneOf(DWORD v) {
  return ((v == kValues) || ...);
}

// A call without lines; an exception inside gives CAP_EC_UNKNOWN_ERROR.
template <class Call>
LONG CallQuietly(Call&& call) {
  try {
    return call();
  } catch (...) {
    return CAP_EC_UNKNOWN_ERROR;
  }
}

// ---- the row and its run ----------------------------------------------

struct ExportRow {
  LPCWSTR name;
  // After the mapping: "[Input Value] <slotName> = %d" with the table index.
  LPCWSTR slotName = nullptr;
  // On success: the output lines of the arguments.
  bool logOutput = false;
  // A refused handle writes no lines.
  bool quietHandle = false;
};


namespace detail {

template <class A>
auto Passed(const A& arg) {
  if constexpr (A::kPassed)
    return std::tuple<decltype(arg.Pass())>(arg.Pass());
  else
    return std::tuple<>();
}

// An operation is a member of the capture object or a callable taking the
// object (and, for exports with lines of their own, the log first).
template <class Op, class... V>
LONG Invoke(const ExportLog& log, Op& op, G* object, V&&... values) {
  if constexpr (std::is_invocable_v<Op&, const ExportLog&, G*, V...>)
    return std::invoke(op, log, object, std::forward<V>(values)...);
  else
    return std::invoke(op, object, std::forward<V>(values)...);
}

}  // namespace detail

template <class Op, class... A>
LONG Forward(const ExportRow& row, CaptureHandle hCaptureObject, Op op, const A&... args) {
  const ExportLog log(row.name);
  log.Enter();
  (args.LogInput(log), ...);
  LONG refused = CAP_EC_SUCCESS;
  ((refused = refused != CAP_EC_SUCCESS ? refused : args.Check(log)), ...);
  if (refused != CAP_EC_SUCCESS) return refused;
  G* object;
  if (row.quietHandle) {
    DWORD slot = 0;
    object = MapCaptureHandleQuietly(hCaptureObject, &slot);
    if (object && row.slotName) log.Input(u"%s = %d", row.slotName, int(slot));
  } else {
    object = row.slotName ? MapCaptureHandleLoggingSlot(log, hCaptureObject, row.slotName)
                          : MapCaptureHandle(log, hCaptureObject);
  }
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallObject(log, object, [&](G* o) {
    LONG result = std::apply([&](auto&&... values) { return detail::Invoke(log, op, o, values...); },
                             std::tuple_cat(detail::Passed(args)...));
    if (result == CAP_EC_SUCCESS && row.logOutput) (args.LogOutput(log), ...);
    return result;
  });
}

}  // namespace VelkCapAPI
