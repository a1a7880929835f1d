// Records generated media through the recording library's exports into
// each container and reads the results back with ffprobe and ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "synthetic_media.h"
#include "probe.h"
#include "testing.h"

namespace recgraphs {

using velkrecdemo::MediaFormat;

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(char(*s));
  return out;
}

struct RecordSpec {
  DWORD container = VLQ_REC_OUTPUTTYPE_MP4;
  DWORD encoder = 0;  // 0: the container's default
  DWORD inputMask = VLQ_REC_INPUTTYPE_RAWAUDIO | VLQ_REC_INPUTTYPE_RAWVIDEO;
  MediaFormat format;
  int frames = 60;
  bool buffering = false;  // true: the push source queues and delivers from its own thread
  std::string file;  // empty: no output file
  std::u16string videoCompressor, audioCompressor;
  DWORD audioCompressorFormat[4] = {0, 0, 0, 0};  // channels, bits, rate, bytes per second
  // Runs after the configuration, before the start.
  std::function<void(const rectest::Api&, VLQ_REC_HANDLE)> configure;
};

// The modules every container's graph may load.
inline const std::vector<std::string>& GraphModules() {
  static const std::vector<std::string> modules = {
      "vlqnetstrmsrc", "vlqavimux",   "vlqmux",      "vlqtsmux",    "enclib23",  "velkoutenc", "velkmp4mux",
      "velkfilewriter", "velktsdemux", "velkoutrender", "vlqcallback", "velkwriter", "velkacm",   "velkmjpeg",
      "VelkNVH264Enc", "velkamdvce"};
  return modules;
}

// ffprobe's answer for one stream, as key=value pairs.
using Fields = velktest::ProbeFields;
using velktest::DecodeErrors;
using velktest::FormatDuration;

// Stream `kind` ("v" or "a") of a file, frames counted; empty when there is
// none. `extra` goes first (e.g. "-f h264").
inline Fields ProbeStream(const std::string& file, const std::string& kind, const std::string& extra = "") {
  return velktest::ProbeStream(file, kind + ":0", extra + " -count_frames");
}

inline std::string Field(const Fields& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

inline int StreamCount(const std::string& file) { return int(velktest::ProbeStreams(file).size()); }

// The file's first audio stream decoded to mono 16-bit PCM at `rate`;
// `options` go before the input (e.g. a range).
inline std::string MonoPcm(const std::string& file, int rate, const std::string& options = "") {
  return velktest::run_capture("ffmpeg -nostdin -v error " + options + " -i " + velktest::Quote(file) +
                               " -map 0:a:0 -ac 1 -ar " + std::to_string(rate) + " -f s16le - 2>/dev/null");
}

// The dominant frequency of samples [first, last) of mono PCM, from their
// zero crossings.
inline double CrossingFrequency(const std::string& pcm, size_t first, size_t last, int rate) {
  const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  return crossings / 2.0 / (double(last - first - 1) / rate);
}

// The dominant frequency of the decoded audio (leaving out the first and
// last 0.2 s: encoder start-up and the padding of the last frame).
inline double ToneFrequency(const std::string& file, int rate = 48000) {
  const std::string pcm = MonoPcm(file, rate);
  const size_t skip = size_t(rate / 5), n = pcm.size() / 2;
  if (n <= 3 * skip) return 0;
  return CrossingFrequency(pcm, skip, n - skip, rate);
}

// Names of the files the event callback announced.
struct FileEvents {
  std::mutex lock;
  std::vector<std::string> names;
  static LONG CALLBACK OnEvent(DWORD id, void* data, void* user) {
    auto* self = static_cast<FileEvents*>(user);
    if (id == VLQ_REC_EVENT_FILE_OPEN && data) {
      std::lock_guard<std::mutex> hold(self->lock);
      self->names.push_back(Narrow(static_cast<const char16_t*>(data)));
    }
    return 0;
  }
};

class GraphTest : public rectest::RecApiTest {
 protected:
  void SetUp() override {
    LoadApi(2, GraphModules());
    velktest::run_capture("mkdir -p \"" + root_.path() + "/c/recgraphs\"");
  }

  // The recording's name for an output file, on drive C: of the root.
  static std::string Out(const std::string& name) { return "C:\\recgraphs\\" + name; }
  // Where a name on drive C: lives in the file system.
  std::string Local(const std::string& windowsPath) const {
    std::string out = root_.path() + "/c/";
    for (size_t i = 3; i < windowsPath.size(); ++i) out.push_back(windowsPath[i] == '\\' ? '/' : windowsPath[i]);
    return out;
  }

  // Configures, starts, pushes, stops; the start's result.
  LONG Record(const RecordSpec& spec, FileEvents* events = nullptr) {
    VLQ_REC_HANDLE h = Create();
    if (!h) return -100;
    LONG r = Configure(h, spec, events);
    if (r == 0) r = api_.VelkRECStart(h);
    if (r == 0) {
      EXPECT_EQ(velkrecdemo::PushMedia(api_.VelkRECProcessInput, h, spec.format, spec.frames,
                                       spec.inputMask & VLQ_REC_INPUTTYPE_RAWVIDEO,
                                       spec.inputMask & VLQ_REC_INPUTTYPE_RAWAUDIO),
                0);
      EXPECT_EQ(api_.VelkRECStop(h), 0);
    }
    EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
    return r;
  }

  LONG Configure(VLQ_REC_HANDLE h, const RecordSpec& spec, FileEvents* events) {
    LONG r = api_.VelkRECSetConfiguration(h, spec.inputMask, spec.container);
    if (r) return r;
    VLQ_REC_INPUT_INFO audio = {};
    audio.dwSamplingRate = spec.format.samplingRate;
    audio.dwChannels = spec.format.channels;
    audio.dwBitsPerSample = 16;
    audio.bBuffering = spec.buffering;  // 0: delivered in the pushing thread, nothing dropped
    VLQ_REC_INPUT_INFO video = {};
    video.dwWidth = spec.format.width;
    video.dwHeight = spec.format.height;
    video.dwPixelFormat = 0;
    video.dwFramerate = spec.format.framerate;
    video.bBuffering = spec.buffering;
    if (spec.inputMask & VLQ_REC_INPUTTYPE_RAWAUDIO) {
      if ((r = api_.VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio))) return r;
    }
    if (spec.inputMask & VLQ_REC_INPUTTYPE_RAWVIDEO) {
      if ((r = api_.VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &video))) return r;
    }
    if (spec.encoder && (r = api_.VelkRECSetEncoderType(h, spec.encoder))) return r;
    std::u16string name = Wide(spec.file);
    if ((r = api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME,
                                           spec.file.empty() ? nullptr : (void*)name.c_str())))
      return r;
    if (!spec.videoCompressor.empty() &&
        (r = api_.VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_COMPRESSOR, (void*)spec.videoCompressor.c_str())))
      return r;
    if (!spec.audioCompressor.empty()) {
      if ((r = api_.VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_COMPRESSOR, (void*)spec.audioCompressor.c_str())))
        return r;
      for (DWORD i = 0; i < 4; ++i) {
        DWORD v = spec.audioCompressorFormat[i];
        if ((r = api_.VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_CHANNELS + i, &v))) return r;
      }
    }
    if (events) {
      VLQ_REC_EVENT_CALLBACK_INFO info = {1, FileEvents::OnEvent, events};
      if ((r = api_.VelkRECSetEventCallback(h, &info))) return r;
    }
    if (spec.configure) spec.configure(api_, h);
    return 0;
  }
};

}  // namespace recgraphs
