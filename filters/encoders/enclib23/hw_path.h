// The filter's side of the optional hardware encoder library (encode modes
// 1 and 3). Until that library is supported no encoder object exists: the
// modes cannot be selected and a filter left in them refuses to run.
#pragma once

#include "enclib23.h"
#include "encoder_settings.h"
#include "strmif.h"

namespace enclib23 {

class HwEncoderPath {
 public:
  HwEncoderPath() = default;
  HwEncoderPath(const HwEncoderPath&) = delete;
  HwEncoderPath& operator=(const HwEncoderPath&) = delete;

  // True when the library and its encoder object are present.
  bool Available() const { return false; }
  // Tells the encoder object the codec of encode mode 1 or 3.
  void SelectCodec(int32_t mode) { (void)mode; }
  // Configures the encoder object from the pending settings (E_POINTER
  // without an object).
  HRESULT Configure(const EncoderSettings& pending, const InputFormat& in) {
    (void)pending;
    (void)in;
    return E_POINTER;
  }
  // Starts encoding with the applied settings (ENCLIB23_E_ENGINE_MISSING
  // without an object).
  HRESULT Start(const EncoderSettings& applied, const InputFormat& in) {
    (void)applied;
    (void)in;
    return ENCLIB23_E_ENGINE_MISSING;
  }
  // Drains (when asked) and stops a running encoder.
  void Stop(bool drain) { (void)drain; }
  bool running() const { return false; }
  // Hands one raw picture over.
  HRESULT Encode(const BYTE* data, LONG length, REFERENCE_TIME time) {
    (void)data;
    (void)length;
    (void)time;
    return S_OK;
  }
  // Values the encoder object answers (E_INVALIDARG without an object).
  HRESULT Query(const GUID& key, INT* value) {
    (void)key;
    (void)value;
    return E_INVALIDARG;
  }
};

}  // namespace enclib23
