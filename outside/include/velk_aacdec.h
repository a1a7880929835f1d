// The AAC audio decoder stand-in.
//
// Input: MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1 (or the ADTS / raw MPEG AAC
// subtypes); each sample holds ADTS frames, or one raw frame when the
// format block carries the AudioSpecificConfig. Output pin 0: 16-bit PCM
// with a WAVEFORMATEX block at the stream's rate and channel count.
#pragma once

#include "guiddef.h"

#define VELK_AAC_DECODER_NAME u"Velkora AAC Decoder"

// {CBC84142-087E-4E19-BE8D-2710FC43D059}
DEFINE_GUID(CLSID_VelkAACDecoder, 0xcbc84142, 0x087e, 0x4e19, 0xbe, 0x8d, 0x27, 0x10, 0xfc, 0x43, 0xd0, 0x59);
// The same class under the name the capture library uses.
DEFINE_GUID(CLSID_VelkAacAudioDecoder, 0xcbc84142, 0x087e, 0x4e19, 0xbe, 0x8d, 0x27, 0x10, 0xfc, 0x43, 0xd0, 0x59);
