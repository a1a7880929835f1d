// The H265 track writer.
#include "dash_packer.h"

namespace dash {

CMpegDashH265Packer::CMpegDashH265Packer(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_H265, streamIndex, fileNameWithTimeStamp) {}

CMpegDashH265Packer::~CMpegDashH265Packer() {}

bool CMpegDashH265Packer::PushAccessUnit(unsigned char*, long, uint32_t) { return true; }

std::string CMpegDashH265Packer::GetCodecString() { return {}; }

}  // namespace dash
