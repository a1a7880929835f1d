// Closed captions in MPEG video user data: which layout a unit carries and
// the byte pairs or caption records it holds. Every reader stays within
// the unit's length. The units start at the user data start code
// 00 00 01 B2.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <vector>

namespace vlqvdec {

// Caption kinds of a picture.
inline constexpr DWORD kCaptionNone = 0;
inline constexpr DWORD kCaptionGa94 = 1;
inline constexpr DWORD kCaptionScte20 = 2;
inline constexpr DWORD kCaption0209 = 3;

using CaptionPair = std::array<BYTE, 2>;
using CaptionRecord = std::array<BYTE, 4>;  // cc_type, cc_data_1, cc_data_2, marker
inline constexpr BYTE kRecordData = 1;
inline constexpr BYTE kRecordEnd = 16;

// A GOP packet: "CC" after the start code, more than 8 bytes.
bool IsGopCaptionPacket(const BYTE* d, size_t n);
// The kind of a picture's user data (kCaption*); 02-09 data gives
// kCaption0209 and sets *is_0209 whatever the decode order says.
DWORD PictureCaptionKind(const BYTE* d, size_t n, bool* is_0209);

// GA94 cc_data: the cc_type 0 pairs up to the first cc_type 2 or 3.
void Ga94Pairs(const BYTE* d, size_t n, std::vector<CaptionPair>* out);
// GA94 cc_data: a record for every valid construct but the cc_type 1 ones.
void Ga94Records(const BYTE* d, size_t n, std::vector<CaptionRecord>* out);
// SCTE-20 pairs, bit-reversed. *single_pair is the mode: -1 undecided (then
// decided from the first pair: on when both bytes are 0x80), 0 off, 1 on.
void Scte20Pairs(const BYTE* d, size_t n, int* single_pair, std::vector<CaptionPair>* out);
// The 02-09 layout's pairs.
void Pairs0209(const BYTE* d, size_t n, std::vector<CaptionPair>* out);

}  // namespace vlqvdec
