/*
 * Builds a frame by appending its header and six audio blocks bit by bit, in stream order, to one
 * growing byte vector. Block 0 carries the full set of parameters and later blocks reuse them,
 * except where the recipe makes a block resend exponents in order to fail. Padding to the frame
 * size and the checksums come last, since the checksums cover the finished bytes.
 */
#include "ac3_frame_writer.h"

#include "ac3_fixture.h"
#include "audio_headers.h"

namespace ac3test {

namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A byte is added only when its first bit arrives, and bits fill it from the top down.
      if (used_ == 0) out_->push_back(0);
      if ((value >> i) & 1) out_->back() |= uint8_t(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }

 private:
  std::vector<uint8_t>* out_;
  int used_ = 0;
};

}  // namespace

std::vector<uint8_t> WriteFrame(const FrameRecipe& recipe) {
  const size_t size = velkbits::Ac3FrameBytes(recipe.frmsizecod, recipe.fscod);
  std::vector<uint8_t> f;
  BitWriter w(&f);
  w.Put(0x0B77, 16);
  w.Put(0, 16);  // crc1, fixed below
  w.Put(uint32_t(recipe.fscod), 2);
  w.Put(uint32_t(recipe.frmsizecod), 6);
  w.Put(uint32_t(recipe.bsid), 5);
  w.Put(0, 3);   // bsmod
  w.Put(2, 3);   // acmod 2/0
  w.Put(0, 2);   // dsurmod
  w.Put(0, 1);   // lfeon
  w.Put(27, 5);  // dialnorm
  w.Put(0, 3);   // compre, langcode, audprodie
  w.Put(0, 2);   // copyrightb, origbs
  w.Put(0, 3);   // timecod1e, timecod2e, addbsie
  // Gives 133 bins: one absolute exponent, then 44 groups of three.
  const int end = 20 * 3 + 73;  // chbwcod 20
  for (int blk = 0; blk < 6; ++blk) {
    const bool first = blk == 0;
    const bool exps = first || blk == recipe.bad_group_block || blk == recipe.bad_bandwidth_block;
    w.Put(0, 2);  // blksw
    // With no mantissa bits, dither is what makes the decoded blocks non-silent.
    w.Put(3, 2);  // dithflag
    w.Put(first && recipe.dynrng >= 0 ? 1 : 0, 1);  // dynrnge
    if (first && recipe.dynrng >= 0) w.Put(uint32_t(recipe.dynrng), 8);
    w.Put(first ? 1 : 0, 1);  // cplstre
    if (first) w.Put(0, 1);   // cplinu
    w.Put(first ? 1 : 0, 1);  // rematstr
    if (first) w.Put(0, 4);
    for (int ch = 0; ch < 2; ++ch) w.Put(exps ? 1 : 0, 2);  // D15 or reuse
    if (exps)
      for (int ch = 0; ch < 2; ++ch) w.Put(blk == recipe.bad_bandwidth_block ? 61 : 20, 6);
    if (exps) {
      for (int ch = 0; ch < 2; ++ch) {
        w.Put(uint32_t(recipe.exponent), 4);
        // 62 is 2*25 + 2*5 + 2, three zero steps, so the exponent stays constant; valid groups end
        // at 124.
        for (int g = 0; g < (end - 1) / 3; ++g) w.Put(g == 0 && blk == recipe.bad_group_block ? 125 : 62, 7);
        w.Put(0, 2);  // gainrng
      }
    }
    w.Put(first ? 1 : 0, 1);  // baie
    if (first) w.Put((2 << 9) | (1 << 7) | (1 << 5) | (2 << 3) | 4, 11);
    w.Put(first ? 1 : 0, 1);  // snroffste
    if (first) {
      w.Put(0, 6);
      for (int ch = 0; ch < 2; ++ch) w.Put(4, 7);  // fsnroffst 0, fgaincod 4
    }
    const bool delta = first && recipe.delta_second_length >= 0;
    w.Put(delta ? 1 : 0, 1);  // deltbaie
    if (delta) {
      w.Put(1, 2);  // left: new
      w.Put(2, 2);  // right: none
      w.Put(1, 3);  // two segments
      w.Put((31 << 7) | (9 << 3) | 5, 12);
      // Offsets count from the end of the previous segment, so 0 starts at 31 + 9 = 40; length 10
      // ends at band 49.
      w.Put((0 << 7) | (uint32_t(recipe.delta_second_length) << 3) | 2, 12);
    }
    w.Put(0, 1);  // skiple
  }
  f.resize(size, 0);
  FixCrcs(&f);
  return f;
}

}  // namespace ac3test
