// The audio processor filter: class identifiers, its custom interfaces,
// parameter ids of IVelkCodecControl and their records, and the callback
// records. Parameter calls answer 0, -1 (output bits not 16), -2 (bad id,
// kind or record, or a failed library call), -4 (out of memory or no
// resampler), -5, -6 (refused while running) or -7 (library or mixer
// missing).
#pragma once

#include <objbase.h>

#include "velk_codec_control.h"

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {1828C463-819B-4746-A369-BCC76D50A071}
DEFINE_GUID(CLSID_VelkAudioProcessor, 0x1828c463, 0x819b, 0x4746, 0xa3, 0x69, 0xbc, 0xc7, 0x6d, 0x50, 0xa0, 0x71);
// {A7027778-8B5A-43C9-B7A5-E1FA105198A2}
DEFINE_GUID(CLSID_VelkAudioProcessorProp, 0xa7027778, 0x8b5a, 0x43c9, 0xb7, 0xa5, 0xe1, 0xfa, 0x10, 0x51, 0x98, 0xa2);
// {3E72C694-32CD-467B-A256-CDF7A8E2AC98}
DEFINE_GUID(CLSID_VelkAudioEffectProp, 0x3e72c694, 0x32cd, 0x467b, 0xa2, 0x56, 0xcd, 0xf7, 0xa8, 0xe2, 0xac, 0x98);
// {8900377A-9FCB-4D28-B3FF-790613471AA2}
DEFINE_GUID(CLSID_VelkAudioMixerProp, 0x8900377a, 0x9fcb, 0x4d28, 0xb3, 0xff, 0x79, 0x06, 0x13, 0x47, 0x1a, 0xa2);
// {2B43F6E7-A4CC-4438-8B2C-5676502C1E84}
DEFINE_GUID(IID_IVelkAudioPriority, 0x2b43f6e7, 0xa4cc, 0x4438, 0x8b, 0x2c, 0x56, 0x76, 0x50, 0x2c, 0x1e, 0x84);
// {D11D1EED-5FF4-4DB9-9379-12DB47F6CA5E}
DEFINE_GUID(IID_IVelkAudioMixer, 0xd11d1eed, 0x5ff4, 0x4db9, 0x93, 0x79, 0x12, 0xdb, 0x47, 0xf6, 0xca, 0x5e);
// {91B436FE-AB40-470A-AFFA-4FABB48407D6}
DEFINE_GUID(IID_IVelkAudioPrcsTest, 0x91b436fe, 0xab40, 0x470a, 0xaf, 0xfa, 0x4f, 0xab, 0xb4, 0x84, 0x07, 0xd6);

#define VLQ_AUDIO_PROCESSOR_NAME u"Velkora Audio Processor"

// Parameter ids of IVelkCodecControl.
enum {
  VLQ_AUDIO_PARAM_SPECTRUM = 0,
  VLQ_AUDIO_PARAM_EQ = 1,
  VLQ_AUDIO_PARAM_LOUDNESS = 2,
  VLQ_AUDIO_PARAM_BANDPASS = 3,
  VLQ_AUDIO_PARAM_OUTPUT_FORMAT = 4,
  VLQ_AUDIO_PARAM_VOLUME = 5,
  VLQ_AUDIO_PARAM_CHANNEL_MIX = 6,
  VLQ_AUDIO_PARAM_CALLBACK_FORMAT = 7,
  VLQ_AUDIO_PARAM_SPECTRUM_INFO = 8,
  VLQ_AUDIO_PARAM_LOUDNESS_INFO = 9,
  VLQ_AUDIO_PARAM_ANALYZE_SNR = 10,
  VLQ_AUDIO_PARAM_ANALYZE_THDN = 11,
};

// Stage ids of IVelkAudioPriority.
enum {
  VLQ_AUDIO_STAGE_CALLBACK = 0,
  VLQ_AUDIO_STAGE_LOUDNESS = 1,
  VLQ_AUDIO_STAGE_EQ = 2,
  VLQ_AUDIO_STAGE_BANDPASS = 3,
  VLQ_AUDIO_STAGE_MIX = 4,
};

// Callback kinds of IVelkCodecControl::SetCallback.
enum { VLQ_AUDIO_CALLBACK_DATA = 0, VLQ_AUDIO_CALLBACK_DATA_EX = 1 };

// Mixer policy flags and levels.
enum {
  VLQ_AUDIO_MIX_PTS_SYNC = 0x1,
  VLQ_AUDIO_MIX_DROP_DELAYED_SLAVE = 0x2,
  VLQ_AUDIO_MIX_DROP_SLAVE_ON_MASTER_JUMP = 0x4,
};

typedef struct VLQ_AUDIO_PRCS_FORMAT {
  uint8_t bUseOriginal;
  uint32_t dwChannels;
  uint32_t dwBitsPerSample;
  uint32_t dwSamplingRate;
} VLQ_AUDIO_PRCS_FORMAT;

// A format block: the format and two values without meaning to the filter.
typedef struct VLQ_AUDIO_FORMAT_BLOCK {
  VLQ_AUDIO_PRCS_FORMAT fmt;
  uint32_t dwReserved;
  int64_t llReserved;
} VLQ_AUDIO_FORMAT_BLOCK;

typedef struct VLQ_AUDIO_PRIORITY {
  uint32_t dwCount;  // at most 32
  uint32_t* pdwStages;
} VLQ_AUDIO_PRIORITY;

typedef struct VLQ_AUDIO_SPECTRUM {
  uint8_t bEnable;
  int32_t nLevel[256];
} VLQ_AUDIO_SPECTRUM;

typedef struct VLQ_AUDIO_EQ_SETTING {
  uint8_t bEnable;
  uint32_t dwPreset;
  float fGain[10];
} VLQ_AUDIO_EQ_SETTING;

typedef struct VLQ_AUDIO_LOUDNESS_SETTING {
  uint8_t bLCEnable;
  uint8_t bGCEnable;
  uint32_t dwSensitiveLevel;
  int32_t nNoiseThreshold;
  float fLevel1;
  float fLevel2;
} VLQ_AUDIO_LOUDNESS_SETTING;

typedef struct VLQ_AUDIO_BANDPASS_SETTING {
  uint8_t bLowPass;
  uint8_t bHighPass;
  uint32_t dwLowPassCutoff;
  uint32_t dwHighPassCutoff;
} VLQ_AUDIO_BANDPASS_SETTING;

typedef struct VLQ_AUDIO_LEVEL_INFO {
  uint8_t bEnable;
  uint8_t bQueryChannelsOnly;
  int32_t* piSpectrumData;  // spectrum: channels x 256 values; loudness: 1 + channels
  uint32_t dwChannels;
  uint32_t dwUnit;
} VLQ_AUDIO_LEVEL_INFO;

typedef struct VLQ_AUDIO_ANALYZE_INFO {
  uint8_t bEnable;
  uint32_t dwFrequency;
  uint32_t dwUnit;  // 1 dB, 3 per cent (THD+N only)
  uint32_t dwChannels;
  double dThreshold;
  double dValue[16];
  double dPeakFrequency[16];
} VLQ_AUDIO_ANALYZE_INFO;

// Kind 1 callback record.
typedef struct VLQ_AUDIO_PRCS_DATA_EX {
  uint32_t dwVersion;  // 1
  int32_t nLineID;
  uint32_t dwDataSize;
  uint8_t* pbData;
  uint8_t bFixVideoLatency;
  int64_t llRefTime;
  int64_t llStartTime;
  int64_t llVideoLatency;
  double dAppliedVolume;
  VLQ_AUDIO_FORMAT_BLOCK* pNewFormat;
} VLQ_AUDIO_PRCS_DATA_EX;

// Kind 0 callback record.
typedef struct VLQ_AUDIO_PRCS_DATA {
  int32_t nLineID;
  uint32_t dwDataSize;
  uint8_t* pbData;
  uint8_t bFixVideoLatency;
  int64_t llRefTime;
  int64_t llStartTime;
  int64_t llVideoLatency;
  VLQ_AUDIO_FORMAT_BLOCK* pNewFormat;
} VLQ_AUDIO_PRCS_DATA;

// Callbacks of both kinds: the record (VLQ_AUDIO_PRCS_DATA or _EX) and the
// registered context; valid only during the call.
typedef void(CALLBACK* VLQ_AUDIO_PRCS_CALLBACK)(void* record, void* context);

typedef struct VLQ_AUDIO_MIX_PARAM {
  uint32_t dwFlags;     // VLQ_AUDIO_MIX_*; 0 means all
  uint32_t dwLevel;     // 0 medium, 1 high, 2 terrible high
  uint32_t dwBufferMs;  // 1000..8000
  uint32_t dwReserved;
  uint64_t llReserved;
} VLQ_AUDIO_MIX_PARAM;

typedef struct VLQ_AUDIO_LINE_INFO {
  uint32_t dwSourceType;  // 0 live stream, 1 file stream
  uint32_t dwReserved;
  uint64_t llReserved;
} VLQ_AUDIO_LINE_INFO;

typedef struct VLQ_AUDIO_LINK_ATTACH {
  VLQ_AUDIO_PRCS_CALLBACK pfnCallback;
  VLQ_AUDIO_FORMAT_BLOCK* pFormat;
  VLQ_AUDIO_LINE_INFO* pLineInfo;
  void* pSlave;  // the slave processor's filter object (IBaseFilter*)
  void* pContext;
} VLQ_AUDIO_LINK_ATTACH;

typedef void(CALLBACK* VLQ_AUDIO_LINK_ATTACH_FN)(VLQ_AUDIO_LINK_ATTACH* attach);
typedef void(CALLBACK* VLQ_AUDIO_LINE_PUSH_FN)(void* record, void* processor);

typedef struct VLQ_AUDIO_LINK_INFO {
  uint64_t qwKey;
  VLQ_AUDIO_LINK_ATTACH_FN pfnAttach;
  VLQ_AUDIO_LINE_PUSH_FN pfnLinePush;
} VLQ_AUDIO_LINK_INFO;

typedef struct VLQ_AUDIO_TEST_ENTRY {
  void* pData;
  uint32_t dwSize;
} VLQ_AUDIO_TEST_ENTRY;

typedef struct VLQ_AUDIO_TEST_TABLE {
  uint32_t dwCount;
  VLQ_AUDIO_TEST_ENTRY* pEntries;
} VLQ_AUDIO_TEST_TABLE;

#ifdef __cplusplus
struct IVelkAudioPriority : public IUnknown {
  STDMETHOD_(int32_t, SetPriority)(VLQ_AUDIO_PRIORITY* order) = 0;
  STDMETHOD_(int32_t, GetPriority)(VLQ_AUDIO_PRIORITY* order) = 0;
};
VELK_DECLARE_IID(IVelkAudioPriority, IID_IVelkAudioPriority);

struct IVelkAudioMixer : public IUnknown {
  STDMETHOD_(int32_t, SetParam)(VLQ_AUDIO_MIX_PARAM* param) = 0;
  STDMETHOD_(int32_t, GetParam)(VLQ_AUDIO_MIX_PARAM* param) = 0;
  STDMETHOD_(int32_t, AddLine)(int32_t lineId, VLQ_AUDIO_FORMAT_BLOCK* format, VLQ_AUDIO_LINE_INFO* info) = 0;
  STDMETHOD_(int32_t, SetLineID)(int32_t lineId) = 0;
  STDMETHOD_(int32_t, GetLineID)(int32_t* lineId) = 0;
  STDMETHOD_(int32_t, RemoveLine)(int32_t lineId) = 0;
  STDMETHOD_(int32_t, PushLineData)(VLQ_AUDIO_PRCS_DATA_EX* data) = 0;
};
VELK_DECLARE_IID(IVelkAudioMixer, IID_IVelkAudioMixer);

struct IVelkAudioPrcsTest : public IUnknown {
  STDMETHOD_(int32_t, SetParameter)(int32_t type, void* record) = 0;
  STDMETHOD_(int32_t, GetParameter)(int32_t type, void* record) = 0;
  STDMETHOD_(int32_t, Reserved)() = 0;
};
VELK_DECLARE_IID(IVelkAudioPrcsTest, IID_IVelkAudioPrcsTest);
#endif
