// Class identifier and name of the VMR connector. It answers
// IVelkCodecControl (velk_codec_control.h): id 0
// (VLQ_VMRCNT_PARAM_OUTPUT_FORMAT) is the output format index below, used
// for YUY2 input; SetCallback registers a VLQ_STREAM_EVENT_CALLBACK called
// with event 1 at every streaming start after the first.
#pragma once

#include <objbase.h>

#include "velk_codec_control.h"

// {3944787C-2C90-44D2-9134-77539FD68133}
DEFINE_GUID(CLSID_VelkVmrConnector, 0x3944787c, 0x2c90, 0x44d2, 0x91, 0x34, 0x77, 0x53, 0x9f, 0xd6, 0x81, 0x33);

// Its property page. {03F0DA95-2246-4C3E-AA24-9280EE9F827C}
DEFINE_GUID(CLSID_VelkVmrConnectorPage, 0x03f0da95, 0x2246, 0x4c3e, 0xaa, 0x24, 0x92, 0x80, 0xee, 0x9f, 0x82, 0x7c);

#define VLQ_VMRCNT_FILTER_NAME u"Velkora VMR Connector"

// Output format indexes.
VELK_ENUM(int32_t) {
  VLQ_VMRCNT_FORMAT_YUY2 = 0,
  VLQ_VMRCNT_FORMAT_NV12 = 1,
  VLQ_VMRCNT_FORMAT_YV12 = 2,
  VLQ_VMRCNT_FORMAT_UYVY = 3,
  VLQ_VMRCNT_FORMAT_I420 = 4,
  VLQ_VMRCNT_FORMAT_RGB24 = 5,
  VLQ_VMRCNT_FORMAT_RGB32 = 6,
  VLQ_VMRCNT_FORMAT_Y210 = 7,
  VLQ_VMRCNT_FORMAT_Y216 = 8,
  VLQ_VMRCNT_FORMAT_Y410 = 9,
};
