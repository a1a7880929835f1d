// MPEG video header objects: a byte-at-a-time reader that can stop at any
// byte and go on in the next sample.
#include "mpeg_video_data.h"

#include <algorithm>
#include <cstring>

#include "mpeg2_video.h"

namespace hlstsmuxer {

// Reads MPEG-1 and MPEG-2 headers and slices byte by byte, keeping all progress in members so that
// a sample may end at any point. Parse steps over passed bytes itself and gives the others to
// Feed, which acts on the current phase; HeaderByte and Code of the derived classes read the few
// needed fields and choose the next phase. The bytes are stored as chunks, which CopyOutput writes
// behind a new start-code prefix. Parse must be called with sample after sample until it returns
// true or sets failed.
uint32_t MpegFrameRateX100(uint32_t code) {
  const uint32_t rate = velkbits::Mpeg2FrameRateX100(code);
  return rate ? rate : 0xFFFFFFFF;
}

CMpegData::CMpegData(uint32_t k, uint8_t firstMask) : kind(k), bitMask(firstMask) {}
CMpegData::~CMpegData() = default;

void CMpegData::Store(const uint8_t* p, int32_t n) {
  if (n <= 0) return;
  chunks.emplace_back();
  chunks.back().bytes.assign(p, p + n);
  stored_ += uint64_t(n);
}

// Borrowed bytes are the next object's prefix bytes stored at the end of this one: 10 stored and 2
// borrowed give 3 + 8 = 11. CopyOutput has to write exactly this many.
uint64_t CMpegData::OutputLength() const { return 3 + stored_ - std::min<uint64_t>(borrowed, stored_); }

void CMpegData::CopyOutput(uint8_t* dst) const {
  dst[0] = 0;
  dst[1] = 0;
  dst[2] = 1;
  dst += 3;
  uint64_t left = stored_ - std::min<uint64_t>(borrowed, stored_);
  // The bytes left off may span chunks: with chunks of 5 and 1 bytes and 2 borrowed, 4 come from
  // the first and none from the second.
  for (const EsChunk& c : chunks) {
    if (!left) break;
    const size_t n = size_t(std::min<uint64_t>(left, c.bytes.size()));
    memcpy(dst, c.bytes.data(), n);
    dst += n;
    left -= n;
  }
}

bool CMpegData::Parse(const uint8_t* p, int32_t* pos, int32_t n) {
  const int32_t begin = *pos;
  int32_t i = begin;
  while (i < n) {
    if (phase_ == kPass) {
      const uint32_t k = uint32_t(std::min<int64_t>(passLeft_, int64_t(n - i)));
      i += int32_t(k);
      byteCount += k;
      passLeft_ -= k;
      if (!passLeft_) {
        phase_ = afterPass_;
        if (phase_ == kPrefix) prefixZeros_ = 0;
      }
      continue;
    }
    Result r = Feed(p[i]);
    while (r == kAgain) r = Feed(p[i]);
    if (r == kFail) {
      failed = 1;
      *pos = i;
      return false;
    }
    if (r == kDone || r == kDoneAfter) {
      // Index of the next start-code value. With 00 00 01 at 10 to 12, kDone comes at 13 and
      // kDoneAfter at 12; both give 13, and *pos becomes 10.
      const int32_t code = r == kDone ? i : i + 1;
      if (code - 3 >= begin) {
        Store(p + begin, code - 3 - begin);
        borrowed = 0;
        *pos = code - 3;
      } else {
        // Part of the prefix came in an earlier sample.
        borrowed = uint8_t(3 - code);
        *pos = 0;
      }
      return true;
    }
    ++i;
    ++byteCount;
    if (stored_ + uint64_t(i - begin) > kMaxHeldVideoBytes) {
      failed = 1;
      *pos = i;
      return false;
    }
  }
  // Stored even if it ends in part of a prefix; borrowed takes those bytes off later.
  Store(p + begin, n - begin);
  *pos = n;
  return false;
}

CMpegData::Result CMpegData::Feed(uint8_t b) {
  switch (phase_) {
    case kHeader:
      return HeaderByte(b);
    case kPass:  // handled by Parse; kept for a pass of one byte
      if (--passLeft_ == 0) {
        phase_ = afterPass_;
        if (phase_ == kPrefix) prefixZeros_ = 0;
      }
      return kMore;
    case kPrefix:
      if (b == 0) {
        // The count stops at 2, so further zero bytes may stand before the 01. Any other byte
        // fails the object.
        if (prefixZeros_ < 2) ++prefixZeros_;
        return kMore;
      }
      if (b == 1 && prefixZeros_ >= 2) return PrefixRead();
      return kFail;
    case kSkip:
      if (b == 0) {
        if (skipZeros_ < 2) ++skipZeros_;
      } else if (b == 1 && skipZeros_ == 2) {
        phase_ = kCode;
      } else {
        skipZeros_ = 0;
      }
      return kMore;
    case kCode:
      return Code(b);
    case kBits:
      return FeedBits(b);
  }
  return kFail;
}

CMpegData::Result CMpegData::FeedBits(uint8_t b) {
  while (bitMask) {
    switch (bitOp_) {
      case kBitSkip:
        bitMask >>= 1;
        if (--bitSkip_ == 0) bitOp_ = bitNext_;
        break;
      case kBitExtra:
        // extra_bit: 1 and 8 bits of information, or 0 to end the loop.
        if (b & bitMask) {
          bitSkip_ = 8;
          bitNext_ = kBitExtra;
          bitOp_ = kBitSkip;
        } else {
          bitOp_ = afterExtra_;
        }
        bitMask >>= 1;
        break;
      case kBitSliceExtension:
        if (b & bitMask) {
          bitSkip_ = 8;
          bitNext_ = kBitExtra;
          bitOp_ = kBitSkip;
          afterExtra_ = kBitSliceData;
        } else {
          bitOp_ = kBitSliceData;
        }
        bitMask >>= 1;
        break;
      case kBitStuffing:
        if (b & ((bitMask << 1) - 1)) return kFail;
        bitMask = 0x80;
        Prefix();
        return kMore;
      // Slice data cannot hold 23 zero bits in a row, so such a run marks the next start code. It
      // must contain two whole zero bytes, as at most 7 + 8 + 7 = 22 zeros fit around a single
      // one; that is why prefixZeros_ starts at 2.
      case kBitSliceData: {
        if (bitMask == 0x80) {
          // A whole byte at once.
          if (b == 0) {
            if (sliceZeros_ + 8 >= 23) {
              // 15 + 8 = 23 uses up the byte. From 16 on, the run was complete inside it, and
              // kPrefix must see the byte as well.
              const bool last = sliceZeros_ + 8 == 23;
              bitMask = 0x80;
              phase_ = kPrefix;
              prefixZeros_ = 2;
              return last ? kMore : kAgain;
            }
            sliceZeros_ += 8;
            return kMore;
          }
          int lead = 0;
          while (!(b & (0x80 >> lead))) ++lead;
          // After two zero bytes the run is at least 16, and the 7 leading zeros of 01 make it 23
          // or more, so the 01 itself goes to kPrefix.
          if (sliceZeros_ + uint32_t(lead) >= 23) {
            bitMask = 0x80;
            phase_ = kPrefix;
            prefixZeros_ = 2;
            return kAgain;
          }
          int trail = 0;
          while (!(b & (1 << trail))) ++trail;
          sliceZeros_ = uint32_t(trail);
          return kMore;
        }
        // Only the rest of the byte in which the slice header ended is read bit by bit; later
        // bytes start with bitMask at 0x80.
        const bool one = (b & bitMask) != 0;
        bitMask >>= 1;
        if (one) {
          sliceZeros_ = 0;
        } else if (++sliceZeros_ == 23) {
          // The next start code's zeros: its prefix from the byte that
          // holds the next bit, two zero bytes already seen.
          const bool last = bitMask == 0;
          bitMask = 0x80;
          phase_ = kPrefix;
          prefixZeros_ = 2;
          return last ? kMore : kAgain;
        }
        break;
      }
    }
  }
  bitMask = 0x80;
  // Otherwise the first zero of the prefix would be taken as stuffing, and 00 00 01 would fail
  // with just one zero counted.
  if (bitOp_ == kBitStuffing) Prefix();  // the header ended on a byte boundary
  return kMore;
}

// ------------------------------------------------------- sequence header

namespace {
enum SequenceStep : uint8_t { kSeqHeader, kSeqAfterHeader, kSeqSections, kSeqExtensionId, kSeqAfterUserData };
enum GopStep : uint8_t { kGopHeader, kGopAfterHeader, kGopAfterExtension, kGopAfterUserData };
enum PictureStep : uint8_t { kPicHeader, kPicAfterHeader, kPicExtensionFifth, kPicSections, kPicAfterUserData };
}  // namespace

CVideoSequenceMpegData::~CVideoSequenceMpegData() = default;

CMpegData::Result CVideoSequenceMpegData::HeaderByte(uint8_t b) {
  if (step_ == kSeqExtensionId) {
    step_ = kSeqSections;
    switch (b >> 4) {
      case 2:  // sequence display extension
        // Bit 0 tells whether 3 bytes of colour description come before the 4 bytes of display
        // size.
        PassThen((b & 1) ? 7 : 4, kPrefix);
        return kMore;
      case 5:  // sequence scalable extension
        switch ((b >> 2) & 3) {
          case 0:
            dataPartitioning = 1;
            PassThen(1, kPrefix);
            break;
          case 1:
            PassThen(7, kPrefix);
            break;
          case 2:
            PassThen(1, kPrefix);
            break;
          default:
            PassThen(2, kPrefix);
            break;
        }
        return kMore;
      default:
        // The byte is fed again because a zero here may already begin the next prefix.
        SkipSection();
        return kAgain;
    }
  }
  // The fixed part (bytes 1 to 8) is collected and read once whole.
  if (byteCount >= 1 && byteCount <= sizeof fixed_) {
    fixed_[byteCount - 1] = b;
    if (byteCount < sizeof fixed_) return kMore;
    velkbits::Mpeg2SequenceHeader h;
    velkbits::ReadMpeg2SequenceHeader(fixed_, sizeof fixed_, &h);
    verticalSize = uint16_t(h.height);
    frameRateX100 = MpegFrameRateX100(h.frame_rate_code);
    step_ = kSeqAfterHeader;
    // The intra matrix begins at the last bit of byte 8, so it lies one bit off the byte grid.
    // Bytes 9 to 71 are passed, and byte 72 comes back to HeaderByte with 7 matrix bits and the
    // non-intra flag in bit 0.
    if (h.intra_matrix) {
      PassThen(63, kHeader);  // intra matrix; the non-intra flag ends it
    } else if (h.non_intra_matrix) {
      PassThen(64, kPrefix);
    } else {
      Prefix();
    }
  } else if (byteCount == 8 + 64) {
    if (b & 1) {
      PassThen(64, kPrefix);
    } else {
      Prefix();
    }
  }
  return kMore;
}

CMpegData::Result CVideoSequenceMpegData::Code(uint8_t c) {
  switch (step_) {
    case kSeqAfterHeader:
      // An extension right after the header marks MPEG-2. It is passed as the 6 bytes of a
      // sequence extension, without a look at its id.
      if (c == 0xB5) {
        isMpeg2 = 1;
        step_ = kSeqSections;
        PassThen(6, kPrefix);
        return kMore;
      }
      isMpeg2 = 0;
      if (c == 0xB2) {
        step_ = kSeqAfterUserData;
        SkipSection();
        return kMore;
      }
      return kDone;
    case kSeqSections:
      if (c == 0xB5) {
        step_ = kSeqExtensionId;
        ByteThen();
        return kMore;
      }
      if (c == 0xB2) {
        SkipSection();
        return kMore;
      }
      return kDone;
    default:
      return kDone;
  }
}

// ------------------------------------------------------------ GOP header

CGopMpegData::~CGopMpegData() = default;

CMpegData::Result CGopMpegData::HeaderByte(uint8_t b) {
  (void)b;
  if (byteCount == 4) {
    // time_code, closed_gop and broken_link end at bit 5; the rest is stuffing.
    step_ = kGopAfterHeader;
    Bits(0x10, 0, kBitStuffing, kBitStuffing);
    return kAgain;
  }
  return kMore;
}

// Takes at most one extension and then at most one user data section; a code out of that order
// ends the object.
CMpegData::Result CGopMpegData::Code(uint8_t c) {
  if (step_ == kGopAfterHeader && c == 0xB5) {
    step_ = kGopAfterExtension;
    SkipSection();
    return kMore;
  }
  if ((step_ == kGopAfterHeader || step_ == kGopAfterExtension) && c == 0xB2) {
    step_ = kGopAfterUserData;
    SkipSection();
    return kMore;
  }
  return kDone;
}

// -------------------------------------------------------- picture header

CPictureMpegData::~CPictureMpegData() = default;

CMpegData::Result CPictureMpegData::HeaderByte(uint8_t b) {
  if (step_ == kPicExtensionFifth) {
    step_ = kPicSections;
    PassThen((b & 0x40) ? 2 : 0, kPrefix);  // composite display fields
    return kMore;
  }
  if (byteCount == 2) {
    // The type is in bits 5 to 3, below the last 2 bits of the temporal reference: 0x10 gives 2, a
    // P picture.
    pictureCodingType = uint8_t((b >> 3) & 7);
    if (pictureCodingType == 0 || pictureCodingType > 4) return kFail;
  } else if (byteCount == 4) {
    // After vbv_delay: the vector codes of P and B pictures, then the
    // extra information loop.
    const uint32_t vectors = pictureCodingType == 2 ? 4 : pictureCodingType == 3 ? 8 : 0;
    step_ = kPicAfterHeader;
    Bits(0x04, vectors, kBitExtra, kBitStuffing);
    return kAgain;
  }
  return kMore;
}

CMpegData::Result CPictureMpegData::Code(uint8_t c) {
  switch (step_) {
    case kPicAfterHeader:
      if (c == 0xB5) {
        // Picture coding extension: its fifth byte holds composite_display_flag.
        step_ = kPicExtensionFifth;
        // After the 4 passed bytes, kHeader brings the fifth to HeaderByte, where step_ tells it
        // from the bytes of the fixed header.
        PassThen(4, kHeader);
        return kMore;
      }
      if (c == 0xB2) {
        step_ = kPicAfterUserData;
        SkipSection();
        return kMore;
      }
      return kDone;
    case kPicSections:
      if (c == 0xB5 || c == 0xB2) {
        SkipSection();
        return kMore;
      }
      return kDone;
    default:
      return kDone;
  }
}

// ---------------------------------------------------------------- slices

CSliceMpegData::~CSliceMpegData() = default;

CMpegData::Result CSliceMpegData::HeaderByte(uint8_t b) {
  (void)b;
  if (byteCount == 1) {
    Bits(0x80, 5, kBitExtra, kBitSliceData);  // quantizer_scale, extra_bit_slice
    return kAgain;
  }
  return kMore;
}

CSliceMpeg2Data::~CSliceMpeg2Data() = default;

CMpegData::Result CSliceMpeg2Data::HeaderByte(uint8_t b) {
  (void)b;
  if (byteCount == 1) {
    // A height of 2880 with data partitioning gives 3 + 7 + 5 = 15 bits, which puts the slice
    // extension flag in the last bit of byte 2.
    const uint32_t bits = (verticalSize_ > 2800 ? 3 : 0) + (dataPartitioning_ ? 7 : 0) + 5;
    Bits(0x80, bits, kBitSliceExtension, kBitSliceData);
    return kAgain;
  }
  return kMore;
}

}  // namespace hlstsmuxer
