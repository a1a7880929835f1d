// Reference decodes by the ffmpeg program for the decoder tests: inputs
// made once per test binary in a scratch folder, per-frame MD5 lists from
// "-f framemd5", and the same MD5 over our own output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe.h"
#include "streams.h"

namespace avref {

// A scratch folder for this test binary, removed at exit.
const std::string& ScratchDir();
// Runs "ffmpeg -v error -y <args>"; true when it exits with 0.
using velktest::Ffmpeg;
// The per-frame MD5s of "ffmpeg -v error <input> <options> -f framemd5 -".
using velktest::FrameMd5;
// The MD5 of a buffer, lower-case hex as framemd5 writes it.
std::string Md5Hex(const uint8_t* p, size_t n);
std::vector<uint8_t> ReadBytes(const std::string& path);
// A 16-bit PCM media type with its WAVEFORMATEX.
CMediaType PcmType(DWORD rate, WORD channels);

// The pin types the capture card's demultiplexer is given: "video" H.264
// in a 222-byte MPEG2VIDEOINFO holding an MPEG-2 sequence header, and
// "audio" RAW_AAC1 48 kHz stereo with its AudioSpecificConfig.
CMediaType CardVideoType(LONG width, LONG height, REFERENCE_TIME frameTime);
CMediaType CardAudioType();

}  // namespace avref
