// The H.264 track writer: Annex B access units become length-prefixed
// samples; the first SPS and PPS make the avcC record and the init segment.
#include "dash_packer.h"
#include "mp4_boxes.h"
#include "nal_types.h"
#include "nal_units.h"

namespace dash {

// Each access unit is packed into one frame, scanned for parameter sets, sync pictures and slice
// types, then stamped and queued. The units hold offsets into the caller's buffer, so that buffer
// must stay unchanged until the scan ends. Accepted parameter sets stay in m_Params from call to
// call, and the call that first finds both present fills m_Config and has the init segment
// written.
CMpegDashH264Packer::CMpegDashH264Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_H264, streamIndex, fileNameWithTimeStamp) {}

CMpegDashH264Packer::~CMpegDashH264Packer() {}

bool CMpegDashH264Packer::PushAccessUnit(unsigned char* data, long length, uint32_t time) {
  std::vector<velkbits::NalUnit> units;
  DashFrame* frame = PackVideoSample(data, length, &units);
  if (!frame) return true;
  PictureKind kind = PICTURE_KIND_OTHER;
  for (const velkbits::NalUnit& u : units) {
    const unsigned char* nal = data + u.begin;
    const size_t n = u.end - u.begin;
    switch (velkbits::H264NalType(nal[0])) {
      case velkbits::h264nal::kSps:
        // The first SPS that reads soundly is kept; a damaged one leaves
        // room for the next.
        if (m_Params.sps.empty()) {
          H264SpsInfo info;
          if (ParseH264Sps(nal, n, info) && info.width && info.height) {
            m_Params.sps.assign(nal, nal + n);
            m_Params.spsInfo = info;
            m_Params.spsParsed = true;
          }
        }
        break;
      case velkbits::h264nal::kPps:
        if (m_Params.pps.empty()) m_Params.pps.assign(nal, nal + n);
        break;
      case velkbits::h264nal::kIdr:
        frame->bSync = true;
        [[fallthrough]];
      case velkbits::h264nal::kSlice:
        // The last slice of the access unit decides its kind. Until an SPS has been accepted the
        // kind stays PICTURE_KIND_OTHER.
        if (m_Params.spsParsed) kind = ReadH264SliceType(nal, n);
        break;
      default:
        break;
    }
  }
  frame->nTime = time;
  frame->eKind = kind;
  // The queue owns the frame from here and TakeFrames may hand it on at once, so sync mark, time
  // and kind are set before this call.
  QueueFrame(frame);
  if (!m_bInitTried && !m_Params.sps.empty() && !m_Params.pps.empty()) {
    // SPS and PPS may arrive in different access units; the mark is set first, so the attempt is
    // made once whatever its outcome.
    m_bInitTried = true;
    const H264SpsInfo& s = m_Params.spsInfo;
    m_Config.configRecord = BuildAvcConfig(m_Params.sps.data(), m_Params.sps.size(), m_Params.pps.data(),
                                           m_Params.pps.size());
    m_Config.width = s.width;
    m_Config.height = s.height;
    m_Config.profileIdc = s.profile_idc;
    m_Config.levelIdc = s.level_idc;
    m_Config.constraintFlags = s.constraint_flags;
    m_Params.codecString = H264CodecString(s);
    WriteInitSegment(m_Params.codecString);
  }
  return true;
}

std::string CMpegDashH264Packer::GetCodecString() { return CMpegDashPacker::GetCodecString(); }

}  // namespace dash
