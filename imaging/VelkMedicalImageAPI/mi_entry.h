// The per-handle record, the handle table and the routines that turn the
// library's records into processor calls.
#pragma once

#include <cstdint>

#include "VelkImageProcessor.h"
#include "VelkMedicalImageAPI.h"
#include "velk_leveled_logger.h"

namespace VelkMedicalImageAPI {

constexpr DWORD MI_FLAG_IMAGE_LOADED = 0x10000;
constexpr DWORD MI_FLAG_DICOM = 0x4;

struct MIProcessorEntry {
  CVelkBaseImageProcessor* pProcessor = nullptr;
  IImageConvert* pConvert = nullptr;
  IImageOverlay* pOverlay = nullptr;
  uintptr_t dwSinkVersion = 0;  // deliveries only while 1
  VLQ_MI_SINK_CALLBACK pfnCallback = nullptr;
  void* pCallbackContext = nullptr;
  DWORD dwFlags = 0;
  LONG dwWidth = 0;  // size at the last load
  LONG dwHeight = 0;
  int nDelivering = 0;  // deliveries running (a callback inside the export)
};

// 256 slots behind a cookie drawn at load: a handle's low 32 bits are the
// cookie ORed with the slot.
class CHandleTable {
 public:
  static constexpr int kSlots = 256;

  // rand() after srand(seed), shifted left by 8; never 0, since a zero
  // cookie would let every handle pass.
  static DWORD DrawCookie(unsigned seed);
  void SetCookie(DWORD cookie) { m_cookie = cookie; }
  DWORD Cookie() const { return m_cookie; }

  MIProcessorEntry* Lookup(VLQ_MI_HANDLE handle) const;
  int Count() const { return m_count; }
  // The lowest empty slot, -1 when all are taken.
  int FreeSlot() const;
  VLQ_MI_HANDLE Insert(int slot, MIProcessorEntry* entry);
  // Empties the slot of a valid handle and returns its record.
  MIProcessorEntry* Remove(VLQ_MI_HANDLE handle);

 private:
  MIProcessorEntry* m_slots[kSlots] = {};
  int m_count = 0;
  DWORD m_cookie = 0;
};

velk::CLeveledLogger& MILog();

// Routines (each after the export's handle check).
LONG DeliverToSink(MIProcessorEntry& entry);
LONG LoadFrame(MIProcessorEntry& entry, const VLQ_MI_IMAGE_INFO* info);
LONG LoadFile(MIProcessorEntry& entry, const WCHAR* path);
LONG ClipArea(MIProcessorEntry& entry, const VLQ_MI_CLIP_AREA* area);
LONG DenoiseImage(MIProcessorEntry& entry, int type, int size);
LONG OverlayContent(MIProcessorEntry& entry, const VLQ_MI_OVERLAY_CONTENT* content);
LONG AddElement(MIProcessorEntry& entry, const VLQ_MI_DICOM_ELEMENT* element);
LONG ReadElement(MIProcessorEntry& entry, VLQ_MI_DICOM_ELEMENT* element);
LONG SetSink(MIProcessorEntry& entry, const VLQ_MI_SINK_OBJECT* sink);

// True when the path's extension is ".dcm" in any letter case.
bool HasDicomExtension(const WCHAR* path);

}  // namespace VelkMedicalImageAPI
