// What the playback tests share: the fixtures' folder, the runtime root
// with the playback modules registered and the renderers unpaced, and the
// lines the renderers keep of the frames they presented.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "VelkPlaybackAPI.h"
#include "probe.h"
#include "testing.h"

namespace velkpbtest {

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../playback_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// An ffmpeg fixture: a name, an extension and the arguments that make it.
struct FileRecipe {
  const char* name;
  const char* ext;
  std::string args;
};

// Fixtures made once per test binary, on first use; empty paths without
// ffmpeg.
template <int N>
class FixtureSet {
 public:
  template <typename RecipeOf>
  const std::string& Get(int id, RecipeOf recipe) {
    if (!made_[id]) {
      made_[id] = true;
      const FileRecipe r = recipe(id);
      if (velktest::have_tool("ffmpeg")) paths_[id] = velktest::FfmpegFixture(Folder(), r.name, r.ext, r.args);
    }
    return paths_[id];
  }

 private:
  std::string paths_[N];
  bool made_[N] = {};
};

// A renderer's kept line: "<n>, <start>, <stop>, <w>x<h>, <subtype>,
// <bytes>, <frame md5>, <y md5>, ...".
struct KeptFrame {
  long long start = -1;
  std::string size;
  std::string subtype;
  std::string frame_md5;
  std::string y_md5;
};

inline std::vector<KeptFrame> ReadKept(const std::string& path) {
  std::vector<KeptFrame> frames;
  std::istringstream in(velktest::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      const size_t b = cell.find_first_not_of(' ');
      fields.push_back(b == std::string::npos ? "" : cell.substr(b));
    }
    if (fields.size() < 8) continue;
    KeptFrame f;
    f.start = fields[1] == "-" ? -1 : std::stoll(fields[1]);
    f.size = fields[3];
    f.subtype = fields[4];
    f.frame_md5 = fields[6];
    f.y_md5 = fields[7];
    frames.push_back(f);
  }
  return frames;
}

// PSNR in dB of two equal-sized byte planes, every `step`-th byte from
// `offset` (99 when they are equal).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t size, size_t step = 1, size_t offset = 0) {
  double err = 0;
  size_t n = 0;
  for (size_t i = offset; i < size; i += step, ++n) {
    const double d = double(a[i]) - double(b[i]);
    err += d * d;
  }
  if (!n || err == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (err / double(n)));
}

// Every 10th frame of a file's video as ffmpeg decodes it, YUY2, into
// `out`; its bytes (empty when ffmpeg fails).
inline std::string EveryTenthYuy2(const std::string& path, const std::string& out) {
  if (!velktest::Ffmpeg("-i " + velktest::Quote(path) +
                        " -map 0:v -vf 'select=not(mod(n\\,10))' -fps_mode passthrough -pix_fmt yuyv422 "
                        "-f rawvideo " + velktest::Quote(out)))
    return {};
  return velktest::read_file(out);
}

// Kept raw YUY2 frames against a reference of the same frames: the luma of
// each at `min_db` or better.
inline void ExpectYuy2Psnr(const std::string& raw, const std::string& ref, size_t width, size_t height,
                           double min_db) {
  const size_t frame = width * height * 2;
  ASSERT_GT(ref.size(), 0u);
  ASSERT_EQ(ref.size(), raw.size());
  for (size_t f = 0; f * frame < raw.size(); ++f) {
    const auto* got = reinterpret_cast<const uint8_t*>(raw.data()) + f * frame;
    const auto* want = reinterpret_cast<const uint8_t*>(ref.data()) + f * frame;
    EXPECT_GE(Psnr(got, want, frame, 2, 0), min_db) << "kept frame " << f;
  }
}

// `bytes` with every `step`-th byte from `from` on replaced by noise.
inline std::string Garble(std::string bytes, size_t from, size_t step) {
  unsigned seed = 12345;
  for (size_t i = from; i < bytes.size(); i += step) bytes[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// Counts the end callbacks of one object.
class EndEvents {
 public:
  static void WINAPI OnEvent(uint32_t, void*, void* user) {
    auto* self = static_cast<EndEvents*>(user);
    std::lock_guard<std::mutex> lock(self->m_);
    ++self->n_;
    self->cv_.notify_all();
  }
  // True once an event came, within a long bound.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::minutes(4), [&] { return n_ > 0; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Starts a file object, waits for its end and stops it: the end events
// seen (0 when none came within the bound).
inline int PlayToEnd(VLQ_PB_HANDLE h) {
  EndEvents events;
  if (VelkPBNotifyEvent(h, &EndEvents::OnEvent, &events) != VLQ_PB_EC_SUCCESS) return -1;
  if (VelkPBStartPlayback(h) != VLQ_PB_EC_SUCCESS) return -1;
  events.Wait();
  VelkPBStopPlayback(h);
  VelkPBNotifyEvent(h, nullptr, nullptr);
  return events.Count();
}

// A file object on `path`.
inline int32_t CreateFileObject(const std::u16string& path, VLQ_PB_HANDLE* h, HWND hwnd = nullptr) {
  VLQ_PB_SOURCE_INFO source = {};
  source.dwVersion = 1;
  source.dwSourceType = VLQ_PB_SOURCE_FILE;
  path.copy(reinterpret_cast<char16_t*>(source.wszFileName), VLQ_PB_MAX_PATH - 1);
  return VelkPBCreatePlaybackObject(h, &source, hwnd);
}

class PlaybackRootTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"velkasync", "vlqmp4dmx", "vlqtsdmx", "VelkHEVCDecoder", "velkh264dec", "velkaacdec",
                          "vlqaprcs", "velkvideoproc", "velkvideo", "velkaudio", "velkavisplit", "velkmjpeg",
                          "velkmpeg2split", "vlqvdec", "vlqadec", "vlqrelay"})
      ASSERT_TRUE(velktest::register_module(m)) << m;
    Settings("");
    VelkPBInitialize();
  }
  void TearDown() override { VelkPBUnInitialize(); }

  // The platform settings: unpaced renderers plus `extra` lines.
  void Settings(const std::string& extra, const std::string& windows = "") {
    std::string ini = "[Renderers]\nUnpaced=1\n" + extra;
    if (!windows.empty()) ini += "[Windows]\nVersion=" + windows + "\n";
    velktest::write_file(root_.path() + "/platform.ini", ini);
  }

  // The renderers' kept lines go to C:\velk-keep\<name>.framemd5.
  std::string KeepFolder() {
    mkdir((root_.path() + "/c").c_str(), 0755);
    mkdir((root_.path() + "/c/velk-keep").c_str(), 0755);
    return root_.path() + "/c/velk-keep/";
  }

  // Every slot can be taken (and is freed again) with `path`.
  static void ExpectSlotsFree(const std::u16string& path) {
    std::vector<VLQ_PB_HANDLE> handles;
    for (int i = 0; i < VLQ_PB_MAX_OBJECTS; ++i) {
      VLQ_PB_HANDLE h = 0;
      EXPECT_EQ(VLQ_PB_EC_SUCCESS, CreateFileObject(path, &h)) << "slot " << i;
      handles.push_back(h);
    }
    for (VLQ_PB_HANDLE h : handles) VelkPBDeletePlaybackObject(h);
  }
};

}  // namespace velkpbtest
