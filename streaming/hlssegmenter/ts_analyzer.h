// Reads a live MPEG-2 transport stream packet by packet: follows the PAT
// and the PMTs, finds where each video and audio PES starts, tells what
// kind of picture a video PES opens with, and writes the PAT and PMT
// packets that open each segment file.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "mpeg_ts.h"

namespace VelkHlsSegmenter {

inline constexpr int kTsPacketSize = int(velkbits::kTsPacketSize);

// The kind of picture a video PES starts with.
enum H264PictureClass : int32_t {
  kPictureUnknown = 0,
  kPictureIdr = 1,  // IDR (H.264) or IRAP (HEVC) picture: a cut point
  kPictureI = 2,
  kPictureP = 4,
  kPictureB = 8,
};

struct TsProgram;

struct AnalyzedTsStream {
  TsProgram* program = nullptr;
  uint8_t stream_type = 0;  // 0x81 for a private stream with an AC-3 descriptor
  int pid = 0;
};

struct TsProgram {
  std::list<AnalyzedTsStream> streams;
  int pmt_pid = 0;
  uint8_t pmt_counter = 0;  // of the generated PMT packets
  int program_number = 0;
  int pcr_pid = velkbits::kTsNullPid;
  uint8_t pmt_version = 0;
  bool parsed = false;
  // A PMT section that spans packets.
  std::vector<uint8_t> section;
  int section_size = 0;
  int section_filled = 0;
  int last_counter = 0;
  bool scrambled = false;
  uint8_t pat_counter = 0;  // of the generated PAT packets
};

// Offsets are byte offsets of a packet in the block given to Push; times
// 90 kHz values of 33 bits, -1 when absent.
using TsPatCallback = void (*)(int offset, int network_pid, bool changed, void* context);
using TsPmtCallback = void (*)(int offset, int pmt_pid, TsProgram* program, bool changed, void* context);
using TsVideoCallback = void (*)(int offset, TsProgram* program, int pid, int picture_class, int64_t pts,
                                 int64_t dts, void* context);
using TsAudioCallback = void (*)(int offset, TsProgram* program, int pid, int64_t pts, void* context);
// A video PES whose picture class is not known in its first packet opens a
// hold at that packet (open = true); the class is then read from the PES's
// following packets. The hold closes at the packet that settles it: the
// video callback comes first, with that packet's offset, when a class was
// found; the hold closes alone when none was found within the bound. A
// hold may span blocks.
using TsHoldCallback = void (*)(int offset, bool open, void* context);

class CTsAnalyzer {
 public:
  CTsAnalyzer(TsPatCallback pat, bool pmt_always, TsPmtCallback pmt, TsVideoCallback video, TsAudioCallback audio,
              void* context);
  virtual ~CTsAnalyzer();
  CTsAnalyzer(const CTsAnalyzer&) = delete;
  CTsAnalyzer& operator=(const CTsAnalyzer&) = delete;

  void SetHoldCallback(TsHoldCallback hold) { m_hold = hold; }

  // Walks the block and calls the callbacks; a packet that does not lie
  // wholly in the block is not read. Returns 0.
  int Push(const uint8_t* data, int count);

  // One TS packet each into buffer (space: in, its size; out, what
  // was written). 0, or -4 when it does not fit (the PMT holds at most 33
  // streams) and nothing was written.
  int GeneratePat(TsProgram& program, uint8_t* buffer, int* space);
  int GeneratePmt(TsProgram& program, uint8_t* buffer, int* space);

  // The program whose PMT travels on `pmt_pid`; null when the PAT names
  // none. It stays valid for its holders after a later PAT drops it.
  std::shared_ptr<TsProgram> FindProgram(int pmt_pid) const;
  int network_pid() const { return m_networkPid; }
  const AnalyzedTsStream* FindStream(int pid) const;

 protected:
  // Called for every packet read.
  virtual void OnPacket(int pid, const uint8_t* packet);

 private:
  struct Pending {
    bool active = false;
    int pid = 0;
    uint8_t stream_type = 0;
    int64_t pts = -1;
    int64_t dts = -1;
    int64_t walked = 0;  // bytes walked since the PES start
    std::vector<uint8_t> payload;
  };

  void ReadPacket(const uint8_t* packet, int offset);
  void ReadPesStart(const AnalyzedTsStream& stream, const uint8_t* packet, int offset);
  void ContinuePending(const uint8_t* packet, int offset);
  void ClosePending(int offset);
  void ReadPat(const uint8_t* packet, int offset);
  // True when a new PMT was taken.
  bool ReadPmt(TsProgram& program, const uint8_t* packet);
  bool TakePmt(TsProgram& program, const uint8_t* section, int size);

  bool m_pmtAlways;
  TsPatCallback m_pat;
  TsPmtCallback m_pmt;
  TsVideoCallback m_video;
  TsAudioCallback m_audio;
  void* m_context;
  TsHoldCallback m_hold = nullptr;
  uint8_t m_patVersion = 255;
  int m_networkPid = 0;
  std::map<int, std::shared_ptr<TsProgram>> m_programs;
  std::map<int, AnalyzedTsStream*> m_streams;
  // The last PAT taken: (program number, PID) pairs in section order.
  std::vector<std::pair<int, int>> m_patEntries;
  bool m_patTaken = false;
  Pending m_pending;
};

// The picture class of the first picture in an Annex B buffer of the given
// stream type (H.264 or HEVC); -1 when the bytes end before it is known.
int ClassifyPicture(uint8_t stream_type, const uint8_t* data, size_t size);

}  // namespace VelkHlsSegmenter
