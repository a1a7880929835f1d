// The NVENC encode interface of "nvEncodeAPI.dll" at interface version 8.0:
// NvEncodeAPICreateInstance fills a function list whose calls take the
// records below. Our own declarations of what the GPU encoder filters use;
// every record begins with its version word.
#pragma once

#include <stdint.h>

#include "guiddef.h"
#include "minwindef.h"
#include "winnt.h"

// Gives a caller the C data types and function table for driving a hardware H.264 or HEVC encoder.
// An opened session yields an opaque encoder pointer that the later calls take first. Codecs,
// profiles, formats and capabilities are queried on it, a preset's config is fetched and adjusted,
// and the encoder is initialized before buffers are created and events registered. Each picture is
// then written into a locked input buffer, unlocked, submitted, and read back through a locked
// bitstream buffer. Buffers and events are released before the encoder is destroyed.
typedef int NVENCSTATUS;
#define NV_ENC_SUCCESS 0
#define NV_ENC_ERR_NO_ENCODE_DEVICE 1
#define NV_ENC_ERR_UNSUPPORTED_DEVICE 2
#define NV_ENC_ERR_INVALID_ENCODERDEVICE 3
#define NV_ENC_ERR_INVALID_DEVICE 4
#define NV_ENC_ERR_DEVICE_NOT_EXIST 5
#define NV_ENC_ERR_INVALID_PTR 6
#define NV_ENC_ERR_INVALID_EVENT 7
#define NV_ENC_ERR_INVALID_PARAM 8
#define NV_ENC_ERR_INVALID_CALL 9
#define NV_ENC_ERR_OUT_OF_MEMORY 10
#define NV_ENC_ERR_ENCODER_NOT_INITIALIZED 11
#define NV_ENC_ERR_UNSUPPORTED_PARAM 12
// Answers a bitstream lock made with doNotWait set while the output is still being produced; the
// same lock can be tried again later.
#define NV_ENC_ERR_LOCK_BUSY 13
#define NV_ENC_ERR_NOT_ENOUGH_BUFFER 14
// A record's version word does not match what the runtime expects, for instance because it was
// left at zero.
#define NV_ENC_ERR_INVALID_VERSION 15
#define NV_ENC_ERR_MAP_FAILED 16
// Not a failure: the picture was taken, but its output is held back, as happens when B pictures
// wait for a later reference. Keep its output buffer pending and submit the next picture.
#define NV_ENC_ERR_NEED_MORE_INPUT 17
#define NV_ENC_ERR_ENCODER_BUSY 18
#define NV_ENC_ERR_EVENT_NOT_REGISTERD 19
#define NV_ENC_ERR_GENERIC 20

// Interface version 8.0 and the version word of each record: the interface
// version with the record's own revision in bits 16..23.
#define NVENCAPI_MAJOR_VERSION 8
#define NVENCAPI_MINOR_VERSION 0
// The minor number sits from bit 24 up, leaving bits 16 to 23 free for record revisions. Version
// 8.0 gives 8 | (0 << 24) = 0x00000008; a minor number of 1 would give 0x01000008.
#define NVENCAPI_VERSION (NVENCAPI_MAJOR_VERSION | (NVENCAPI_MINOR_VERSION << 24))
// Revision 6 gives 0x00000008 | 0x00060000 = 0x00060008. A revision must stay below 256, or it
// would run into the minor version bits.
#define VELK_NVENC_RECORD_VERSION(rev) ((uint32_t)(NVENCAPI_VERSION | ((rev) << 16)))

// Codecs, presets and profiles.
DEFINE_GUID(NV_ENC_CODEC_H264_GUID, 0x6bc82762, 0x4e63, 0x4ca4, 0xaa, 0x85, 0x1e, 0x50, 0xf3, 0x21, 0xf6, 0xbf);
DEFINE_GUID(NV_ENC_CODEC_HEVC_GUID, 0x790cdc88, 0x4522, 0x4d7b, 0x94, 0x25, 0xbd, 0xa9, 0x97, 0x5f, 0x76, 0x03);
DEFINE_GUID(NV_ENC_PRESET_DEFAULT_GUID, 0xb2dfb705, 0x4ebd, 0x4c49, 0x9b, 0x5f, 0x24, 0xa7, 0x77, 0xd3, 0xe5, 0x87);
DEFINE_GUID(NV_ENC_PRESET_HP_GUID, 0x60e4c59f, 0xe846, 0x4484, 0xa5, 0x6d, 0xcd, 0x45, 0xbe, 0x9f, 0xdd, 0xf6);
DEFINE_GUID(NV_ENC_PRESET_HQ_GUID, 0x34dba71d, 0xa77b, 0x4b8f, 0x9c, 0x3e, 0xb6, 0xd5, 0xda, 0x24, 0xc0, 0x12);
DEFINE_GUID(NV_ENC_PRESET_LOSSLESS_HP_GUID, 0x149998e7, 0x2364, 0x411d, 0x82, 0xef, 0x17, 0x98, 0x88, 0x09, 0x34, 0x09);
// Leaves the choice of profile to the encoder, which fits it to the other settings.
DEFINE_GUID(NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID, 0xbfd6f8e7, 0x233c, 0x4341, 0x8b, 0x3e, 0x48, 0x18, 0x52, 0x38, 0x03,
            0xf4);
DEFINE_GUID(NV_ENC_H264_PROFILE_BASELINE_GUID, 0x0727bcaa, 0x78c4, 0x4c83, 0x8c, 0x2f, 0xef, 0x3d, 0xff, 0x26, 0x7c,
            0x6a);
DEFINE_GUID(NV_ENC_H264_PROFILE_MAIN_GUID, 0x60b5c1d4, 0x67fe, 0x4790, 0x94, 0xd5, 0xc4, 0x72, 0x6d, 0x7b, 0x6e, 0x6d);
DEFINE_GUID(NV_ENC_H264_PROFILE_HIGH_GUID, 0xe7cbc309, 0x4f7a, 0x4b89, 0xaf, 0x2a, 0xd5, 0x37, 0xc9, 0x2b, 0xe3, 0x10);
DEFINE_GUID(NV_ENC_H264_PROFILE_HIGH_444_GUID, 0x7ac663cb, 0xa598, 0x4960, 0xb8, 0x44, 0x33, 0x9b, 0x26, 0x1a, 0x7d,
            0x52);
DEFINE_GUID(NV_ENC_H264_PROFILE_STEREO_GUID, 0x40847bf5, 0x33f7, 0x4601, 0x90, 0x84, 0xe8, 0xfe, 0x3c, 0x1d, 0xb8,
            0xb7);
DEFINE_GUID(NV_ENC_H264_PROFILE_SVC_TEMPORAL_SCALABILTY, 0xce788d20, 0xaaa9, 0x4318, 0x92, 0xbb, 0xac, 0x7e, 0x85,
            0x8c, 0x8d, 0x36);
DEFINE_GUID(NV_ENC_H264_PROFILE_PROGRESSIVE_HIGH_GUID, 0xb405afac, 0xf32b, 0x417b, 0x89, 0xc4, 0x9a, 0xbe, 0xed, 0x3e,
            0x59, 0x78);
DEFINE_GUID(NV_ENC_H264_PROFILE_CONSTRAINED_HIGH_GUID, 0xaec1bd87, 0xe85b, 0x48f2, 0x84, 0xc3, 0x98, 0xbc, 0xa6, 0x28,
            0x50, 0x72);
DEFINE_GUID(NV_ENC_HEVC_PROFILE_MAIN_GUID, 0xb514c39a, 0xb55b, 0x40fa, 0x87, 0x8f, 0xf1, 0x25, 0x3b, 0x4d, 0xfd, 0xec);
DEFINE_GUID(NV_ENC_HEVC_PROFILE_MAIN10_GUID, 0xfa4d2b6c, 0x3a5b, 0x411a, 0x80, 0x18, 0x0a, 0x3f, 0x5e, 0x3c, 0x9b,
            0xe5);
DEFINE_GUID(NV_ENC_HEVC_PROFILE_FREXT_GUID, 0x51ec32b5, 0x1b4c, 0x453c, 0x9c, 0xbd, 0xb6, 0x16, 0xbd, 0x62, 0x13, 0x41);

// Input surface formats.
#define NV_ENC_BUFFER_FORMAT_UNDEFINED 0x0
// Each format is a separate bit, so a set of supported formats can be kept in one 32-bit mask. A
// buffer is created with exactly one of them.
#define NV_ENC_BUFFER_FORMAT_NV12 0x1
#define NV_ENC_BUFFER_FORMAT_YV12 0x10
#define NV_ENC_BUFFER_FORMAT_IYUV 0x100
#define NV_ENC_BUFFER_FORMAT_YUV444 0x1000
#define NV_ENC_BUFFER_FORMAT_YUV420_10BIT 0x10000
#define NV_ENC_BUFFER_FORMAT_YUV444_10BIT 0x100000
#define NV_ENC_BUFFER_FORMAT_ARGB 0x1000000
#define NV_ENC_BUFFER_FORMAT_ARGB10 0x2000000

// Capabilities.
#define NV_ENC_CAPS_NUM_MAX_BFRAMES 0
// Capability numbers have gaps, so they are identifiers to pass in capsToQuery, not indexes into a
// packed array.
#define NV_ENC_CAPS_SUPPORT_CABAC 7
#define NV_ENC_CAPS_LEVEL_MAX 13
#define NV_ENC_CAPS_LEVEL_MIN 14
#define NV_ENC_CAPS_WIDTH_MAX 16
#define NV_ENC_CAPS_HEIGHT_MAX 17
#define NV_ENC_CAPS_ASYNC_ENCODE_SUPPORT 30
#define NV_ENC_CAPS_SUPPORT_YUV444_ENCODE 33
#define NV_ENC_CAPS_SUPPORT_LOSSLESS_ENCODE 34
#define NV_ENC_CAPS_SUPPORT_MEONLY_MODE 36
#define NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ 38
#define NV_ENC_CAPS_SUPPORT_10BIT_ENCODE 39
#define NV_ENC_CAPS_NUM_MAX_LTR_FRAMES 40

// Rate control modes.
#define NV_ENC_PARAMS_RC_CONSTQP 0x0
// Constant QP is mode 0, so a zeroed rate control record selects it and takes its quantizers from
// constQP. The modes are alternatives, to be set one at a time.
#define NV_ENC_PARAMS_RC_VBR 0x1
#define NV_ENC_PARAMS_RC_CBR 0x2
#define NV_ENC_PARAMS_RC_VBR_MINQP 0x4
#define NV_ENC_PARAMS_RC_2_PASS_VBR 0x20

#define NV_ENC_DEVICE_TYPE_DIRECTX 0
#define NV_ENC_DEVICE_TYPE_CUDA 1
#define NV_ENC_MEMORY_HEAP_SYSMEM_CACHED 2
#define NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME 1
#define NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD 2
#define NV_ENC_MV_PRECISION_QUARTER_PEL 3
#define NV_ENC_PIC_STRUCT_FRAME 1

// Picture flags.
#define NV_ENC_PIC_FLAG_FORCEINTRA 0x1
// An IDR picture also stops later pictures from referring to anything before it, which a plain
// intra picture does not. That makes it the one to force where a decoder must be able to start.
#define NV_ENC_PIC_FLAG_FORCEIDR 0x2
// The flags are bits and combine: FORCEIDR | OUTPUT_SPSPPS is 0x6, an IDR picture carrying its
// parameter sets for a decoder that joins there.
#define NV_ENC_PIC_FLAG_OUTPUT_SPSPPS 0x4
// Marks the end of the stream instead of a picture, so that pictures still held for reordering are
// finished and can be collected.
#define NV_ENC_PIC_FLAG_EOS 0x8

// Picture types reported with a bitstream.
#define NV_ENC_PIC_TYPE_P 0
#define NV_ENC_PIC_TYPE_B 1
#define NV_ENC_PIC_TYPE_I 2
// IDR has its own value, so a test for NV_ENC_PIC_TYPE_I alone misses these pictures.
#define NV_ENC_PIC_TYPE_IDR 3

typedef void* NV_ENC_INPUT_PTR;
typedef void* NV_ENC_OUTPUT_PTR;

typedef struct NV_ENC_QP {
  uint32_t qpInterP;
  uint32_t qpInterB;
  uint32_t qpIntra;
} NV_ENC_QP;

// Bit rates are in bits per second and the VBV fields in bits. At 5,000,000 bits per second, a
// vbvBufferSize of 5,000,000 holds one second of stream, and a smaller one holds picture sizes
// closer to the average.
typedef struct NV_ENC_RC_PARAMS {
  uint32_t version;
  uint32_t rateControlMode;
  NV_ENC_QP constQP;
  uint32_t averageBitRate;
  uint32_t maxBitRate;
  uint32_t vbvBufferSize;
  uint32_t vbvInitialDelay;
  uint32_t enableInitialRCQP;
  NV_ENC_QP initialRCQP;
  uint32_t enableTemporalAQ;
} NV_ENC_RC_PARAMS;

typedef struct NV_ENC_CONFIG_H264 {
  // The chroma_format_idc of the standard: 1 for 4:2:0 and 3 for 4:4:4. It has to agree with the
  // input format and the profile.
  uint32_t chromaFormatIDC;
  uint32_t enableIntraRefresh;
  uint32_t intraRefreshPeriod;
  uint32_t intraRefreshCnt;
  uint32_t maxNumRefFrames;
  uint32_t idrPeriod;
} NV_ENC_CONFIG_H264;

// Colour description written into the HEVC stream. The present flags nest: the colour primaries,
// transfer and matrix are carried only when both videoSignalTypePresentFlag and
// colourDescriptionPresentFlag are set, while the chroma location has its own flag.
typedef struct NV_ENC_CONFIG_HEVC_VUI_PARAMETERS {
  uint32_t videoSignalTypePresentFlag;
  uint32_t videoFormat;
  uint32_t videoFullRangeFlag;
  uint32_t colourDescriptionPresentFlag;
  uint32_t colourPrimaries;
  uint32_t transferCharacteristics;
  uint32_t colourMatrix;
  uint32_t chromaSampleLocationFlag;
  uint32_t chromaSampleLocationTop;
  uint32_t chromaSampleLocationBot;
} NV_ENC_CONFIG_HEVC_VUI_PARAMETERS;

typedef struct NV_ENC_CONFIG_HEVC {
  uint32_t chromaFormatIDC;
  // Stored as the depth less 8, so 8-bit video is 0 and 10-bit video is 2.
  uint32_t pixelBitDepthMinus8;
  uint32_t enableIntraRefresh;
  uint32_t intraRefreshPeriod;
  uint32_t intraRefreshCnt;
  uint32_t maxNumRefFramesInDPB;
  uint32_t idrPeriod;
  NV_ENC_CONFIG_HEVC_VUI_PARAMETERS hevcVUIParameters;
} NV_ENC_CONFIG_HEVC;

// A struct and not a union: the H.264 and HEVC settings have separate storage, so writing one
// leaves the other as it was.
typedef struct NV_ENC_CODEC_CONFIG {
  NV_ENC_CONFIG_H264 h264Config;
  NV_ENC_CONFIG_HEVC hevcConfig;
} NV_ENC_CODEC_CONFIG;

typedef struct NV_ENC_CONFIG {
  uint32_t version;
  GUID profileGUID;
  uint32_t gopLength;
  // Distance between P pictures: 1 means no B pictures, 3 means two B pictures between references
  // (IBBP). The B picture count, this value less one, must stay within
  // NV_ENC_CAPS_NUM_MAX_BFRAMES.
  int32_t frameIntervalP;
  uint32_t frameFieldMode;
  uint32_t mvPrecision;
  uint32_t enableExternalQPDeltaMap;
  // Carries a version word of its own, NV_ENC_RC_PARAMS_VER, besides that of the enclosing config.
  NV_ENC_RC_PARAMS rcParams;
  NV_ENC_CODEC_CONFIG encodeCodecConfig;
} NV_ENC_CONFIG;
#define NV_ENC_CONFIG_VER VELK_NVENC_RECORD_VERSION(6)
#define NV_ENC_RC_PARAMS_VER VELK_NVENC_RECORD_VERSION(1)

// Set both version words, this one and presetCfg.version, before asking for the preset. The
// returned presetCfg can then be adjusted and used as encodeConfig.
typedef struct NV_ENC_PRESET_CONFIG {
  uint32_t version;
  NV_ENC_CONFIG presetCfg;
} NV_ENC_PRESET_CONFIG;
#define NV_ENC_PRESET_CONFIG_VER VELK_NVENC_RECORD_VERSION(4)

typedef struct NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE {
  uint32_t numCandsPerBlk16x16;
  uint32_t numCandsPerBlk16x8;
  uint32_t numCandsPerBlk8x16;
  uint32_t numCandsPerBlk8x8;
} NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE;

typedef struct NV_ENC_INITIALIZE_PARAMS {
  uint32_t version;
  GUID encodeGUID;
  GUID presetGUID;
  uint32_t encodeWidth;
  uint32_t encodeHeight;
  uint32_t darWidth;
  uint32_t darHeight;
  // The rate is a fraction, so 29.97 pictures per second is exactly 30000 over 1001.
  uint32_t frameRateNum;
  uint32_t frameRateDen;
  uint32_t enableEncodeAsync;
  uint32_t enablePTD;
  uint32_t reportSliceOffsets;
  uint32_t enableSubFrameWrite;
  uint32_t enableExternalMEHints;
  uint32_t enableMEOnlyMode;
  // Only a pointer is held here, so the config must be alive and filled in when
  // nvEncInitializeEncoder is called.
  NV_ENC_CONFIG* encodeConfig;
  uint32_t maxEncodeWidth;
  uint32_t maxEncodeHeight;
  NVENC_EXTERNAL_ME_HINT_COUNTS_PER_BLOCKTYPE maxMEHintCountsPerBlock[2];
} NV_ENC_INITIALIZE_PARAMS;
#define NV_ENC_INITIALIZE_PARAMS_VER VELK_NVENC_RECORD_VERSION(5)

typedef struct NV_ENC_CAPS_PARAM {
  uint32_t version;
  uint32_t capsToQuery;
} NV_ENC_CAPS_PARAM;
#define NV_ENC_CAPS_PARAM_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
  uint32_t version;
  uint32_t deviceType;
  // Read according to deviceType: a CUcontext for NV_ENC_DEVICE_TYPE_CUDA, a Direct3D device for
  // NV_ENC_DEVICE_TYPE_DIRECTX.
  void* device;
  uint32_t apiVersion;
} NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS;
#define NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_CREATE_INPUT_BUFFER {
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t memoryHeap;
  uint32_t bufferFmt;
  NV_ENC_INPUT_PTR inputBuffer;  // out
} NV_ENC_CREATE_INPUT_BUFFER;
#define NV_ENC_CREATE_INPUT_BUFFER_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_CREATE_BITSTREAM_BUFFER {
  uint32_t version;
  uint32_t size;
  uint32_t memoryHeap;
  NV_ENC_OUTPUT_PTR bitstreamBuffer;  // out
} NV_ENC_CREATE_BITSTREAM_BUFFER;
#define NV_ENC_CREATE_BITSTREAM_BUFFER_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_EVENT_PARAMS {
  uint32_t version;
  HANDLE completionEvent;
} NV_ENC_EVENT_PARAMS;
#define NV_ENC_EVENT_PARAMS_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_LOCK_INPUT_BUFFER {
  uint32_t version;
  NV_ENC_INPUT_PTR inputBuffer;
  void* bufferDataPtr;  // out
  // Bytes from one row to the next. Rows may be padded, so advance by this and not by the picture
  // width.
  uint32_t pitch;       // out
} NV_ENC_LOCK_INPUT_BUFFER;
#define NV_ENC_LOCK_INPUT_BUFFER_VER VELK_NVENC_RECORD_VERSION(1)

typedef struct NV_ENC_SEI_PAYLOAD {
  uint32_t payloadSize;
  uint32_t payloadType;
  uint8_t* payload;
} NV_ENC_SEI_PAYLOAD;

typedef struct NV_ENC_PIC_PARAMS {
  uint32_t version;
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t encodePicFlags;
  // Handed back as outputTimeStamp with the finished picture. With B pictures the output comes in
  // coding order, so this value ties a bitstream to its input.
  uint64_t inputTimeStamp;
  uint64_t inputDuration;
  NV_ENC_INPUT_PTR inputBuffer;
  NV_ENC_OUTPUT_PTR outputBitstream;
  // For asynchronous encoding, an event already registered through nvEncRegisterAsyncEvent; it is
  // signalled when this picture's output is ready.
  HANDLE completionEvent;
  uint32_t bufferFmt;
  uint32_t pictureStruct;
  NV_ENC_SEI_PAYLOAD* seiPayloadArray;
  uint32_t seiPayloadArrayCnt;
} NV_ENC_PIC_PARAMS;
#define NV_ENC_PIC_PARAMS_VER VELK_NVENC_RECORD_VERSION(4)

typedef struct NV_ENC_LOCK_BITSTREAM {
  uint32_t version;
  uint32_t doNotWait;
  NV_ENC_OUTPUT_PTR outputBitstream;
  // Points into the locked buffer, so copy bitstreamSizeInBytes bytes out before calling
  // nvEncUnlockBitstream.
  void* bitstreamBufferPtr;       // out
  uint32_t bitstreamSizeInBytes;  // out
  uint64_t outputTimeStamp;       // out
  uint32_t pictureType;           // out
} NV_ENC_LOCK_BITSTREAM;
#define NV_ENC_LOCK_BITSTREAM_VER VELK_NVENC_RECORD_VERSION(1)

// The caller sets version and NvEncodeAPICreateInstance fills in the pointers. Member order is
// part of the binary interface: moving or inserting one would make callers reach the wrong
// function.
typedef struct NV_ENCODE_API_FUNCTION_LIST {
  uint32_t version;
  NVENCSTATUS (*nvEncOpenEncodeSessionEx)(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder);
  NVENCSTATUS (*nvEncGetEncodeGUIDCount)(void* encoder, uint32_t* count);
  // Size is the array's capacity in entries, not bytes. Get the number from
  // nvEncGetEncodeGUIDCount first; count then receives how many were written. The profile and
  // input format pairs work alike.
  NVENCSTATUS (*nvEncGetEncodeGUIDs)(void* encoder, GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS (*nvEncGetEncodeProfileGUIDCount)(void* encoder, GUID codec, uint32_t* count);
  NVENCSTATUS (*nvEncGetEncodeProfileGUIDs)(void* encoder, GUID codec, GUID* guids, uint32_t size, uint32_t* count);
  NVENCSTATUS (*nvEncGetInputFormatCount)(void* encoder, GUID codec, uint32_t* count);
  NVENCSTATUS (*nvEncGetInputFormats)(void* encoder, GUID codec, uint32_t* formats, uint32_t size, uint32_t* count);
  NVENCSTATUS (*nvEncGetEncodeCaps)(void* encoder, GUID codec, NV_ENC_CAPS_PARAM* caps, int* value);
  NVENCSTATUS (*nvEncGetEncodePresetConfig)(void* encoder, GUID codec, GUID preset, NV_ENC_PRESET_CONFIG* config);
  NVENCSTATUS (*nvEncInitializeEncoder)(void* encoder, NV_ENC_INITIALIZE_PARAMS* params);
  NVENCSTATUS (*nvEncCreateInputBuffer)(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params);
  NVENCSTATUS (*nvEncDestroyInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS (*nvEncCreateBitstreamBuffer)(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params);
  NVENCSTATUS (*nvEncDestroyBitstreamBuffer)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
  NVENCSTATUS (*nvEncRegisterAsyncEvent)(void* encoder, NV_ENC_EVENT_PARAMS* params);
  NVENCSTATUS (*nvEncUnregisterAsyncEvent)(void* encoder, NV_ENC_EVENT_PARAMS* params);
  NVENCSTATUS (*nvEncLockInputBuffer)(void* encoder, NV_ENC_LOCK_INPUT_BUFFER* params);
  NVENCSTATUS (*nvEncUnlockInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
  NVENCSTATUS (*nvEncEncodePicture)(void* encoder, NV_ENC_PIC_PARAMS* params);
  NVENCSTATUS (*nvEncLockBitstream)(void* encoder, NV_ENC_LOCK_BITSTREAM* params);
  NVENCSTATUS (*nvEncUnlockBitstream)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
  NVENCSTATUS (*nvEncDestroyEncoder)(void* encoder);
} NV_ENCODE_API_FUNCTION_LIST;
#define NV_ENCODE_API_FUNCTION_LIST_VER VELK_NVENC_RECORD_VERSION(2)

typedef NVENCSTATUS (*PFN_NvEncodeAPICreateInstance)(NV_ENCODE_API_FUNCTION_LIST* list);
