// The v210 converter filter: v210 video in, YUY2 or Y210 out.
#pragma once

#include "guiddef.h"

#define VLQ_V210_CONVERTER_NAME u"Velkora v210 Converter"

// {690F3331-90E1-4D41-A50F-88A9765AFDFC}
DEFINE_GUID(CLSID_VelkV210Converter, 0x690f3331, 0x90e1, 0x4d41, 0xa5, 0x0f, 0x88, 0xa9, 0x76, 0x5a, 0xfd, 0xfc);
