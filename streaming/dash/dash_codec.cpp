// Parameter-set and slice-header readers, codec strings.
#include "dash_codec.h"

namespace dash {

CDashBitReader::CDashBitReader(const unsigned char* data, size_t length) : m_pData(data), m_nLength(length) {}
uint32_t CDashBitReader::ReadBits(int) { return 0; }
uint32_t CDashBitReader::ReadUe() { return 0; }
int32_t CDashBitReader::ReadSe() { return 0; }
void CDashBitReader::SkipBits(size_t n) { m_nPos += n; }

std::vector<unsigned char> RemoveEmulationPrevention(const unsigned char* nal, size_t length) {
  return std::vector<unsigned char>(nal, nal + length);
}

bool ParseH264Sps(const unsigned char*, size_t, H264SpsInfo& sps) {
  sps = H264SpsInfo{};
  return false;
}
bool ParseH265Sps(const unsigned char*, size_t, H265SpsInfo& sps) {
  sps = H265SpsInfo{};
  return false;
}
bool ParseH265Pps(const unsigned char*, size_t, H265PpsInfo& pps) {
  pps = H265PpsInfo{};
  return false;
}
PictureKind ReadH264SliceType(const unsigned char*, size_t) { return PICTURE_KIND_OTHER; }
PictureKind ReadH265SliceType(const unsigned char*, size_t, const H265SpsInfo&, const H265PpsInfo&, bool* dependent) {
  if (dependent) *dependent = false;
  return PICTURE_KIND_OTHER;
}
HevcConfigValues MakeHevcConfigValues(const H265SpsInfo&, const H265PpsInfo&) { return {}; }
std::string H264CodecString(const H264SpsInfo&) { return {}; }
std::string H265CodecString(const H265SpsInfo&) { return {}; }

}  // namespace dash
