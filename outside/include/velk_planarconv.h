// The planar colour format converter stand-in: turns the capture card's
// planar 4:2:0 pictures (YV12 under the driver's own subtype, or the
// standard YV12, I420 and IYUV subtypes) into YUY2 of the same size and
// frame rate. Even widths and heights only.
#pragma once

#include "guiddef.h"

#define VELK_PLANAR_CONVERTER_NAME u"Planar Color Format Converter"

// {690FD747-9E46-4B00-8887-10B321032CEB}
DEFINE_GUID(CLSID_VelkPlanarConverter, 0x690fd747, 0x9e46, 0x4b00, 0x88, 0x87, 0x10, 0xb3, 0x21, 0x03, 0x2c, 0xeb);
// The card driver's YV12 subtype {32315659-F072-40CA-829D-47D5D2835422}.
DEFINE_GUID(MEDIASUBTYPE_VelkDriverYV12, 0x32315659, 0xf072, 0x40ca, 0x82, 0x9d, 0x47, 0xd5, 0xd2, 0x83, 0x54, 0x22);
