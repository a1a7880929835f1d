// AC-3 sync information, bit stream information and audio blocks: the
// stream information record, exponents, parametric bit allocation,
// mantissas, dither, coupling and rematrixing, and the inverse transforms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_decoder.h"

namespace vlqadec {

// Big-endian 32-bit word reader over a frame. A read past `end` yields
// zeros and sets the error flag.
class Ac3BitReader {
 public:
  void Start(const uint8_t* frame, size_t begin, size_t end);
  uint32_t Read(int n) {
    if (failed_ || BitPosition() + size_t(n) > end_bits_) {
      failed_ = true;
      return 0;
    }
    if (n <= left_) {
      const uint32_t v = n == 32 ? current_ : current_ >> (32 - n);
      current_ = n == 32 ? 0 : current_ << n;
      left_ -= n;
      return v;
    }
    return ReadAcross(n);
  }
  int32_t ReadSigned(int n);
  void SkipBytes(size_t n);
  bool Failed() const { return failed_; }
  // Bits consumed from the frame start.
  size_t BitPosition() const { return word_ * 32 - left_; }

 private:
  void Load();
  uint32_t ReadAcross(int n);

  const uint8_t* frame_ = nullptr;
  size_t words_ = 0;   // whole words of the frame before `end`
  size_t end_bits_ = 0;
  size_t word_ = 0;    // index of the next word to load
  uint32_t current_ = 0;
  int left_ = 0;
  bool failed_ = false;
};

// Transform tables and the two inverse transforms (A/52 scale without the
// factor 2 of its overlap-add; no window).
class Ac3Imdct {
 public:
  Ac3Imdct();
  // First 256 outputs replace `row`, the last 256 go to `second`.
  void Imdct512(double* row, double* second) const;
  void Imdct256(double* row, double* second) const;

 private:
  void Fft(double* re, double* im, int n) const;

  double cos512_[128], sin512_[128];
  double cos256_[64], sin256_[64];
  // Per stage of h butterflies, from index h: e^(i pi k / h).
  alignas(16) double stage_re_[128];
  alignas(16) double stage_im_[128];
  uint8_t rev128_[128], rev64_[64];
};

class Ac3BitstreamState {
 public:
  Ac3BitstreamState();

  // Frame size in bytes of the 7 header bytes, 0 when they are no frame.
  int ParseSyncInfo(const uint8_t* p);
  // Reads the bit stream information of a gathered frame of `size` bytes
  // and starts the block reader behind it.
  void ParseBsi(const uint8_t* frame, size_t size);
  // crc1 and crc2 of the frame last given to ParseBsi.
  bool CheckCrc(const uint8_t* frame, size_t size) const;
  void ExportStreamInfo(Ac3StreamInfo* info) const;
  // 0, or 1 for a block that cannot be decoded. Rows of `coeffs` by
  // stream slot, LFE after the full-bandwidth rows.
  int ParseAudioBlock(double* coeffs);
  void ResetMixLevels();

  int FullChannels() const;
  bool BlockSwitch(int ch) const { return blksw_[ch] != 0; }
  bool Lfe() const { return lfeon_ != 0; }

  const Ac3Imdct& Imdct() const { return imdct_; }

  double centre_mix = 1.0;
  double surround_mix = 1.0;
  double dynamic_gain = 1.0;
  double dynamic_gain2 = 1.0;

 private:
  struct DeltaAlloc {
    int mode = 2;  // 0 reuse, 1 new, 2 none
    int segments = 0;
    uint8_t offset[8] = {}, length[8] = {}, value[8] = {};
  };
  // One channel's bit allocation input and output.
  struct Channel {
    int8_t exps[256] = {};
    uint8_t bap[256] = {};
    int start = 0, end = 0;
    int fsnr = 0, fgain = 0;
    DeltaAlloc delta;
    bool dirty = true;
  };

  bool ReadExponents(int strategy, int groups, int absexp, int8_t* exps, int first);
  bool ReadDelta(DeltaAlloc* d);
  void Allocate(Channel* c, bool is_lfe, bool is_cpl, int fleak, int sleak);
  bool ReadMantissas(const Channel& c, double* out, int from, int to);
  double Dither(int exp);

  Ac3BitReader reader_;
  Ac3Imdct imdct_;

  // Sync information and BSI.
  int frmsizecod_ = 0, fscod_ = 0, shift_ = 0, bsid_ = 8;
  int sample_rate_ = 0, bit_rate_ = 0;
  int acmod_ = 2, dsurmod_ = 0, lfeon_ = 0;

  // Block state carried across blocks and frames.
  uint8_t blksw_[5] = {}, dithflag_[5] = {};
  int chexpstr_[5] = {};
  int cplinu_ = 0, phsflginu_ = 0;
  uint8_t chincpl_[5] = {};
  int cplbegf_ = 0, cplendf_ = 0;
  int cpl_start_ = 0, cpl_end_ = 0;
  int cpl_bands_ = 0;
  int cpl_band_end_[18] = {};  // end bin of each coupling band
  double cplco_[5][18] = {};
  uint8_t phsflg_[18] = {};
  int cplfleak_ = 0, cplsleak_ = 0;
  uint8_t rematflg_[4] = {};
  int sdcycod_ = 0, fdcycod_ = 0, sgaincod_ = 0, dbpbcod_ = 0, floorcod_ = 0;
  int csnroffst_ = 0;
  Channel ch_[5], cpl_, lfe_;

  // Mantissa groups of the current block.
  double group_[3][3] = {};
  int group_left_[3] = {};

  uint16_t dither_ = 1;
};

}  // namespace vlqadec
