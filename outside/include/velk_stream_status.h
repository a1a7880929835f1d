// IVelkStreamStatus: the state a streaming sink reports.
#pragma once

#include "unknwn.h"

#ifndef VELK_STREAM_STATUS_DECLARED
#define VELK_STREAM_STATUS_DECLARED

// {190D11D0-BD78-4DF2-9769-214E153AC273}
DEFINE_GUID(IID_IVelkStreamStatus, 0x190d11d0, 0xbd78, 0x4df2, 0x97, 0x69, 0x21, 0x4e, 0x15, 0x3a, 0xc2, 0x73);

// VLQ_STREAM_STATE codes written by GetStatus.
#define VLQ_STREAM_STATE_NONE 0
#define VLQ_STREAM_STATE_NOT_READY 1
#define VLQ_STREAM_STATE_LISTENING 2
#define VLQ_STREAM_STATE_SERVING 3
#define VLQ_STREAM_STATE_WAITING 4
#define VLQ_STREAM_STATE_SENDING 5
// The codes skip 6, so a table indexed by state needs eight entries, 0 to 7.
#define VLQ_STREAM_STATE_ERROR 7

// Callers reach these methods by position after IUnknown's three, GetStatus at zero-based slot 3
// through GetStatistics at 6; reordering or inserting one breaks binaries built against this
// layout.
struct IVelkStreamStatus : public IUnknown {
  STDMETHOD(GetStatus)(int* state) = 0;
  STDMETHOD(GetClientCount)(int* count) = 0;
  STDMETHOD(GetBitrate)(int* kbps) = 0;
  STDMETHOD(GetStatistics)(int* a, int* b, int* c) = 0;
};
VELK_DECLARE_IID(IVelkStreamStatus, IID_IVelkStreamStatus);

#endif
