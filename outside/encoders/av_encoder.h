// One libavcodec encoder: a context to configure, open, feed with frames
// and drain of packets.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "windows.h"

namespace velkoutenc {

// HRESULT for a libav error code.
HRESULT AvResult(int err);

class AvEncoder {
 public:
  AvEncoder() = default;
  ~AvEncoder() { Close(); }
  AvEncoder(const AvEncoder&) = delete;
  AvEncoder& operator=(const AvEncoder&) = delete;

  // A fresh, unopened context for the encoder of that name.
  HRESULT Create(const char* name);
  AVCodecContext* ctx() const { return m_ctx; }
  bool IsOpen() const { return m_ctx && m_open; }
  // Opens the configured context; `options` are codec private options.
  HRESULT Open(AVDictionary** options);
  void Close();

  // Sends a frame (null: end of input) and hands every packet that comes
  // out to `sink`, whose failure stops the loop and is returned.
  HRESULT Encode(const AVFrame* frame, const std::function<HRESULT(const AVPacket&)>& sink);

 private:
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_pkt = nullptr;
  bool m_open = false;
};

}  // namespace velkoutenc
