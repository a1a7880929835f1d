// The DICOM file library against DCMTK's own programs: files it writes are
// read by dcmdump (elements, frame count) and dcm2pnm (pixels), files that
// img2dcm and DCMTK write are read back with dcm2pnm's pixels, and damaged
// files give an error.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing.h"
#include "velk_dicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace {

// Widens byte by byte without decoding UTF-8, so it is right for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A picture that could not be read keeps w and h at 0, so it cannot pass for a real one in
// ExpectSame.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // top row first, no padding
};

// A P5/P6 file of dcm2pnm (maxval 255) as RGB.
Picture ReadPnm(const std::string& path) {
  Picture p;
  const std::string f = velktest::read_file(path);
  // A missing file is expected to end here too, when the tool wrote no output.
  if (f.size() < 3 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return p;
  size_t pos = 2;
  int vals[3] = {0, 0, 0};
  // Width, height and maxval in turn, each after any run of white space. Comment lines are not
  // handled.
  for (int& v : vals) {
    while (pos < f.size() && isspace(uint8_t(f[pos]))) ++pos;
    while (pos < f.size() && isdigit(uint8_t(f[pos]))) v = v * 10 + (f[pos++] - '0');
  }
  // Exactly one white space byte separates maxval from the pixels. Skipping more could eat pixel
  // bytes that look like white space.
  ++pos;
  const int spp = f[1] == '6' ? 3 : 1;
  // Checked before w and h are set, so a short file gives the empty picture and the loop below
  // stays inside the data.
  if (vals[2] != 255 || f.size() < pos + size_t(vals[0]) * vals[1] * spp) return p;
  p.w = vals[0];
  p.h = vals[1];
  // A P5 file has one sample per pixel, which is repeated three times so that grey and colour
  // compare alike.
  for (size_t i = 0; i < size_t(p.w) * p.h; ++i)
    for (int c = 0; c < 3; ++c) p.rgb.push_back(uint8_t(f[pos + i * spp + (spp == 3 ? c : 0)]));
  return p;
}

// The packed DIB handed out as RGB top row first, after checking its header.
Picture FromDib(const uint8_t* dib, int32_t size) {
  Picture p;
  int32_t hs = 0, w = 0, h = 0;
  uint16_t bits = 0;
  // Copied out by their offsets in BITMAPINFOHEADER: size at 0, width at 4, height at 8 and bit
  // count at 14. memcpy makes no demand on the buffer's alignment.
  std::memcpy(&hs, dib, 4);
  std::memcpy(&w, dib + 4, 4);
  std::memcpy(&h, dib + 8, 4);
  std::memcpy(&bits, dib + 14, 2);
  EXPECT_EQ(40, hs);
  EXPECT_EQ(24, bits);
  // Rows are padded to four bytes: 33 pixels take 99 bytes and a stride of (792 + 31) / 32 * 4 =
  // 100.
  const int stride = ((w * 24 + 31) / 32) * 4;
  // The size handed out counts the pixel rows without the 40-byte header, so 33 x 17 gives 1700.
  EXPECT_EQ(stride * h, size);
  p.w = w;
  p.h = h;
  for (int y = 0; y < h; ++y) {
    // The DIB stores its bottom row first and each pixel as blue, green, red; both are turned
    // round here.
    const uint8_t* row = dib + 40 + size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) p.rgb.insert(p.rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return p;
}

// Each channel follows its own formula, so a flipped row order, a shift or swapped channels shows
// up. The seed makes frames of one size differ, and the casts wrap at 256.
Picture Pattern(int w, int h, int seed) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.rgb.insert(p.rgb.end(), {uint8_t(x * 7 + seed), uint8_t(y * 5 + seed * 3), uint8_t((x ^ y) * 3 + seed)});
  return p;
}

// The one form of description the tests use for valid frames. RefusedRequests changes single
// values of it and expects a refusal.
DicomImageInfo InfoOf(int w, int h) { return {w, h, 0, 3, 5, 8, 8, 7}; }

// The ASSERTs leave only this helper, and the calling test goes on. The pixels are compared inside
// EXPECT_TRUE so that a mismatch does not print whole pictures.
void ExpectSame(const Picture& want, const Picture& got) {
  ASSERT_EQ(want.w, got.w);
  ASSERT_EQ(want.h, got.h);
  EXPECT_TRUE(want.rgb == got.rgb);
}

// Holds one library object per test, and the helpers work on that object. An Open therefore
// replaces what earlier calls left in it, and tests that open several files also check that no
// state is carried over.
class DicomTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // A skip leaves SetUp before the object is made, so file_ may still be null in TearDown.
    for (const char* tool : {"dcmdump", "dcmj2pnm", "img2dcm", "ffmpeg"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    file_ = CreateVlqDicomFile();
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(VLQ_DCM_OK, file_->Init());
  }
  void TearDown() override {
    if (file_) {
      file_->Close();
      file_->Release();
    }
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  int32_t Save(const std::string& path) { return file_->Save(Wide(path).c_str()); }
  int32_t Open(const std::string& path, Picture* first = nullptr) {
    // Starts as a non-null dummy, so the check below fails if a refused Open leaves the pointer
    // untouched.
    uint8_t* dib = reinterpret_cast<uint8_t*>(1);
    int32_t size = -1;
    const int32_t rc = file_->Open(Wide(path).c_str(), &dib, &size);
    if (rc != VLQ_DCM_OK) {
      EXPECT_EQ(nullptr, dib);
      return rc;
    }
    EXPECT_NE(nullptr, dib);
    // FromDib copies the pixels, so the picture stays usable after the next call on file_.
    if (first && dib) *first = FromDib(dib, size);
    return rc;
  }
  Picture Frame(int32_t index) {
    uint8_t* dib = nullptr;
    int32_t size = 0;
    EXPECT_EQ(VLQ_DCM_OK, file_->GetFrame(&dib, &size, index));
    return dib ? FromDib(dib, size) : Picture{};
  }
  std::string Element(int32_t tag) {
    const char* text = nullptr;
    int32_t len = 0;
    // The return code is left out on purpose of the check: a missing element also gives "" with
    // length 1, which tests compare against. The length counts the terminator.
    file_->GetElement(tag, &text, &len);
    EXPECT_NE(nullptr, text);
    EXPECT_EQ(int32_t(strlen(text) + 1), len);
    return text ? text : "";
  }
  // dcm2pnm's picture of frame `frame` (1-based) with extra options
  // (dcmj2pnm: dcm2pnm with the JPEG decoders).
  Picture Dcm2pnm(const std::string& dcm, int frame = 1, const std::string& opts = "") {
    const std::string out = Path("ref.pnm");
    // Without this a failed run of the tool would leave the previous picture in place, and it
    // would be compared as if new.
    std::remove(out.c_str());
    velktest::run_capture("dcmj2pnm --write-raw-pnm +F " + std::to_string(frame) + " " + opts + " '" + dcm + "' '" + out + "' 2>&1");
    return ReadPnm(out);
  }
  // +L prints long values in full, so the searches below find them uncut. Error output is merged
  // in and appears in the failure messages.
  std::string Dump(const std::string& dcm) { return velktest::run_capture("dcmdump +L '" + dcm + "' 2>&1"); }

  VelkDicomFile* file_ = nullptr;
};

constexpr int32_t kPatientName = VLQ_DCM_TAG(0x0010, 0x0010);
constexpr int32_t kPatientId = VLQ_DCM_TAG(0x0010, 0x0020);
constexpr int32_t kStudyDescription = VLQ_DCM_TAG(0x0008, 0x1030);
constexpr int32_t kRows = VLQ_DCM_TAG(0x0028, 0x0010);
constexpr int32_t kSopInstance = VLQ_DCM_TAG(0x0008, 0x0018);

TEST_F(DicomTest, SingleFrameIsReadByDcmtkPrograms) {
  // An odd width: the DIB rows are padded, the DICOM rows are not.
  const Picture pic = Pattern(33, 17, 1);
  // Twelve bytes without the terminator: the u with umlaut takes two in UTF-8.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kPatientName, "M\xC3\xBCller^Hans", 12));
  // The length counts the terminator or stops short of the text's end.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kPatientId, "ID-42xyz", 5));
  // The length goes far past the literal, so the text has to end at its terminator.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kStudyDescription, "Knee", 200));
  { const DicomImageInfo i = InfoOf(33, 17);
    // 33 * 17 * 3 = 1683 bytes, as the rows passed in have no padding.
    ASSERT_EQ(VLQ_DCM_OK, file_->SetFrame(&i, pic.rgb.data(), int32_t(pic.rgb.size()))); }
  const std::string dcm = Path("one.dcm");
  ASSERT_EQ(VLQ_DCM_OK, Save(dcm));

  const std::string dump = Dump(dcm);
  EXPECT_NE(std::string::npos, dump.find("(0010,0010) PN [M\xC3\xBCller^Hans]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("(0010,0020) LO [ID-42]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("(0008,1030) LO [Knee]")) << dump;
  // ISO_IR 192 stands for UTF-8. Without it a reader could not interpret the name's non-ASCII
  // letter.
  EXPECT_NE(std::string::npos, dump.find("(0008,0005) CS [ISO_IR 192]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("=SecondaryCaptureImageStorage")) << dump;
  EXPECT_NE(std::string::npos, dump.find("(0028,0004) CS [RGB]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("(0020,000d) UI [")) << dump;
  // The birth date was not set by this test; the library writes the element with an empty value.
  EXPECT_NE(std::string::npos, dump.find("(0010,0030) DA (no value")) << dump;
  ExpectSame(pic, Dcm2pnm(dcm));

  // Read back: the elements and the picture.
  Picture first;
  ASSERT_EQ(VLQ_DCM_OK, Open(dcm, &first));
  ExpectSame(pic, first);
  int32_t count = 0;
  ASSERT_EQ(VLQ_DCM_OK, file_->GetFrameCount(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ("M\xC3\xBCller^Hans", Element(kPatientName));
  // Columns is stored as a binary number, and GetElement gives it as decimal text.
  EXPECT_EQ("33", Element(VLQ_DCM_TAG(0x0028, 0x0011)));
  // The UID of Secondary Capture Image Storage, read from the file meta group. Elements of that
  // group can be read, while RefusedRequests shows one that cannot be set.
  EXPECT_EQ("1.2.840.10008.5.1.4.1.1.7", Element(VLQ_DCM_TAG(0x0002, 0x0002)));
}

TEST_F(DicomTest, MultiFrameIsReadByDcmtkPrograms) {
  const Picture frames[] = {Pattern(20, 10, 0), Pattern(20, 10, 40), Pattern(20, 10, 90)};
  // These point into the pictures' own vectors, so frames has to outlive the SetFrames call.
  const uint8_t* bufs[3];
  int32_t sizes[3];
  for (int i = 0; i < 3; ++i) bufs[i] = frames[i].rgb.data(), sizes[i] = int32_t(frames[i].rgb.size());
  { const DicomImageInfo i = InfoOf(20, 10);
    ASSERT_EQ(VLQ_DCM_OK, file_->SetFrames(&i, bufs, sizes, 3)); }
  const std::string dcm = Path("multi.dcm");
  ASSERT_EQ(VLQ_DCM_OK, Save(dcm));
  const std::string dump = Dump(dcm);
  EXPECT_NE(std::string::npos, dump.find("(0028,0008) IS [3]")) << dump;
  EXPECT_NE(std::string::npos, dump.find("=MultiframeTrueColorSecondaryCaptureImageStorage")) << dump;
  // dcmj2pnm counts frames from 1, the library from 0.
  for (int i = 0; i < 3; ++i) ExpectSame(frames[i], Dcm2pnm(dcm, i + 1));

  ASSERT_EQ(VLQ_DCM_OK, Open(dcm));
  int32_t count = 0;
  ASSERT_EQ(VLQ_DCM_OK, file_->GetFrameCount(&count));
  ASSERT_EQ(3, count);
  // Read from last to first, so a frame has to be found by its index and not by reading on from
  // the one before.
  for (int i = 2; i >= 0; --i) ExpectSame(frames[i], Frame(i));
  uint8_t* dib = nullptr;
  int32_t size = 0;
  EXPECT_EQ(VLQ_DCM_E_RANGE, file_->GetFrame(&dib, &size, 3));
  EXPECT_EQ(VLQ_DCM_E_RANGE, file_->GetFrame(&dib, &size, -1));
  EXPECT_EQ(nullptr, dib);

  // Saving a file read again: the elements stay, the instance is new, the
  // frames are the ones set (as the image processor saves edited frames).
  const std::string uid = Element(kSopInstance);
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kStudyDescription, "edited", 6));
  const Picture edited = Pattern(20, 10, 7);
  // Only the middle frame changes. Its size entry still holds, as both pictures are 20 x 10 and
  // take 600 bytes.
  bufs[1] = edited.rgb.data();
  { const DicomImageInfo i = InfoOf(20, 10);
    ASSERT_EQ(VLQ_DCM_OK, file_->SetFrames(&i, bufs, sizes, 3)); }
  const std::string again = Path("again.dcm");
  ASSERT_EQ(VLQ_DCM_OK, Save(again));
  ASSERT_EQ(VLQ_DCM_OK, Open(again));
  EXPECT_NE(uid, Element(kSopInstance));
  EXPECT_EQ("edited", Element(kStudyDescription));
  ExpectSame(edited, Frame(1));
  ExpectSame(frames[2], Frame(2));
}

// Files made by img2dcm from a JPEG (kept as JPEG) and a BMP, the BMP one
// also RLE- and JPEG-LS-compressed, read back with dcm2pnm's pixels.
TEST_F(DicomTest, ImagesMadeByDcmtkProgramsAreRead) {
  struct Case {
    const char* name;
    const char* ffmpeg_out;
    const char* img2dcm_opts;
    const char* compress;  // a DCMTK compressor run over img2dcm's file
    const char* syntax;    // as dcmdump names the transfer syntax
  } cases[] = {
      {"color.jpg", "-pix_fmt yuvj420p", "", nullptr, "=JPEGBaseline"},
      {"color.bmp", "-pix_fmt bgr24", "-i BMP", nullptr, "=LittleEndianExplicit"},
      {"rle.bmp", "-pix_fmt bgr24", "-i BMP", "dcmcrle", "=RLELossless"},
      {"jpegls.bmp", "-pix_fmt bgr24", "-i BMP", "dcmcjpls", "=JPEGLSLossless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = Path(c.name), dcm = img + ".dcm";
    velktest::run_capture("ffmpeg -v error -y -f lavfi -i testsrc=size=48x30 -frames:v 1 " + std::string(c.ffmpeg_out) +
                          " '" + img + "' 2>&1");
    velktest::run_capture("img2dcm " + std::string(c.img2dcm_opts) + " '" + img + "' '" + dcm + "' 2>&1");
    // The reference is taken before any compression. Both compressors' syntaxes are lossless, so
    // the pixels must not change.
    Picture want = Dcm2pnm(dcm);
    // Written beside the input and moved over it only when the compressor succeeds.
    if (c.compress) velktest::run_capture(std::string(c.compress) + " '" + dcm + "' '" + dcm + ".c' && mv '" + dcm + ".c' '" + dcm + "'");
    // Guards the case itself: had the compressor failed, the uncompressed file would still open
    // and match.
    ASSERT_NE(std::string::npos, Dump(dcm).find(c.syntax));
    // An empty reference would mean that the external tools failed, so the case stops here.
    ASSERT_EQ(48, want.w);
    Picture first;
    ASSERT_EQ(VLQ_DCM_OK, Open(dcm, &first));
    ExpectSame(want, first);
  }
}

// 8- and 16-bit MONOCHROME2 written with DCMTK, handed out as grey: the
// full stored range without a window, the file's first window with one (as
// dcm2pnm shows them).
TEST_F(DicomTest, MonochromeIsShownAsGrey) {
  struct Case {
    int bits;
    bool window;
  } cases[] = {{8, false}, {16, false}, {16, true}};
  for (auto [bits, window] : cases) {
    SCOPED_TRACE(testing::Message() << bits << (window ? " bits with window" : " bits without window"));
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
    ds->putAndInsertUint16(DCM_Rows, 16);
    ds->putAndInsertUint16(DCM_Columns, 24);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(bits));
    // The 16-bit case stores 12 bits, with bit 11 highest, so values run from 0 to 4095 and the
    // top four bits stay clear.
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(bits == 8 ? 8 : 12));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(bits == 8 ? 7 : 11));
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (window) {
      // The window spans roughly 1000 to 2000. The stored values reach beyond both ends, so
      // clipping to black and to white is tested along with the ramp.
      ds->putAndInsertString(DCM_WindowCenter, "1500");
      ds->putAndInsertString(DCM_WindowWidth, "1000");
    }
    std::vector<Uint16> px(16 * 24);
    // A step of 37 wraps at the stored range. In 8 bits, pixel 7 is 259 % 256 = 3.
    for (size_t i = 0; i < px.size(); ++i) px[i] = Uint16((i * 37) % (bits == 8 ? 256 : 4096));
    if (bits == 8) {
      std::vector<Uint8> px8(px.begin(), px.end());
      ds->putAndInsertUint8Array(DCM_PixelData, px8.data(), px8.size());
    } else {
      ds->putAndInsertUint16Array(DCM_PixelData, px.data(), px.size());
    }
    const std::string dcm = Path("mono.dcm");
    ASSERT_TRUE(ff.saveFile(dcm.c_str(), EXS_LittleEndianExplicit).good());
    Picture first;
    ASSERT_EQ(VLQ_DCM_OK, Open(dcm, &first));
    // +Wi 1 makes the tool apply the first window stored in the file, to match what the library is
    // expected to do.
    const Picture want = Dcm2pnm(dcm, 1, window ? "+Wi 1" : "");
    ExpectSame(want, first);
    // Grey: the three samples of every pixel agree, and the picture is not flat.
    bool grey = true;
    for (size_t i = 0; i + 2 < first.rgb.size(); i += 3) grey = grey && first.rgb[i] == first.rgb[i + 1] && first.rgb[i] == first.rgb[i + 2];
    EXPECT_TRUE(grey);
    // Guards against two pictures that agree but are nearly flat.
    EXPECT_GT(std::set<uint8_t>(first.rgb.begin(), first.rgb.end()).size(), 16u);
  }
}

// A valid file, then damaged copies of it: each is refused with no picture
// and leaves the object empty.
TEST_F(DicomTest, DamagedFilesAreRefused) {
  const Picture pic = Pattern(16, 8, 3);
  { const DicomImageInfo i = InfoOf(16, 8);
    ASSERT_EQ(VLQ_DCM_OK, file_->SetFrame(&i, pic.rgb.data(), int32_t(pic.rgb.size()))); }
  const std::string good = Path("good.dcm");
  ASSERT_EQ(VLQ_DCM_OK, Save(good));
  const std::string bytes = velktest::read_file(good);
  // The pixel data tag (7FE0,0010) in little-endian order with its type. The explicit length is
  // needed because the pattern contains a zero byte. Two reserved bytes follow the type, so the
  // 32-bit length lies at offset 8.
  const size_t pixel = bytes.find(std::string("\xE0\x7F\x10\x00OB", 6));
  // The Rows element (0028,0010). Its type has a short form: a 16-bit length at offset 6 and the
  // value at offset 8.
  const size_t rows = bytes.find(std::string("\x28\x00\x10\x00US\x02\x00", 8));
  ASSERT_NE(std::string::npos, pixel);
  ASSERT_NE(std::string::npos, rows);
  // Overwrites bytes in a copy without changing the file's size, so every other offset stays true.
  auto patched = [&](size_t at, const std::string& with) {
    std::string b = bytes;
    b.replace(at, with.size(), with);
    return b;
  };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // Cuts and patches of the good file. The bytes 60 EA read as 0xEA60 = 60000 rows, for example,
  // while the pixel data holds 16 * 8 * 3 = 384 bytes.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not DICOM", std::string(300, 'x')},
      {"preamble only", bytes.substr(0, 140)},
      {"cut in the meta header", bytes.substr(0, 200)},
      {"cut before the pixels", bytes.substr(0, pixel)},
      {"cut in the pixels", bytes.substr(0, bytes.size() - 100)},
      {"huge pixel length", patched(pixel + 8, u32(0xFFFFFFF0u))},
      {"pixel length past the end", patched(pixel + 8, u32(uint32_t(bytes.size())))},
      {"pixel data of an unknown kind", patched(pixel + 4, "HW")},
      {"more rows than pixels", patched(rows + 8, std::string("\x60\xEA", 2))},
      {"huge element length", patched(rows + 6, std::string("\xF0\xFF", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("bad.dcm");
    velktest::write_file(path, c.data);
    EXPECT_NE(VLQ_DCM_OK, Open(path));
    // Preset to a value no case should give, so the check for 0 proves that the failing call wrote
    // it.
    int32_t count = 7;
    EXPECT_NE(VLQ_DCM_OK, file_->GetFrameCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ("", Element(kPatientName));
  }
  // Frame counts the pixel data cannot hold, in a file otherwise valid.
  for (const char* frames : {"2", "2147483647", "-1", "abc"}) {
    // One frame takes 384 bytes, so "2" would need 768. The largest 32-bit count would overflow a
    // 32-bit size product, and the last two are no usable counts.
    SCOPED_TRACE(frames);
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(good.c_str()).good());
    ff.getDataset()->putAndInsertString(DCM_NumberOfFrames, frames);
    const std::string path = Path("frames.dcm");
    ASSERT_TRUE(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    EXPECT_NE(VLQ_DCM_OK, Open(path));
  }
  // A JPEG frame whose head holds a marker DCMTK's decoder cannot pass.
  const std::string jpg = Path("pic.jpg"), jdcm = Path("jpeg.dcm");
  velktest::run_capture("ffmpeg -v error -y -f lavfi -i testsrc=size=16x8 -frames:v 1 -pix_fmt yuvj420p '" + jpg + "' 2>&1");
  velktest::run_capture("img2dcm '" + jpg + "' '" + jdcm + "' 2>&1");
  std::string jpeg = velktest::read_file(jdcm);
  // The search starts at the pixel data tag, so a similar byte run earlier in the file is not
  // taken for the JPEG's start marker.
  const size_t soi = jpeg.find("\xFF\xD8\xFF", jpeg.find(std::string("\xE0\x7F\x10\x00", 4)));
  ASSERT_NE(std::string::npos, soi);
  // The untouched file has to open first; otherwise the refusal below would not prove that the
  // edit caused it.
  ASSERT_EQ(VLQ_DCM_OK, Open(jdcm));
  jpeg[soi + 1] = '\x01';
  velktest::write_file(jdcm, jpeg);
  EXPECT_EQ(VLQ_DCM_E_FORMAT, Open(jdcm));

  // RLE fragments whose segment table points outside them (DCMTK's decoder
  // would read past the fragment) or counts no or too many segments.
  const std::string rdcm = Path("rle.dcm");
  velktest::run_capture("dcmcrle '" + good + "' '" + rdcm + "' 2>&1");
  const std::string rle = velktest::read_file(rdcm);
  ASSERT_EQ(VLQ_DCM_OK, Open(rdcm));
  const size_t pix = rle.find(std::string("\xE0\x7F\x10\x00OB", 6));
  ASSERT_NE(std::string::npos, pix);
  // The first fragment's header: three segments, the first right after it.
  const size_t head = rle.find(u32(3) + u32(64), pix);
  ASSERT_NE(std::string::npos, head);
  for (const auto& [what, at, value] : {std::tuple{"offset past the fragment", head + 4, 0x7FFFFFF0u},
                                        std::tuple{"no segments", head, 0u},
                                        std::tuple{"sixteen segments", head, 16u}}) {
    SCOPED_TRACE(what);
    std::string b = rle;
    // Each case starts from the intact file, so one field is wrong at a time. Sixteen is one more
    // than the header has offsets for.
    b.replace(at, 4, u32(value));
    velktest::write_file(rdcm, b);
    EXPECT_EQ(VLQ_DCM_E_FORMAT, Open(rdcm));
  }

  // A file that does not exist gives the same code as a damaged one.
  EXPECT_EQ(VLQ_DCM_E_FORMAT, Open(Path("missing.dcm")));
  // The object still works after all of it.
  ASSERT_EQ(VLQ_DCM_OK, Open(good));
  ExpectSame(pic, Frame(0));
}

TEST_F(DicomTest, RefusedRequests) {
  const Picture pic = Pattern(4, 2, 0);
  // No frames set, nothing read.
  EXPECT_EQ(VLQ_DCM_E_NOFRAMES, Save(Path("none.dcm")));
  int32_t count = 0;
  EXPECT_EQ(VLQ_DCM_E_NOFRAMES, file_->GetFrameCount(&count));
  uint8_t* dib = nullptr;
  int32_t size = 0;
  EXPECT_EQ(VLQ_DCM_E_NOFRAMES, file_->GetFrame(&dib, &size, 0));

  // Descriptions and sizes.
  DicomImageInfo bad[] = {InfoOf(0, 2), InfoOf(4, 0), InfoOf(70000, 2), {4, 2, 1, 3, 5, 8, 8, 7}, {4, 2, 0, 1, 5, 8, 8, 7},
                          {4, 2, 0, 3, 5, 16, 16, 15}};
  // 24 bytes is the right size for a 4 x 2 RGB picture, so a refusal there comes from the
  // description. A width of 70000 does not fit the 16-bit Columns element.
  for (const DicomImageInfo& i : bad) EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrame(&i, pic.rgb.data(), 24));
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrame(nullptr, pic.rgb.data(), 24));
  const DicomImageInfo info = InfoOf(4, 2);
  // One byte less than 4 * 2 * 3 = 24.
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrame(&info, pic.rgb.data(), 23));
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrame(&info, nullptr, 24));
  // The first buffer is good and the second null, so checking the first alone is not enough.
  const uint8_t* bufs[2] = {pic.rgb.data(), nullptr};
  const int32_t sizes[2] = {24, 24};
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrames(&info, bufs, sizes, 2));
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetFrames(&info, bufs, sizes, 0));

  // Elements: the picture's own, file meta, sequences, binary and unknown
  // standard elements are refused; a missing one reads as "".
  for (int32_t tag : {kRows, VLQ_DCM_TAG(0x7FE0, 0x0010), VLQ_DCM_TAG(0x0002, 0x0010), VLQ_DCM_TAG(0x0008, 0x1140),
                      VLQ_DCM_TAG(0x0028, 0x1201), VLQ_DCM_TAG(0x0010, 0x0000), VLQ_DCM_TAG(0x0008, 0x0016)})
    EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetElement(tag, "1", 1)) << std::hex << tag;
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetElement(kPatientName, nullptr, 3));
  // Pixel Spacing holds decimal numbers as text, so the value is checked against the element's
  // type.
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->SetElement(VLQ_DCM_TAG(0x0028, 0x0030), "not a number", 12));
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->RemoveElement(kRows));
  const char* text = nullptr;
  int32_t len = 0;
  // Even when the element is missing, the outputs are set to an empty string and length 1, which
  // the Element helper relies on.
  EXPECT_EQ(VLQ_DCM_E_NOTFOUND, file_->GetElement(kPatientName, &text, &len));
  EXPECT_STREQ("", text);
  EXPECT_EQ(1, len);
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->GetElement(kPatientName, nullptr, &len));

  // Set, replace, remove; a private element takes its text.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kPatientName, "A^B", 3));
  // Here the length includes the terminator, which must not become part of the value.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(kPatientName, "C^D", 4));
  EXPECT_EQ("C^D", Element(kPatientName));
  // An odd group number marks a private element. It is accepted although unknown standard elements
  // are refused.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetElement(VLQ_DCM_TAG(0x0029, 0x1010), "private", 7));
  EXPECT_EQ("private", Element(VLQ_DCM_TAG(0x0029, 0x1010)));
  ASSERT_EQ(VLQ_DCM_OK, file_->RemoveElement(kPatientName));
  // Removing an element that is already gone counts as success.
  EXPECT_EQ(VLQ_DCM_OK, file_->RemoveElement(kPatientName));
  EXPECT_EQ(VLQ_DCM_E_NOTFOUND, file_->GetElement(kPatientName, &text, &len));

  // A folder that does not exist; Close forgets the elements.
  ASSERT_EQ(VLQ_DCM_OK, file_->SetFrame(&info, pic.rgb.data(), 24));
  EXPECT_EQ(VLQ_DCM_E_IO, Save(Path("no/such/folder.dcm")));
  EXPECT_EQ(VLQ_DCM_E_INVALIDARG, file_->Save(nullptr));
  ASSERT_EQ(VLQ_DCM_OK, file_->Close());
  // The object still answers after Close, with its elements and frames gone. TearDown then calls
  // Close a second time.
  EXPECT_EQ("", Element(VLQ_DCM_TAG(0x0029, 0x1010)));
  EXPECT_EQ(VLQ_DCM_E_NOFRAMES, Save(Path("closed.dcm")));
}

}  // namespace
