// The FLV writer: header, onMetaData, sequence headers and frame tags, the
// start and alignment of the two streams and the write loop.
#include "flv_multiplexer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "bitsaver.h"
#include "nal_types.h"
#include "nal_units.h"

using velkbits::CBitSaver;

namespace vlqflvmx {

namespace {

constexpr int kTagAudio = 8;
constexpr int kTagVideo = 9;
constexpr int kTagScript = 18;
constexpr int64_t kMs = 10000;  // 100-ns units per millisecond

// Script data sizes of onMetaData by streams written.
size_t ScriptDataSize(int mode) { return mode == kModeBoth ? 417 : mode == kModeAudio ? 243 : 332; }

void Put8(CBitSaver& w, uint32_t v) { w.PutBits(v, 8); }
void Put16(CBitSaver& w, uint32_t v) { w.PutBits(v, 16); }
void Put24(CBitSaver& w, uint32_t v) { w.PutBits(v, 24); }
void Put32(CBitSaver& w, uint32_t v) { w.PutBits(v, 32); }

// Tag header: type, data size, time stamp (24 bits and the extended
// byte), stream id 0.
void PutTagHeader(CBitSaver& w, int type, size_t data_size, uint32_t timestamp) {
  Put8(w, uint32_t(type));
  Put24(w, uint32_t(data_size));
  Put24(w, timestamp & 0xFFFFFF);
  // The top byte follows the low 24 bits: 0x01000002 is written as 00 00 02 01.
  Put8(w, timestamp >> 24);
  Put24(w, 0);
}

void PutKey(CBitSaver& w, const char* key) {
  const size_t n = std::strlen(key);
  Put16(w, uint32_t(n));
  for (size_t i = 0; i < n; ++i) Put8(w, uint8_t(key[i]));
}

void PutNumber(CBitSaver& w, const char* key, double value) {
  PutKey(w, key);
  Put8(w, 0x00);
  // The double goes out as its IEEE bit pattern, high word first: 7.0 becomes 0x401C0000, then 0.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  Put32(w, uint32_t(bits >> 32));
  Put32(w, uint32_t(bits));
}

void PutEmptyString(CBitSaver& w, const char* key) {
  PutKey(w, key);
  Put8(w, 0x02);
  Put16(w, 0);
}

void PutBool(CBitSaver& w, const char* key, bool value) {
  PutKey(w, key);
  Put8(w, 0x01);
  Put8(w, value ? 1 : 0);
}

// Returns the size only if the writer did not overflow and produced exactly the computed number of
// bytes. A 0 travels back to Output, which then sends nothing, so a unit with wrong size fields
// does not reach the stream.
size_t Finish(CBitSaver& w, size_t expected) {
  w.FlushBits();
  return (!w.Overflowed() && w.GetLength() == expected) ? expected : 0;
}

// SEI, SPS, PPS, access unit delimiter and filler units. FlvTagSize and PutFlvTag must both use
// this same test, otherwise the computed and written sizes differ and Finish rejects the tag.
bool DroppedByRewrite(uint8_t header) {
  const int type = header & 0x1F;
  return type == 6 || type == 7 || type == 8 || type == 9 || type == 12;
}

// Changes only the reference bits, never the length: an IDR header 0x25 becomes 0x65, and 0x21
// becomes 0x41.
uint8_t Rewritten(uint8_t header) {
  if (velkbits::H264NalType(header) == velkbits::h264nal::kIdr) return uint8_t(header | 0x60);
  if (header == 0x21) return 0x41;
  return header;
}

// The count found in the stream wins; the configured one serves while the stream has given none.
int AudioChannels(const AudioListFormat& a, const FlvSettings& s) { return a.channels > 0 ? a.channels : s.channels; }

bool IsAac(int kind) { return kind == kAudioAacRaw || kind == kAudioAacLatm || kind == kAudioAacAdts; }

}  // namespace

// ---------------------------------------------------------------------------
// Wire format

size_t PutFlvHeader(uint8_t* buf, size_t cap, int mode, const FlvSettings& s, const VideoListFormat& v,
                    const AudioListFormat& a) {
  const bool meta = s.metadata == 1;
  // Known beforehand because each entry below has a fixed size: PutNumber takes 11 bytes plus the
  // key, so "width" costs 16. Adding or removing an entry means changing ScriptDataSize, or Finish
  // returns 0, and also the entry count written after the 0x08 marker.
  const size_t data = ScriptDataSize(mode);
  // 13 is the 9-byte file header plus the zero size field that stands before the first tag; a tag
  // adds 11 bytes of header and 4 of trailing size.
  const size_t total = 13 + (meta ? 11 + data + 4 : 0);
  if (total > cap) return 0;
  CBitSaver w(buf, cap);
  Put8(w, 'F');
  Put8(w, 'L');
  Put8(w, 'V');
  Put8(w, 1);
  Put8(w, mode == kModeBoth ? 5 : mode == kModeAudio ? 4 : 1);
  Put32(w, 9);
  Put32(w, 0);
  if (meta) {
    const bool video = mode != kModeAudio, audio = mode != kModeVideo;
    PutTagHeader(w, kTagScript, data, 0);
    Put8(w, 0x02);
    PutKey(w, "onMetaData");
    Put8(w, 0x08);
    Put32(w, mode == kModeBoth ? 20 : mode == kModeAudio ? 12 : 16);
    PutEmptyString(w, "author");
    PutEmptyString(w, "copyright");
    PutEmptyString(w, "description");
    PutNumber(w, "duration", s.values.duration);
    PutNumber(w, "datarate", s.values.datarate);
    PutNumber(w, "livetime", s.values.livetime);
    PutNumber(w, "timeshift", 0.0);
    if (video) {
      PutNumber(w, "width", v.width);
      PutNumber(w, "height", v.height);
      PutNumber(w, "videodatarate", s.values.video_datarate);
      PutNumber(w, "framerate", s.values.framerate);
      PutNumber(w, "videocodecid", 7.0);
      PutNumber(w, "avclevel", v.level_idc);
      PutNumber(w, "avcprofile", v.profile_idc);
      // The value is the key frame distance in seconds: 50 frames at 25 per second give 2.0.
      PutNumber(w, "videokeyframe_frequency", double(s.gop_length) / s.values.framerate);
    }
    if (audio) {
      PutNumber(w, "audiosamplerate", a.sample_rate);
      PutNumber(w, "audiosamplesize", 16.0);
      PutBool(w, "stereo", AudioChannels(a, s) >= 2);
      PutNumber(w, "audiocodecid", a.kind == kAudioMpeg ? 2.0 : 10.0);
    }
    PutNumber(w, "filesize", s.values.filesize);
    // An empty key followed by type 9 closes the array.
    Put8(w, 0);
    Put8(w, 0);
    Put8(w, 9);
    Put32(w, uint32_t(data + 11));
  }
  return Finish(w, total);
}

size_t PutAvcSequenceHeader(uint8_t* buf, size_t cap, const VideoListFormat& v, bool nal_rewrite) {
  // Each stored entry has a 2-byte length before its NAL unit, so 3 bytes is the least that still
  // holds an SPS header byte. The SPS entries come first in the block and sps_bytes marks where
  // the PPS entries begin.
  if (!v.param_sets || v.sps_count <= 0 || v.sps_bytes < 3 || v.param_sets_length < v.sps_bytes) return 0;
  const size_t S = v.sps_bytes, P = v.param_sets_length - v.sps_bytes;
  const size_t total = S + P + 27;
  if (total > cap || total > 0xFFFFFF) return 0;
  // The stored entries, with the first SPS and PPS header bytes changed
  // under NAL rewrite.
  CBitSaver w(buf, cap);
  PutTagHeader(w, kTagVideo, S + P + 12, 0);
  Put8(w, 0x17);
  Put8(w, 0);
  Put24(w, 0);
  Put8(w, 1);
  Put8(w, uint32_t(v.profile_idc));
  Put8(w, uint32_t(v.compatibility));
  Put8(w, uint32_t(v.level_idc));
  // The low two bits, 3, declare 4-byte NAL lengths, which is what PutFlvTag writes in front of
  // each unit.
  Put8(w, 0xFF);
  Put8(w, 0xE0 | (uint32_t(v.sps_count) & 0x1F));
  w.PutBytes(v.param_sets, S);
  Put8(w, uint32_t(v.pps_count) & 0xFF);
  w.PutBytes(v.param_sets + S, P);
  Put32(w, uint32_t(S + P + 23));
  const size_t n = Finish(w, total);
  if (n && nal_rewrite) {
    // 11 bytes of tag header, 11 bytes up to the SPS count, then the 2-byte entry length put the
    // first SPS header at offset 24. The PPS entries start S + 1 bytes after the SPS entries do,
    // the 1 being the PPS count.
    buf[11 + 11 + 2] |= 0x60;                        // the first SPS header byte
    if (P >= 3) buf[11 + 11 + S + 1 + 2] |= 0x60;    // the first PPS header byte
  }
  return n;
}

size_t PutAacSequenceHeader(uint8_t* buf, size_t cap, const uint8_t* config, size_t length) {
  const size_t total = length + 17;
  if (!config || !length || total > cap) return 0;
  CBitSaver w(buf, cap);
  PutTagHeader(w, kTagAudio, length + 2, 0);
  // The same byte stands in front of all AAC tags; a decoder takes the real rate and channels from
  // the configuration that follows.
  Put8(w, 0xAF);
  Put8(w, 0);
  w.PutBytes(config, length);
  Put32(w, uint32_t(length + 13));
  return Finish(w, total);
}

// Size of the whole tag including its trailing size field, found without writing anything so that
// WriteTag can test the limits first. It must match PutFlvTag byte for byte. 0 means the kind is
// not written at all.
size_t FlvTagSize(const FlvFrame& f, bool nal_rewrite) {
  if (f.kind == 2) {
    size_t payload = 0;
    if (f.nals && f.nal_count > 0) {
      for (int i = 0; i < f.nal_count; ++i) {
        if (nal_rewrite && f.nals[i].length && DroppedByRewrite(f.nals[i].data[0])) continue;
        payload += size_t(f.nals[i].length) + 4;
      }
    } else {
      payload = f.length;
    }
    // 11 bytes of tag header, 5 of video header and 4 of trailing size; AAC has 2 header bytes in
    // place of the 5, and MPEG audio has 1.
    return payload + 20;
  }
  if (IsAac(f.kind)) return size_t(f.length) + 17;
  if (f.kind == kAudioMpeg) return size_t(f.length) + 16;
  return 0;
}

uint32_t FlvTimestamp(int64_t time_ms, uint32_t start_offset) {
  const int64_t t = time_ms - int64_t(start_offset);
  // Frames earlier than the offset get 0 instead of wrapping to a huge value; 5000 with an offset
  // of 600 gives 4400.
  return t > 0 ? uint32_t(uint64_t(t)) : 0;
}

int32_t FlvCompositionMs(int64_t composition) {
  // Rounds to the nearest millisecond, so 335000 gives 34. Negative offsets become 0, and the
  // upper bound is the largest positive value of the signed 24-bit field.
  const int64_t c = (std::max<int64_t>(composition, 0) + kMs / 2) / kMs;
  return int32_t(std::min<int64_t>(c, 0x7FFFFF));
}

int MpegSoundBits(int sample_rate, int channels) {
  // Rates other than 22050 and 11025 use code 3. 44100 stereo gives 15, and 22050 mono gives 10.
  const int rate = sample_rate == 22050 ? 2 : sample_rate == 11025 ? 1 : 3;
  return (rate << 2) | (1 << 1) | (channels == 1 ? 0 : 1);
}

size_t PutFlvTag(uint8_t* buf, size_t cap, const FlvFrame& f, uint32_t timestamp, bool nal_rewrite,
                 int sound_bits) {
  const size_t total = FlvTagSize(f, nal_rewrite);
  // The data size has to fit the 24-bit field of the tag header. A nonzero total is at least 16,
  // so the subtraction cannot wrap.
  if (!total || total > cap || total - 4 - 11 > 0xFFFFFF) return 0;
  const size_t data_size = total - 15;
  CBitSaver w(buf, cap);
  if (f.kind == 2) {
    PutTagHeader(w, kTagVideo, data_size, timestamp);
    Put8(w, (f.key ? 0x10 : 0x20) | 7);
    Put8(w, 1);
    Put24(w, uint32_t(f.composition_ms) & 0xFFFFFF);
    if (f.nals && f.nal_count > 0) {
      for (int i = 0; i < f.nal_count; ++i) {
        const NalEntry& e = f.nals[i];
        if (nal_rewrite && e.length && DroppedByRewrite(e.data[0])) continue;
        Put32(w, e.length);
        // An empty entry still costs its 4 length bytes, just as FlvTagSize counts it, and its
        // data must not be touched.
        if (!e.length) continue;
        if (nal_rewrite) {
          Put8(w, Rewritten(e.data[0]));
          w.PutBytes(e.data + 1, e.length - 1);
        } else {
          w.PutBytes(e.data, e.length);
        }
      }
    } else {
      // Without a NAL table the bytes go out as they stand, and the rewrite does not apply.
      w.PutBytes(f.data, f.length);
    }
  } else if (IsAac(f.kind)) {
    PutTagHeader(w, kTagAudio, data_size, timestamp);
    Put8(w, 0xAF);
    Put8(w, 1);
    w.PutBytes(f.data, f.length);
  } else {
    PutTagHeader(w, kTagAudio, data_size, timestamp);
    Put8(w, 0x20 | uint32_t(sound_bits & 0x0F));
    w.PutBytes(f.data, f.length);
  }
  Put32(w, uint32_t(data_size + 11));
  return Finish(w, total);
}

// ---------------------------------------------------------------------------
// CMultiplexer

CMultiplexer::CMultiplexer(IFlvSink* sink) : m_sink(sink), m_staging(new (std::nothrow) uint8_t[kStagingSize]) {}

CMultiplexer::~CMultiplexer() { CloseFile(); }

void CMultiplexer::Configure(const FlvSettings& s) {
  CAutoLock lock(&m_lock);
  m_s = s;
  m_s.byte_limit = std::min(std::max<int64_t>(s.byte_limit, 0), kMaxByteLimit);
  // Handed over as if set through the property: a pause then waits for
  // the first key frame.
  m_requested = m_current = 1;
  m_pausePending = false;
  // SetRunState takes m_lock again while it is held here, so the lock must be one that the same
  // thread can enter twice.
  if (s.run_state == 2 || s.run_state == 4) SetRunState(s.run_state);
}

void CMultiplexer::SetFileCallback(VLQ_FLVMUX_FILE_CALLBACK fn, void* context) {
  CAutoLock lock(&m_lock);
  m_s.callback = fn;
  m_s.callback_context = context;
}

void CMultiplexer::SetVideoMode(bool per_sample, const uint8_t* header, size_t length) {
  CAutoLock lock(&m_lock);
  m_video.SetMode(per_sample, header, length);
}

void CMultiplexer::SetAudioMode(int mode, const uint8_t* config, size_t length) {
  CAutoLock lock(&m_lock);
  m_audio.SetMode(mode, config, length);
}

// Only queues the data; tags leave later through WriteStep, Finish or the flush in SetRunState(4).
int CMultiplexer::AddVideo(const uint8_t* data, size_t length, bool time_valid, int64_t time) {
  CAutoLock lock(&m_lock);
  return m_video.Add(data, length, time_valid, time);
}

int CMultiplexer::AddAudio(const uint8_t* data, size_t length, bool time_valid, int64_t time) {
  CAutoLock lock(&m_lock);
  return m_audio.Add(data, length, time_valid, time);
}

void CMultiplexer::DrainVideo() {
  CAutoLock lock(&m_lock);
  m_video.Drain();
}

void CMultiplexer::DrainAudio() {
  CAutoLock lock(&m_lock);
  m_audio.Drain();
}

bool CMultiplexer::Started() const {
  CAutoLock lock(&m_lock);
  return m_started;
}
int CMultiplexer::Mode() const {
  CAutoLock lock(&m_lock);
  return m_mode;
}
int CMultiplexer::CurrentRunState() const {
  CAutoLock lock(&m_lock);
  return m_current;
}
uint64_t CMultiplexer::BytesWritten() const {
  CAutoLock lock(&m_lock);
  return m_bytesWritten;
}
uint32_t CMultiplexer::StartOffset() const {
  CAutoLock lock(&m_lock);
  return m_startOffset;
}
int CMultiplexer::FilesOpened() const {
  CAutoLock lock(&m_lock);
  return m_fileCounter;
}

void CMultiplexer::GetStats(uint64_t* video, uint64_t* audio) const {
  if (video) *video = 0;
  if (audio) *audio = 0;
}

// An empty list reports the latest possible time, so that comparing head times picks the other
// list without a special case.
int64_t CMultiplexer::VideoHeadTime() const {
  const VideoAccessUnit* h = m_video.Head();
  return h ? h->line_time : INT64_MAX;
}

int64_t CMultiplexer::AudioHeadTime() const {
  const AudioFrameRecord* h = m_audio.Head();
  return h ? h->time : INT64_MAX;
}

void CMultiplexer::WriteStep() {
  CAutoLock lock(&m_lock);
  // The run state comes first because the check may clear the lists or restart the stream, which
  // changes what Start has to do.
  if (!m_staging || !RunStateCheck()) return;
  if (!m_started && !Start(false)) return;
  WriteLoop();
}

// Chooses the mode, aligns the lists and writes the headers. Returns 1 once started. A 0 means
// wait and call again, and frames may have been dropped on the way. force skips the thresholds and
// accepts a missing stream.
int CMultiplexer::Start(bool force) {
  const VideoListStats vs = m_video.Stats();
  const AudioListStats as = m_audio.Stats();
  const int64_t vc = int64_t(m_video.Count()), ac = int64_t(m_audio.Count());
  if (!force) {
    // The limits are strict: streams 2 starts with the 7th video unit, streams 1 with the 6th
    // audio frame. Passing here is not enough for streams 3, which still waits below while one
    // list is empty.
    const bool go = (m_s.streams == 2 && vc > 6) || (m_s.streams == 1 && ac > 5) || (vc > 10 && ac > 10) ||
                    (as.duration > 2000000 && vc > 10) || (vs.duration > 2000000 && ac > 5) ||
                    (as.duration > 60000000 && ac > 20) || (vs.duration > 20000000 && vc > 20);
    if (!go) return 0;
  }
  int mode = kModeNone;
  switch (m_s.streams) {
    case 1: mode = kModeAudio; break;
    case 2: mode = kModeVideo; break;
    case 3:
      if (ac && vc) mode = kModeBoth;
      else if (force) mode = ac ? kModeAudio : kModeVideo;  // start with what is there
      else return 0;
      break;
    // Unlike case 3, this starts with a single stream even without force. With both lists empty it
    // picks video, which then fails for want of a head.
    default: mode = ac && vc ? kModeBoth : ac ? kModeAudio : kModeVideo; break;
  }

  if (mode == kModeVideo) {
    // Without a known field duration nothing is dropped, so a later call can still use the queued
    // key frame.
    if (m_video.Format().field_duration <= 0) return 0;
    while (m_video.Head() && m_video.Head()->kind != kVideoKey) m_video.RemoveHead(true);
    if (!m_video.Head()) return 0;
  } else if (mode == kModeAudio) {
    if (m_audio.Format().frame_duration <= 0 || !m_audio.Head()) return 0;
  } else {
    if (m_video.Format().field_duration <= 0 || m_audio.Format().frame_duration <= 0 || !m_audio.Head()) return 0;
    // The stream may begin only where the first key frame lies between 300 ms before and 150 ms
    // after the first audio frame. Times are in 100-ns units.
    const int64_t A = m_audio.Head()->time;
    bool dropped = false;
    for (;;) {
      const VideoAccessUnit* h = m_video.Head();
      if (!h) return 0;
      if (h->kind != kVideoKey) {
        m_video.RemoveHead(true);
        dropped = true;
        continue;
      }
      const int64_t V = h->line_time;
      // This key frame is too early for the audio. It is dropped, and the next call searches for a
      // later one.
      if (V + 3000000 < A) {
        m_video.RemoveHead(true);
        return 0;
      }
      // The audio begins too early. With the key frame at 5000000, audio before 3500000 is
      // dropped, and the next call tests the pair again.
      if (A + 1500000 < V) {
        m_audio.RemoveHead(true);
        while (m_audio.Head() && m_audio.Head()->time + 1500000 < V) m_audio.RemoveHead(true);
        return 0;
      }
      // Dropping has shortened the video list, so an unforced start goes back to the thresholds;
      // the next call finds the key frame at the head.
      if (dropped && !force) return 0;
      break;
    }
  }

  // The mode has to be set and the file open before the header units are written, since they
  // depend on the one and go into the other. m_started comes last, when the offset for the first
  // frame is known.
  m_mode = mode;
  if (m_s.options & VLQ_FLVMUX_OPTION_WRITE_FILE) OpenNextFile();
  m_startOffset = 0;
  WriteHeaderUnits();
  ComputeStartOffset();
  m_started = true;
  return 1;
}

size_t CMultiplexer::WriteHeaderUnits() {
  size_t n = WriteHeader();
  if (m_mode != kModeAudio) n += WriteAvcSequenceHeader();
  if (m_mode != kModeVideo && m_audio.Format().kind != kAudioMpeg) n += WriteAacSequenceHeader();
  // Headers do not count as a frame, so CheckByteLimit lets the first frame in even if it passes
  // the limit.
  m_frameInFile = false;
  return n;
}

void CMultiplexer::ComputeStartOffset() {
  int64_t t0 = 0;
  if (m_mode == kModeAudio) {
    if (m_audio.Format().kind == kAudioMpeg) {
      m_startOffset = 0;
      return;
    }
    t0 = AudioHeadTime();
  } else if (m_mode == kModeVideo) {
    t0 = VideoHeadTime();
  } else {
    t0 = std::min(AudioHeadTime(), VideoHeadTime());
  }
  // Places the first frame at 400 ms: a head at 10000000 gives an offset of 600, so its time of
  // 1000 ms becomes 400. Heads at or below 400 ms keep their times.
  m_startOffset = (t0 != INT64_MAX && t0 > 4000000) ? uint32_t((t0 - 4000000) / kMs) : 0;
}

size_t CMultiplexer::WriteHeader() {
  const size_t n = PutFlvHeader(m_staging.get(), kStagingSize, m_mode, m_s, m_video.Format(), m_audio.Format());
  Output(m_staging.get(), n);
  return n;
}

size_t CMultiplexer::WriteAvcSequenceHeader() {
  const size_t n = PutAvcSequenceHeader(m_staging.get(), kStagingSize, m_video.Format(), m_s.nal_rewrite != 0);
  Output(m_staging.get(), n);
  return n;
}

size_t CMultiplexer::WriteAacSequenceHeader() {
  const AudioListFormat a = m_audio.Format();
  const size_t n = PutAacSequenceHeader(m_staging.get(), kStagingSize, a.config, a.config_length);
  Output(m_staging.get(), n);
  return n;
}

void CMultiplexer::Output(const uint8_t* data, size_t length) {
  if (!length) return;
  // When a connected sink refuses a unit, the file does not get it either.
  if (m_sink && m_sink->Connected() && !m_sink->Deliver(data, length)) return;
  if (m_s.options & VLQ_FLVMUX_OPTION_WRITE_FILE) WriteFileBytes(data, length);
}

size_t CMultiplexer::WriteTag(const FlvFrame& f) {
  const bool rewrite = m_s.nal_rewrite != 0;
  const size_t size = FlvTagSize(f, rewrite);
  // Kinds that are never written, and frames too large for one unit.
  if (!size || size > kStagingSize || size > kDeliverySize) return 0;
  if (m_s.options & VLQ_FLVMUX_OPTION_WRITE_FILE) {
    bool split = false;
    if (!CheckByteLimit(size, &split)) return 0;
  }
  // Must follow the limit check: a split there changes m_startOffset and writes the new file's
  // headers through the same staging buffer.
  const uint32_t timestamp = FlvTimestamp(f.time_ms, m_startOffset);
  const AudioListFormat a = m_audio.Format();
  const size_t n = PutFlvTag(m_staging.get(), kStagingSize, f, timestamp, rewrite,
                             MpegSoundBits(a.sample_rate, AudioChannels(a, m_s)));
  Output(m_staging.get(), n);
  if (n) m_frameInFile = true;
  return n;
}

bool CMultiplexer::WriteNext(bool video) {
  FlvFrame f;
  if (video) {
    const VideoAccessUnit* h = m_video.Head();
    if (!h) return false;
    f.kind = 2;
    f.key = h->kind == kVideoKey;
    f.time_ms = h->line_time / kMs;
    f.composition_ms = FlvCompositionMs(h->composition);
    f.length = h->size;
    f.data = h->data;
    f.nal_count = h->nal_count;
    f.nals = h->nals;
    WriteTag(f);
    // Removed only now, because f points into the record and a split inside WriteTag takes the new
    // offset from the list heads. It goes whether or not it was written, which keeps the loops
    // moving.
    m_video.RemoveHead();
  } else {
    const AudioFrameRecord* h = m_audio.Head();
    if (!h) return false;
    f.kind = m_audio.Format().kind;
    f.time_ms = h->time / kMs;
    f.length = h->length > 0 ? uint32_t(h->length) : 0;
    f.data = h->data;
    if (f.length) WriteTag(f);
    m_audio.RemoveHead();
  }
  return true;
}

// Writes while enough frames remain queued and leaves the rest as a reserve, which FlushAll writes
// at the end.
void CMultiplexer::WriteLoop() {
  while (m_started) {
    const VideoAccessUnit* vh = m_video.Head();
    // A pending pause takes effect just before a key frame, so the output stops with the frames
    // that precede it.
    if (m_pausePending && vh && vh->kind == kVideoKey) {
      if (m_requested == 2) m_current = 2;
      m_pausePending = false;
      return;
    }
    const int64_t vc = int64_t(m_video.Count()), ac = int64_t(m_audio.Count());
    bool video = false;
    if (m_mode == kModeAudio) {
      if (ac <= 4) return;
    } else if (m_mode == kModeVideo) {
      if (vc <= 4) return;
      video = true;
    } else {
      if (vc <= 3) return;
      if (ac == 0) {
        int64_t d = m_video.Format().field_duration;
        if (d <= 0) d = 166666;
        // With no audio queued, video waits until about one and a half seconds are held, in case
        // audio is merely late. A duration of 400000 gives (25 + 1) * 3 / 2 = 39 units.
        if (vc < (10000000 / d + 1) * 3 / 2) return;
      }
      // On equal times audio goes first.
      video = ac == 0 || VideoHeadTime() < AudioHeadTime();
    }
    WriteNext(video);
  }
}

// Empties the lists in time order without keeping a reserve, but only in run state 1 and after a
// start. SetRunState(4) relies on this running before it clears the lists.
void CMultiplexer::FlushAll() {
  CAutoLock lock(&m_lock);
  if (m_current != 1 || !m_started || !m_staging) return;
  while (m_started) {
    bool video;
    if (m_mode == kModeAudio) {
      if (!m_audio.Head()) return;
      video = false;
    } else if (m_mode == kModeVideo) {
      if (!m_video.Head()) return;
      video = true;
    } else {
      if (!m_audio.Head() && !m_video.Head()) return;
      video = VideoHeadTime() < AudioHeadTime();
    }
    WriteNext(video);
  }
}

void CMultiplexer::Finish() {
  CAutoLock lock(&m_lock);
  // Draining comes first, so that the last frames still held back by the lists take part in the
  // start and the flush.
  m_video.Drain();
  m_audio.Drain();
  if (!m_staging || !RunStateCheck()) return;
  // A stream too short for the start thresholds still starts, with what
  // is there; each attempt either starts or drops frames, so this ends.
  while (!m_started) {
    const size_t before = m_video.Count() + m_audio.Count();
    if (Start(true)) break;
    // Reached, for example, when a needed duration is still unknown: nothing was dropped, so
    // another attempt would end the same way.
    if (m_video.Count() + m_audio.Count() == before) return;
  }
  FlushAll();
}

}  // namespace vlqflvmx
