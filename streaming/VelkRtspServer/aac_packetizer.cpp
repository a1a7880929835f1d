// AAC in ADTS frames into RTP packets of RFC 3640, AAC-hbr mode: one access
// unit per packet behind an AU-header section (AU-headers-length 16, a
// 13-bit size and a 3-bit index), or fragments of one access unit, each
// with the section carrying the whole unit's size.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rtsp_internal.h"

namespace velkrtsp {

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kAuSection = 4;                   // AU-headers-length + one AU header
constexpr size_t kPayload = 1388;                  // payload bytes of a fragment
constexpr size_t kFragmentData = kPayload - kAuSection;
constexpr size_t kMinFrameStart = 8;               // bytes a frame start needs before the end
constexpr uint32_t kSamplesPerFrame = 1024;

const uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                             16000, 12000, 11025, 8000,  7350,  0,     0,     0};

class AacPacketizer : public RtpPacketizer {
 public:
  AacPacketizer(int payload, uint32_t ssrc, ParamCallback params)
      : RtpPacketizer(payload, VLQ_RTSP_MEDIA_AUDIO, ssrc, std::move(params)) {}

  bool Packetize(const uint8_t* data, size_t length, uint32_t timestamp_ms) override {
    if (head_ < pending_.size() || fragmenting_) return false;
    pending_.clear();
    head_ = 0;
    frag_offset_ = 0;
    if (data == nullptr || length < kMinFrameStart) return false;
    size_t at = FindFrame(data, length, 0);
    if (at == length) return false;
    unit_.assign(data, data + length);
    const uint8_t* u = unit_.data();
    uint32_t rate = rate_;
    for (;;) {
      const uint8_t* h = u + at;
      const int rate_index = (h[2] >> 2) & 0x0F;
      const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
      rate = kRates[rate_index];
      if (params_) {
        char text[16];
        const int n = snprintf(text, sizeof text, "%u", rate);
        params_(payload_, kParamSampleRate, reinterpret_cast<const uint8_t*>(text), size_t(n));
        const uint16_t config = uint16_t(2u << 11 | unsigned(rate_index) << 7 | unsigned(channels) << 3);
        const uint8_t bytes[2] = {uint8_t(config >> 8), uint8_t(config)};
        params_(payload_, kParamAacConfig, bytes, 2);
        if (channels != 0) {
          const int count = channels == 7 ? 8 : channels;
          const int m = snprintf(text, sizeof text, "%d", count);
          params_(payload_, kParamChannels, reinterpret_cast<const uint8_t*>(text), size_t(m));
        }
      }
      const size_t header = (h[1] & 1) ? 7 : 9;  // protection_absent 0: a CRC follows
      const size_t frame = size_t(h[3] & 3) << 11 | size_t(h[4]) << 3 | size_t(h[5]) >> 5;
      if (frame <= header || frame > length - at) break;
      pending_.push_back({at + header, frame - header, 0});
      at += frame;
      if (at == length) break;
      if (length - at < kMinFrameStart || (at = FindFrame(u, length, at)) == length) {
        pending_.clear();  // stray bytes after a frame: the unit is refused
        return false;
      }
    }
    if (pending_.empty()) return false;

    // RTP time: the first frame at each distinct time stamp follows the
    // millisecond clock; further frames at the same time stamp are 1024
    // samples apart; a time stamp that goes back continues 1024 samples on.
    rate_ = rate;
    uint32_t base;
    size_t k0 = 0;
    if (!started_) {
      base = Samples(timestamp_ms, rate);
    } else if (timestamp_ms == previous_ms_) {
      base = base_rtp_;
      k0 = frames_at_previous_;
    } else if (timestamp_ms > previous_ms_) {
      base = base_rtp_ + Samples(timestamp_ms - previous_ms_, rate);
      // Never behind the frames already sent.
      if (int32_t(base - last_rtp_) <= 0) base = last_rtp_ + kSamplesPerFrame;
    } else {
      base = last_rtp_ + kSamplesPerFrame;
    }
    if (!started_ || timestamp_ms != previous_ms_) frames_at_previous_ = 0;
    for (size_t k = 0; k < pending_.size(); ++k) pending_[k].rtp = base + uint32_t((k0 + k) * kSamplesPerFrame);
    started_ = true;
    base_rtp_ = base;
    previous_ms_ = timestamp_ms;
    frames_at_previous_ += pending_.size();
    last_rtp_ = pending_.back().rtp;
    timestamp_ms_ = timestamp_ms;
    return true;
  }

  RtpPacket* Next() override {
    if (!fragmenting_) {
      if (head_ >= pending_.size()) return nullptr;
      const Au& au = pending_[head_];
      if (kAuSection + au.length < kPayload + 1) {
        ++head_;
        RtpPacket* p = MakeRtpPacket(payload_, true, sequence_++, au.rtp, ssrc_, kRtpHeader + kAuSection + au.length,
                                     timestamp_ms_, 1);
        WriteSection(p, au.length);
        memcpy(&p->data[kRtpHeader + kAuSection], &unit_[au.offset], au.length);
        return p;
      }
      frag_ = au;
      ++head_;
      frag_offset_ = 0;
      fragmenting_ = true;
    }
    const size_t remaining = frag_.length - frag_offset_;
    const bool last = remaining <= kFragmentData;
    const size_t chunk = last ? remaining : kFragmentData;
    RtpPacket* p =
        MakeRtpPacket(payload_, last, sequence_++, frag_.rtp, ssrc_, kRtpHeader + kAuSection + chunk, timestamp_ms_, 1);
    WriteSection(p, frag_.length);
    memcpy(&p->data[kRtpHeader + kAuSection], &unit_[frag_.offset + frag_offset_], chunk);
    frag_offset_ += chunk;
    if (last) {
      fragmenting_ = false;
      frag_offset_ = 0;
    }
    return p;
  }

 private:
  struct Au {
    size_t offset, length;  // the raw frame after its ADTS header
    uint32_t rtp;
  };

  // The first frame start (twelve one bits) at or after `from` with at
  // least 8 bytes from it to the end; `length` when there is none.
  static size_t FindFrame(const uint8_t* p, size_t length, size_t from) {
    for (size_t i = from; i + kMinFrameStart <= length; ++i)
      if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) return i;
    return length;
  }

  static uint32_t Samples(uint32_t ms, uint32_t rate) {
    return uint32_t(int64_t(std::floor(double(ms) * rate / 1000.0 + 0.5)));
  }

  static void WriteSection(RtpPacket* p, size_t au_size) {
    uint8_t* w = &p->data[kRtpHeader];
    const uint16_t header = uint16_t(au_size << 3);  // 13-bit size, index 0
    w[0] = 0;
    w[1] = 16;  // AU-headers-length in bits
    w[2] = uint8_t(header >> 8);
    w[3] = uint8_t(header);
  }

  std::vector<uint8_t> unit_;
  std::vector<Au> pending_;
  size_t head_ = 0;
  Au frag_{0, 0, 0};
  size_t frag_offset_ = 0;
  bool fragmenting_ = false;
  uint32_t rate_ = 0;
  bool started_ = false;
  uint32_t previous_ms_ = 0;
  uint32_t base_rtp_ = 0;
  uint32_t last_rtp_ = 0;
  size_t frames_at_previous_ = 0;
  uint32_t timestamp_ms_ = 0;
};

}  // namespace

std::unique_ptr<RtpPacketizer> MakeAacPacketizer(int payload, uint32_t ssrc, ParamCallback params) {
  return std::make_unique<AacPacketizer>(payload, ssrc, std::move(params));
}

}  // namespace velkrtsp
