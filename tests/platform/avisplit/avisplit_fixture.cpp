/*
 * Makes the AVI files the splitter tests read by running ffmpeg on synthetic pictures and tones,
 * and gets reference packet times and hashes from ffprobe and ffmpeg to hold the splitter's output
 * against. A fixture is made on first request: FixtureBytes loads the file that FixturePath had
 * built from Args, and both keep their results in static arrays indexed by FixtureId.
 * AddReaderAndSplitter builds the file-reading front of a graph, while AviGraph sets up the shared
 * demuxer graph with the splitter's CLSID.
 */
#include "avisplit_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "file_bytes.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"

namespace avisplittest {

namespace {

const char* const kVideo640 = "-f lavfi -i testsrc2=size=640x480:rate=25:duration=10 ";
const char* const kTone48k = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 ";

std::string Args(FixtureId id) {
  switch (id) {
    case kRawPcm:
      return std::string(kVideo640) + kTone48k + "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi";
    case kMjpegPcm:
      return std::string(kVideo640) + kTone48k + "-c:v mjpeg -q:v 6 -pix_fmt yuvj420p -c:a pcm_s16le -f avi";
    case kX264Mp3:
      // With -g 25 at 25 fps, key frames are at most a second apart, so a seek to just past 5 s
      // can land on frame 125.
      return std::string(kVideo640) + kTone48k +
             "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k "
             // Else the encoder's delay puts an empty chunk at frame 1.
             "-avoid_negative_ts disabled -f avi";
    case kAudioFirst:
      // Mapping the tone before the picture makes audio stream 0 of the file.
      return "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 "
             "-map 1:a -map 0:v -c:v mjpeg -q:v 6 -pix_fmt yuvj422p -c:a pcm_s16le -f avi";
    default:
      return "";
  }
}

// Indexed by FixtureId, so the order must match the enum.
const char* const kNames[kFixtureCount] = {"raw_pcm", "mjpeg_pcm", "x264_mp3", "audio_first"};

}  // namespace

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../avisplit_fixtures";
  // The result is ignored because the folder normally exists after the first run.
  mkdir(folder.c_str(), 0755);
  return folder;
}

std::string FixturePath(FixtureId id) {
  static std::string paths[kFixtureCount];
  if (paths[id].empty()) paths[id] = velktest::FfmpegFixture(FixtureFolder(), kNames[id], "avi", Args(id));
  return paths[id];
}

const Bytes& FixtureBytes(FixtureId id) {
  static Bytes bytes[kFixtureCount];
  if (bytes[id].empty()) bytes[id] = velktest::LoadFileBytes(FixturePath(id));
  return bytes[id];
}

std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& stream) {
  const auto info = velktest::ProbeStream(path, stream);
  // Without a time base, packet times count as whole seconds.
  long long num = 1, den = 1;
  auto it = info.find("time_base");
  if (it != info.end()) std::sscanf(it->second.c_str(), "%lld/%lld", &num, &den);
  std::vector<ProbedPacket> out;
  for (const std::string& line :
       velktest::ProbeCsv(path, "-select_streams " + stream + " -show_entries packet=pts,dts,flags")) {
    // pts,dts,flags
    std::istringstream fields(line);
    std::string pts, dts, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, flags, ',');
    // Packets without a presentation time fall back to their decoding time.
    const std::string& t = pts == "N/A" ? dts : pts;
    ProbedPacket p;
    // Converts to 100 ns units: pts 3 at 1/25 gives 3 * 10000000 / 25 = 1200000. The 128-bit
    // product keeps large time stamps from overflowing before the division.
    p.time = int64_t(__int128(std::atoll(t.c_str())) * num * 10000000 / den);
    p.key = flags.find('K') != std::string::npos;
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> PacketMd5(const std::string& path, const std::string& stream) {
  std::istringstream lines(velktest::Shell("ffmpeg -nostdin -v error -i " + velktest::Quote(path) + " -map 0:" +
                                           stream + " -c copy -f framemd5 - 2>/dev/null"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated field; its padding blanks are removed next, so it
    // compares equal to a bare MD5 string.
    out.push_back(line.substr(line.rfind(',') + 1));
    out.back().erase(0, out.back().find_first_not_of(' '));
  }
  return out;
}

HRESULT AddReaderAndSplitter(velk::dstest::GraphRunner& run, const std::string& path,
                             CComPtr<IBaseFilter>& splitter) {
  CComPtr<IBaseFilter> source;
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&source));
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&splitter));
  if (FAILED(hr)) return hr;
  CComQIPtr<IFileSourceFilter> fs(source);
  if (!fs) return E_NOINTERFACE;
  // Widens byte by byte, which suits ASCII paths.
  const std::u16string wide(path.begin(), path.end());
  // The file is loaded before connecting, because the reader's output type comes from it.
  hr = fs->Load(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = run.Add(source, u"source")) || FAILED(hr = run.Add(splitter, u"Avi Spliter"))) return hr;
  return run.Connect(source, splitter);
}

AviGraph::AviGraph() : velktest::DemuxGraph(CLSID_AviSplitter) {}

}  // namespace avisplittest
