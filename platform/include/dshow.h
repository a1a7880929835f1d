// DirectShow for applications and filters: Win32, COM, the interfaces,
// GUIDs, result and event codes, and the format blocks.
#pragma once

#include "windows.h"
#include "objbase.h"
#include "strmif.h"
#include "control.h"
#include "amvideo.h"
#include "dvdmedia.h"
#include "evcode.h"
#include "mmreg.h"
#include "uuids.h"
#include "vfwmsgs.h"
#include "velk_bitmap.h"
