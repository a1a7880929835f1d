// The push source the disk benchmark writes through the AVI Mux: YUY2
// video on its first pin, PCM audio on its second, pushed as fast as the
// graph takes them. IVelkCodecControl: SetParameter id 0 takes the frame
// size (two int32: width, height) before a pin is connected; GetParameter
// id 1 gives the frames per second delivered between Run and Stop
// (uint32). [PushSource] FixedRate=N in $VELK_ROOT/platform.ini makes it
// report N instead and push at the stream's own 30 frames a second.
#pragma once

#include "velk_codec_control.h"

// {0CAB045D-847D-4D21-AAC0-CBE346B4B5F9}
DEFINE_GUID(CLSID_VelkPushSource, 0x0cab045d, 0x847d, 0x4d21, 0xaa, 0xc0, 0xcb, 0xe3, 0x46, 0xb4, 0xb5, 0xf9);

#define VELK_PUSH_SOURCE_PARAM_FRAME_SIZE 0
#define VELK_PUSH_SOURCE_PARAM_RATE 1
