// Class identifier and name of the multithread callback filter. It answers
// IVelkCodecControl (velk_codec_control.h): id 0 (VLQ_CALLBACK_PARAM_ENABLE)
// switches the callback on and off; SetCallback with kind 11
// (VLQ_CALLBACK_TYPE_VIDEO2) registers a VLQ_VIDEO_SAMPLE_CALLBACK, any
// other kind clears it. Callbacks run on worker threads, several at once;
// frames still leave the filter in arrival order.
#pragma once

#include <objbase.h>

#include "velk_codec_control.h"

// {DE52B727-5645-4811-9D53-BB99939426A8}
DEFINE_GUID(CLSID_VelkMultithreadCallback, 0xde52b727, 0x5645, 0x4811, 0x9d, 0x53, 0xbb, 0x99, 0x93, 0x94, 0x26,
            0xa8);

// Its property page. {AAE33E4F-4359-40C4-9146-A07E332D2981}
DEFINE_GUID(CLSID_VelkMultithreadCallbackPage, 0xaae33e4f, 0x4359, 0x40c4, 0x91, 0x46, 0xa0, 0x7e, 0x33, 0x2d, 0x29,
            0x81);

#define VLQ_MTCALLBACK_FILTER_NAME u"Velkora Mutithread Callback"
