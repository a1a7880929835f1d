// One MP4 (or QuickTime, or fragmented MP4) file written through
// libavformat: tracks described up front, packets in 100-ns times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

struct AVFormatContext;

namespace velkmp4mux {

enum class TrackKind { H264, HEVC, AAC };

struct TrackConfig {
  TrackKind kind = TrackKind::H264;
  std::vector<uint8_t> extradata;  // Annex B parameter sets, or the AudioSpecificConfig
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
};

struct Packet {
  int track = 0;                           // index into the file's tracks
  std::vector<uint8_t> data;               // Annex B access unit, or a raw AAC frame
  int64_t pts = 0, dts = 0, duration = 0;  // 100 ns, relative to the file's start
  bool key = false;
  // What the multiplexer's commands said when the sample arrived.
  bool paused = false;
  unsigned splitRequests = 0;
};

class Mp4File {
 public:
  Mp4File() = default;
  ~Mp4File();
  Mp4File(const Mp4File&) = delete;
  Mp4File& operator=(const Mp4File&) = delete;

  // format: 1 mov, 2 mp4, 3 fragmented mp4. `path` is a host path.
  HRESULT Open(const std::string& path, int format, const std::vector<TrackConfig>& tracks);
  // S_FALSE: the packet was refused and dropped; the file goes on. A
  // decoding time at or before the track's last one is moved just after it.
  HRESULT Write(const Packet& packet);
  // Writes the index and closes the file; safe to call when not open.
  HRESULT Close();
  bool IsOpen() const { return m_ctx != nullptr; }
  uint64_t Bytes() const;
  uint64_t Packets() const { return m_packets; }  // written to this file

 private:
  void Free();
  AVFormatContext* m_ctx = nullptr;
  bool m_headerWritten = false;
  std::vector<int64_t> m_lastDts;  // per track, in its time base; INT64_MIN before the first
  uint64_t m_packets = 0;
};

}  // namespace velkmp4mux
