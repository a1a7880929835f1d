// Media Foundation transforms: IMFTransform with its stream records and
// messages, the codec interface ICodecAPI and IMFShutdown. Identifiers and
// slot orders are the platform's own.
#pragma once

#include "mfobjects.h"
#include "oaidl.h"

DEFINE_GUID(IID_IMFTransform, 0x29aea478, 0xa68d, 0x42c0, 0xa3, 0xa4, 0x41, 0x88, 0xe1, 0x7d, 0xc4, 0x46);
DEFINE_GUID(IID_IMFShutdown, 0x818385b2, 0x96ff, 0x4636, 0xa7, 0x70, 0x96, 0x6d, 0x68, 0x14, 0x25, 0xaa);
DEFINE_GUID(IID_ICodecAPI, 0x64f27b0b, 0xee7f, 0x47fe, 0xa2, 0x2e, 0xe0, 0xbf, 0x5e, 0xd7, 0x44, 0xc4);
DEFINE_GUID(CODECAPI_AVEncMPVDefaultBPictureCount,
            0xff8d4ead, 0xad0c, 0x42e9, 0x8c, 0xfd, 0xcd, 0xd0, 0x42, 0x5f, 0x71, 0x68);

typedef enum _MFT_MESSAGE_TYPE {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
} MFT_MESSAGE_TYPE;

typedef struct _MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbMaxLookahead;
  DWORD cbAlignment;
} MFT_INPUT_STREAM_INFO;

typedef struct _MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;
  DWORD cbSize;  // bytes the caller's output buffer needs for one sample
  DWORD cbAlignment;
} MFT_OUTPUT_STREAM_INFO;

#ifdef __cplusplus
struct IMFCollection;
#endif

typedef struct _MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  IMFSample* pSample;  // the caller's sample, filled by ProcessOutput
  DWORD dwStatus;      // MFT_OUTPUT_DATA_BUFFER_INCOMPLETE: more output waits
  IMFCollection* pEvents;
} MFT_OUTPUT_DATA_BUFFER;

#define MFT_OUTPUT_DATA_BUFFER_INCOMPLETE 0x01000000
#define MFT_OUTPUT_STATUS_SAMPLE_READY 0x00000001
#define MFT_SET_TYPE_TEST_ONLY 0x00000001

#ifdef __cplusplus
// Synchronous use: ProcessInput hands one sample over (MF_E_NOTACCEPTING
// while output waits); GetOutputStatus tells whether ProcessOutput has a
// sample; ProcessOutput answers MF_E_TRANSFORM_NEED_MORE_INPUT when not.
struct IMFTransform : public IUnknown {
  STDMETHOD(GetStreamLimits)(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) = 0;
  STDMETHOD(GetStreamCount)(DWORD* inputs, DWORD* outputs) = 0;
  // E_NOTIMPL for a transform of fixed streams, numbered from 0.
  STDMETHOD(GetStreamIDs)(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) = 0;
  STDMETHOD(GetInputStreamInfo)(DWORD id, MFT_INPUT_STREAM_INFO* info) = 0;
  STDMETHOD(GetOutputStreamInfo)(DWORD id, MFT_OUTPUT_STREAM_INFO* info) = 0;
  STDMETHOD(GetAttributes)(IMFAttributes** attributes) = 0;
  STDMETHOD(SetInputType)(DWORD id, IMFMediaType* type, DWORD flags) = 0;
  STDMETHOD(SetOutputType)(DWORD id, IMFMediaType* type, DWORD flags) = 0;
  STDMETHOD(GetInputCurrentType)(DWORD id, IMFMediaType** type) = 0;
  STDMETHOD(GetOutputCurrentType)(DWORD id, IMFMediaType** type) = 0;
  STDMETHOD(GetOutputStatus)(DWORD* flags) = 0;
  STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
  STDMETHOD(ProcessInput)(DWORD id, IMFSample* sample, DWORD flags) = 0;
  STDMETHOD(ProcessOutput)(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) = 0;
};

struct IMFShutdown : public IUnknown {
  STDMETHOD(Shutdown)() = 0;
  STDMETHOD(GetShutdownStatus)(DWORD* status) = 0;
};

// An encoder's settings by key, as VARIANTs.
struct ICodecAPI : public IUnknown {
  STDMETHOD(IsSupported)(const GUID* api) = 0;
  STDMETHOD(GetValue)(const GUID* api, VARIANT* value) = 0;
  STDMETHOD(SetValue)(const GUID* api, VARIANT* value) = 0;
};
#endif

VELK_DECLARE_IID(IMFTransform, IID_IMFTransform);
VELK_DECLARE_IID(IMFShutdown, IID_IMFShutdown);
VELK_DECLARE_IID(ICodecAPI, IID_ICodecAPI);
