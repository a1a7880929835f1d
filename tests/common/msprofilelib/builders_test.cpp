// The stream builders' fixed tables and the media type blocks that need no
// runtime.
#include <cstring>
#include <vector>

#include "amvideo.h"
#include "genprofileutil.h"
#include "mmreg.h"
#include "testing.h"
#include "uuids.h"

namespace {

// A built block, freed at scope exit.
struct Block {
  // Stays null until a builder fills it, so a refused build reaches the destructor as null.
  WM_MEDIA_TYPE* mt = nullptr;
  // The block has one owner: copying this struct would free the same memory twice.
  ~Block() { FreeWmMediaType(mt); }
  // Neither this cast nor the next checks anything. Use them only once the format is known to be a
  // whole header of that kind.
  const VIDEOINFOHEADER* Vih() const { return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat); }
  const WAVEFORMATEX* Wfx() const { return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat); }
  // The format lies just behind the record, in the same block.
  bool FormatInside() const {
    // An empty format must have a null pointer, not one to the end of the record.
    return mt->cbFormat == 0 ? mt->pbFormat == nullptr
                             : mt->pbFormat == reinterpret_cast<BYTE*>(mt) + sizeof(WM_MEDIA_TYPE);
  }
};

TEST(MsProfTables, RawVideoRowsAndRefusals) {
  DWORD n = 0;
  EXPECT_HR(S_OK, GetRawVideoFormatTableSize(&n));
  EXPECT_EQ(9u, n);
  // The size query accepts a null pointer, unlike the entry lookups below, which answer E_POINTER.
  EXPECT_HR(S_OK, GetRawVideoFormatTableSize(nullptr));
  // Callers address rows by index, so the order is checked along with the values. RGB rows have
  // compression 0; the others hold the FourCC in little-endian order, for example 0x32595559 is
  // the bytes 'Y', 'U', 'Y', '2'.
  struct Row {
    GUID subtype;
    DWORD compression;
    WORD bits;
  } rows[] = {{MEDIASUBTYPE_RGB555, 0, 16},        {MEDIASUBTYPE_RGB24, 0, 24},
              {MEDIASUBTYPE_RGB32, 0, 32},         {MEDIASUBTYPE_I420, 0x30323449, 12},
              {MEDIASUBTYPE_IYUV, 0x56555949, 12}, {MEDIASUBTYPE_YV12, 0x32315659, 12},
              {MEDIASUBTYPE_YUY2, 0x32595559, 16}, {MEDIASUBTYPE_UYVY, 0x59565955, 16},
              {MEDIASUBTYPE_YVYU, 0x55595659, 16}};
  for (DWORD i = 0; i < 9; ++i) {
    GUID g{};
    // Starts at 1 because the RGB rows expect 0, which an untouched variable would otherwise
    // match.
    DWORD c = 1;
    WORD b = 0;
    ASSERT_HR(S_OK, GetRawVideoFormatEntry(i, &g, &c, &b));
    EXPECT_EQ(rows[i].subtype, g) << i;
    EXPECT_EQ(rows[i].compression, c) << i;
    EXPECT_EQ(rows[i].bits, b) << i;
  }
  GUID g{};
  DWORD c = 0;
  WORD b = 0;
  // Index 9 equals the table size and is the first one past the end.
  EXPECT_HR(E_INVALIDARG, GetRawVideoFormatEntry(9, &g, &c, &b));
  EXPECT_HR(E_POINTER, GetRawVideoFormatEntry(0, nullptr, &c, &b));
  EXPECT_HR(E_POINTER, GetRawVideoFormatEntry(0, &g, nullptr, &b));
  EXPECT_HR(E_POINTER, GetRawVideoFormatEntry(0, &g, &c, nullptr));
}

TEST(MsProfTables, PcmRowsAndRefusals) {
  DWORD n = 0;
  EXPECT_HR(S_OK, GetPcmFormatTableSize(&n));
  EXPECT_EQ(36u, n);
  // A sample of the 36 rows. They fit four rows per rate: mono 8, stereo 8, mono 16, stereo 16
  // bits. Row 18 is 4 * 4 + 2, so the fifth rate, 22050, in mono 16.
  struct Row {
    DWORD index, rate;
    WORD channels, bits;
  } rows[] = {{0, 8000, 1, 8}, {5, 11025, 2, 8}, {18, 22050, 1, 16}, {31, 44100, 2, 16}, {35, 48000, 2, 16}};
  for (const Row& r : rows) {
    DWORD rate = 0;
    WORD ch = 0, bits = 0;
    ASSERT_HR(S_OK, GetPcmFormatEntry(r.index, &rate, &ch, &bits));
    EXPECT_EQ(r.rate, rate) << r.index;
    EXPECT_EQ(r.channels, ch) << r.index;
    EXPECT_EQ(r.bits, bits) << r.index;
  }
  DWORD rate = 0;
  WORD ch = 0, bits = 0;
  EXPECT_HR(E_INVALIDARG, GetPcmFormatEntry(36, &rate, &ch, &bits));
  EXPECT_HR(E_POINTER, GetPcmFormatEntry(0, nullptr, &ch, &bits));
  EXPECT_HR(E_POINTER, GetPcmFormatEntry(0, &rate, &ch, nullptr));
}

TEST(MsProfTypes, DuplicatePutsTheFormatInsideTheCopy) {
  BYTE format[5] = {1, 2, 3, 4, 5};
  WM_MEDIA_TYPE src{};
  src.majortype = MEDIATYPE_Video;
  src.cbFormat = sizeof(format);
  // The source format lies on the stack, so a copy that merely took over this pointer would fail
  // FormatInside.
  src.pbFormat = format;
  Block b;
  ASSERT_HR(S_OK, DuplicateWmMediaType(&b.mt, &src));
  EXPECT_TRUE(b.FormatInside());
  EXPECT_EQ(MEDIATYPE_Video, b.mt->majortype);
  EXPECT_EQ(0, memcmp(format, b.mt->pbFormat, sizeof(format)));

  // A marker to show that a refusal writes nothing. It is no Block, whose destructor would try to
  // free address 1.
  WM_MEDIA_TYPE* out = reinterpret_cast<WM_MEDIA_TYPE*>(1);
  EXPECT_HR(E_NOTIMPL, DuplicateWmMediaType(&out, nullptr));
  EXPECT_EQ(reinterpret_cast<WM_MEDIA_TYPE*>(1), out);
  EXPECT_HR(E_POINTER, DuplicateWmMediaType(nullptr, &src));
  // A format size without a format is refused rather than read.
  src.pbFormat = nullptr;
  EXPECT_HR(E_INVALIDARG, DuplicateWmMediaType(&out, &src));
}

TEST(MsProfTypes, PcmType) {
  Block b;
  ASSERT_HR(S_OK, BuildPcmMediaType(&b.mt, 44100, 2, 16));
  EXPECT_TRUE(b.FormatInside());
  EXPECT_EQ(MEDIATYPE_Audio, b.mt->majortype);
  EXPECT_EQ(MEDIASUBTYPE_PCM, b.mt->subtype);
  EXPECT_EQ(FORMAT_WaveFormatEx, b.mt->formattype);
  EXPECT_TRUE(b.mt->bFixedSizeSamples);
  EXPECT_FALSE(b.mt->bTemporalCompression);
  // One sample frame is 2 channels * 16 bits / 8 = 4 bytes, and 44100 * 4 gives the 176400 bytes
  // per second below.
  EXPECT_EQ(4u, b.mt->lSampleSize);
  EXPECT_EQ(18u, b.mt->cbFormat);
  EXPECT_EQ(WAVE_FORMAT_PCM, b.Wfx()->wFormatTag);
  EXPECT_EQ(2, b.Wfx()->nChannels);
  EXPECT_EQ(44100u, b.Wfx()->nSamplesPerSec);
  EXPECT_EQ(176400u, b.Wfx()->nAvgBytesPerSec);
  EXPECT_EQ(4, b.Wfx()->nBlockAlign);
  EXPECT_EQ(16, b.Wfx()->wBitsPerSample);
  EXPECT_EQ(0, b.Wfx()->cbSize);
  EXPECT_HR(E_POINTER, BuildPcmMediaType(nullptr, 44100, 2, 16));
}

TEST(MsProfTypes, RawVideoYuy2) {
  Block b;
  ASSERT_HR(S_OK, BuildRawVideoMediaType(&b.mt, MEDIASUBTYPE_YUY2, 0x32595559, 16, nullptr, 0, 30, 640, 480));
  EXPECT_TRUE(b.FormatInside());
  EXPECT_EQ(MEDIATYPE_Video, b.mt->majortype);
  EXPECT_EQ(MEDIASUBTYPE_YUY2, b.mt->subtype);
  EXPECT_EQ(FORMAT_VideoInfo, b.mt->formattype);
  // 640 * 480 pixels * 16 bits / 8 = 614400 bytes.
  EXPECT_EQ(614400u, b.mt->lSampleSize);
  // A VIDEOINFOHEADER is 88 bytes: 48 for rectangles, rates and frame time, then the 40-byte
  // bitmap header.
  EXPECT_EQ(88u, b.mt->cbFormat);
  const VIDEOINFOHEADER* v = b.Vih();
  EXPECT_EQ(640u * 480 * 16 * 30, v->dwBitRate);
  // Frame time is in units of 100 ns: 10000000 / 30 = 333333, with the fraction dropped.
  EXPECT_EQ(333333, v->AvgTimePerFrame);
  EXPECT_EQ(640, v->rcSource.right);
  EXPECT_EQ(480, v->rcTarget.bottom);
  EXPECT_EQ(40u, v->bmiHeader.biSize);
  EXPECT_EQ(640, v->bmiHeader.biWidth);
  EXPECT_EQ(480, v->bmiHeader.biHeight);
  EXPECT_EQ(1, v->bmiHeader.biPlanes);
  EXPECT_EQ(16, v->bmiHeader.biBitCount);
  EXPECT_EQ(0x32595559u, v->bmiHeader.biCompression);
  EXPECT_EQ(614400u, v->bmiHeader.biSizeImage);
}

TEST(MsProfTypes, RawVideoPaletteAndMasks) {
  std::vector<BYTE> palette(1024);
  // Varying bytes, so that a shifted or partial copy of the palette shows up in the comparison.
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = BYTE(i * 7);
  Block b;
  ASSERT_HR(S_OK, BuildRawVideoMediaType(&b.mt, MEDIASUBTYPE_RGB8, 0, 8, palette.data(), 1024, 25, 64, 32));
  // The palette follows the header: 88 + 256 colours * 4 bytes = 1112.
  EXPECT_EQ(1112u, b.mt->cbFormat);
  EXPECT_EQ(0, memcmp(palette.data(), b.mt->pbFormat + 88, 1024));

  // Three little-endian 32-bit masks for red, green and blue: 0xF800, 0x07E0 and 0x001F, that is
  // 5, 6 and 5 bits.
  const BYTE masks[12] = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  Block m;
  // Compression 3 is BI_BITFIELDS, which makes the 12 mask bytes part of the format: 88 + 12 =
  // 100.
  ASSERT_HR(S_OK, BuildRawVideoMediaType(&m.mt, MEDIASUBTYPE_RGB565, 3, 16, masks, 12, 25, 64, 32));
  EXPECT_EQ(100u, m.mt->cbFormat);
  EXPECT_EQ(0, memcmp(masks, m.mt->pbFormat + 88, 12));
  // Without extra bytes the data is ignored.
  Block n;
  ASSERT_HR(S_OK, BuildRawVideoMediaType(&n.mt, MEDIASUBTYPE_RGB24, 0, 24, masks, 12, 25, 64, 32));
  EXPECT_EQ(88u, n.mt->cbFormat);
}

TEST(MsProfTypes, RawVideoRefusals) {
  std::vector<BYTE> palette(1024);
  struct Case {
    const char* what;
    DWORD compression;
    WORD bits;
    const BYTE* data;
    DWORD size, fps, w, h;
  } cases[] = {
      {"palette 4 bytes short", 0, 8, palette.data(), 1020, 25, 64, 32},
      {"palette missing", 0, 8, nullptr, 1024, 25, 64, 32},
      {"masks of the wrong size", 3, 16, palette.data(), 16, 25, 64, 32},
      {"row not whole bytes", 0x30323449, 12, nullptr, 0, 25, 3, 2},
      {"no width", 0, 24, nullptr, 0, 25, 0, 2},
      {"no height", 0, 24, nullptr, 0, 25, 2, 0},
      {"no frame rate", 0, 24, nullptr, 0, 0, 2, 2},
      // A frame beyond 32 bits is refused, not wrapped.
      {"65536x65536 RGB32", 0, 32, nullptr, 0, 25, 65536, 65536},
      {"40000x40000 RGB24", 0, 24, nullptr, 0, 25, 40000, 40000},
  };
  // The subtype is the same throughout, so the refusal has to come from the other arguments. The 3
  // x 2 case at 12 bits has 36 bits per row, or 4.5 bytes; the frame's 72 bits would be whole
  // bytes, so the check must be made per row. 65536 x 65536 x 4 bytes is 2^34, which would wrap to
  // 0 in 32 bits.
  for (const Case& c : cases) {
    WM_MEDIA_TYPE* out = nullptr;
    EXPECT_HR(E_INVALIDARG,
              BuildRawVideoMediaType(&out, MEDIASUBTYPE_RGB24, c.compression, c.bits, c.data, c.size, c.fps, c.w, c.h))
        << c.what;
    EXPECT_EQ(nullptr, out) << c.what;
  }
  EXPECT_HR(E_POINTER, BuildRawVideoMediaType(nullptr, MEDIASUBTYPE_RGB24, 0, 24, nullptr, 0, 25, 2, 2));
  // A product beyond 32 bits whose byte size still fits is computed whole.
  Block b;
  // 16384 * 16384 * 16 bits is exactly 2^32, one more than 32 bits can hold, while the size in
  // bytes is 2^29 and fits. At one frame per second the low 32 bits of the bit rate are therefore
  // 0.
  ASSERT_HR(S_OK, BuildRawVideoMediaType(&b.mt, MEDIASUBTYPE_YUY2, 0x32595559, 16, nullptr, 0, 1, 16384, 16384));
  EXPECT_EQ(16384u * 16384 * 2, b.mt->lSampleSize);
  EXPECT_EQ(16384u * 16384 * 2, b.Vih()->bmiHeader.biSizeImage);
  // The header's bit rate keeps 32 bits, as the stream header stores it.
  EXPECT_EQ(DWORD(uint64_t(16384) * 16384 * 2 * 8), b.Vih()->dwBitRate);
}

TEST(MsProfTypes, FixedTypes) {
  Block script, image, web, file;
  ASSERT_HR(S_OK, BuildScriptMediaType(&script.mt));
  EXPECT_EQ(WMMEDIATYPE_Script, script.mt->majortype);
  EXPECT_EQ(GUID_NULL, script.mt->subtype);
  EXPECT_FALSE(script.mt->bFixedSizeSamples);
  EXPECT_TRUE(script.mt->bTemporalCompression);
  EXPECT_EQ(WMFORMAT_Script, script.mt->formattype);
  // Asserted, not just expected, because the comparison below reads 16 bytes from the block.
  ASSERT_EQ(16u, script.mt->cbFormat);
  EXPECT_EQ(0, memcmp(&WMSCRIPTTYPE_TwoStrings, script.mt->pbFormat, 16));
  EXPECT_TRUE(script.FormatInside());
  EXPECT_HR(E_POINTER, BuildScriptMediaType(nullptr));

  ASSERT_HR(S_OK, BuildImageMediaType(&image.mt, 320, 240, 64000));
  EXPECT_EQ(WMMEDIATYPE_Image, image.mt->majortype);
  EXPECT_EQ(MEDIASUBTYPE_RGB24, image.mt->subtype);
  EXPECT_EQ(FORMAT_VideoInfo, image.mt->formattype);
  ASSERT_EQ(88u, image.mt->cbFormat);
  // The bit rate is the caller's value, not one worked out from the picture size as for raw video.
  EXPECT_EQ(64000u, image.Vih()->dwBitRate);
  EXPECT_EQ(0, image.Vih()->AvgTimePerFrame);
  EXPECT_EQ(320, image.Vih()->bmiHeader.biWidth);
  EXPECT_EQ(240, image.Vih()->rcSource.bottom);
  EXPECT_EQ(24, image.Vih()->bmiHeader.biBitCount);
  EXPECT_EQ(320u * 240 * 3, image.Vih()->bmiHeader.biSizeImage);

  ASSERT_HR(S_OK, BuildWebStreamMediaType(&web.mt));
  EXPECT_EQ(WMMEDIATYPE_FileTransfer, web.mt->majortype);
  EXPECT_EQ(WMMEDIASUBTYPE_WebStream, web.mt->subtype);
  EXPECT_EQ(WMFORMAT_WebStream, web.mt->formattype);
  ASSERT_EQ(8u, web.mt->cbFormat);
  // Copied out instead of cast, so the reads do not depend on the alignment or type of the format
  // bytes.
  WORD values[4];
  memcpy(values, web.mt->pbFormat, 8);
  EXPECT_EQ(8, values[0]);
  EXPECT_EQ(10, values[1]);
  EXPECT_EQ(1, values[2]);
  EXPECT_EQ(0, values[3]);

  ASSERT_HR(S_OK, BuildFileTransferMediaType(&file.mt));
  EXPECT_EQ(WMMEDIATYPE_FileTransfer, file.mt->majortype);
  EXPECT_EQ(GUID_NULL, file.mt->formattype);
  EXPECT_EQ(0u, file.mt->cbFormat);
  EXPECT_EQ(nullptr, file.mt->pbFormat);
}

// The format of a block is used only when it is whole and inside.
TEST(MsProfTypes, FormatLookupChecksTypeSizeAndPlace) {
  Block b;
  ASSERT_HR(S_OK, BuildPcmMediaType(&b.mt, 8000, 1, 8));
  // The size of the complete block, record plus 18 format bytes; the lookup measures the format
  // against it.
  const DWORD whole = sizeof(WM_MEDIA_TYPE) + 18;
  EXPECT_NE(nullptr, WmMediaTypeFormat(b.mt, whole, FORMAT_WaveFormatEx, 18));
  EXPECT_EQ(nullptr, WmMediaTypeFormat(b.mt, whole, FORMAT_VideoInfo, 18));
  EXPECT_EQ(nullptr, WmMediaTypeFormat(b.mt, whole, FORMAT_WaveFormatEx, 88));
  // One byte less and the format's end lies outside the block.
  EXPECT_EQ(nullptr, WmMediaTypeFormat(b.mt, whole - 1, FORMAT_WaveFormatEx, 18));
  // Large enough for the format, so that only its place can be the reason for the refusal.
  BYTE outside[18];
  BYTE* saved = b.mt->pbFormat;
  b.mt->pbFormat = outside;
  EXPECT_EQ(nullptr, WmMediaTypeFormat(b.mt, whole, FORMAT_WaveFormatEx, 18));
  b.mt->pbFormat = saved;
  // Added to the record size in 32 bits, this would wrap to 16 less than the record and seem to
  // fit. The lookup must still refuse it.
  b.mt->cbFormat = 0xFFFFFFF0u;
  EXPECT_EQ(nullptr, WmMediaTypeFormat(b.mt, whole, FORMAT_WaveFormatEx, 18));
  // Put back, like the pointer above, so that the destructor frees the block as it was built.
  b.mt->cbFormat = 18;
}

}  // namespace
