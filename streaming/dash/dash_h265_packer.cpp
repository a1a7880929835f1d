// The H.265 track writer: Annex B access units become length-prefixed
// samples; the first VPS, SPS and PPS make the hvcC record and the init
// segment.
#include "dash_packer.h"
#include "mp4_boxes.h"
#include "nal_types.h"
#include "nal_units.h"

namespace dash {

// Packing, scanning and queueing run in one pass per access unit, with the parameter sets gathered
// in m_Params across calls. The slice parser needs the accepted SPS and the PPS values, so what is
// known of a picture depends on the sets that came before its slices. Once VPS, SPS and PPS are
// all held, the configuration record, picture size and codec string are derived from them, and the
// init segment is attempted a single time.
CMpegDashH265Packer::CMpegDashH265Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_H265, streamIndex, fileNameWithTimeStamp) {}

CMpegDashH265Packer::~CMpegDashH265Packer() {}

bool CMpegDashH265Packer::PushAccessUnit(unsigned char* data, long length, uint32_t time) {
  std::vector<velkbits::NalUnit> units;
  DashFrame* frame = PackVideoSample(data, length, &units);
  if (!frame) return true;
  PictureKind kind = PICTURE_KIND_OTHER;
  for (const velkbits::NalUnit& u : units) {
    const unsigned char* nal = data + u.begin;
    const size_t n = u.end - u.begin;
    const int type = velkbits::HevcNalType(nal[0]);
    if (type == velkbits::hevcnal::kVps) {
      // The H.265 NAL unit header is two bytes long, so anything shorter cannot be a VPS and the
      // place is left for a later one.
      if (m_Params.vps.empty() && n >= 2) m_Params.vps.assign(nal, nal + n);
    } else if (type == velkbits::hevcnal::kSps) {
      if (m_Params.sps.empty()) {
        H265SpsInfo info;
        if (ParseH265Sps(nal, n, info) && info.width && info.height) {
          m_Params.sps.assign(nal, nal + n);
          m_Params.spsInfo = info;
          m_Params.spsParsed = true;
        }
      }
    } else if (type == velkbits::hevcnal::kPps) {
      if (m_Params.pps.empty()) {
        H265PpsInfo info;
        if (ParseH265Pps(nal, n, info)) {
          m_Params.pps.assign(nal, nal + n);
          m_Params.ppsInfo = info;
          m_Params.ppsParsed = true;
        }
      }
    } else if (type <= velkbits::hevcnal::kRaslR ||
               (type >= velkbits::hevcnal::kBlaWLp && type <= velkbits::hevcnal::kCra)) {
      // The types accepted here from kBlaWLp up to kCra are the random access pictures, where a
      // segment can start; the lower range holds the other slices and sets no sync mark.
      if (type >= velkbits::hevcnal::kBlaWLp) frame->bSync = true;
      if (!m_Params.vps.empty() && m_Params.spsParsed) {
        bool dependent = false;
        const PictureKind k = ReadH265SliceType(nal, n, m_Params.spsInfo, m_Params.ppsInfo, &dependent);
        // A dependent segment carries no slice type of its own, so the kind found in an earlier
        // segment of the picture must survive it.
        if (!dependent) kind = k;
      }
    }
  }
  frame->nTime = time;
  frame->eKind = kind;
  // After this call the frame belongs to the queue, so everything the consumer reads is filled in
  // before it.
  QueueFrame(frame);
  if (!m_bInitTried && !m_Params.vps.empty() && !m_Params.sps.empty() && !m_Params.pps.empty()) {
    m_bInitTried = true;
    m_Params.hvcc = MakeHevcConfigValues(m_Params.spsInfo, m_Params.ppsInfo);
    m_Config.configRecord =
        BuildHevcConfig(m_Params.hvcc, m_Params.vps.data(), m_Params.vps.size(), m_Params.sps.data(),
                        m_Params.sps.size(), m_Params.pps.data(), m_Params.pps.size());
    m_Config.width = m_Params.spsInfo.width;
    m_Config.height = m_Params.spsInfo.height;
    m_Params.codecString = H265CodecString(m_Params.spsInfo);
    WriteInitSegment(m_Params.codecString);
  }
  return true;
}

std::string CMpegDashH265Packer::GetCodecString() { return CMpegDashPacker::GetCodecString(); }

}  // namespace dash
