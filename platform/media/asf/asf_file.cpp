/*
 * Writes encoded packets of several streams into one ASF file, or as a live run of fixed-size
 * packets, through libavformat. Open or OpenLive writes the header and sets up one queue per
 * stream; Add and EndStream then let Drain pick the earliest waiting packet for WritePacket. The
 * first write error stays in m_error and ends all further writing until the next open. Close
 * empties the queues and writes the trailer, and it is the call that reports the final result.
 */
#include "asf_file.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "core/text.h"
#include "dshowasf.h"

namespace velkasfwriter {

namespace {

constexpr AVRational kHundredNs = {1, 10000000};
// Bytes held back for interleaving before the earliest packet goes out
// even though a stream is behind.
constexpr size_t kMaxHeld = 64u << 20;

}  // namespace

HRESULT AvResult(int err) {
  if (err >= 0) return S_OK;
  if (err == AVERROR(ENOSPC)) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  if (err == AVERROR(ENOENT)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (err == AVERROR(EACCES) || err == AVERROR(EPERM)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (err == AVERROR(EINVAL)) return E_INVALIDARG;
  return E_FAIL;
}

// Gives the lower-case primary part of a language tag: "en-US" becomes "en". A character other
// than a letter before the separator, or a part that is not 2 or 3 letters long, gives an empty
// string, and Start then sets no language.
std::string PrimaryLanguage(const std::u16string& tag) {
  std::string out;
  for (char16_t c : tag) {
    if (c == u'-' || c == u'_') break;
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c < u'a' || c > u'z') return {};
    out += char(c);
  }
  return out.size() >= 2 && out.size() <= 3 ? out : std::string();
}

AsfFile::~AsfFile() { Close(); }

HRESULT AsfFile::Open(const std::string& path, const std::vector<Stream>& streams) {
  Close();
  m_error = S_OK;
  if (streams.empty()) return NS_E_NO_STREAM;
  int err = avformat_alloc_output_context2(&m_ctx, nullptr, "asf", path.c_str());
  if (err < 0 || !m_ctx) {
    m_ctx = nullptr;
    return err < 0 ? AvResult(err) : E_OUTOFMEMORY;
  }
  // Start releases the context itself when it fails, so both callers just return its error.
  HRESULT hr = Start(streams);
  if (FAILED(hr)) return hr;
  err = avio_open(&m_ctx->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) {
    Free();
    return AvResult(err);
  }
  err = avformat_write_header(m_ctx, nullptr);
  // The output is buffered, so a failed write may show only in the I/O context's error field and
  // not in the return value.
  if (err >= 0) err = m_ctx->pb->error;
  if (err < 0) {
    Free();
    return AvResult(err);
  }
  // Close writes a trailer only when this is set, so it must not be set before the header is out.
  m_headerWritten = true;
  m_queues.assign(streams.size(), Queue());
  m_heldBytes = 0;
  m_lastTs = 0;
  return S_OK;
}

HRESULT AsfFile::OpenLive(LiveOutput out, size_t packetSize, const std::vector<Stream>& streams) {
  Close();
  m_error = S_OK;
  if (streams.empty()) return NS_E_NO_STREAM;
  if (!out || packetSize < 100 || packetSize > 65536) return E_INVALIDARG;
  int err = avformat_alloc_output_context2(&m_ctx, nullptr, "asf", nullptr);
  if (err < 0 || !m_ctx) {
    m_ctx = nullptr;
    return err < 0 ? AvResult(err) : E_OUTOFMEMORY;
  }
  HRESULT hr = Start(streams);
  if (FAILED(hr)) return hr;
  m_live = std::move(out);
  m_packetSize = packetSize;
  auto* buffer = static_cast<unsigned char*>(av_malloc(packetSize));
  // The context keeps `this` for LiveWrite, so the object must stay where it is while the output
  // is open.
  m_liveIo = buffer ? avio_alloc_context(buffer, int(packetSize), 1, this, nullptr, &AsfFile::LiveWrite, nullptr)
                    : nullptr;
  if (!m_liveIo) {
    av_free(buffer);
    Free();
    return E_OUTOFMEMORY;
  }
  // Live output cannot be rewound, so the muxer must not try to go back and update the header.
  m_liveIo->seekable = 0;
  m_ctx->pb = m_liveIo;
  m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  // The muxer's packet size has to equal m_packetSize, or the pieces LiveWrite cuts would not line
  // up with ASF packets.
  av_dict_set_int(&options, "packet_size", int64_t(packetSize), 0);
  m_inHeader = true;
  err = avformat_write_header(m_ctx, &options);
  av_dict_free(&options);
  if (err >= 0) {
    // Pushes the buffered header bytes into m_pending while m_inHeader is still true; flushed any
    // later, they would be cut up and sent as data packets.
    avio_flush(m_ctx->pb);
    err = m_ctx->pb->error;
  }
  if (err < 0) {
    Free();
    return AvResult(err);
  }
  // What came so far is the header.
  if (!m_pending.empty()) m_live(m_pending.data(), m_pending.size(), true);
  m_pending.clear();
  m_inHeader = false;
  m_headerWritten = true;
  m_queues.assign(streams.size(), Queue());
  m_heldBytes = 0;
  m_lastTs = 0;
  return S_OK;
}

// Called by libavformat with chunks of its own choosing. Header bytes are only collected; after
// that each full packet is sent on and the rest waits: with 1000-byte packets, 2500 pending bytes
// give two packets and leave 500. The allocation failure is caught because an exception must not
// pass through the C library.
int AsfFile::LiveWrite(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<AsfFile*>(opaque);
  if (size <= 0) return 0;
  try {
    self->m_pending.insert(self->m_pending.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  if (self->m_inHeader) return size;
  size_t used = 0;
  while (self->m_pending.size() - used >= self->m_packetSize) {
    self->m_live(self->m_pending.data() + used, self->m_packetSize, false);
    used += self->m_packetSize;
  }
  self->m_pending.erase(self->m_pending.begin(), self->m_pending.begin() + ptrdiff_t(used));
  return size;
}

HRESULT AsfFile::Start(const std::vector<Stream>& streams) {
  for (const Stream& s : streams) {
    AVStream* st = avformat_new_stream(m_ctx, nullptr);
    if (!st) {
      Free();
      return E_OUTOFMEMORY;
    }
    HRESULT hr = s.fill ? s.fill(st->codecpar) : E_UNEXPECTED;
    if (FAILED(hr)) {
      Free();
      return hr;
    }
    // Asks for milliseconds, but writing the header may change the value, so WritePacket reads it
    // back from the stream.
    st->time_base = AVRational{1, 1000};
    const std::string name = velk::to_utf8(s.name);
    if (!name.empty()) av_dict_set(&st->metadata, "title", name.c_str(), 0);
    const std::string lang = PrimaryLanguage(s.language);
    if (!lang.empty()) av_dict_set(&st->metadata, "language", lang.c_str(), 0);
  }
  return S_OK;
}

// Takes over the packet and may write any number of waiting ones. The error returned can therefore
// come from another stream's packet.
HRESULT AsfFile::Add(int index, EncodedPacket&& packet) {
  if (!m_ctx || index < 0 || size_t(index) >= m_queues.size()) return E_UNEXPECTED;
  if (FAILED(m_error)) return m_error;
  Queue& q = m_queues[size_t(index)];
  if (q.ended) return E_UNEXPECTED;
  m_heldBytes += packet.data.size();
  q.packets.push_back(std::move(packet));
  return Drain(false);
}

HRESULT AsfFile::EndStream(int index) {
  if (!m_ctx || index < 0 || size_t(index) >= m_queues.size()) return E_UNEXPECTED;
  // Marked even after an error; an ended stream with an empty queue no longer holds the others
  // back.
  m_queues[size_t(index)].ended = true;
  if (FAILED(m_error)) return m_error;
  return Drain(false);
}

HRESULT AsfFile::Drain(bool all) {
  while (SUCCEEDED(m_error)) {
    int pick = -1;
    bool waiting = false;
    for (size_t i = 0; i < m_queues.size(); ++i) {
      const Queue& q = m_queues[i];
      if (q.packets.empty()) {
        if (!q.ended) waiting = true;
        continue;
      }
      // The strict comparison gives equal times to the lower stream index.
      if (pick < 0 || q.packets.front().time < m_queues[size_t(pick)].packets.front().time) pick = int(i);
    }
    if (pick < 0) break;
    // While an open stream has nothing queued, its next packet could still be the earliest, so the
    // others wait. Past kMaxHeld bytes, or when closing, they go out regardless.
    if (waiting && !all && m_heldBytes <= kMaxHeld) break;
    Queue& q = m_queues[size_t(pick)];
    EncodedPacket packet = std::move(q.packets.front());
    q.packets.pop_front();
    m_heldBytes -= packet.data.size();
    HRESULT hr = WritePacket(pick, packet);
    if (FAILED(hr)) m_error = hr;
  }
  return m_error;
}

HRESULT AsfFile::WritePacket(int index, EncodedPacket& packet) {
  AVStream* st = m_ctx->streams[index];
  Queue& q = m_queues[size_t(index)];
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return E_OUTOFMEMORY;
  int err = av_new_packet(pkt, int(packet.data.size()));
  if (err < 0) {
    av_packet_free(&pkt);
    return AvResult(err);
  }
  if (!packet.data.empty()) memcpy(pkt->data, packet.data.data(), packet.data.size());
  // From 100 ns units to the stream's, normally milliseconds: 333333 becomes 33, and negative
  // times become 0.
  int64_t ts = av_rescale_q(packet.time > 0 ? packet.time : 0, kHundredNs, st->time_base);
  // Times in the file only move forward within a stream, and never back
  // across the streams (the muxer's packets hold payloads in time order).
  if (ts <= q.lastDts) ts = q.lastDts + 1;
  if (ts < m_lastTs) ts = m_lastTs;
  // If the stream last wrote 33 and another stream 40, a second 33 becomes 34 and then 40. The
  // second step only raises the value, so it stays above the stream's own last time.
  q.lastDts = ts;
  m_lastTs = ts;
  pkt->pts = pkt->dts = ts;
  pkt->duration = av_rescale_q(packet.duration, kHundredNs, st->time_base);
  pkt->stream_index = index;
  if (packet.key) pkt->flags |= AV_PKT_FLAG_KEY;
  // Writes in exactly the order given, as Drain has already interleaved the streams. The call does
  // not take the packet over, so it is freed here.
  err = av_write_frame(m_ctx, pkt);
  av_packet_free(&pkt);
  if (err >= 0 && m_ctx->pb->error < 0) err = m_ctx->pb->error;
  return AvResult(err);
}

// The first error is returned and later ones are dropped. After a write error neither the queued
// packets nor the trailer are written, but the output is still released.
HRESULT AsfFile::Close() {
  if (!m_ctx) return S_OK;
  if (SUCCEEDED(m_error)) Drain(true);
  HRESULT hr = m_error;
  if (m_headerWritten && SUCCEEDED(hr)) {
    int err = av_write_trailer(m_ctx);
    if (err >= 0 && m_ctx->pb) {
      avio_flush(m_ctx->pb);
      err = m_ctx->pb->error;
    }
    if (err < 0) hr = AvResult(err);
  }
  if (m_ctx->pb && !m_liveIo) {
    // Closing the file can fail too, and doing it here lets that reach the caller. The pointer is
    // nulled, so Free does not close it again.
    int err = avio_closep(&m_ctx->pb);
    if (err < 0 && SUCCEEDED(hr)) hr = AvResult(err);
  }
  Free();
  return hr;
}

void AsfFile::Free() {
  if (m_ctx) {
    if (m_liveIo)
      m_ctx->pb = nullptr;
    else if (m_ctx->pb)
      avio_closep(&m_ctx->pb);
    avformat_free_context(m_ctx);
  }
  if (m_liveIo) {
    // The buffer is freed through the context because libavformat may have replaced the one
    // allocated in OpenLive, and freeing the context does not free it.
    av_freep(&m_liveIo->buffer);
    avio_context_free(&m_liveIo);
  }
  m_live = nullptr;
  m_pending.clear();
  m_inHeader = false;
  m_ctx = nullptr;
  m_headerWritten = false;
  m_queues.clear();
  m_heldBytes = 0;
}

}  // namespace velkasfwriter
