// The outside renderers the recording and capture libraries create by
// class id (distinct from the platform's own Null Renderer and audio
// renderers).
//   Null renderer: takes any media type and drops every sample at once.
//   Audio renderer "Velkora Audio Render": plays PCM on the platform's
//   default audio device, with that device's clock as its IReferenceClock
//   and IBasicAudio (it wraps the platform's "Default DirectSound Device",
//   which must be registered).
#pragma once

#include "guiddef.h"

#define VELK_OUTSIDE_NULL_RENDER_NAME u"Velk NULL Render"
#define VELK_OUTSIDE_AUDIO_RENDER_NAME u"Velkora Audio Render"

// {7314444F-F999-4E67-98B5-B9D8BB4ED9F3}
DEFINE_GUID(CLSID_VelkNullRender, 0x7314444f, 0xf999, 0x4e67, 0x98, 0xb5, 0xb9, 0xd8, 0xbb, 0x4e, 0xd9, 0xf3);
// {A1A1E0BF-B492-4DF4-89FA-70414CD8873E}
DEFINE_GUID(CLSID_VelkAudioRender, 0xa1a1e0bf, 0xb492, 0x4df4, 0x89, 0xfa, 0x70, 0x41, 0x4c, 0xd8, 0x87, 0x3e);
