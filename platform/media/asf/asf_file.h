// The ASF file of one run, written by libavformat's asf muxer: streams in
// stream-number order, packets interleaved by time across the streams
// that have not ended. The WM ASF Writer filter writes it to a file, the
// Windows Media runtime's writer live to its sinks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "strmif.h"
#include "windows.h"

struct AVFormatContext;
struct AVCodecParameters;
struct AVIOContext;

namespace velkasfwriter {

struct EncodedPacket {
  std::vector<uint8_t> data;
  REFERENCE_TIME time = 0;      // presentation time
  REFERENCE_TIME duration = 0;
  bool key = false;
};

// HRESULT for a libav error code.
HRESULT AvResult(int err);

class AsfFile {
 public:
  struct Stream {
    // The muxer's view of the stream.
    std::function<HRESULT(AVCodecParameters*)> fill;
    std::u16string name;
    std::u16string language;  // RFC 1766 tag, empty when none
  };
  // Where a live file's bytes go: the header first (`header` true), then
  // the data packets, each exactly the packet size.
  using LiveOutput = std::function<void(const uint8_t* data, size_t size, bool header)>;

  AsfFile() = default;
  ~AsfFile();
  AsfFile(const AsfFile&) = delete;
  AsfFile& operator=(const AsfFile&) = delete;

  // Creates the file at the host path and writes its header.
  HRESULT Open(const std::string& path, const std::vector<Stream>& streams);
  // Writes a live stream of `packetSize`-byte packets to `out` instead:
  // no index, no sizes known in advance.
  HRESULT OpenLive(LiveOutput out, size_t packetSize, const std::vector<Stream>& streams);
  bool IsOpen() const { return m_ctx != nullptr; }
  // A packet of stream `index` (in the order given to Open).
  HRESULT Add(int index, EncodedPacket&& packet);
  // Stream `index` has no more packets.
  HRESULT EndStream(int index);
  // Writes what is held and the index, and closes the file; the first
  // failure of the run when there was one.
  HRESULT Close();

 private:
  struct Queue {
    std::deque<EncodedPacket> packets;
    bool ended = false;
    int64_t lastDts = -1;  // in the stream's time base
  };
  // Writes the held packets in time order while every open stream has one
  // (all: until none is left).
  HRESULT Drain(bool all);
  HRESULT WritePacket(int index, EncodedPacket& packet);
  HRESULT Start(const std::vector<Stream>& streams);
  void Free();
  static int LiveWrite(void* opaque, uint8_t* data, int size);

  // Live output: the bytes after the header cut into packets.
  LiveOutput m_live;
  AVIOContext* m_liveIo = nullptr;
  size_t m_packetSize = 0;
  std::vector<uint8_t> m_pending;
  bool m_inHeader = false;

  AVFormatContext* m_ctx = nullptr;
  std::vector<Queue> m_queues;
  size_t m_heldBytes = 0;
  int64_t m_lastTs = 0;  // the last time written, in the streams' time base
  bool m_headerWritten = false;
  HRESULT m_error = S_OK;
};

// The ISO 639 primary subtag of an RFC 1766 tag ("en-us" gives "en"), the
// form the muxer stores; empty when there is none.
std::string PrimaryLanguage(const std::u16string& tag);

}  // namespace velkasfwriter
