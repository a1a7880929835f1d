// The Aac track writer.
#include "dash_packer.h"

namespace dash {

CMpegDashAacPacker::CMpegDashAacPacker(CDashUploader* publisher, int streamIndex, bool fileNameWithTimeStamp)
    : CMpegDashPacker(publisher, STREAM_MEDIA_TYPE_AAC, streamIndex, fileNameWithTimeStamp) {}

CMpegDashAacPacker::~CMpegDashAacPacker() {}

bool CMpegDashAacPacker::PushAccessUnit(unsigned char*, long, uint32_t) { return true; }

std::string CMpegDashAacPacker::GetCodecString() { return {}; }

}  // namespace dash
