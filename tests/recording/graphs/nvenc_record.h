// Recordings through the NVENC filter on a declared NVIDIA adapter: the
// adapter declaration, the H.264 access units of the elementary-stream
// callback and a noisy moving YUY2 pattern pushed paced or unpaced.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "graph_fixture.h"

namespace recgraphs {

inline constexpr char kNvidiaAdapter[] = "[Adapter 1]\nVendor=NVIDIA\nDescription=NVIDIA GeForce GTX 1080\n";

// The video access units the callback hands out.
struct EsUnits {
  std::mutex lock;
  std::vector<std::vector<BYTE>> units;
  static void CALLBACK OnVideo(VLQ_REC_ES_CALLBACK_DATA* d) {
    auto* self = static_cast<EsUnits*>(d->lpCallbackUserData);
    std::lock_guard<std::mutex> hold(self->lock);
    self->units.emplace_back(d->lpData, d->lpData + d->dwDataLength);
  }
  static void CALLBACK OnAudio(VLQ_REC_ES_CALLBACK_DATA*) {}
};

// The NAL types of an Annex B access unit, in order.
inline std::vector<int> NalTypes(const std::vector<BYTE>& unit, std::vector<BYTE>* delimiterByte = nullptr) {
  std::vector<int> types;
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back(unit[i + 3] & 0x1F);
      if (delimiterByte && (unit[i + 3] & 0x1F) == 9 && i + 4 < unit.size()) delimiterByte->push_back(unit[i + 4]);
      i += 2;
    }
  }
  return types;
}

// Frame `n` of a moving bar pattern with fresh luma noise in YUY2.
inline void NoisyYuy2(int width, int height, int n, std::vector<BYTE>* out) {
  out->resize(size_t(width) * height * 2);
  uint32_t seed = uint32_t(n) * 2654435761u + 7;
  for (int y = 0; y < height; ++y) {
    BYTE* row = out->data() + size_t(y) * width * 2;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int bar = ((x + 8 * n) / 64) % 2 ? 180 : 60;
      row[2 * x] = BYTE(bar + int((seed >> 16) & 0x1F) - 16);
      row[2 * x + 1] = BYTE(x & 1 ? 128 + ((y + n) & 0x3F) : 128 - ((x / 2 + n) & 0x3F));
    }
  }
}

// Pushes `frames` pictures (and no audio) at their times; paced: no
// earlier than the wall clock says.
inline LONG PushVideo(const rectest::Api& api, VLQ_REC_HANDLE h, const MediaFormat& f, int frames, bool paced) {
  std::vector<BYTE> picture;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    NoisyYuy2(int(f.width), int(f.height), i, &picture);
    const int64_t t = int64_t(i) * 1000000000LL / f.framerate;  // 100 ns units
    if (paced) std::this_thread::sleep_until(start + std::chrono::microseconds(t / 10));
    VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, t, DWORD(picture.size()), f.width * 2, picture.data()};
    if (LONG r = api.VelkRECProcessInput(h, &s)) return r;
  }
  return 0;
}

// Recordings on declared adapters: the declaration, the capability masks,
// an MP4 recording through one device type and the GPU runtimes' log.
class GpuRecordTest : public GraphTest {
 protected:
  void Declare(const std::string& text) { velktest::write_file(root_.path() + "/gpu.ini", text); }
  DWORD Caps(DWORD prop) {
    VLQ_REC_HANDLE h = Create();
    DWORD v = 0;
    EXPECT_EQ(api_.VelkRECGetEncoderProperty(h, prop, &v), 0);
    api_.VelkRECDeleteObject(h);
    return v;
  }
  // An MP4 recording through device type `device`; the start's result.
  LONG RecordWith(DWORD device, EsUnits* units, int frames = 30, const char* file = "nvenc.mp4", DWORD width = 640,
                  DWORD height = 480) {
    RecordSpec spec;
    spec.inputMask = VLQ_REC_INPUTTYPE_RAWVIDEO;
    spec.frames = 0;
    spec.format.width = width;
    spec.format.height = height;
    spec.file = Out(file);
    VLQ_REC_HANDLE h = Create();
    LONG r = Configure(h, spec, nullptr);
    if (r == 0) r = api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device);
    VLQ_REC_ES_CALLBACK_INFO es = {1, EsUnits::OnVideo, EsUnits::OnAudio, units, nullptr};
    if (r == 0) r = api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es);
    if (r == 0) r = api_.VelkRECStart(h);
    if (r == 0) {
      EXPECT_EQ(PushVideo(api_, h, spec.format, frames, false), 0);
      EXPECT_EQ(api_.VelkRECStop(h), 0);
    }
    api_.VelkRECDeleteObject(h);
    return r;
  }
  std::string GpuLog() { return velktest::read_file(root_.path() + "/gpu.log"); }
};

// Ten seconds of 1080p 29.97 pushed at the real rate through device type
// `device` at 15 Mbit/s with an IDR every 30 frames (and `bframes` when not
// null) into `container`; the file's local path, empty when a step failed.
class RealTimeRecordTest : public GraphTest {
 protected:
  std::string RecordTenSeconds(DWORD container, const char* file, DWORD device, const DWORD* bframes, EsUnits* units) {
    RecordSpec spec;
    spec.container = container;
    spec.inputMask = VLQ_REC_INPUTTYPE_RAWVIDEO;
    spec.format.width = 1920;
    spec.format.height = 1080;
    spec.format.framerate = 2997;
    spec.file = Out(file);
    VLQ_REC_HANDLE h = Create();
    DWORD bitrate = 15000, gop = 30, b = bframes ? *bframes : 0;
    VLQ_REC_ES_CALLBACK_INFO es = {1, EsUnits::OnVideo, EsUnits::OnAudio, units, nullptr};
    bool ok = Configure(h, spec, nullptr) == 0 &&
              api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device) == 0 &&
              api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &bitrate) == 0 &&
              api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, &gop) == 0 &&
              (!bframes || api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT, &b) == 0) &&
              api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es) == 0 && api_.VelkRECStart(h) == 0;
    if (ok) {
      EXPECT_EQ(PushVideo(api_, h, spec.format, 300, true), 0);
      ok = api_.VelkRECStop(h) == 0;
    }
    api_.VelkRECDeleteObject(h);
    return ok ? Local(spec.file) : std::string();
  }
};

}  // namespace recgraphs
