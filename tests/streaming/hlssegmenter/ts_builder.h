// Small hand-made transport streams for the segmenter's tests: PAT and PMT
// packets, PES packets split over 188-byte packets (stuffed through the
// adaptation field), and H.264 / HEVC NAL units that classify as asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crc32_mpeg.h"

namespace hlstest {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

class TsBuilder {
 public:
  struct Stream {
    uint8_t type;
    int pid;
    Bytes es_info;
  };

  // A section as one packet on `pid` (pointer field 0, stuffed with 0xFF).
  Bytes SectionPacket(int pid, const Bytes& section) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (counters_[pid]++ & 0x0F));
    p[4] = 0;
    for (size_t i = 0; i < section.size() && 5 + i < 188; ++i) p[5 + i] = section[i];
    return p;
  }

  // A section of 184 to 367 bytes over two packets on `pid`: the first
  // (pointer field 0) holds 183 bytes of it, the second the rest.
  Bytes TwoPacketSection(int pid, const Bytes& section) {
    Bytes first = SectionPacket(pid, Bytes(section.begin(), section.begin() + 183));
    Bytes second(188, 0xFF);
    second[0] = 0x47;
    second[1] = uint8_t(pid >> 8);
    second[2] = uint8_t(pid);
    second[3] = uint8_t(0x10 | (counters_[pid]++ & 0x0F));
    std::copy(section.begin() + 183, section.end(), second.begin() + 4);
    Append(first, second);
    return first;
  }

  // The section with its length and CRC filled in (body: from the byte
  // after the length on, without the CRC).
  static Bytes Section(uint8_t table_id, const Bytes& body, bool bad_crc = false) {
    Bytes s = {table_id, 0, 0};
    Append(s, body);
    const size_t length = body.size() + 4;
    s[1] = uint8_t(0xB0 | (length >> 8));
    s[2] = uint8_t(length);
    uint32_t crc = velkbits::Crc32Mpeg(s.data(), s.size());
    if (bad_crc) crc ^= 1;
    for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
    return s;
  }

  Bytes Pat(int program_number, int pmt_pid, bool bad_crc = false, int version = 0) {
    Bytes body = {0x00, 0x01, uint8_t(0xC1 | (version << 1)), 0x00, 0x00, uint8_t(program_number >> 8),
                  uint8_t(program_number), uint8_t(0xE0 | (pmt_pid >> 8)), uint8_t(pmt_pid)};
    return SectionPacket(0, Section(0x00, body, bad_crc));
  }

  static Bytes PmtSection(int program_number, int pcr_pid, const std::vector<Stream>& streams, int version = 0,
                          bool bad_crc = false) {
    Bytes body = {uint8_t(program_number >> 8), uint8_t(program_number), uint8_t(0xC1 | (version << 1)), 0x00,
                  0x00, uint8_t(0xE0 | (pcr_pid >> 8)), uint8_t(pcr_pid), 0xF0, 0x00};
    for (const Stream& s : streams) {
      Bytes e = {s.type, uint8_t(0xE0 | (s.pid >> 8)), uint8_t(s.pid), uint8_t(0xF0 | (s.es_info.size() >> 8)),
                 uint8_t(s.es_info.size())};
      Append(body, e);
      Append(body, s.es_info);
    }
    return Section(0x02, body, bad_crc);
  }

  Bytes Pmt(int pmt_pid, int program_number, int pcr_pid, const std::vector<Stream>& streams, int version = 0,
            bool bad_crc = false) {
    return SectionPacket(pmt_pid, PmtSection(program_number, pcr_pid, streams, version, bad_crc));
  }

  // A PES (PTS, and DTS when given) split over packets of `pid`.
  Bytes Pes(int pid, uint8_t stream_id, int64_t pts, const Bytes& payload, int64_t dts = -1, bool with_pts = true) {
    Bytes pes = {0, 0, 1, stream_id, 0, 0, 0x80, 0, 0};
    if (with_pts) {
      pes[7] = dts >= 0 ? 0xC0 : 0x80;
      Bytes t = TimeStamp(dts >= 0 ? 3 : 2, pts);
      if (dts >= 0) Append(t, TimeStamp(1, dts));
      pes[8] = uint8_t(t.size());
      Append(pes, t);
    }
    Append(pes, payload);
    Bytes out;
    size_t at = 0;
    bool first = true;
    while (at < pes.size()) {
      Bytes p(188, 0xFF);
      p[0] = 0x47;
      p[1] = uint8_t((first ? 0x40 : 0) | (pid >> 8));
      p[2] = uint8_t(pid);
      const size_t left = pes.size() - at;
      size_t head = 4;
      if (left < 184) {
        // Stuffing in the adaptation field.
        p[3] = uint8_t(0x30 | (counters_[pid]++ & 0x0F));
        const size_t af = 184 - left - 1;
        p[4] = uint8_t(af);
        if (af > 0) p[5] = 0x00;
        head = 5 + af;
      } else {
        p[3] = uint8_t(0x10 | (counters_[pid]++ & 0x0F));
      }
      const size_t n = 188 - head;
      for (size_t i = 0; i < n; ++i) p[head + i] = pes[at + i];
      at += n;
      Append(out, p);
      first = false;
    }
    return out;
  }

  static Bytes TimeStamp(int prefix, int64_t t) {
    const uint64_t v = uint64_t(t) & ((uint64_t(1) << 33) - 1);
    return {uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1), uint8_t(v >> 22), uint8_t(((v >> 14) & 0xFE) | 1),
            uint8_t(v >> 7), uint8_t(((v << 1) & 0xFE) | 1)};
  }

 private:
  std::map<int, int> counters_;
};

// Annex B NAL units.
inline Bytes Nal(const Bytes& header_and_body) {
  Bytes n = {0, 0, 0, 1};
  Append(n, header_and_body);
  return n;
}
// An H.264 slice of NAL type `type` (1 or 5) whose header says first_mb 0
// and `slice_type`.
inline Bytes H264Slice(int type, int slice_type, size_t body = 40) {
  // ue(0) = "1", ue(v) = (len zeros) 1 (bits), then a stop bit.
  std::string bits = "1";
  const uint32_t v = uint32_t(slice_type) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  bits += std::string(size_t(len), '0');
  for (int i = len; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
  bits += '1';
  while (bits.size() % 8) bits += '0';
  Bytes n = {uint8_t(0x60 | type)};
  for (size_t i = 0; i < bits.size(); i += 8) n.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
  n.resize(n.size() + body, 0xA5);
  return Nal(n);
}
inline Bytes H264Aud() { return Nal({0x09, 0xF0}); }
inline Bytes H264Sps() { return Nal({0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8}); }
inline Bytes H264Pps() { return Nal({0x68, 0xCE, 0x3C, 0x80}); }
inline Bytes H264Sei(size_t size) {
  Bytes n = {0x06, 0x05};
  n.push_back(uint8_t(size > 255 ? 255 : size));
  n.resize(size, 0x5A);
  return Nal(n);
}
inline Bytes HevcNal(int type, size_t body = 40) {
  Bytes n = {uint8_t(type << 1), 0x01};
  n.resize(2 + body, 0xA5);
  return Nal(n);
}

// 188 x n random bytes from a fixed seed, with a sync byte at each packet.
inline Bytes RandomPackets(uint32_t seed, int n, bool sync) {
  Bytes out(size_t(188 * n));
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  if (sync)
    for (int i = 0; i < n; ++i) out[size_t(188 * i)] = 0x47;
  return out;
}

}  // namespace hlstest
