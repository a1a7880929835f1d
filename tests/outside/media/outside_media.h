// Media for the outside stand-ins' tests: elementary streams made by ffmpeg,
// cut into the samples an encoder would deliver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing.h"
#include "velk_dshow_testing.h"

namespace outsidetest {

using Bytes = std::vector<uint8_t>;

// ffmpeg-made elementary streams in `dir`; empty path when ffmpeg failed.
// Video: test pattern, 160x120, `fps` frames per second, a key frame every
// `gop` frames, no B-frames; "libx264" (Annex B .h264) or "libx265" (.hevc).
std::string MakeVideo(const std::string& dir, const std::string& encoder, double seconds, int fps, int gop);
// AAC-LC in ADTS, 48 kHz stereo tone.
std::string MakeAdts(const std::string& dir, double seconds);
// An FLV with H.264 video and AAC audio.
std::string MakeFlv(const std::string& dir, double seconds);

// Access units of an Annex B stream (hevc: H.265 rules).
std::vector<Bytes> AccessUnits(const Bytes& stream, bool hevc);
// True when the access unit holds an IDR/IRAP picture.
bool IsKeyUnit(const Bytes& unit, bool hevc);
// ADTS frames of an AAC stream.
std::vector<Bytes> AdtsFrames(const Bytes& stream);

// Samples of one frame each, times from frame `i` * `frameTime`;
// `syncFlags`: mark key units as sync points.
std::vector<velk::dstest::ScriptItem> VideoItems(const std::vector<Bytes>& units, REFERENCE_TIME frameTime, bool hevc,
                                                 bool syncFlags);
// One ADTS frame per sample at 48 kHz (1024 samples each).
std::vector<velk::dstest::ScriptItem> AudioItems(const std::vector<Bytes>& frames);

// Key-frame flag of each video frame ffprobe decodes from `path`, read as
// `format` ("h264", "hevc"; empty: by the file's own container).
std::vector<int> KeyFlags(const std::string& path, const std::string& format);

// The POSIX path of a Windows path in the current runtime root.
std::string HostPath(const std::u16string& path);

// Names a file callback hears, and whether each file already existed when
// its name was told.
struct ToldNames {
  std::vector<std::u16string> told;
  std::vector<bool> existed;
};
// A file callback (name, context = ToldNames*) that records into the list.
LONG CALLBACK RecordFileName(LPCWSTR name, LPVOID context);

// A root for a recording filter's test: the recording folder C:\rec, a
// folder for ffmpeg's media and the names the file callback tells.
class RecordingTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  std::string media_;
  ToldNames names_;
};

Bytes ReadBytes(const std::string& path);
std::u16string Wide(const std::string& s);
std::string Narrow(const std::u16string& s);

}  // namespace outsidetest
