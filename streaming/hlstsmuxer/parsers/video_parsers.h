// Parsers of the video pins: H.264 and HEVC byte streams cut into access
// units at their delimiters, and MPEG-1/MPEG-2 video assembled from its
// header objects with presentation times rewritten from the frame rate.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "es_parser.h"
#include "mpeg_video_data.h"
#include "nal_units.h"

namespace hlstsmuxer {

// Shared road of the H.264 and HEVC parsers: a start-code scanner that
// carries its state across samples, units opened at access unit
// delimiters, and one unit per sample once a stream shows it has none.
class CNalAccessUnitBuffer : public CEsParser {
 public:
  ~CNalAccessUnitBuffer() override;

  bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                 const uint8_t* bytes) override;
  CElementaryStreamPacket* GetPacket(int64_t arrivalClock) override;
  void Reset() override;
  void EndOfStream() override;

  // 1: units are cut at delimiters; 0: every sample is one unit.
  uint8_t DelimiterMode();
  // Bytes held in finished and open units.
  uint64_t HeldBytes();

 protected:
  // The NAL header byte opens an access unit delimiter.
  virtual bool IsDelimiter(uint8_t header) const = 0;
  // The NAL header byte shows a stream without delimiters when it comes
  // before any delimiter (a parameter set or a slice).
  virtual bool ShowsNoDelimiters(uint8_t header) const = 0;
  // Frame type of a finished unit from its NAL units, first to last.
  virtual uint32_t FrameType(const uint8_t* unit, const std::vector<velkbits::NalUnit>& nals) = 0;

 private:
  void Scan(int64_t start, const uint8_t* p, size_t n);
  // Moves *pos to where the search may start for the same result; pos.
  size_t* SkipToRun(const uint8_t* p, size_t n, size_t* pos) const;
  void TakeWholeSample(int64_t start, const uint8_t* p, size_t n);
  void AppendToOpen(const uint8_t* p, size_t n);
  void AppendCarry();
  // The carried bytes to the open unit, or dropped when none is open.
  void GiveCarryToOpen();
  void CloseOpen();
  void ClearUnits();
  // Notes the start code whose header byte is p[header] in the open unit
  // (unitStart as in Scan).
  void NoteCode(size_t header, int64_t unitStart);
  // The NAL units of a finished unit into nals_, as CNalScanner walks them.
  struct Unit;
  void FindNals(const Unit& unit);

  // A unit collects its bytes in the packet GetPacket hands out, and the
  // offsets of the start codes (00 00 01) the scan met in it, so that its
  // NAL units need no second search.
  struct Unit {
    std::unique_ptr<CElementaryStreamPacket> packet;
    std::vector<uint32_t> codes;
    bool codesKnown = true;  // false: the unit is searched again
  };
  std::deque<Unit> units_;  // finished, oldest first
  Unit current_;            // being collected when current_.packet is set
  std::vector<velkbits::NalUnit> nals_;
  uint64_t currentBytes_ = 0;
  uint64_t unitBytes_ = 0;  // bytes in units_
  velkbits::CStartCodeSearch search_;
  uint8_t delimiterMode_ = 1;
  bool sawDelimiter_ = false;
  // Bytes of a start code that may be under way at the end of the last
  // sample: zero bytes, then the 01 when the header byte is still to come.
  // They go to the unit a delimiter opens, else to the open unit.
  uint64_t carryZeros_ = 0;
  bool carryOne_ = false;
};

// H.264 byte streams (pin kind 1).
class CH264ElementaryStreamPacketBuffer : public CNalAccessUnitBuffer {
 public:
  ~CH264ElementaryStreamPacketBuffer() override;

 protected:
  bool IsDelimiter(uint8_t header) const override { return header == 0x09; }
  bool ShowsNoDelimiters(uint8_t header) const override;
  uint32_t FrameType(const uint8_t* unit, const std::vector<velkbits::NalUnit>& nals) override;
};

// HEVC byte streams (pin kind 6).
class CH265ElementaryStreamPacketBuffer : public CNalAccessUnitBuffer {
 public:
  ~CH265ElementaryStreamPacketBuffer() override;

  // From the last picture parameter set seen in a unit.
  uint8_t dependentSliceSegmentsEnabled = 0;
  uint32_t numExtraSliceHeaderBits = 0;

 protected:
  bool IsDelimiter(uint8_t header) const override { return (header >> 1) == 35; }
  bool ShowsNoDelimiters(uint8_t header) const override;
  uint32_t FrameType(const uint8_t* unit, const std::vector<velkbits::NalUnit>& nals) override;
};

// MPEG-1 and MPEG-2 video (pin kind 3).
class CMpegVideoElementaryStreamPacketBuffer : public CEsParser {
 public:
  static constexpr size_t kMaxEntries = 8000;

  CMpegVideoElementaryStreamPacketBuffer() = default;
  ~CMpegVideoElementaryStreamPacketBuffer() override;

  bool AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                 const uint8_t* bytes) override;
  CElementaryStreamPacket* GetPacket(int64_t arrivalClock) override;
  void Reset() override;
  void EndOfStream() override;

  // Bytes held in finished and pending header objects.
  uint64_t HeldBytes();
  int32_t FramePeriod();

  // From the last sequence header.
  uint32_t isMpeg2 = 0xFFFFFFFF;
  uint16_t verticalSize = 0;
  uint8_t dataPartitioning = 0;

 private:
  void ResetLocked();
  void Forget();
  // Runs the pending object over the sample from pos; false when the
  // sample ended first.
  bool RunPending(const uint8_t* p, int32_t* pos, int32_t n);
  void Take(std::unique_ptr<CMpegData> object);
  bool FixTimes();
  CElementaryStreamPacket* Assemble(int64_t arrivalClock);

  std::deque<std::unique_ptr<CMpegData>> entries_;  // stream order
  std::unique_ptr<CMpegData> pending_;
  uint64_t entryBytes_ = 0;
  uint8_t scanState_ = 0;
  bool sequenceSeen_ = false;
  bool ended_ = false;  // end of stream: the last unit may leave unfinished
  int32_t framePeriod_ = -1;
  int64_t lastAnchorTime_ = -1;
  bool anchorKnown_ = false;
};

}  // namespace hlstsmuxer
