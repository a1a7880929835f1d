// DirectX Media Objects: IMediaObject and the buffers it works on.
#pragma once

#include "strmif.h"
#include "unknwn.h"

// Defines the COM interfaces for driving a media transform with buffers that the caller supplies.
// The caller sets a type on each stream, feeds an IMediaBuffer through ProcessInput, then collects
// results by passing ProcessOutput an array of output records. The interfaces derive from
// IUnknown, so lifetimes are reference counted, and each is tied to its IID so that __uuidof and
// IID_PPV_ARGS accept it. Callers reach methods by vtable position, so keep their order and add
// none in between.
typedef AM_MEDIA_TYPE DMO_MEDIA_TYPE;

DEFINE_GUID(IID_IMediaBuffer, 0x59eff8b9, 0x938c, 0x4a26, 0x82, 0xf2, 0x95, 0xcb, 0x84, 0xcd, 0xc8, 0x37);
struct IMediaBuffer : public IUnknown {
  STDMETHOD(SetLength)(DWORD cbLength) = 0;
  STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) = 0;
  // The pointer leads into memory that the buffer object owns, so it is good only while a
  // reference to that object is held.
  STDMETHOD(GetBufferAndLength)(BYTE** ppBuffer, DWORD* pcbLength) = 0;
};
VELK_DECLARE_IID(IMediaBuffer, IID_IMediaBuffer);

// The caller provides pBuffer; the DMO fills in the rest. rtTimestamp and rtTimelength count only
// when dwStatus has the matching TIME and TIMELENGTH flags.
typedef struct _DMO_OUTPUT_DATA_BUFFER {
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
} DMO_OUTPUT_DATA_BUFFER, *PDMO_OUTPUT_DATA_BUFFER;

enum _DMO_INPUT_DATA_BUFFER_FLAGS {
  DMO_INPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
  DMO_INPUT_DATA_BUFFERF_TIME = 0x2,
  DMO_INPUT_DATA_BUFFERF_TIMELENGTH = 0x4,
};

enum _DMO_OUTPUT_DATA_BUFFER_FLAGS {
  DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT = 0x1,
  DMO_OUTPUT_DATA_BUFFERF_TIME = 0x2,
  DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH = 0x4,
  // More output is waiting for this stream, so call ProcessOutput again before feeding new input.
  DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x1000000,
};

enum _DMO_INPUT_STATUS_FLAGS { DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1 };

enum _DMO_INPUT_STREAM_INFO_FLAGS {
  DMO_INPUT_STREAMF_WHOLE_SAMPLES = 0x1,
  DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
  DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
  DMO_INPUT_STREAMF_HOLDS_BUFFERS = 0x8,
};

enum _DMO_OUTPUT_STREAM_INFO_FLAGS {
  DMO_OUTPUT_STREAMF_WHOLE_SAMPLES = 0x1,
  DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER = 0x2,
  DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE = 0x4,
  DMO_OUTPUT_STREAMF_DISCARDABLE = 0x8,
  DMO_OUTPUT_STREAMF_OPTIONAL = 0x10,
};

enum _DMO_SET_TYPE_FLAGS {
  DMO_SET_TYPEF_TEST_ONLY = 0x1,
  DMO_SET_TYPEF_CLEAR = 0x2,
};

enum _DMO_PROCESS_OUTPUT_FLAGS { DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1 };

DEFINE_GUID(IID_IMediaObject, 0xd8ad0f58, 0x5494, 0x4102, 0x97, 0xc5, 0xec, 0x79, 0x8e, 0x59, 0xbc, 0xf4);
struct IMediaObject : public IUnknown {
  STDMETHOD(GetStreamCount)(DWORD* pcInputStreams, DWORD* pcOutputStreams) = 0;
  STDMETHOD(GetInputStreamInfo)(DWORD dwInputStreamIndex, DWORD* pdwFlags) = 0;
  STDMETHOD(GetOutputStreamInfo)(DWORD dwOutputStreamIndex, DWORD* pdwFlags) = 0;
  // Lists the types the stream offers: start dwTypeIndex at 0 and raise it until the call fails.
  // The type in use comes from GetInputCurrentType.
  STDMETHOD(GetInputType)(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(GetOutputType)(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(SetInputType)(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) = 0;
  STDMETHOD(SetOutputType)(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) = 0;
  STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(GetInputSizeInfo)(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                              DWORD* pcbAlignment) = 0;
  STDMETHOD(GetOutputSizeInfo)(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) = 0;
  STDMETHOD(GetInputMaxLatency)(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) = 0;
  STDMETHOD(SetInputMaxLatency)(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) = 0;
  STDMETHOD(Flush)() = 0;
  STDMETHOD(Discontinuity)(DWORD dwInputStreamIndex) = 0;
  STDMETHOD(AllocateStreamingResources)() = 0;
  STDMETHOD(FreeStreamingResources)() = 0;
  STDMETHOD(GetInputStatus)(DWORD dwInputStreamIndex, DWORD* dwFlags) = 0;
  // A DMO may keep pBuffer after the call returns, by taking a reference, so do not refill it
  // until the DMO has released it. The two times count only when dwFlags marks them valid.
  STDMETHOD(ProcessInput)(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                          REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) = 0;
  STDMETHOD(ProcessOutput)(DWORD dwFlags, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                           DWORD* pdwStatus) = 0;
  STDMETHOD(Lock)(LONG bLock) = 0;
};
VELK_DECLARE_IID(IMediaObject, IID_IMediaObject);

// A DMO that can work on a buffer where it lies, its output in place of
// its input (one input and one output of the same type).
DEFINE_GUID(IID_IMediaObjectInPlace, 0x1a8ebba8, 0x9b42, 0x4357, 0xb4, 0x9b, 0x18, 0x94, 0x63, 0x0a, 0x94, 0x2e);
// Derives from IUnknown rather than IMediaObject, so a caller holding one interface asks for the
// other through QueryInterface.
struct IMediaObjectInPlace : public IUnknown {
  // Works on ulSize bytes at pData; S_OK when they hold the output.
  STDMETHOD(Process)(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD dwFlags) = 0;
};
VELK_DECLARE_IID(IMediaObjectInPlace, IID_IMediaObjectInPlace);
