// Class identifier and name of the WAV converter: WAVEFORMATEX audio in,
// the bytes of a RIFF/WAVE file out (byte stream, subtype WAVE), each
// sample stamped with its file position; the header is written through the
// downstream pin's IStream when streaming stops.
#pragma once

#include <objbase.h>

// {D250D251-277F-4981-BF20-5319A9E22FA0}
DEFINE_GUID(CLSID_VelkWavDest, 0xd250d251, 0x277f, 0x4981, 0xbf, 0x20, 0x53, 0x19, 0xa9, 0xe2, 0x2f, 0xa0);

#define VLQ_WAV_FILTER_NAME u"Velkora WAV Converter"
