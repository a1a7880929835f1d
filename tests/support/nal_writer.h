// Hand-made H.264/HEVC NAL units for parser tests: fields written bit by
// bit (fixed width, ue(v), se(v)), then the stop bit, emulation prevention
// and a start code.
#pragma once

#include <cstdint>
#include <vector>

namespace velktest {

// Inserts an emulation-prevention byte after each pair of zero bytes that
// a byte of 0 to 3 follows.
inline std::vector<uint8_t> EscapeEmulation(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

class NalWriter {
 public:
  void Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(int((v >> i) & 1));
  }
  void Ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
  }
  void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }

  // Start code, then what was written (its first byte the NAL header) with
  // the stop bit and emulation prevention.
  std::vector<uint8_t> Unit() {
    Bit(1);
    while (m_fill) Bit(0);
    std::vector<uint8_t> out = {0, 0, 0, 1};
    const std::vector<uint8_t> body = EscapeEmulation(m_bytes);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // The same with the NAL header byte given apart from the fields.
  std::vector<uint8_t> Nal(uint8_t header) {
    Bit(1);
    while (m_fill) Bit(0);
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    const std::vector<uint8_t> body = EscapeEmulation(m_bytes);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

 private:
  void Bit(int b) {
    m_cur = uint8_t(m_cur << 1 | b);
    if (++m_fill == 8) {
      m_bytes.push_back(m_cur);
      m_cur = 0;
      m_fill = 0;
    }
  }
  std::vector<uint8_t> m_bytes;
  uint8_t m_cur = 0;
  int m_fill = 0;
};

}  // namespace velktest
