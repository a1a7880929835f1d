// The H264 track writer.
#include "dash_packer.h"

namespace dash {

CMpegDashH264Packer::CMpegDashH264Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_H264, streamIndex, fileNameWithTimeStamp) {}

CMpegDashH264Packer::~CMpegDashH264Packer() {}

bool CMpegDashH264Packer::PushAccessUnit(unsigned char*, long, uint32_t) { return true; }

std::string CMpegDashH264Packer::GetCodecString() { return {}; }

}  // namespace dash
