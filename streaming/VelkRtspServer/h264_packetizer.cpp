// H.264 (Annex B) access units into RTP packets, packetization mode 1:
// single NAL unit packets, STAP-A aggregation and FU-A fragmentation. The
// marker bit is set on the last packet of the access unit only.
#include <cstring>

#include "nal_units.h"
#include "rtsp_internal.h"

namespace velkrtsp {

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kFuPayload = 1398;        // bytes of the NAL unit per FU-A packet
constexpr size_t kAggregateBudget = 1400;  // each unit costs its length + 2
constexpr int kTypeIdr = 5, kTypeSei = 6, kTypeSps = 7, kTypePps = 8, kTypeAud = 9;
constexpr uint8_t kTypeStapA = 24, kTypeFuA = 28;

class H264Packetizer : public RtpPacketizer {
 public:
  H264Packetizer(int payload, uint32_t ssrc, ParamCallback params)
      : RtpPacketizer(payload, VLQ_RTSP_MEDIA_VIDEO, ssrc, std::move(params)) {}

  bool Packetize(const uint8_t* data, size_t length, uint32_t timestamp_ms) override {
    if (head_ < pending_.size() || fragmenting_) return false;
    pending_.clear();
    head_ = 0;
    if (data == nullptr) return false;
    // Start codes: a three-byte one counts only with a byte after it.
    codes_.clear();
    size_t len = 0;
    for (size_t at = velkbits::NextStartCode(data, length, 0, &len); len;
         at = velkbits::NextStartCode(data, length, at + len, &len)) {
      if (len == 3 && at + 3 == length) break;
      codes_.push_back({at, len});
    }
    if (codes_.empty()) return false;
    unit_.assign(data, data + length);
    timestamp_ms_ = timestamp_ms;
    rtp_timestamp_ = timestamp_ms * 90u;
    for (size_t k = 0; k < codes_.size(); ++k) {
      const size_t begin = codes_[k].at + codes_[k].len;
      const bool last = k + 1 == codes_.size();
      const size_t end = last ? length : codes_[k + 1].at;
      if (end <= begin) continue;  // two start codes touch
      const int type = unit_[begin] & 0x1F;
      if (type == kTypeSei || type == kTypeAud) continue;
      // Types 24 to 31 are H.264's unspecified ones, which RTP uses for its
      // aggregation and fragmentation units: a receiver could not tell them
      // apart, so they are not sent.
      if (type >= kTypeStapA) continue;
      if (!last && (type == kTypeSps || type == kTypePps)) {
        if (params_) params_(payload_, type == kTypeSps ? kParamSps : kParamPps, &unit_[begin], end - begin);
        continue;
      }
      pending_.push_back({begin, end - begin});
    }
    return true;
  }

  RtpPacket* Next() override {
    if (fragmenting_) return Fragment();
    if (head_ >= pending_.size()) return nullptr;
    // How many units from the head fit the aggregation budget.
    size_t count = 0, cost = 0;
    while (head_ + count < pending_.size() && cost + pending_[head_ + count].length + 2 <= kAggregateBudget) {
      cost += pending_[head_ + count].length + 2;
      ++count;
    }
    const Nal first = pending_[head_];
    if (count == 0 && first.length > kFuPayload + 1) {
      ++head_;
      frag_ = first;
      frag_offset_ = 1;  // the header byte travels in the FU bytes
      fragmenting_ = true;
      return Fragment();
    }
    if (count <= 1) {
      // One unit whole (a unit of 1399 bytes, just over the budget, also
      // travels whole: one fragment cannot both start and end it).
      ++head_;
      const bool key = (unit_[first.offset] & 0x1F) == kTypeIdr;
      RtpPacket* p = MakeRtpPacket(payload_, LastOfUnit(), sequence_++, rtp_timestamp_, ssrc_,
                                   kRtpHeader + first.length, timestamp_ms_, key ? 2 : 0);
      memcpy(&p->data[kRtpHeader], &unit_[first.offset], first.length);
      return p;
    }
    uint8_t nri = 0;
    bool key = false;
    for (size_t k = 0; k < count; ++k) {
      const uint8_t h = unit_[pending_[head_ + k].offset];
      nri |= h & 0xE0;
      key = key || (h & 0x1F) == kTypeIdr;
    }
    const size_t at = head_;
    head_ += count;
    RtpPacket* p = MakeRtpPacket(payload_, LastOfUnit(), sequence_++, rtp_timestamp_, ssrc_, kRtpHeader + 1 + cost,
                                 timestamp_ms_, key ? 2 : 0);
    uint8_t* w = &p->data[kRtpHeader];
    *w++ = uint8_t(kTypeStapA | nri);
    for (size_t k = 0; k < count; ++k) {
      const Nal& n = pending_[at + k];
      *w++ = uint8_t(n.length >> 8);
      *w++ = uint8_t(n.length);
      memcpy(w, &unit_[n.offset], n.length);
      w += n.length;
    }
    return p;
  }

 private:
  struct Nal {
    size_t offset, length;
  };

  bool LastOfUnit() const { return head_ >= pending_.size() && !fragmenting_; }

  RtpPacket* Fragment() {
    const uint8_t header = unit_[frag_.offset];
    const size_t remaining = frag_.length - frag_offset_;
    const bool start = frag_offset_ == 1;
    const bool end = remaining <= kFuPayload;
    const size_t chunk = end ? remaining : kFuPayload;
    if (end) fragmenting_ = false;
    const bool key = start && (header & 0x1F) == kTypeIdr;
    RtpPacket* p = MakeRtpPacket(payload_, end && LastOfUnit(), sequence_++, rtp_timestamp_, ssrc_,
                                 kRtpHeader + 2 + chunk, timestamp_ms_, key ? 2 : 0);
    p->data[kRtpHeader] = uint8_t((header & 0xE0) | kTypeFuA);
    p->data[kRtpHeader + 1] = uint8_t((header & 0x1F) | (start ? 0x80 : 0) | (end ? 0x40 : 0));
    memcpy(&p->data[kRtpHeader + 2], &unit_[frag_.offset + frag_offset_], chunk);
    frag_offset_ += chunk;
    return p;
  }

  struct Code {
    size_t at, len;
  };
  std::vector<uint8_t> unit_;  // the current access unit
  std::vector<Code> codes_;
  std::vector<Nal> pending_;
  size_t head_ = 0;
  Nal frag_{0, 0};
  size_t frag_offset_ = 0;
  bool fragmenting_ = false;
  uint32_t timestamp_ms_ = 0;
  uint32_t rtp_timestamp_ = 0;
};

}  // namespace

std::unique_ptr<RtpPacketizer> MakeH264Packetizer(int payload, uint32_t ssrc, ParamCallback params) {
  return std::make_unique<H264Packetizer>(payload, ssrc, std::move(params));
}

}  // namespace velkrtsp
