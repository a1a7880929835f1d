// NAL unit types of H.264 and HEVC by name, and the groups the stream
// readers test for.
#pragma once

namespace velkbits {

namespace h264nal {
inline constexpr int kSlice = 1;  // coded slice of a non-IDR picture
inline constexpr int kPartitionA = 2;
inline constexpr int kPartitionB = 3;
inline constexpr int kPartitionC = 4;
inline constexpr int kIdr = 5;
inline constexpr int kSei = 6;
inline constexpr int kSps = 7;
inline constexpr int kPps = 8;
inline constexpr int kAud = 9;
inline constexpr int kEndOfSequence = 10;
inline constexpr int kEndOfStream = 11;
inline constexpr int kFiller = 12;
inline constexpr int kSpsExtension = 13;
inline constexpr int kPrefix = 14;
inline constexpr int kSubsetSps = 15;
inline constexpr int kDepthPps = 16;
inline constexpr int kReserved17 = 17;
inline constexpr int kReserved18 = 18;
inline constexpr int kAuxiliarySlice = 19;
inline constexpr int kSliceExtension = 20;
inline constexpr int kDepthSliceExtension = 21;
}  // namespace h264nal

namespace hevcnal {
inline constexpr int kTrailN = 0;
inline constexpr int kTrailR = 1;
inline constexpr int kTsaN = 2;
inline constexpr int kTsaR = 3;
inline constexpr int kStsaN = 4;
inline constexpr int kStsaR = 5;
inline constexpr int kRadlN = 6;
inline constexpr int kRadlR = 7;
inline constexpr int kRaslN = 8;
inline constexpr int kRaslR = 9;
inline constexpr int kBlaWLp = 16;
inline constexpr int kBlaWRadl = 17;
inline constexpr int kBlaNLp = 18;
inline constexpr int kIdrWRadl = 19;
inline constexpr int kIdrNLp = 20;
inline constexpr int kCra = 21;
inline constexpr int kReservedIrap23 = 23;  // the last type an IRAP picture may have
inline constexpr int kLastVcl = 31;
inline constexpr int kVps = 32;
inline constexpr int kSps = 33;
inline constexpr int kPps = 34;
inline constexpr int kAud = 35;
inline constexpr int kEndOfSequence = 36;
inline constexpr int kEndOfBitstream = 37;
inline constexpr int kFiller = 38;
inline constexpr int kPrefixSei = 39;
inline constexpr int kSuffixSei = 40;
}  // namespace hevcnal

// H.264: the coded data of a picture (slices and partitions), a slice that
// starts with a slice header (partitions B and C do not).
inline constexpr bool IsH264Vcl(int type) { return type >= h264nal::kSlice && type <= h264nal::kIdr; }
inline constexpr bool IsH264Slice(int type) { return type == h264nal::kSlice || type == h264nal::kIdr; }
inline constexpr bool HasH264SliceHeader(int type) {
  return IsH264Slice(type) || type == h264nal::kPartitionA;
}
// Units that open a new access unit when they come after a picture's last
// slice: delimiter, parameter sets, SEI and types 14 to 18.
inline constexpr bool OpensH264AccessUnit(int type) {
  return (type >= h264nal::kSei && type <= h264nal::kAud) || (type >= h264nal::kPrefix && type <= h264nal::kReserved18);
}

// HEVC: coded slice segments (types 0 to 31), the ones now defined (0 to 9
// and 16 to 21), random access points (16 to 23) and IDR pictures.
inline constexpr bool IsHevcVcl(int type) { return type >= 0 && type <= hevcnal::kLastVcl; }
inline constexpr bool IsHevcSlice(int type) {
  return (type >= hevcnal::kTrailN && type <= hevcnal::kRaslR) || (type >= hevcnal::kBlaWLp && type <= hevcnal::kCra);
}
inline constexpr bool IsHevcIrap(int type) { return type >= hevcnal::kBlaWLp && type <= hevcnal::kReservedIrap23; }
inline constexpr bool IsHevcIdr(int type) { return type == hevcnal::kIdrWRadl || type == hevcnal::kIdrNLp; }
inline constexpr bool IsHevcParameterSet(int type) { return type >= hevcnal::kVps && type <= hevcnal::kPps; }

}  // namespace velkbits
