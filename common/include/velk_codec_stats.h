// Statistics of the multiplexers that count the elementary-stream bytes
// they have multiplexed (program-stream and FLV multiplexers).
#pragma once

#include <windows.h>

#include "strmif.h"

#pragma pack(push, 8)
typedef struct VLQ_CODEC_STATS_DATA {
  DWORD dwSize;  // the caller sets 24
  DWORD dwReserved;
  ULONGLONG ullVideoBytes;
  ULONGLONG ullAudioBytes;
} VLQ_CODEC_STATS_DATA;
#pragma pack(pop)
static_assert(sizeof(VLQ_CODEC_STATS_DATA) == 24, "fixed layout");

// C++ only; C sees the IID and the record.
VELK_DSHOW_IID(IVelkCodecStatsData, 0x8b529a66, 0xf16e, 0x4ef2, 0xaf, 0xd0, 0x3e, 0x32, 0x5d, 0x15, 0x4a, 0xd3);
#ifdef __cplusplus
struct IVelkCodecStatsData : public IUnknown {
  STDMETHOD(GetStatsData)(VLQ_CODEC_STATS_DATA* pData) = 0;
};
VELK_DSHOW_TIE(IVelkCodecStatsData);
#endif
