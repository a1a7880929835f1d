// H.264 and HEVC access-unit parsers.
#include <bitsaver.h>
#include <nal_units.h>
#include <start_code_scan.h>

#include <algorithm>
#include <new>
#include <vector>

#include "video_parsers.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;

namespace hlstsmuxer {

namespace {

// Slice and parameter-set headers are read from this many bytes at most.
constexpr size_t kHeaderBytes = 64;

// Copies the start of a NAL unit's payload without emulation prevention.
void HeaderRbsp(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  velkbits::RemoveEmulationPrevention(p, n, out, kHeaderBytes);
}

// An empty unit timed by the sample it begins in; null when memory ran out.
std::unique_ptr<CElementaryStreamPacket> NewUnit(int64_t start) {
  std::unique_ptr<CElementaryStreamPacket> unit(new (std::nothrow) CElementaryStreamPacket);
  if (unit) unit->start = start;
  return unit;
}

}  // namespace

CNalAccessUnitBuffer::~CNalAccessUnitBuffer() = default;

uint8_t CNalAccessUnitBuffer::DelimiterMode() {
  CAutoLock lock(&lock_);
  return delimiterMode_;
}

uint64_t CNalAccessUnitBuffer::HeldBytes() {
  CAutoLock lock(&lock_);
  return unitBytes_ + currentBytes_;
}

void CNalAccessUnitBuffer::ClearUnits() {
  units_.clear();
  current_ = Unit();
  unitBytes_ = 0;
  currentBytes_ = 0;
}

void CNalAccessUnitBuffer::Reset() {
  CAutoLock lock(&lock_);
  // The scanner state and what it carries stay: the next start code may
  // already be under way.
  ClearUnits();
}

void CNalAccessUnitBuffer::CloseOpen() {
  if (!current_.packet) return;
  if (currentBytes_) {
    unitBytes_ += currentBytes_;
    units_.push_back(std::move(current_));
  }
  current_ = Unit();
  currentBytes_ = 0;
}

void CNalAccessUnitBuffer::AppendToOpen(const uint8_t* p, size_t n) {
  if (!current_.packet || n == 0) return;
  // A unit whose end never comes is closed at the bound; what follows up
  // to the next delimiter is dropped.
  const uint64_t room = kMaxHeldVideoBytes - currentBytes_;
  const size_t take = size_t(std::min<uint64_t>(n, room));
  if (!current_.packet->Append(p, uint32_t(take))) {
    current_ = Unit();
    currentBytes_ = 0;
    return;
  }
  currentBytes_ += take;
  if (currentBytes_ >= kMaxHeldVideoBytes) CloseOpen();
}

void CNalAccessUnitBuffer::AppendCarry() {
  static const uint8_t kZeros[65536] = {};
  static const uint8_t kOne = 1;
  while (carryZeros_ && current_.packet) {
    const size_t n = size_t(std::min<uint64_t>(carryZeros_, sizeof kZeros));
    AppendToOpen(kZeros, n);
    carryZeros_ -= n;
  }
  if (carryOne_) AppendToOpen(&kOne, 1);
  carryZeros_ = 0;
  carryOne_ = false;
}

void CNalAccessUnitBuffer::TakeWholeSample(int64_t start, const uint8_t* p, size_t n) {
  Unit unit;
  unit.packet = NewUnit(start);
  if (!unit.packet || !unit.packet->Assign(p, uint32_t(n))) return;
  unit.codesKnown = false;
  unitBytes_ += n;
  units_.push_back(std::move(unit));
}

void CNalAccessUnitBuffer::GiveCarryToOpen() {
  if (current_.packet) {
    AppendCarry();
  } else {
    carryZeros_ = 0;
    carryOne_ = false;
  }
}

void CNalAccessUnitBuffer::NoteCode(size_t header, int64_t unitStart) {
  if (!current_.packet || unitStart < 0 || !current_.codesKnown) return;
  // The bytes before p[unitStart] are in the unit already, the rest of the
  // sample is still to be appended.
  const uint64_t at = currentBytes_ + (header - size_t(unitStart));
  if (at < 3 || at - 3 >= kMaxHeldVideoBytes) return;
  try {
    current_.codes.push_back(uint32_t(at - 3));
  } catch (const std::bad_alloc&) {
    current_.codes.clear();
    current_.codesKnown = false;
  }
}

size_t* CNalAccessUnitBuffer::SkipToRun(const uint8_t* p, size_t n, size_t* pos) const {
  // The search from *pos finds the same code (or the same run ending the
  // piece) from the first zero of the run before it; the block scan gets
  // there faster. A run carried from the last piece is left to the search.
  if (search_.pending() || *pos >= n) return pos;
  size_t run = velkbits::ScanStartCode(p, n, *pos);
  while (run > *pos && p[run - 1] == 0) --run;
  *pos = run;
  return pos;
}

void CNalAccessUnitBuffer::Scan(int64_t start, const uint8_t* p, size_t n) {
  // unitStart: where the open unit's bytes begin in this sample (-1: none
  // open). The bytes of a start code under way at the end of the last
  // sample are carried: they go to the unit a delimiter opens when it is
  // that code's, else to the open unit.
  int64_t unitStart = current_.packet ? 0 : -1;
  bool carrying = carryZeros_ || carryOne_;
  velkbits::CStartCodeSearch::Code code;
  size_t pos = 0;
  while (search_.Next(p, n, SkipToRun(p, n, &pos), &code)) {
    if (carrying && !code.carried) GiveCarryToOpen();  // the carried run was no start code
    carrying = false;
    const uint8_t b = p[code.header];
    if (IsDelimiter(b)) {
      sawDelimiter_ = true;
      if (current_.packet && unitStart >= 0) {
        const size_t end = code.carried ? 0 : code.runStart;
        if (end > size_t(unitStart)) AppendToOpen(p + unitStart, end - size_t(unitStart));
      }
      CloseOpen();
      // Timed by the sample its delimiter arrives in: zero bytes ending the
      // last sample (trailing zeros, or a start code cut) do not move it.
      current_.packet = NewUnit(start);
      currentBytes_ = 0;
      if (!current_.packet) {
        unitStart = -1;
        carryZeros_ = 0;
        carryOne_ = false;
        continue;
      }
      if (code.carried) {
        AppendCarry();
        unitStart = 0;
      } else {
        carryZeros_ = 0;
        carryOne_ = false;
        unitStart = int64_t(code.runStart);
      }
      NoteCode(code.header, unitStart);
      continue;
    }
    if (!current_.packet && delimiterMode_ && !sawDelimiter_ && ShowsNoDelimiters(b)) {
      // No delimiters in this stream: from now on every sample is one
      // unit, this one included (with a start code carried over to it).
      delimiterMode_ = 0;
      std::unique_ptr<CElementaryStreamPacket> unit = NewUnit(start);
      if (!unit) return;
      current_.packet = std::move(unit);
      current_.codesKnown = false;
      currentBytes_ = 0;
      AppendCarry();
      AppendToOpen(p, n);
      CloseOpen();
      return;
    }
    // The run was no delimiter's: its carried bytes belong to the open unit.
    if (code.carried) GiveCarryToOpen();
    NoteCode(code.header, unitStart);
  }
  // End of the sample: a start code possibly under way is carried, the
  // rest goes to the open unit.
  if (carrying && !(search_.pending() && search_.pendingCarried())) GiveCarryToOpen();
  size_t end = n;
  if (search_.pending()) {
    end = search_.pendingCarried() ? 0 : search_.pendingStart();
    carryZeros_ = search_.zeros();
    carryOne_ = search_.one();
  }
  if (current_.packet && unitStart >= 0 && end > size_t(unitStart))
    AppendToOpen(p + unitStart, end - size_t(unitStart));
}

bool CNalAccessUnitBuffer::AddSample(int64_t, int64_t start, int64_t, int32_t length, const uint8_t* bytes) {
  CAutoLock lock(&lock_);
  if (length <= 0 || !bytes) return true;
  if (!delimiterMode_) {
    TakeWholeSample(start, bytes, size_t(length));
    return true;
  }
  Scan(start, bytes, size_t(length));
  return true;
}

void CNalAccessUnitBuffer::EndOfStream() {
  CAutoLock lock(&lock_);
  if (current_.packet) {
    // A start code cut by the end: its zeros and 01 end the unit.
    const bool code = carryOne_;
    AppendCarry();
    if (code) NoteCode(0, 0);  // the unit's end is the header's place
  }
  carryZeros_ = 0;
  carryOne_ = false;
  search_.Reset();
  CloseOpen();
}

void CNalAccessUnitBuffer::FindNals(const Unit& unit) {
  nals_.clear();
  const uint8_t* p = unit.packet->data;
  const size_t size = unit.packet->size;
  if (!unit.codesKnown) {
    velkbits::CNalScanner scanner(p, size);
    velkbits::NalUnit nal;
    while (scanner.Next(&nal)) nals_.push_back(nal);
    return;
  }
  // The units CNalScanner finds between the start codes: a four-byte code
  // takes the zero before it, zero bytes before the next code are left
  // out, the last unit runs to the end.
  const std::vector<uint32_t>& codes = unit.codes;
  size_t count = 0;
  while (count < codes.size() && size_t(codes[count]) + 3 <= size) ++count;
  size_t from = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = codes[k];
    const size_t begin = at + 3;
    if (begin >= size) break;
    const bool last = k + 1 >= count;
    size_t end = last ? size : size_t(codes[k + 1]);
    if (!last) {
      while (end > begin && p[end - 1] == 0) --end;
    }
    const size_t codeAt = at > from && p[at - 1] == 0 ? at - 1 : at;
    nals_.push_back(velkbits::NalUnit{codeAt, begin, end, last});
    from = begin;
  }
}

CElementaryStreamPacket* CNalAccessUnitBuffer::GetPacket(int64_t arrivalClock) {
  CAutoLock lock(&lock_);
  if (units_.empty()) return nullptr;
  // The unit collected its bytes in the packet handed out.
  Unit unit = std::move(units_.front());
  units_.pop_front();
  CElementaryStreamPacket* packet = unit.packet.get();
  unitBytes_ -= packet->size;
  packet->parsed = 1;
  packet->arrivalClock = arrivalClock;
  packet->stop = packet->start + 1;
  try {
    FindNals(unit);
  } catch (const std::bad_alloc&) {
    nals_.clear();
  }
  packet->frameType = FrameType(packet->data, nals_);
  packet->keyFrame = packet->frameType == kFrameI ? 1 : 0;
  packet->complete = 0;
  packet->duration = 0;
  return unit.packet.release();
}

// ---------------------------------------------------------------- H.264

CH264ElementaryStreamPacketBuffer::~CH264ElementaryStreamPacketBuffer() { Reset(); }

bool CH264ElementaryStreamPacketBuffer::ShowsNoDelimiters(uint8_t header) const {
  const int type = velkbits::H264NalType(header);
  return type == 7 || type == 1 || type == 5;
}

uint32_t CH264ElementaryStreamPacketBuffer::FrameType(const uint8_t* unit, const std::vector<velkbits::NalUnit>& nals) {
  uint32_t type = kFrameP;
  std::vector<uint8_t> rbsp;
  for (const velkbits::NalUnit& nal : nals) {
    if (nal.end <= nal.begin) continue;
    const int nalType = velkbits::H264NalType(unit[nal.begin]);
    if (nalType == 5) {
      type = kFrameI;
    } else if (nalType == 1) {
      HeaderRbsp(unit + nal.begin + 1, nal.end - nal.begin - 1, &rbsp);
      try {
        CBitReader r(rbsp.data(), int32_t(rbsp.size()));
        r.ReadUE();  // first_mb_in_slice
        switch (r.ReadUE()) {
          case 0: case 3: case 5: case 8: type = kFrameP; break;
          case 1: case 6: type = kFrameB; break;
          case 2: case 4: case 7: case 9: type = kFrameI; break;
          default: break;
        }
      } catch (const CBitOverrun&) {
      }
    }
  }
  return type;
}

// ---------------------------------------------------------------- HEVC

CH265ElementaryStreamPacketBuffer::~CH265ElementaryStreamPacketBuffer() { Reset(); }

bool CH265ElementaryStreamPacketBuffer::ShowsNoDelimiters(uint8_t header) const {
  const int type = velkbits::HevcNalType(header);
  return type == 32 || type == 33 || type <= 21;  // VPS, SPS or a slice segment
}

uint32_t CH265ElementaryStreamPacketBuffer::FrameType(const uint8_t* unit, const std::vector<velkbits::NalUnit>& nals) {
  uint32_t type = kFrameP;
  std::vector<uint8_t> rbsp;
  for (const velkbits::NalUnit& nal : nals) {
    if (nal.end <= nal.begin + 1) continue;
    const int nalType = velkbits::HevcNalType(unit[nal.begin]);
    if (nalType == 19 || nalType == 20) {
      type = kFrameI;
      continue;
    }
    const bool slice = nalType <= 9 || (nalType >= 16 && nalType <= 18) || nalType == 21;
    if (!slice && nalType != 34) continue;
    HeaderRbsp(unit + nal.begin + 2, nal.end - nal.begin - 2, &rbsp);
    try {
      CBitReader r(rbsp.data(), int32_t(rbsp.size()));
      if (nalType == 34) {
        r.ReadUE();  // pps_pic_parameter_set_id
        r.ReadUE();  // pps_seq_parameter_set_id
        const uint8_t dependent = uint8_t(r.GetBit());
        r.GetBit();  // output_flag_present_flag
        const uint32_t extra = r.GetBits(3);
        dependentSliceSegmentsEnabled = dependent;
        numExtraSliceHeaderBits = extra;
        continue;
      }
      // Only the first segment of a picture decides; the address of a
      // later one needs the picture size, which is not read here.
      if (!r.GetBit()) continue;  // first_slice_segment_in_pic_flag
      if (nalType >= 16) r.GetBit();  // no_output_of_prior_pics_flag
      r.ReadUE();  // slice_pic_parameter_set_id
      r.SkipBits(numExtraSliceHeaderBits);
      switch (r.ReadUE()) {
        case 0: type = kFrameB; break;
        case 1: type = kFrameP; break;
        case 2: type = kFrameI; break;
        default: type = kFrameUnknown; break;
      }
    } catch (const CBitOverrun&) {
    }
  }
  return type;
}

}  // namespace hlstsmuxer
