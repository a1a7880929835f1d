// Class identifier and name of the callback filter. It answers
// IVelkCodecControl (velk_codec_control.h).
#pragma once

#include <objbase.h>

#include "velk_codec_control.h"

// {97E2D014-47F0-4EBA-9A84-3ED6807C2895}
DEFINE_GUID(CLSID_VelkCallbackFilter, 0x97e2d014, 0x47f0, 0x4eba, 0x9a, 0x84, 0x3e, 0xd6, 0x80, 0x7c, 0x28, 0x95);

#define VLQ_CALLBACK_FILTER_NAME u"Velkora Callback Filter"
