// The AVI layout builders: header fields at their offsets, the padding up
// to the 'movi' list, index entries and chunk padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "avi_format.h"

namespace {

using namespace velkavidest;

// Copies the bytes instead of casting, as header fields need not be aligned for a DWORD. The
// caller must make sure that at + 4 stays inside the buffer.
DWORD U32(const std::vector<BYTE>& b, size_t at) {
  DWORD v = 0;
  memcpy(&v, &b[at], 4);
  return v;
}
std::string Fcc(const std::vector<BYTE>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }

// 50 frames at rate / scale = 25 per second, a 2 s stream, with a zeroed format block the size of
// a BITMAPINFOHEADER.
AviStream Video() {
  AviStream s;
  s.video = true;
  s.handler = MAKEFOURCC('M', 'J', 'P', 'G');
  s.scale = 1;
  s.rate = 25;
  s.length = 50;
  s.suggested_buffer = 9000;
  s.width = 320;
  s.height = 240;
  s.format.assign(40, 0);
  return s;
}

// Rate / scale = 176400 / 4 = 44100 blocks per second, so 88200 blocks also last 2 s. The caller
// picks the format size to get an odd or an even strf chunk.
AviStream Audio(size_t format_bytes) {
  AviStream s;
  s.video = false;
  s.scale = 4;
  s.rate = 176400;
  s.sample_size = 4;
  s.length = 88200;
  s.format.assign(format_bytes, 0);
  return s;
}

}  // namespace

TEST(AviFormat, HeaderFieldsSitWhereReadersLookForThem) {
  std::vector<AviStream> streams = {Video(), Audio(19)};  // odd strf: padded
  DWORD length = HeaderLength(streams);
  EXPECT_EQ(length % 2048, 0u);
  AviMain main;
  main.usec_per_frame = 40000;
  main.total_frames = 50;
  main.width = 320;
  main.height = 240;
  // BuildHeader takes positions only, so no stream data is needed: 1000 bytes are assumed after
  // the header, then an index of 8 header bytes and three 16-byte entries.
  const DWORD movi_end = length + 1000, file_end = movi_end + 8 + 16 * 3;
  std::vector<BYTE> h = BuildHeader(main, streams, movi_end, file_end);
  ASSERT_EQ(h.size(), length);

  EXPECT_EQ(Fcc(h, 0), "RIFF");
  // A RIFF size leaves out its own eight bytes, the id and the size field.
  EXPECT_EQ(U32(h, 4), file_end - 8);
  EXPECT_EQ(Fcc(h, 8), "AVI ");
  EXPECT_EQ(Fcc(h, 12), "LIST");
  EXPECT_EQ(Fcc(h, 20), "hdrl");
  EXPECT_EQ(Fcc(h, 24), "avih");
  EXPECT_EQ(U32(h, 28), 56u);
  EXPECT_EQ(U32(h, 32), 40000u);        // dwMicroSecPerFrame
  EXPECT_EQ(U32(h, 32 + 12), kAvifHasIndex);
  EXPECT_EQ(U32(h, 32 + 16), 50u);      // dwTotalFrames
  EXPECT_EQ(U32(h, 32 + 24), 2u);       // dwStreams
  EXPECT_EQ(U32(h, 32 + 32), 320u);
  EXPECT_EQ(U32(h, 32 + 36), 240u);

  // First stream list: strh of a video stream.
  size_t strl = 32 + 56;
  // Offsets from strl: list type at 8, strh at 12, its body at 20. With a body of 56 bytes the
  // strf chunk starts at 76 and its size field is at 80.
  EXPECT_EQ(Fcc(h, strl), "LIST");
  EXPECT_EQ(Fcc(h, strl + 8), "strl");
  EXPECT_EQ(Fcc(h, strl + 12), "strh");
  EXPECT_EQ(Fcc(h, strl + 20), "vids");
  EXPECT_EQ(Fcc(h, strl + 24), "MJPG");
  EXPECT_EQ(U32(h, strl + 20 + 20), 1u);   // dwScale
  EXPECT_EQ(U32(h, strl + 20 + 24), 25u);  // dwRate
  EXPECT_EQ(U32(h, strl + 20 + 32), 50u);  // dwLength
  EXPECT_EQ(Fcc(h, strl + 76), "strf");
  EXPECT_EQ(U32(h, strl + 80), 40u);

  // The second list follows the first, its odd strf padded to even.
  size_t strl2 = strl + 8 + U32(h, strl + 4);
  EXPECT_EQ(Fcc(h, strl2 + 20), "auds");
  size_t after2 = strl2 + 8 + U32(h, strl2 + 4);
  // The size field keeps the true 19 bytes; the pad byte counts only in the enclosing list.
  EXPECT_EQ(U32(h, strl2 + 80), 19u);
  EXPECT_EQ(after2 % 2, 0u);
  EXPECT_EQ(U32(h, 16), after2 - 20);  // hdrl size

  // Padding, then the 'movi' list whose data runs to movi_end.
  EXPECT_EQ(Fcc(h, after2), "JUNK");
  // The JUNK body must end exactly where the 12-byte 'movi' list header starts, or a reader
  // stepping from chunk to chunk misses it.
  EXPECT_EQ(after2 + 8 + U32(h, after2 + 4), length - 12);
  EXPECT_EQ(Fcc(h, length - 12), "LIST");
  // The size counts from the 'movi' type at length - 4, so 1000 bytes of data give 1004.
  EXPECT_EQ(U32(h, length - 8), movi_end - (length - 4));
  EXPECT_EQ(Fcc(h, length - 4), "movi");
}

TEST(AviFormat, ChunksAndIndexEntries) {
  EXPECT_EQ(ChunkId(0, "dc"), MAKEFOURCC('0', '0', 'd', 'c'));
  EXPECT_EQ(ChunkId(12, "wb"), MAKEFOURCC('1', '2', 'w', 'b'));

  const BYTE data[3] = {1, 2, 3};
  std::vector<BYTE> odd = BuildChunk(ChunkId(1, "wb"), data, 3);
  // 8 header bytes, 3 of data and 1 pad byte, while the size field below still says 3.
  ASSERT_EQ(odd.size(), 12u);
  EXPECT_EQ(Fcc(odd, 0), "01wb");
  EXPECT_EQ(U32(odd, 4), 3u);
  EXPECT_EQ(odd[11], 0);
  EXPECT_EQ(BuildChunk(ChunkId(0, "dc"), nullptr, 0).size(), 8u);

  // The offsets count from the 'movi' type: the first chunk is at 4, and its 8 + 3 bytes plus
  // padding put the next one at 16.
  std::vector<BYTE> idx = BuildIndex({{ChunkId(0, "dc"), kAviifKeyFrame, 4, 3}, {ChunkId(1, "wb"), 0, 16, 8}});
  ASSERT_EQ(idx.size(), 8u + 32u);
  EXPECT_EQ(Fcc(idx, 0), "idx1");
  EXPECT_EQ(U32(idx, 4), 32u);
  EXPECT_EQ(Fcc(idx, 8), "00dc");
  EXPECT_EQ(U32(idx, 12), kAviifKeyFrame);
  EXPECT_EQ(U32(idx, 16), 4u);
  EXPECT_EQ(U32(idx, 20), 3u);
  EXPECT_EQ(Fcc(idx, 24), "01wb");
  EXPECT_EQ(U32(idx, 32), 16u);
}
