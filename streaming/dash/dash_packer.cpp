// The track writers' common part: pending frames, the init segment and the
// media segment files.
#include "dash_packer.h"

#include <cstring>
#include <new>

#include "mp4_boxes.h"
#include "nal_units.h"
#include "start_code_scan.h"

namespace dash {

namespace {

// Writes all of `n` bytes; false on a short or failed write.
bool WriteAll(HANDLE file, const void* p, size_t n) {
  DWORD done = 0;
  return n == 0 || (WriteFile(file, p, DWORD(n), &done, nullptr) && done == n);
}

HANDLE CreateOutputFile(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

CMpegDashPacker::CMpegDashPacker(CDashUploader* publisher, STREAM_MEDIA_TYPE kind, int streamIndex,
                                 bool fileNameWithTimeStamp)
    : m_pPublisher(publisher), m_eKind(kind), m_nStreamIndex(streamIndex),
      m_bFileNameWithTimeStamp(fileNameWithTimeStamp) {
  m_Config.kind = kind;
}

CMpegDashPacker::~CMpegDashPacker() {
  CAutoLock g(&m_Lock);
  for (DashFrame* f : m_Pending) delete f;
  m_Pending.clear();
  delete m_pBuilding;
}

bool CMpegDashPacker::PushAccessUnit(unsigned char*, long, uint32_t) { return true; }

bool WriteSegmentFile(const std::string& path, const std::vector<DashFrame*>& frames, bool video, uint32_t sequence,
                      uint32_t earliestPresentationTime) {
  if (frames.empty()) return false;
  std::vector<Mp4Sample> samples;
  std::vector<uint8_t> header;
  try {
    samples.reserve(frames.size());
    for (const DashFrame* f : frames) {
      Mp4Sample s;
      s.duration = f->nDuration;
      s.size = uint32_t(f->nSize > 0 ? f->nSize : 0);
      s.sync = f->bSync;
      s.composition_offset = f->nCompositionOffset;
      samples.push_back(s);
    }
    BuildSegmentHeader(video, sequence, frames.front()->nTime, earliestPresentationTime, samples, &header);
  } catch (const std::bad_alloc&) {
    return false;
  }
  HANDLE file = CreateOutputFile(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, header.data(), header.size());
  for (size_t i = 0; ok && i < frames.size(); ++i) ok = WriteAll(file, frames[i]->pData, samples[i].size);
  CloseHandle(file);
  if (!ok) {
    // A part-written segment (full disk) is not left behind.
    DeleteFileA(path.c_str());
    return false;
  }
  return true;
}

bool CMpegDashPacker::WriteMediaSegment(const char* outputPath, int segmentNumber) {
  CMpegDashSegmentManager* manager = Manager();
  if (!manager || !outputPath) return false;
  const std::vector<DashFrame*>& ready = manager->GetReadyFrames();
  if (ready.empty()) return false;
  const bool video = m_eKind != STREAM_MEDIA_TYPE_AAC;
  // The segment's earliest presentation time names the sidx, the timeline
  // entry (S@t) and, with the time-stamp flag, the file.
  const uint32_t earliest = manager->ReadyPresentationTime();
  const std::string name =
      m_bFileNameWithTimeStamp ? std::to_string(earliest) : std::to_string(unsigned(segmentNumber));
  const std::string path = std::string(outputPath) + "\\" + StreamName() + "\\" + name + ".mp4";
  // When the file cannot be written the frames stay with the manager and go
  // into the next segment.
  if (!WriteSegmentFile(path, ready, video, m_nSequence, earliest)) return false;
  ++m_nSequence;
  manager->OnSegmentWritten(path.c_str(), segmentNumber);
  return true;
}

void CMpegDashPacker::TakeFrames(std::vector<DashFrame*>& frames) {
  CAutoLock g(&m_Lock);
  frames.insert(frames.end(), m_Pending.begin(), m_Pending.end());
  m_Pending.clear();
}

DashTrackConfig* CMpegDashPacker::GetTrackConfig() { return &m_Config; }

std::string CMpegDashPacker::GetCodecString() { return IsInitWritten() ? m_CodecString : std::string(); }

CMpegDashSegmentManager* CMpegDashPacker::Manager() {
  return m_eKind == STREAM_MEDIA_TYPE_AAC ? m_pPublisher->GetAudioSegmentManager(m_nStreamIndex)
                                          : m_pPublisher->GetVideoSegmentManager(m_nStreamIndex);
}

std::string CMpegDashPacker::StreamName() {
  return m_eKind == STREAM_MEDIA_TYPE_AAC ? m_pPublisher->GetAudioStreamUniName(m_nStreamIndex)
                                          : m_pPublisher->GetVideoStreamUniName(m_nStreamIndex);
}

void CMpegDashPacker::QueueFrame(DashFrame* frame) {
  CAutoLock g(&m_Lock);
  m_Pending.push_back(frame);
}

DashFrame* CMpegDashPacker::MakeFrame(size_t capacity) {
  if (capacity > size_t(0x7FFFFFFF)) return nullptr;
  DashFrame* f = new (std::nothrow) DashFrame;
  if (!f) return nullptr;
  f->pData = new (std::nothrow) unsigned char[capacity ? capacity : 1];
  if (!f->pData) {
    delete f;
    return nullptr;
  }
  f->nCapacity = int(capacity);
  return f;
}

void CMpegDashPacker::WriteInitSegment(const std::string& codecString) {
  // Called once per writer (m_bInitTried): a file that cannot be made is
  // not tried again, and the stream is not listed without it.
  CMpegDashSegmentManager* manager = Manager();
  std::string folder = manager ? manager->GetFolder() : std::string();
  if (folder.empty()) {
    const char* out = m_pPublisher->GetOutputPath();
    const std::string name = StreamName();
    if (!out || !*out || name.empty()) return;  // nowhere to write it
    folder = std::string(out) + "\\" + name;
  }
  const std::string path = folder + "\\init.mp4";
  Mp4TrackInfo info;
  info.kind = int(m_eKind);
  info.config = m_Config.configRecord.data();
  info.config_length = m_Config.configRecord.size();
  info.width = m_Config.width;
  info.height = m_Config.height;
  info.sample_rate = m_Config.samplingRate;
  info.channels = m_Config.channelCount;
  info.asc[0] = m_Config.audioSpecificConfig[0];
  info.asc[1] = m_Config.audioSpecificConfig[1];
  if (m_eKind != STREAM_MEDIA_TYPE_AAC) m_pPublisher->UpdateResolution(m_nStreamIndex, m_Config.width, m_Config.height);
  m_CodecString = codecString;
  std::vector<uint8_t> bytes;
  try {
    bytes = BuildInitSegment(info);
  } catch (const std::bad_alloc&) {
    return;
  }
  HANDLE file = CreateOutputFile(path);
  if (file == INVALID_HANDLE_VALUE) return;
  const bool ok = WriteAll(file, bytes.data(), bytes.size());
  CloseHandle(file);
  if (!ok) {
    DeleteFileA(path.c_str());
    return;
  }
  if (manager) manager->SetInitSegmentPath(path);
  // The manifest reads the configuration and the codec string once the mark
  // is set (release here, acquire there).
  m_bInitWritten.store(true);
  if (m_pPublisher->IsPushMode()) m_pPublisher->PushFileToServer(path.c_str());
}

DashFrame* CMpegDashPacker::PackVideoSample(const unsigned char* data, long length,
                                            std::vector<velkbits::NalUnit>* units) {
  if (!data || length <= 0) return nullptr;
  size_t total = 0;
  try {
    // The units CNalScanner walks, the start codes found by the block scan:
    // a four-byte code takes the zero before it, zero bytes before the next
    // code are left out, the last unit runs to the end.
    const size_t size = size_t(length);
    size_t from = 0;
    for (size_t hit = velkbits::ScanStartCode(data, size, 0); hit < size;) {
      const size_t begin = hit + 3;
      if (begin >= size) break;
      const size_t next = velkbits::ScanStartCode(data, size, begin);
      size_t end = next;
      if (next < size) {
        while (end > begin && data[end - 1] == 0) --end;
      }
      if (end > begin) {
        const size_t code = hit > from && data[hit - 1] == 0 ? hit - 1 : hit;
        units->push_back(velkbits::NalUnit{code, begin, end, next >= size});
        total += 4 + (end - begin);
      }
      from = begin;
      hit = next;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Bytes before the first start code are no unit; an input without one
  // gives no sample at all.
  if (units->empty()) return nullptr;
  DashFrame* f = MakeFrame(total);
  if (!f) return nullptr;
  unsigned char* out = f->pData;
  for (const velkbits::NalUnit& u : *units) {
    const size_t n = u.end - u.begin;
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
    std::memcpy(out + 4, data + u.begin, n);
    out += 4 + n;
  }
  f->nSize = int(total);
  return f;
}

}  // namespace dash
