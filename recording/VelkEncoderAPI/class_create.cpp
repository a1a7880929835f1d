/*
 * Creates in-process COM objects and owns the library's log. CreateComponent passes
 * CoCreateInstance's result on unchanged; only for an unregistered class does it also build one
 * text and send it to the log, the trace file and the debugger output.
 */
#include "class_create.h"

#include <string>

#include "debug_trace.h"
#include "encoder_log.h"
#include "velk_class_registration.h"

namespace VelkEncoderAPI {

velk::CLeveledLogger& EncoderLog() {
  static velk::CLeveledLogger log(u"VelkEncoderAPI.log");
  return log;
}

HRESULT CreateComponent(REFCLSID clsid, REFIID iid, void** out) {
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  const std::u16string text = velk::ClassNotRegisteredText(clsid, VelkThisModule());
  EncoderLog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkEncoderAPI] %s\r\n", text.c_str());
  std::string narrow(text.begin(), text.end());
  Trace().Raw("%s\n", narrow.c_str());
  OutputDebugStringW((u"VelkEncoderAPI: " + text + u"\n").c_str());
  return hr;
}

}  // namespace VelkEncoderAPI
