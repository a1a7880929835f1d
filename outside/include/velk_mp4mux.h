// Velkora MP4 multiplexer: input pin 0 takes H.264 or H.265 video (Annex B,
// or length-prefixed with an AVC1 format block), input pin 1 AAC audio (ADTS
// frames, MEDIASUBTYPE_RAW_AAC1). It writes the MP4 file itself through
// libavformat and has no output pin: an MP4 file is finished by seeking back
// to its index, which a byte stream to the file writer cannot do. The file
// writer stays the end of the byte-stream containers (TS, program stream,
// FLV dumps). Both name and split their files the same way: the first file
// under the given name, then "<stem>_1<ext>", "<stem>_2<ext>", ...; each
// name goes to the same kind of file callback just before its file opens,
// and each file begins at a video key frame.
#pragma once

#include "strmif.h"
#include "velk_filewriter.h"

// {1350E9D9-CC39-4E5D-B162-ED2970FE7C5A}
DEFINE_GUID(CLSID_VelkMP4Mux, 0x1350e9d9, 0xcc39, 0x4e5d, 0xb1, 0x62, 0xed, 0x29, 0x70, 0xfe, 0x7c, 0x5a);
// {0FE3CA2B-AF11-4AB6-AF92-5DAA8BAFF13D}
DEFINE_GUID(IID_IVelkMP4Mux, 0x0fe3ca2b, 0xaf11, 0x4ab6, 0xaf, 0x92, 0x5d, 0xaa, 0x8b, 0xaf, 0xf1, 0x3d);

// Property ids of IVelkMP4Mux::SetParam / GetParam; each value by pointer.
#define VLQ_MP4MUX_PROPERTY_OPTIONS 1             // DWORD: bit 0 split files at the size limit and duration
#define VLQ_MP4MUX_PROPERTY_FORMAT 2              // DWORD: 1 QuickTime (.mov), 2 MP4, 3 fragmented MP4
#define VLQ_MP4MUX_PROPERTY_RUN_STATE 4           // DWORD: 1 writing, 2 paused (samples dropped)
#define VLQ_MP4MUX_PROPERTY_STREAMS 5             // DWORD: 0 the connected inputs, 1 audio only, 2 video only, 3 both
#define VLQ_MP4MUX_PROPERTY_FILESIZE_LIMIT 7      // DWORD: split size in megabytes, 0 = none
#define VLQ_MP4MUX_PROPERTY_FILENAME 8            // UTF-16 path of the first file (set only while stopped)
#define VLQ_MP4MUX_PROPERTY_FILE_CALLBACK 16      // VLQ_MP4MUX_FILE_CALLBACK_INFO (set only)
#define VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION 17  // DWORD: split duration in seconds, 0 = none
#define VLQ_MP4MUX_PROPERTY_SPLIT 18              // no value: close the file at the next key frame, go on in a new one

// Called with each file's name just before it is opened; result not used.
typedef struct {
  VLQ_FILEWRITER_FILE_CALLBACK pfnCallback;
  LPVOID pContext;
} VLQ_MP4MUX_FILE_CALLBACK_INFO;

struct IVelkMP4Mux : public IUnknown {
  // Negative results are failures: E_INVALIDARG for an unknown id or value,
  // E_POINTER for a missing value, VFW_E_NOT_STOPPED for the file name
  // while running. The split answers S_FALSE while no file is open.
  STDMETHOD(SetParam)(DWORD dwId, LPVOID pValue) = 0;
  // Ids 1, 2, 4, 5, 7 and 17 (DWORD); 8 copies the name into a buffer of
  // MAX_PATH characters.
  STDMETHOD(GetParam)(DWORD dwId, LPVOID pValue) = 0;
};
VELK_DECLARE_IID(IVelkMP4Mux, IID_IVelkMP4Mux);
