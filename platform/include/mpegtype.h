// MPEG format blocks in one place: MPEG1VIDEOINFO, MPEG2VIDEOINFO and the
// MPEG audio wave formats.
#pragma once

#include "amvideo.h"
#include "dvdmedia.h"
#include "mmreg.h"
