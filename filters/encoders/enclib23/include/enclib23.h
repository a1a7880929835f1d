// Class ids, names and result codes of the software H.264 encoder filter
// module. The filter is configured through IVelkH264EncoderConfig and
// IHdrSetting (velk_encoder_config.h).
#pragma once

#include "guiddef.h"
#include "winerror.h"

#define ENCLIB23_FILTER_NAME u"Velkora H.264 Encoder"
#define ENCLIB23_PAGE_NAME u"Velkora H.264 Encoder Props"
// The second registration, in the video compressor category.
#define ENCLIB23_COMPRESSOR_NAME u"Velkora Video Compressor"
#define ENCLIB23_COMPRESSOR_INSTANCE u"Velkora Video Compresso"

// {00F74736-B112-427C-8954-6ABFE5C31333}
DEFINE_GUID(CLSID_VelkH264Encoder, 0x00f74736, 0xb112, 0x427c, 0x89, 0x54, 0x6a, 0xbf, 0xe5, 0xc3, 0x13, 0x33);
// {94BBDE37-7FF4-4E30-94E0-230725338BC3}
DEFINE_GUID(CLSID_VelkH264EncoderPropertyPage, 0x94bbde37, 0x7ff4, 0x4e30, 0x94, 0xe0, 0x23, 0x07, 0x25, 0x33, 0x8b,
            0xc3);

// The library of the chosen encoding engine is not present.
#define ENCLIB23_E_ENGINE_MISSING ((HRESULT)0x800A0035L)
// Hardware-library configuration without a connected input.
#define ENCLIB23_E_INVALID_STATE ((HRESULT)0x8007139FL)

// Encoding engines (CLSID_H264_ENCODE_MODE).
#define ENCLIB23_MODE_X264 0
#define ENCLIB23_MODE_HW_H264 1
#define ENCLIB23_MODE_HW_HEVC 3
