// What the still and 3D preview bridges use of the library: the helpers
// that reach a capture object by its handle (not exported), and the
// preview bridge the 3D preview table holds.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Each logs its entry and the table index and answers CAP_EC_INVALID_PARAM
// for a handle that does not map, else 0.
LONG WINAPI VelkHelperGetFinalResolution(CaptureHandle hCaptureObject, DWORD* pdwWidth, DWORD* pdwHeight);
// A second registration under the same context replaces the callback.
LONG WINAPI VelkHelperPushbackReceive(CaptureHandle hCaptureObject, VLQ_VIDEO_SAMPLE_CALLBACK lpCallback,
                                      void* lpContext);
LONG WINAPI VelkHelperDeleteReceive(CaptureHandle hCaptureObject, void* lpContext);
LONG WINAPI VelkHelperPushbackAudioReceive(CaptureHandle hCaptureObject, VLQ_AUDIO_SAMPLE_CALLBACK lpCallback,
                                           void* lpContext);
LONG WINAPI VelkHelperDeleteAudioReceive(CaptureHandle hCaptureObject, void* lpContext);

// A running 3D preview: stopping removes its receivers and stops the 3D
// streaming; deleting it deletes the 3D object.
class Bridge3DPreview {
 public:
  virtual ~Bridge3DPreview() = default;
  virtual LONG Stop() = 0;
};

}  // namespace VelkCapAPI
