// The AAC track writer: every ADTS frame of a buffer becomes one MP4 sample
// with its own time; the first frame's header makes the AudioSpecificConfig
// and the init segment.
#include <cstring>
#include <new>

#include "dash_packer.h"
#include "mp4_boxes.h"

namespace dash {

CMpegDashAacPacker::CMpegDashAacPacker(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_AAC, streamIndex, fileNameWithTimeStamp) {}

CMpegDashAacPacker::~CMpegDashAacPacker() {}

bool CMpegDashAacPacker::PushAccessUnit(unsigned char* data, long length, uint32_t time) {
  if (!data || length <= 0) return true;
  std::vector<AdtsFrame> frames;
  try {
    frames = WalkAdts(data, size_t(length));
  } catch (const std::bad_alloc&) {
    return true;
  }
  if (frames.empty()) return true;
  if (!m_bInitTried) {
    const AdtsFrame& a = frames.front();
    m_Config.samplingRate = a.sample_rate;
    m_Config.channelCount = uint32_t(a.channels);
    m_Config.audioObjectType = uint32_t(a.object_type);
    const uint16_t asc = MakeAudioSpecificConfig(a.object_type, a.sampling_index, a.channels);
    m_Config.audioSpecificConfig[0] = uint8_t(asc >> 8);
    m_Config.audioSpecificConfig[1] = uint8_t(asc);
  }
  // Frame k of the buffer starts k x 1024 samples after the buffer's time.
  uint64_t samples = 0;
  for (const AdtsFrame& a : frames) {
    DashFrame* f = MakeFrame(a.payload_size);
    if (f) {
      std::memcpy(f->pData, data + a.payload, a.payload_size);
      f->nSize = int(a.payload_size);
      f->nTime = time + 250 + (a.sample_rate ? uint32_t(samples * 1000 / a.sample_rate) : 0);
      f->bSync = false;
      f->eKind = PICTURE_KIND_OTHER;
      QueueFrame(f);
    }
    samples += uint64_t(a.samples);
  }
  if (!m_bInitTried) {
    m_bInitTried = true;
    WriteInitSegment("mp4a.40." + std::to_string(m_Config.audioObjectType));
  }
  return true;
}

std::string CMpegDashAacPacker::GetCodecString() { return CMpegDashPacker::GetCodecString(); }

}  // namespace dash
