// The filter's side of the optional hardware encoder library (encode modes
// 1 and 3): the library loaded beside the filter, its encoder object, the
// settings mirrored into it, and the pictures handed over. Encoded pictures
// come back through the two callbacks the filter gives at Load.
#pragma once

#include <string>

#include "enclib23.h"
#include "encoder_settings.h"
#include "strmif.h"
#include "velk_videoencoderpl.h"

namespace enclib23 {

class HwEncoderPath {
 public:
  HwEncoderPath() = default;
  ~HwEncoderPath();
  HwEncoderPath(const HwEncoderPath&) = delete;
  HwEncoderPath& operator=(const HwEncoderPath&) = delete;

  // Loads the library (from `folder` first, then by the default search),
  // creates its encoder object and initialises it with the callbacks. A
  // missing library, entry or object leaves the path without an object.
  void Load(const std::u16string& folder, void* context, HwGetBufferCallback getBuffer, HwDeliverCallback deliver);
  // True when the library and its encoder object are present.
  bool Available() const { return m_module && m_object; }
  // Tells the encoder object the codec of encode mode 1 or 3.
  void SelectCodec(int32_t mode);
  // Configures the encoder object from the pending settings: E_POINTER
  // without an object, the answer of a key refused twice, E_INVALIDARG when
  // the configuration is refused.
  HRESULT Configure(const EncoderSettings& pending, const InputFormat& in);
  // Input format, HDR record and start; `aspectX`/`aspectY` are the display
  // aspect ratio of the open.
  void Start(const EncoderSettings& applied, const InputFormat& in, int32_t aspectX, int32_t aspectY,
             const HdrSetting& hdr);
  // Drains (when asked) and stops a running encoder.
  void Stop(bool drain);
  bool running() const { return m_running; }
  // Hands one raw picture over.
  HRESULT Encode(const BYTE* data, LONG length, REFERENCE_TIME time);
  // Values the encoder object answers (E_INVALIDARG without an object).
  HRESULT Query(const GUID& key, INT* value);

 private:
  HMODULE m_module = nullptr;
  DeleteVideoEncoderFn m_delete = nullptr;
  HwEncoder* m_object = nullptr;
  bool m_running = false;
};

// The display aspect ratio an open uses, by the aspect-ratio mode.
void OpenAspectRatio(int32_t mode, int32_t width, int32_t height, int32_t* x, int32_t* y);
// True when the access unit in `data` (Annex B) holds an IDR picture: NAL
// type 5 for H.264, an IRAP picture (types 16 to 21) for HEVC.
bool HoldsIdrPicture(const BYTE* data, size_t length, bool hevc);

}  // namespace enclib23
