// Guesses the subtype of a MEDIATYPE_Stream file from its first bytes.
#pragma once

#include <cstddef>

#include "streams.h"

namespace velkasync {

// The subtype the head of a file shows:
//   0x47 every 188 bytes             MEDIASUBTYPE_MPEG2_TRANSPORT
//   pack header 00 00 01 BA          MEDIASUBTYPE_MPEG2_PROGRAM, or
//                                    MEDIASUBTYPE_MPEG1System for an MPEG-1 pack
//   "RIFF" size "AVI "               MEDIASUBTYPE_Avi
//   "RIFF" size "WAVE"               MEDIASUBTYPE_WAVE
//   anything else, MP4 ("ftyp") too  MEDIASUBTYPE_NULL
// MP4 has no stream subtype of its own: its demultiplexer takes any stream
// type and finds the boxes itself.
GUID GuessStreamSubtype(const BYTE* head, size_t size);

}  // namespace velkasync
