#include "mp4_track.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio_headers.h"
#include "dvdmedia.h"
#include "mmreg.h"
#include "nal_scan.h"
#include "nal_units.h"

namespace velkmp4mux {

namespace {

using velksplit::VideoCodec;

bool IsH264(const GUID& st) {
  return st == MEDIASUBTYPE_H264 || st == MEDIASUBTYPE_H264_FOURCC || st == MEDIASUBTYPE_AVC1;
}
bool IsHevc(const GUID& st) { return st == MEDIASUBTYPE_HEVC || st == MEDIASUBTYPE_H265; }
VideoCodec CodecOf(TrackKind k) { return k == TrackKind::HEVC ? VideoCodec::HEVC : VideoCodec::H264; }

int RateOfAsc(const std::vector<uint8_t>& asc, int* channels) {
  if (asc.size() < 2) return 0;
  int sfi = ((asc[0] & 0x07) << 1) | (asc[1] >> 7);
  if (sfi >= 13) return 0;  // explicit rates are not read here
  if (channels) *channels = (asc[1] >> 3) & 0x0F;
  return int(velkbits::AdtsSampleRate(sfi));
}

}  // namespace

bool SplitAdts(const uint8_t* data, size_t size, std::vector<AdtsPacket>* out) {
  out->clear();
  size_t pos = 0;
  while (pos + 7 <= size) {
    const uint8_t* h = data + pos;
    velkbits::AdtsHeader head;
    if (!velkbits::ReadAdtsHeader(h, size - pos, &head)) return false;
    const bool crc = head.crc;
    const int profile = head.profile;
    const int sfi = head.sampling_index;
    const int chan = head.channels;
    const size_t flen = head.frame_length;
    const int blocks = head.blocks;  // raw data blocks in the frame
    // With a CRC: the start of every block after the first, then the CRC.
    const size_t hdr = crc ? 7 + 2 * size_t(blocks - 1) + 2 : 7;
    if (sfi >= 13 || chan == 0 || flen <= hdr || flen > size - pos) return false;
    // With a CRC a frame of several blocks gives their positions (from the
    // first block's start), and each block ends in a CRC of its own.
    // Without one, the blocks cannot be told apart without decoding them:
    // they go out together as one packet for all their samples.
    size_t begin[4] = {hdr, 0, 0, 0}, end[4] = {flen, 0, 0, 0};
    int packets = 1;
    if (crc && blocks > 1) {
      packets = blocks;
      for (int i = 1; i < blocks; ++i) begin[i] = hdr + ((size_t(h[7 + 2 * (i - 1)]) << 8) | h[8 + 2 * (i - 1)]);
      for (int i = 0; i < blocks; ++i) {
        end[i] = (i + 1 < blocks ? begin[i + 1] : flen) - 2;
        if (end[i] <= begin[i] || end[i] > flen - 2) return false;
      }
    }
    const int64_t perPacket = 1024 * int64_t(blocks / packets);
    for (int k = 0; k < packets; ++k) {
      AdtsPacket a;
      a.offset = pos + begin[k];
      a.size = end[k] - begin[k];
      a.start = k * perPacket;
      a.samples = perPacket;
      a.lastOfFrame = k + 1 == packets;
      a.profile = profile;
      a.sfi = sfi;
      a.channels = chan;
      out->push_back(a);
    }
    pos += flen;
  }
  return true;
}

bool TrackInput::AcceptsVideo(const CMediaType& mt) {
  return mt.majortype == MEDIATYPE_Video && (IsH264(mt.subtype) || IsHevc(mt.subtype));
}

bool TrackInput::AcceptsAudio(const CMediaType& mt) {
  return mt.majortype == MEDIATYPE_Audio &&
         (mt.subtype == MEDIASUBTYPE_RAW_AAC1 || mt.subtype == MEDIASUBTYPE_MPEG_ADTS_AAC);
}

void TrackInput::SetMediaType(const CMediaType& mt) {
  m_blockConfig = TrackConfig();
  m_lengthSize = 0;
  m_video = mt.majortype == MEDIATYPE_Video;
  const BYTE* fmt = mt.Format();
  const ULONG cb = mt.FormatLength();
  if (m_video) {
    m_blockConfig.kind = IsHevc(mt.subtype) ? TrackKind::HEVC : TrackKind::H264;
    const BITMAPINFOHEADER* bih = nullptr;
    REFERENCE_TIME avg = 0;
    if (mt.formattype == FORMAT_VideoInfo && cb >= sizeof(VIDEOINFOHEADER)) {
      auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(fmt);
      bih = &vih->bmiHeader;
      avg = vih->AvgTimePerFrame;
    } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
               cb >= sizeof(VIDEOINFOHEADER2)) {
      auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(fmt);
      bih = &vih->bmiHeader;
      avg = vih->AvgTimePerFrame;
    }
    if (bih) {
      m_blockConfig.width = int(bih->biWidth);
      m_blockConfig.height = int(bih->biHeight < 0 ? -bih->biHeight : bih->biHeight);
    }
    if (avg > 0) m_frameTime = avg;
    if (mt.formattype == FORMAT_MPEG2Video && cb >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
      auto* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(fmt);
      const size_t seqOff = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
      const size_t seqLen = m2->cbSequenceHeader <= cb - seqOff ? m2->cbSequenceHeader : 0;
      const uint8_t* seq = fmt + seqOff;
      std::vector<uint8_t> annexB;
      if (mt.subtype == MEDIASUBTYPE_AVC1) {
        m_lengthSize = (m2->dwFlags == 1 || m2->dwFlags == 2 || m2->dwFlags == 4) ? int(m2->dwFlags) : 4;
        annexB = velksplit::LengthPrefixedToAnnexB(seq, seqLen, 2);
      } else {
        annexB.assign(seq, seq + seqLen);
      }
      // Only a complete set counts: the block may carry another codec's header.
      m_blockConfig.extradata = velksplit::ParameterSets(CodecOf(m_blockConfig.kind), annexB.data(), annexB.size());
    } else if (mt.subtype == MEDIASUBTYPE_AVC1) {
      m_lengthSize = 4;
    }
  } else {
    m_blockConfig.kind = TrackKind::AAC;
    if (mt.formattype == FORMAT_WaveFormatEx && cb >= sizeof(WAVEFORMATEX)) {
      auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(fmt);
      m_blockConfig.sampleRate = int(wfx->nSamplesPerSec);
      m_blockConfig.channels = wfx->nChannels;
      if (wfx->cbSize >= 2 && cb >= sizeof(WAVEFORMATEX) + wfx->cbSize) {
        const uint8_t* asc = fmt + sizeof(WAVEFORMATEX);
        m_blockConfig.extradata.assign(asc, asc + wfx->cbSize);
        int ch = 0;
        if (int rate = RateOfAsc(m_blockConfig.extradata, &ch)) {
          m_blockConfig.sampleRate = rate;
          if (ch) m_blockConfig.channels = ch;
        }
      }
    }
  }
  m_config = m_blockConfig;
  m_configured = false;
}

void TrackInput::Reset() {
  m_pending.clear();
  m_lastUnit = LastUnit::kNone;
  m_ptsPool.clear();
  m_delayKnown = false;
  m_delay = 0;
  m_haveLast = false;
  m_nextTime = 0;
  m_lastDts = 0;
}

HRESULT TrackInput::Take(IMediaSample* sample, const Packet& marks, std::vector<Packet>* out) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  const long len = sample->GetActualDataLength();
  if (len <= 0) return S_OK;
  Packet p;
  p.paused = marks.paused;
  p.splitRequests = marks.splitRequests;
  return m_video ? TakeVideo(data, size_t(len), sample, std::move(p), out)
                 : TakeAudio(data, size_t(len), sample, p, out);
}

HRESULT TrackInput::TakeVideo(const BYTE* data, size_t size, IMediaSample* sample, Packet p, std::vector<Packet>* out) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT ht = sample->GetTime(&start, &stop);
  // A unit bigger than its sender's buffers comes in pieces: the first has
  // the time and the sync point, the rest neither, nor a start code of
  // their own. They go with the unit they continue.
  size_t codeLen = 0;
  const bool continues = !m_lengthSize && FAILED(ht) && sample->IsSyncPoint() != S_OK &&
                         velkbits::NextStartCode(data, size, 0, &codeLen) != 0;
  if (continues && m_lastUnit == LastUnit::kHeld && !m_pending.empty()) {
    std::vector<uint8_t>& unit = m_pending.back().data;
    unit.insert(unit.end(), data, data + size);
    return S_OK;
  }
  if (continues && m_lastUnit == LastUnit::kDropped) return S_OK;
  m_lastUnit = LastUnit::kDropped;
  if (m_lengthSize) {
    p.data = velksplit::LengthPrefixedToAnnexB(data, size, m_lengthSize);
    if (p.data.empty()) return VFW_E_INVALIDMEDIATYPE;
  } else {
    p.data.assign(data, data + size);
  }
  const VideoCodec codec = CodecOf(m_config.kind);
  bool annexB = velksplit::ForEachNal(p.data.data(), p.data.size(), [](const uint8_t*, size_t) {});
  if (!annexB) return VFW_E_INVALIDMEDIATYPE;
  p.key = velksplit::HasKeyPicture(codec, p.data.data(), p.data.size());

  REFERENCE_TIME pts = SUCCEEDED(ht) ? start : m_nextTime;
  REFERENCE_TIME dur = (ht == S_OK && stop > start) ? stop - start : m_frameTime;
  m_nextTime = pts + dur;

  if (!m_configured) {
    if (!p.key) return S_OK;
    if (m_config.extradata.empty()) m_config.extradata = velksplit::ParameterSets(codec, p.data.data(), p.data.size());
    if (m_config.extradata.empty()) return S_OK;  // wait for a key frame with its parameter sets
    std::vector<uint8_t> probe = m_config.extradata;
    probe.insert(probe.end(), p.data.begin(), p.data.end());
    ProbeVideoSize(probe);
    if (m_config.width <= 0 || m_config.height <= 0) return VFW_E_INVALIDMEDIATYPE;
    m_configured = true;
  }

  // Decoding time: the media time when it holds one (a 100-ns time at or
  // before the presentation time); else it is derived from the
  // presentation times once the next frames have come (B-frames).
  REFERENCE_TIME ms = 0, me = 0;
  p.dts = -1;
  if (sample->GetMediaTime(&ms, &me) == S_OK && me - ms >= 1000 && ms <= pts && pts - ms < 10000000) p.dts = ms;
  p.pts = pts;
  p.duration = dur;
  m_ptsPool.insert(pts);
  m_pending.push_back(std::move(p));
  m_lastUnit = LastUnit::kHeld;
  while (m_pending.size() > kReorderWindow) ReleaseVideo(out);
  return S_OK;
}

void TrackInput::Flush(std::vector<Packet>* out) {
  while (!m_pending.empty()) ReleaseVideo(out);
  m_lastUnit = LastUnit::kNone;
}

// Frame i in decoding order gets the i-th smallest presentation time, less
// the reordering delay seen in the first window of frames.
void TrackInput::ReleaseVideo(std::vector<Packet>* out) {
  if (!m_delayKnown) {
    std::vector<REFERENCE_TIME> sorted(m_ptsPool.begin(), m_ptsPool.end());
    m_delay = 0;
    for (size_t j = 0; j < m_pending.size(); ++j) m_delay = std::max(m_delay, sorted[j] - m_pending[j].pts);
    m_delayKnown = true;
  }
  Packet p = std::move(m_pending.front());
  m_pending.pop_front();
  const REFERENCE_TIME smallest = *m_ptsPool.begin();
  m_ptsPool.erase(m_ptsPool.begin());
  REFERENCE_TIME dts = p.dts >= 0 ? p.dts : smallest - m_delay;
  if (m_haveLast && dts <= m_lastDts) dts = m_lastDts + 1;
  if (p.pts < dts) p.pts = dts;
  m_lastDts = dts;
  m_haveLast = true;
  p.dts = dts;
  out->push_back(std::move(p));
}

HRESULT TrackInput::TakeAudio(const BYTE* data, size_t size, IMediaSample* sample, const Packet& marks,
                              std::vector<Packet>* out) {
  REFERENCE_TIME start = 0, stop = 0;
  REFERENCE_TIME t = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : m_nextTime;
  velkbits::AdtsHeader head;
  const bool adts = velkbits::ReadAdtsHeader(data, size, &head);
  if (!adts) {
    // Raw frames need the configuration of the format block.
    if (m_blockConfig.extradata.empty() || m_blockConfig.sampleRate <= 0) return VFW_E_INVALIDMEDIATYPE;
    m_configured = true;
    Packet p = marks;
    p.data.assign(data, data + size);
    p.pts = p.dts = t;
    p.duration = REFERENCE_TIME(1024) * 10000000 / m_config.sampleRate;
    p.key = true;
    m_nextTime = t + p.duration;
    KeepAudioOrder(&p);
    out->push_back(std::move(p));
    return S_OK;
  }
  std::vector<AdtsPacket> packets;
  if (!SplitAdts(data, size, &packets)) return VFW_E_INVALIDMEDIATYPE;
  for (const AdtsPacket& a : packets) {
    // The frame's own header describes it; it holds over the format block.
    const int rate = int(velkbits::AdtsSampleRate(a.sfi));
    if (!m_configured || rate != m_config.sampleRate) {
      m_config.kind = TrackKind::AAC;
      m_config.sampleRate = rate;
      m_config.channels = a.channels == 7 ? 8 : a.channels;
      const int obj = a.profile + 1;
      m_config.extradata = {uint8_t((obj << 3) | (a.sfi >> 1)), uint8_t(((a.sfi & 1) << 7) | (a.channels << 3))};
      m_configured = true;
    }
    Packet p = marks;
    p.data.assign(data + a.offset, data + a.offset + a.size);
    p.pts = p.dts = t + a.start * 10000000 / rate;
    p.duration = (a.start + a.samples) * 10000000 / rate - a.start * 10000000 / rate;
    p.key = true;
    KeepAudioOrder(&p);
    out->push_back(std::move(p));
    if (a.lastOfFrame) t += (a.start + a.samples) * 10000000 / rate;
  }
  m_nextTime = t;
  return S_OK;
}

// A stamp at or before the last one (an overlap where the source's times
// step back) goes just after it, as a video decoding time does.
void TrackInput::KeepAudioOrder(Packet* p) {
  if (m_haveLast && p->dts <= m_lastDts) p->pts = p->dts = m_lastDts + 1;
  m_lastDts = p->dts;
  m_haveLast = true;
}

void TrackInput::ProbeVideoSize(const std::vector<uint8_t>& unit) {
  const AVCodecID id = m_config.kind == TrackKind::HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  AVCodecParserContext* pc = av_parser_init(id);
  AVCodecContext* cc = avcodec_alloc_context3(nullptr);
  if (pc && cc) {
    pc->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::vector<uint8_t> buf(unit);
    buf.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* outData = nullptr;
    int outSize = 0;
    av_parser_parse2(pc, cc, &outData, &outSize, buf.data(), int(unit.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pc->width > 0 && pc->height > 0) {
      m_config.width = pc->width;
      m_config.height = pc->height;
    }
  }
  if (pc) av_parser_close(pc);
  if (cc) avcodec_free_context(&cc);
}

}  // namespace velkmp4mux
