// MPEG-1 and MPEG-2 video header objects: each collects its bytes from its
// start-code value up to the next start code, over as many samples as it
// takes, and reads the few fields the MPEG video parser needs.
#pragma once

#include <cstdint>
#include <list>

#include "es_packet.h"
#include "mpeg2_video.h"

namespace hlstsmuxer {

// A video unit (or MPEG video header object) that grows past this many
// bytes without its end being found is closed there, or dropped.
constexpr uint64_t kMaxHeldVideoBytes = 16u << 20;

class CMpegData {
 public:
  enum Kind : uint32_t { kSequence = 0, kGop = 1, kPicture = 2, kSlice = 3 };

  virtual ~CMpegData();
  CMpegData(const CMpegData&) = delete;
  CMpegData& operator=(const CMpegData&) = delete;

  // Continues the object at *pos of a sample of `length` bytes (the first
  // call starts on the start-code value). True when complete: *pos is then
  // on the next start code's prefix, or 0 with `borrowed` set when the
  // prefix began in an earlier sample. False with `failed` set when a check
  // failed (*pos on the failing byte), else the sample ended first.
  bool Parse(const uint8_t* bytes, int32_t* pos, int32_t length);

  // 00 00 01 and the object's bytes, without the borrowed ones.
  uint64_t OutputLength() const;
  void CopyOutput(uint8_t* dst) const;
  // Bytes held in chunks.
  uint64_t StoredBytes() const { return stored_; }

  const uint32_t kind;
  std::list<EsChunk> chunks;
  uint8_t failed = 0;
  uint8_t borrowed = 0;
  int64_t timeStamp = 0;
  uint8_t timeFixed = 0;
  uint32_t byteCount = 0;
  uint8_t bitMask;

 protected:
  enum Result : uint8_t {
    kMore,       // byte taken
    kAgain,      // phase changed: the same byte again
    kDone,       // the byte is a start-code value that is not the object's
    kDoneAfter,  // the byte ended the prefix of the next start code
    kFail,
  };
  enum Phase : uint8_t { kHeader, kPass, kPrefix, kSkip, kCode, kBits };
  enum BitOp : uint8_t { kBitSkip, kBitExtra, kBitSliceExtension, kBitStuffing, kBitSliceData };

  CMpegData(uint32_t kind, uint8_t firstMask);

  // Header bytes and bytes a class asked to see (phase kHeader); byteCount
  // is the byte's index in the object.
  virtual Result HeaderByte(uint8_t b) = 0;
  // A start-code value after the header or a section (phase kCode).
  virtual Result Code(uint8_t c) = 0;
  // The prefix of a start code has been read.
  virtual Result PrefixRead() {
    phase_ = kCode;
    return kMore;
  }

  // Steps the classes set up.
  void PassThen(uint32_t n, Phase then) {
    passLeft_ = n;
    afterPass_ = then;
    phase_ = n ? kPass : then;
    if (then == kPrefix) prefixZeros_ = 0;
  }
  // The next byte goes to HeaderByte.
  void ByteThen() { phase_ = kHeader; }
  void Prefix() {
    phase_ = kPrefix;
    prefixZeros_ = 0;
  }
  void SkipSection() {
    phase_ = kSkip;
    skipZeros_ = 0;
  }
  // Bit reading from the current byte at `mask`: `skip` bits, then `op`;
  // kBitExtra loops go on to `afterExtra`.
  void Bits(uint8_t mask, uint32_t skip, BitOp op, BitOp afterExtra) {
    phase_ = kBits;
    bitMask = mask;
    bitNext_ = op;
    afterExtra_ = afterExtra;
    if (skip) {
      bitSkip_ = skip;
      bitOp_ = kBitSkip;
    } else {
      bitOp_ = op;
    }
  }

  uint8_t step_ = 0;  // class sub-state

 private:
  Result Feed(uint8_t b);
  Result FeedBits(uint8_t b);
  void Store(const uint8_t* p, int32_t n);

  Phase phase_ = kHeader;
  Phase afterPass_ = kHeader;
  uint32_t passLeft_ = 0;
  uint32_t prefixZeros_ = 0;
  uint8_t skipZeros_ = 0;
  BitOp bitOp_ = kBitSkip;
  BitOp bitNext_ = kBitSkip;
  BitOp afterExtra_ = kBitStuffing;
  uint32_t bitSkip_ = 0;
  uint32_t sliceZeros_ = 0;
  uint64_t stored_ = 0;
};

// Sequence header (0xB3) with its extensions and user data.
class CVideoSequenceMpegData : public CMpegData {
 public:
  CVideoSequenceMpegData() : CMpegData(kSequence, 0x80) {}
  ~CVideoSequenceMpegData() override;

  uint32_t isMpeg2 = 0xFFFFFFFF;  // known once the code after the header is seen
  uint16_t verticalSize = 0;
  uint32_t frameRateX100 = 0xFFFFFFFF;
  uint8_t dataPartitioning = 0;

 protected:
  Result HeaderByte(uint8_t b) override;
  Result Code(uint8_t c) override;

 private:
  uint8_t fixed_[velkbits::kMpeg2SequenceHeaderBytes] = {};
};

// Group-of-pictures header (0xB8).
class CGopMpegData : public CMpegData {
 public:
  CGopMpegData() : CMpegData(kGop, 0x10) {}
  ~CGopMpegData() override;

 protected:
  Result HeaderByte(uint8_t b) override;
  Result Code(uint8_t c) override;
};

// Picture header (0x00) with its coding extension and user data.
class CPictureMpegData : public CMpegData {
 public:
  CPictureMpegData() : CMpegData(kPicture, 0x80) {}
  ~CPictureMpegData() override;

  uint8_t pictureCodingType = 0;  // 1 I, 2 P, 3 B, 4 D

 protected:
  Result HeaderByte(uint8_t b) override;
  Result Code(uint8_t c) override;
};

// MPEG-1 slice (0x01 to 0xAF).
class CSliceMpegData : public CMpegData {
 public:
  CSliceMpegData() : CMpegData(kSlice, 0x04) {}
  ~CSliceMpegData() override;

 protected:
  Result HeaderByte(uint8_t b) override;
  Result Code(uint8_t) override { return kDone; }
  Result PrefixRead() override { return kDoneAfter; }
};

// MPEG-2 slice, read with the sequence's vertical size and partitioning.
class CSliceMpeg2Data : public CMpegData {
 public:
  CSliceMpeg2Data(uint16_t verticalSize, uint8_t dataPartitioning)
      : CMpegData(kSlice, 0x80), verticalSize_(verticalSize), dataPartitioning_(dataPartitioning) {}
  ~CSliceMpeg2Data() override;

 protected:
  Result HeaderByte(uint8_t b) override;
  Result Code(uint8_t) override { return kDone; }
  Result PrefixRead() override { return kDoneAfter; }

 private:
  uint16_t verticalSize_;
  uint8_t dataPartitioning_;
};

// Frame rate code of a sequence header to frame rate x 100 (0xFFFFFFFF
// for codes without one).
uint32_t MpegFrameRateX100(uint32_t code);

}  // namespace hlstsmuxer
