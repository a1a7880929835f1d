// The Media Foundation stand-in ("mfplat.dll") and its installed transforms.
//
// The transforms MFTEnumEx lists come from "mftransforms.ini" in the runtime
// root; without that file the one H.264 encoder transform
// {6CA50344-051A-4DED-9779-A43305165E35} is installed. Each section is one
// transform, in enumeration order:
//
//   [Transform]
//   Clsid={...}             required; the section is dropped without it
//   Category={...}          default MFT_CATEGORY_VIDEO_ENCODER
//   Output=H264             FOURCC of the output subtype (default H264)
//   Async=0|1               an asynchronous transform
//   Refuse=Input|Output     the transform refuses that media type
//   FailOutput=0|1          ProcessOutput fails although a sample is ready
//   Filler=<bytes>          filler data added to every access unit
//
// Lines starting with ';' or '#' and blank lines are passed over. A file
// with no section installs no transform. A damaged file is read up to the
// first line that is not sound. Every transform encodes NV12 to H.264
// through the shared x264 sessions and appends what it was set to gpu.log.
#pragma once

#include "minwindef.h"

// Objects of the runtime alive now: attribute stores, types, buffers,
// samples, activation objects and transforms.
EXTERN_C long VelkMfRuntimeLiveObjects(void);
typedef long (*PFN_VelkMfRuntimeLiveObjects)(void);
