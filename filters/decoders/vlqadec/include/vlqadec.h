// The MPEG and AC-3 audio decoder filter: class identifiers, names and its
// custom interfaces. Every IAudioDecFilter getter answers E_FAIL unless the
// graph runs and a stream has been detected; SetSpeakerConfig only while
// the graph is stopped.
#pragma once

#include <objbase.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

// {E198E473-CB83-4C7E-9D66-1E90DC6BADA6}
DEFINE_GUID(CLSID_VelkAudioDecoder, 0xe198e473, 0xcb83, 0x4c7e, 0x9d, 0x66, 0x1e, 0x90, 0xdc, 0x6b, 0xad, 0xa6);
// {CB5632D3-01F5-4292-AE1E-96E1F5B45448}
DEFINE_GUID(CLSID_VelkAudioDecoderInfoPage, 0xcb5632d3, 0x01f5, 0x4292, 0xae, 0x1e, 0x96, 0xe1, 0xf5, 0xb4, 0x54,
            0x48);
// {8EB1F181-2FA5-480E-830C-53E6E0C70210}
DEFINE_GUID(IID_IAudioDecFilter, 0x8eb1f181, 0x2fa5, 0x480e, 0x83, 0x0c, 0x53, 0xe6, 0xe0, 0xc7, 0x02, 0x10);
// {517D9ECD-0BF6-4731-A67A-25C91953698B}
DEFINE_GUID(IID_ISpeakerConfig, 0x517d9ecd, 0x0bf6, 0x4731, 0xa6, 0x7a, 0x25, 0xc9, 0x19, 0x53, 0x69, 0x8b);
// {58FCDAE0-EA97-48E2-A4D2-220138D11E4E}
DEFINE_GUID(IID_ITest, 0x58fcdae0, 0xea97, 0x48e2, 0xa4, 0xd2, 0x22, 0x01, 0x38, 0xd1, 0x1e, 0x4e);

#define VLQ_AUDIO_DECODER_NAME u"Velkora MPEG & AC3 Audio Decoder"
#define VLQ_AUDIO_DECODER_PAGE_NAME u"Velkora Audio Decoder"

// Stream types of IAudioDecFilter::GetStreamType.
enum { VLQ_ADEC_STREAM_MPEG = 0, VLQ_ADEC_STREAM_AC3 = 1, VLQ_ADEC_STREAM_EAC3 = 2 };
// Speaker configurations of ISpeakerConfig.
enum { VLQ_ADEC_SPEAKER_AUTO = 0, VLQ_ADEC_SPEAKER_STEREO = 1, VLQ_ADEC_SPEAKER_51 = 2 };

#ifdef __cplusplus

struct IAudioDecFilter : public IUnknown {
  STDMETHOD(IsAC3)(int32_t* value) = 0;
  STDMETHOD(GetStreamType)(int32_t* value) = 0;
  STDMETHOD(GetLayer)(int32_t* value) = 0;
  STDMETHOD(GetBitRate)(int32_t* value) = 0;
  STDMETHOD(GetSamplingRate)(int32_t* value) = 0;
  STDMETHOD(GetChannels)(int32_t* value) = 0;
};
VELK_DECLARE_IID(IAudioDecFilter, IID_IAudioDecFilter);

struct ISpeakerConfig : public IUnknown {
  STDMETHOD(SetSpeakerConfig)(int32_t config) = 0;
  STDMETHOD(GetSpeakerConfig)(int32_t* config) = 0;
};
VELK_DECLARE_IID(ISpeakerConfig, IID_ISpeakerConfig);

struct ITest : public IUnknown {
  STDMETHOD(GetSSE2Support)(int32_t* value) = 0;
};
VELK_DECLARE_IID(ITest, IID_ITest);

#endif  // __cplusplus
