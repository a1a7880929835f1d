// The read side of the TS playback demultiplexer, apart from COM: the chunk
// reader over a byte source, the packet splitter, the PID table, and the
// engine that turns packets of mapped PIDs into output units (whole
// packets, PES payloads, PSI sections, packet payloads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk_byte_source.h"

namespace vlqtsdmx {

inline constexpr size_t kChunkSize = 0x20000;
inline constexpr size_t kMaxUnit = 0x8000;

// Content types of the PID maps.
enum Content : int { kContentPacket = 0, kContentEs = 1, kContentPsi = 2, kContentPayload = 3 };

using velk::ByteSource;
using velk::MemorySource;

// Hands out the file in chunks of kChunkSize bytes; the last chunk holds
// what is left. Positions are 1-based: position p is file offset p - 1.
class TsChunkReader {
 public:
  TsChunkReader();
  // Keeps the source, reads its length and the first window.
  bool Attach(ByteSource* source);
  void Detach();
  bool Attached() const { return m_source != nullptr; }
  // False for a position below 0 or past the total, or a failed read.
  bool Seek(int64_t position);
  // The next chunk; false once the file is used up or a read failed.
  bool Pull(const uint8_t** data, size_t* size);
  int64_t Total() const { return m_total; }
  // File offset of the next byte to hand out.
  int64_t Offset() const { return m_filePos - int64_t(m_end - m_cursor); }

 private:
  bool Fill(int64_t offset, size_t keep);
  ByteSource* m_source = nullptr;
  std::vector<uint8_t> m_window;
  size_t m_cursor = 0;
  size_t m_end = 0;
  int64_t m_total = 0;
  int64_t m_filePos = 0;
};

// Cuts chunks into whole packets of 188 or 204 bytes.
class PacketSplitter {
 public:
  // Empties the buffers; `full` forgets the packet size too.
  void Reset(bool full);
  // Appends a chunk and cuts the packets whose next sync byte is there;
  // `at_end` also takes a last packet that nothing follows. The count.
  size_t Split(const uint8_t* data, size_t size, bool at_end);
  size_t Count() const { return m_count; }
  const uint8_t* Packet(size_t i) const { return m_packets.data() + i * m_size; }
  int PacketSize() const { return m_size; }

 private:
  bool Detect();
  std::vector<uint8_t> m_work;
  std::vector<uint8_t> m_packets;
  size_t m_count = 0;
  int m_size = 0;
};

// Packet size from a buffer: 188, 204, or 0 when neither shows.
int DetectPacketSize(const uint8_t* p, size_t size);

// (PID, content) pairs mapped by the output pins, with a count of the pins
// that map each pair.
class PidMapTable {
 public:
  static constexpr size_t kMaxEntries = 255;
  struct Entry {
    uint32_t pid;
    int content;
    uint32_t refs;
  };
  bool Add(uint32_t pid, int content);
  // True when the pair was there.
  bool Release(uint32_t pid, int content);
  // The distinct content types of `pid` in table order (at most four).
  int ContentsOf(uint32_t pid, int out[4]) const;
  const std::vector<Entry>& Entries() const { return m_entries; }
  void Clear() { m_entries.clear(); }

 private:
  std::vector<Entry> m_entries;
};

// One finished unit.
struct OutputRecord {
  std::vector<uint8_t> data;
  uint32_t pid = 0;
  uint8_t stream_id = 0;
  bool pts_valid = false;
  int64_t pts = 0;  // 100 ns, from the 33-bit 90 kHz value
  bool loss_mark = false;
  bool Empty() const { return data.empty(); }
  void Clear() {
    data.clear();
    pts_valid = false;
    pts = 0;
    loss_mark = false;
    stream_id = 0;
  }
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void OnRecord(const OutputRecord& record, int content) = 0;
};

// What DispatchPacket finished.
enum Unit : int { kUnitNone = 0, kUnitPes = 3, kUnitSections = 4, kUnitPacket = 5, kUnitPayload = 6, kUnitOverflow = 7 };

// 100-ns value of a 33-bit 90 kHz count.
inline int64_t Ticks90ToTime(uint64_t t90) { return int64_t(t90) * 1000 / 9; }

class TsDemuxEngine {
 public:
  static constexpr size_t kPesSlots = 10;
  static constexpr size_t kPesBuffer = 0x8000;
  static constexpr size_t kSectionSlots = 255;
  static constexpr size_t kSectionBuffer = 8192;
  static constexpr size_t kMaxSections = 100;
  static constexpr size_t kMaxSection = 4096;

  explicit TsDemuxEngine(RecordSink* sink) : m_sink(sink) {}
  PidMapTable& Map() { return m_map; }
  PacketSplitter& Splitter() { return m_splitter; }

  // One chunk: a first chunk after a (re)start resets the parsing first;
  // `at_end` takes the file's last packet too.
  void DemuxChunk(const uint8_t* chunk, size_t size, bool first, bool at_end = false);
  // End of the file: every PES still in assembly goes out.
  void Flush();
  void ResetParsing();
  // A mapping of `pid` was removed: its PES and section slots go.
  void DiscardPid(uint32_t pid);
  int DispatchPacket(const uint8_t* packet, int content);

  // The last PCR read (base, 90 kHz) and whether one was read since the
  // last reset.
  bool PcrSeen() const { return m_pcrSeen; }
  uint64_t CurrentPcrBase() const { return m_pcrBase; }

 private:
  struct PesSlot {
    uint32_t pid = 0;
    std::vector<uint8_t> buf;
    uint8_t cc = 0;
    int disc_count = 0;
    bool fragment = false;
    bool lost = false;
    bool mark_pending = false;
  };
  struct SectionSlot {
    uint32_t pid = 0;
    std::vector<uint8_t> buf;
    uint8_t cc = 0;
    bool overflow = false;
  };
  PesSlot* PesSlotOf(uint32_t pid);
  SectionSlot* SectionSlotOf(uint32_t pid);
  int AssemblePes(const uint8_t* packet, const uint8_t* payload, size_t size, bool disc);
  int EmitPes(PesSlot* s);
  void StartPes(PesSlot* s, const uint8_t* payload, size_t size, uint8_t cc, bool fragment);
  int AssembleSections(const uint8_t* packet, const uint8_t* payload, size_t size, bool disc);
  int SplitSections(SectionSlot* s, bool flush);
  void Deliver(int content);

  RecordSink* m_sink;
  PacketSplitter m_splitter;
  PidMapTable m_map;
  std::vector<PesSlot> m_pes;
  std::vector<SectionSlot> m_sections;
  std::vector<std::vector<uint8_t>> m_sectionList;
  OutputRecord m_record;
  uint64_t m_pcrBase = 0;
  bool m_pcrRead = false;  // by the packet being dispatched
  bool m_pcrSeen = false;
};

}  // namespace vlqtsdmx
