// The media types of the push sources' output pins (the net streaming
// source and the 3D push source), built from the pushed formats.
#pragma once

#include "streams.h"
#include "velk_push_source.h"

namespace velk::pushsrc {

enum PinKind { kPinVideo = 0, kPinAudio = 1, kPinTs = 2 };

// Video: a VIDEOINFOHEADER by pixel format (RGB24, P010, else YUY2);
// audio: PCM with its WAVEFORMATEX; transport stream: no format block.
HRESULT MakePinMediaType(PinKind kind, const VLQ_VIDEO_SAMPLE_INFO& video, const VLQ_AUDIO_SAMPLE_INFO& audio,
                         CMediaType* pmt);

}  // namespace velk::pushsrc
