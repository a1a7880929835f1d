// Sink handling: the callback delivery after every change and the file
// sink's save.
#include "mi_entry.h"

namespace VelkMedicalImageAPI {

namespace {

// A file sink's save result as the export reports it: an encoder save
// that wrote nothing (the processor's 0) is a failure, not a success.
LONG SaveResult(DWORD format, int result) {
  if (format <= VLQ_MI_FILE_FORMAT_TIFF && result == 0) return VLQ_MI_EC_UNKNOWN_ERROR;
  if (format == VLQ_MI_FILE_FORMAT_DICOM && result > 0) return VLQ_MI_EC_UNKNOWN_ERROR;
  return result;
}

}  // namespace

LONG DeliverToSink(MIProcessorEntry& entry) {
  if (entry.dwSinkVersion != 1 || !entry.pfnCallback) return VLQ_MI_EC_INVALID_PARAM;
  ImageBuffer buffer{};
  if (entry.pProcessor->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &buffer) != 0) return VLQ_MI_EC_UNKNOWN_ERROR;
  const VLQ_MI_FRAME_INFO frame{1, buffer.width, buffer.height, buffer.stride, VLQ_MI_IMAGE_FORMAT_BGRA32,
                                buffer.pixels};
  ++entry.nDelivering;
  try {
    entry.pfnCallback(&frame, entry.pCallbackContext);
  } catch (...) {
    // The lock is given back whatever the callback does.
  }
  --entry.nDelivering;
  return entry.pProcessor->UnlockFrame(&buffer);
}

LONG SetSink(MIProcessorEntry& entry, const VLQ_MI_SINK_OBJECT* sink) {
  if (!(entry.dwFlags & MI_FLAG_IMAGE_LOADED)) return VLQ_MI_EC_NO_IMAGE;
  if (!sink || sink->dwVersion != 1 || !sink->lpSinkParam) return VLQ_MI_EC_INVALID_PARAM;
  switch (sink->dwSinkType) {
    case VLQ_MI_SINK_FILE: {
      const auto* file = static_cast<const VLQ_MI_FILE_SINK*>(sink->lpSinkParam);
      if (!file->lpFileName) return VLQ_MI_EC_INVALID_PARAM;
      return SaveResult(file->dwFileFormat,
                        entry.pProcessor->SaveToFile(file->lpFileName, int(file->dwFileFormat)));
    }
    case VLQ_MI_SINK_CALLBACK_TYPE: {
      const auto* callback = static_cast<const VLQ_MI_CALLBACK_SINK*>(sink->lpSinkParam);
      entry.dwSinkVersion = callback->dwVersion;
      entry.pfnCallback = callback->lpCallback;
      entry.pCallbackContext = callback->lpCallbackUserData;
      if (!entry.pfnCallback) return VLQ_MI_EC_INVALID_PARAM;
      return DeliverToSink(entry);
    }
    default:
      return VLQ_MI_EC_INVALID_PARAM;
  }
}

}  // namespace VelkMedicalImageAPI
