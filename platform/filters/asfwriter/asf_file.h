// The ASF file of one run, written by libavformat's asf muxer: streams in
// stream-number order, packets interleaved by time across the streams
// that have not ended.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "asf_encoder.h"

struct AVFormatContext;

namespace velkasfwriter {

class AsfFile {
 public:
  struct Stream {
    const StreamDesc* desc = nullptr;
    const StreamEncoder* encoder = nullptr;  // opened
  };

  AsfFile() = default;
  ~AsfFile();
  AsfFile(const AsfFile&) = delete;
  AsfFile& operator=(const AsfFile&) = delete;

  // Creates the file at the host path and writes its header.
  HRESULT Open(const std::string& path, const std::vector<Stream>& streams);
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
  void Free();

  AVFormatContext* m_ctx = nullptr;
  std::vector<Queue> m_queues;
  size_t m_heldBytes = 0;
  bool m_headerWritten = false;
  HRESULT m_error = S_OK;
};

// The ISO 639 primary subtag of an RFC 1766 tag ("en-us" gives "en"), the
// form the muxer stores; empty when there is none.
std::string PrimaryLanguage(const std::u16string& tag);

}  // namespace velkasfwriter
