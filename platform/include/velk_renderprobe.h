// Platform-private interfaces through which tests look into the platform's
// headless renderers. Each renderer keeps its own block below.
#pragma once

#include "strmif.h"

// ---------------------------------------------------------------------------
// Audio renderers ("Default DirectSound Device", "Default WaveOut Device").

// {6C1C3A0E-5F3B-4B7E-9C2D-8E4F1A6B2D71}
DEFINE_GUID(IID_IVelkAudioRendererProbe, 0x6c1c3a0e, 0x5f3b, 0x4b7e, 0x9c, 0x2d, 0x8e, 0x4f, 0x1a, 0x6b, 0x2d, 0x71);

struct IVelkAudioRendererProbe : public IUnknown {
  // Copies the last second of audio received (oldest byte first, at most
  // cbBuffer bytes: the newest ones) and gives the count copied. pBuffer
  // may be null to ask for the count only.
  STDMETHOD(GetCapturedAudio)(BYTE* pBuffer, LONG cbBuffer, LONG* pcbCopied) = 0;
  // Bytes the simulated device has played and bytes received, since the
  // renderer last left the stopped state.
  STDMETHOD(GetBytesConsumed)(LONGLONG* pcbConsumed) = 0;
  STDMETHOD(GetBytesReceived)(LONGLONG* pcbReceived) = 0;
};
VELK_DECLARE_IID(IVelkAudioRendererProbe, IID_IVelkAudioRendererProbe);

// ---------------------------------------------------------------------------
// Video renderers ("Video Mixing Renderer Filter", "Video Mixing Renderer 9",
// "Enhanced Video Renderer").

// {57F6E212-7508-480E-BE9D-04E2AACE073D}
DEFINE_GUID(IID_IVelkVideoRendererProbe, 0x57f6e212, 0x7508, 0x480e, 0xbe, 0x9d, 0x04, 0xe2, 0xaa, 0xce, 0x07, 0x3d);

struct IVelkVideoRendererProbe : public IUnknown {
  // Frames presented and frames dropped as late since the filter was made.
  STDMETHOD(GetFrameCounts)(LONG* pPresented, LONG* pDropped) = 0;
  // Copies the last presented frame (at most cbBuffer bytes) and gives its
  // size and time stamps (0 when it had none). pBuffer may be null to ask
  // for the size only. S_FALSE (size 0) when nothing was presented yet.
  STDMETHOD(GetLastFrame)(BYTE* pBuffer, LONG cbBuffer, LONG* pcbFrame, REFERENCE_TIME* pStart,
                          REFERENCE_TIME* pStop) = 0;
  // The media type of the last presented frame (free it with
  // FreeMediaType); S_FALSE and an empty type when nothing was presented.
  STDMETHOD(GetLastFrameType)(AM_MEDIA_TYPE* pmt) = 0;
  // Repaints asked for through the control interfaces.
  STDMETHOD(GetRepaintCount)(LONG* pCount) = 0;
};
VELK_DECLARE_IID(IVelkVideoRendererProbe, IID_IVelkVideoRendererProbe);

// ---------------------------------------------------------------------------
// The VMR-7 and VMR-9 accelerator stand-in ([Renderers] <name>.Accelerate=MPEG2).

typedef struct _VELK_ACCELERATOR_COUNTS {
  LONG cNegotiations;     // DXVA connections made: surfaces allocated, creation data read
  LONG cLocks;            // picture-decoding configurations locked
  LONG cFramesBegun;      // BeginFrame calls that succeeded
  LONG cFramesDisplayed;  // DisplayFrame calls that succeeded
  DWORD cSurfaces;        // uncompressed surfaces of the current connection (0: none)
  DWORD cbCreateData;     // size of the last creation data block
  BYTE abCreateData[32];  // and its first bytes
} VELK_ACCELERATOR_COUNTS;

// {0B7D6E3A-41C2-4F5E-8A19-6D2C7E9B4F10}
DEFINE_GUID(IID_IVelkAcceleratorProbe, 0x0b7d6e3a, 0x41c2, 0x4f5e, 0x8a, 0x19, 0x6d, 0x2c, 0x7e, 0x9b, 0x4f, 0x10);

struct IVelkAcceleratorProbe : public IUnknown {
  // Counts since the filter was made; answered by the VMRs whether or not
  // they accelerate.
  STDMETHOD(GetAcceleratorCounts)(VELK_ACCELERATOR_COUNTS* pCounts) = 0;
};
VELK_DECLARE_IID(IVelkAcceleratorProbe, IID_IVelkAcceleratorProbe);
