// DICOM files: saves read by dcmdump and dcm2pnm, elements, multi-frame
// files with per-frame histories, and pictures whose sizes and bit counts
// disagree with their data.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "image_fixtures.h"
#include "velk_dicom.h"

using namespace imgtest;

namespace {

std::vector<BYTE> Rgb(const Picture& p) {
  std::vector<BYTE> b;
  for (uint32_t v : p.px) b.insert(b.end(), {BYTE(v >> 16), BYTE(v >> 8), BYTE(v)});
  return b;
}

// Three frames of odd width (rows of 15 bytes, padded to 16 in the DIBs).
const int kW = 5, kH = 3;
Picture FramePicture(int i) {
  return MakePicture(kW, kH, [i](int x, int y) {
    return 0xFF000000u | uint32_t(30 * x + 80 * i) << 16 | uint32_t(60 * y + 10) << 8 | uint32_t(200 - 40 * i + x);
  });
}

class DicomFiles : public FileTest {
 protected:
  // A three-frame file written by the DICOM library itself.
  std::string ThreeFrames() {
    const std::string path = Path("three.dcm");
    VelkDicomFile* f = CreateVlqDicomFile();
    f->Init();
    DicomImageInfo info{kW, kH, 0, 3, 5, 8, 8, 7};
    std::vector<std::vector<BYTE>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(Rgb(FramePicture(i)));
    const uint8_t* ptrs[3] = {frames[0].data(), frames[1].data(), frames[2].data()};
    const int32_t sizes[3] = {kW * kH * 3, kW * kH * 3, kW * kH * 3};
    EXPECT_EQ(f->SetFrames(&info, ptrs, sizes, 3), 0);
    EXPECT_EQ(f->Save(Wide(path).c_str()), 0);
    f->Release();
    return path;
  }

  // Frame n (0-based) of a DICOM file as dcm2pnm decodes it.
  Picture Dcm2pnmFrame(const std::string& dcm, int n) {
    const std::string out = Path("frame" + std::to_string(n) + ".ppm");
    EXPECT_EQ(velktest::run_program("/usr/bin/dcm2pnm", {"--write-raw-pnm", "--frame", std::to_string(n + 1), dcm, out}),
              0);
    return ReadPpm(out);
  }

  std::string Dump(const std::string& dcm) { return velktest::run_capture("dcmdump " + Quote(dcm) + " 2>&1"); }
};

int Select(CImageProcessor& p, int index) { return p.SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &index); }

int FrameCount(CImageProcessor& p) {
  int n = -1;
  EXPECT_EQ(p.GetProperty(VELK_PROP_DICOM_FRAME_COUNT, &n), 0);
  return n;
}

}  // namespace

// A picture saved as DICOM with added elements: dcmdump reads its
// description and elements, dcm2pnm its pixels, and it loads back.
TEST_F(DicomFiles, SingleFrameSaveIsReadByDcmtk) {
  ProcessorPtr p = NewProcessor();
  const Picture pic = Pattern(7, 5);
  ASSERT_EQ(Load(*p, pic), 0);
  ASSERT_EQ(Invert(*p), 0);
  char name[] = "Doe^John";
  char study[] = "Knee";
  DicomElementValue e1{VLQ_DCM_TAG(0x0010, 0x0010), int(sizeof name), name};
  DicomElementValue e2{VLQ_DCM_TAG(0x0008, 0x1030), int(sizeof study), study};
  ASSERT_EQ(p->SetProperty(VELK_PROP_DICOM_ELEMENT, &e1), 0);
  ASSERT_EQ(p->SetProperty(VELK_PROP_DICOM_ELEMENT, &e2), 0);
  const std::string dcm = Path("one.dcm");
  ASSERT_EQ(p->SaveToFile(Wide(dcm).c_str(), VELK_SAVE_FORMAT_DICOM), 0);

  const std::string dump = Dump(dcm);
  EXPECT_NE(dump.find("(0028,0010) US 5 "), std::string::npos) << dump;   // Rows
  EXPECT_NE(dump.find("(0028,0011) US 7 "), std::string::npos) << dump;   // Columns
  EXPECT_NE(dump.find("(0028,0002) US 3 "), std::string::npos) << dump;   // SamplesPerPixel
  EXPECT_NE(dump.find("(0028,0004) CS [RGB]"), std::string::npos) << dump;  // PhotometricInterpretation
  EXPECT_NE(dump.find("(0010,0010) PN [Doe^John]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0008,1030) LO [Knee]"), std::string::npos) << dump;
  EXPECT_EQ(Dcm2pnmFrame(dcm, 0), Inverted(pic));

  ProcessorPtr q = NewProcessor();
  ASSERT_EQ(q->LoadImageFromFile(Wide(dcm).c_str(), 0), 0);
  EXPECT_EQ(Current(*q), Inverted(pic));
  EXPECT_EQ(FrameCount(*q), 1);
  DicomElementValue got{e1.tag, 0, nullptr};
  ASSERT_EQ(q->GetProperty(VELK_PROP_DICOM_ELEMENT, &got), 0);
  EXPECT_STREQ(got.text, "Doe^John");
}

// Frame 2 of three edited: the save writes it from the edit and the other
// two, in the same colour order and row layout, from the file.
TEST_F(DicomFiles, MultiFrameSaveWritesEveryFrame) {
  const std::string three = ThreeFrames();
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(p->LoadImageFromFile(Wide(three).c_str(), 0), 0);
  EXPECT_EQ(FrameCount(*p), 3);
  EXPECT_EQ(Current(*p), FramePicture(0));
  ASSERT_EQ(Select(*p, 1), 0);
  EXPECT_EQ(Current(*p), FramePicture(1));
  ASSERT_EQ(Invert(*p), 0);
  const std::string out = Path("edited.dcm");
  ASSERT_EQ(p->SaveToFile(Wide(out).c_str(), VELK_SAVE_FORMAT_DICOM), 0);
  EXPECT_NE(Dump(out).find("(0028,0008) IS [3]"), std::string::npos);
  EXPECT_EQ(Dcm2pnmFrame(out, 0), FramePicture(0));
  EXPECT_EQ(Dcm2pnmFrame(out, 1), Inverted(FramePicture(1)));
  EXPECT_EQ(Dcm2pnmFrame(out, 2), FramePicture(2));

  // Edits kept in a frame that is not the current one are saved too.
  ASSERT_EQ(Select(*p, 2), 0);
  ASSERT_EQ(Invert(*p), 0);
  ASSERT_EQ(Select(*p, 0), 0);
  const std::string out2 = Path("edited2.dcm");
  ASSERT_EQ(p->SaveToFile(Wide(out2).c_str(), VELK_SAVE_FORMAT_DICOM), 0);
  EXPECT_EQ(Dcm2pnmFrame(out2, 0), FramePicture(0));
  EXPECT_EQ(Dcm2pnmFrame(out2, 1), Inverted(FramePicture(1)));
  EXPECT_EQ(Dcm2pnmFrame(out2, 2), Inverted(FramePicture(2)));
}

// Each frame keeps its own history.
TEST_F(DicomFiles, FramesKeepTheirOwnHistories) {
  const std::string three = ThreeFrames();
  ProcessorPtr p = NewProcessor();
  ASSERT_EQ(p->LoadImageFromFile(Wide(three).c_str(), 0), 0);
  ASSERT_EQ(Fill(*p, 1), 0);  // frame A = 0, twice
  ASSERT_EQ(Fill(*p, 2), 0);
  ASSERT_EQ(Select(*p, 2), 0);  // frame B
  EXPECT_EQ(Current(*p), FramePicture(2));
  ASSERT_EQ(Fill(*p, 3), 0);
  ASSERT_EQ(p->Undo(), 0);
  ASSERT_EQ(p->Redo(), 0);
  ASSERT_EQ(Select(*p, 0), 0);
  EXPECT_EQ(Current(*p).at(0, 0), 2u);
  EXPECT_EQ(p->Redo(), 1);  // B's redo list did not come along
  EXPECT_EQ(p->Undo(), 0);
  EXPECT_EQ(p->Undo(), 0);
  EXPECT_EQ(p->Undo(), 1);
  EXPECT_EQ(Current(*p), FramePicture(0));
  ASSERT_EQ(Select(*p, 2), 0);
  EXPECT_EQ(Current(*p).at(0, 0), 3u);

  // Selecting: the count itself and below 0 are out of range; the current
  // frame changes nothing.
  ASSERT_EQ(Fill(*p, 4), 0);
  ASSERT_EQ(p->Undo(), 0);
  EXPECT_EQ(Select(*p, 3), -4);
  EXPECT_EQ(Select(*p, -1), -4);
  EXPECT_EQ(Select(*p, 2), 0);
  EXPECT_EQ(p->Redo(), 0);  // the redo list survived
  EXPECT_EQ(Current(*p).at(0, 0), 4u);

  // A picture file clears the DICOM mark: no count, no frame selection.
  const std::string bmp = Path("plain.bmp");
  ASSERT_EQ(p->SaveToFile(Wide(bmp).c_str(), VELK_SAVE_FORMAT_BMP), 1);
  ASSERT_EQ(p->LoadImageFromFile(Wide(bmp).c_str(), 0), 0);
  EXPECT_EQ(FrameCount(*p), -1);
  EXPECT_EQ(Select(*p, 1), -3);
  // Saved as DICOM, the picture is one frame of its own.
  const std::string single = Path("single.dcm");
  ASSERT_EQ(p->SaveToFile(Wide(single).c_str(), VELK_SAVE_FORMAT_DICOM), 0);
  EXPECT_EQ(Dump(single).find("(0028,0008)"), std::string::npos);
  EXPECT_EQ(Dcm2pnmFrame(single, 0), Current(*p));
}

// DICOM files whose description disagrees with their pixel data, cut
// short or not DICOM at all are refused, and the image stays.
TEST_F(DicomFiles, DamagedFilesAreRefused) {
  ProcessorPtr maker = NewProcessor();
  ASSERT_EQ(Load(*maker, Pattern(7, 5)), 0);
  const std::string good = Path("good.dcm");
  ASSERT_EQ(maker->SaveToFile(Wide(good).c_str(), VELK_SAVE_FORMAT_DICOM), 0);
  const std::string bytes = velktest::read_file(good);
  struct Case {
    const char* what;
    std::vector<std::string> modify;  // dcmodify arguments
    std::string data;                 // else these bytes
  } cases[] = {
      {"more rows than data", {"-m", "(0028,0010)=500"}, ""},
      {"more columns than data", {"-m", "(0028,0011)=4000"}, ""},
      {"absurd size", {"-m", "(0028,0010)=65535", "-m", "(0028,0011)=65535"}, ""},
      {"zero rows", {"-m", "(0028,0010)=0"}, ""},
      {"16 bits allocated", {"-m", "(0028,0100)=16", "-m", "(0028,0101)=16", "-m", "(0028,0102)=15"}, ""},
      {"two samples per pixel", {"-m", "(0028,0002)=2"}, ""},
      {"more frames than data", {"-i", "(0028,0008)=40"}, ""},
      {"cut in the header", {}, bytes.substr(0, 200)},
      {"cut in the pixels", {}, bytes.substr(0, bytes.size() - 40)},
      {"empty", {}, std::string()},
      {"not DICOM", {}, std::string(300, 'x')},
  };
  ProcessorPtr p = NewProcessor();
  for (const Case& c : cases) {
    const std::string bad = Path("bad.dcm");
    if (!c.modify.empty()) {
      velktest::write_file(bad, bytes);
      std::vector<std::string> args = c.modify;
      args.insert(args.begin(), {"-nb", "-q"});
      args.push_back(bad);
      ASSERT_EQ(velktest::run_program("/usr/bin/dcmodify", args), 0) << c.what;
    } else {
      velktest::write_file(bad, c.data);
    }
    ASSERT_EQ(Load(*p, Pattern(3, 3)), 0);
    ASSERT_EQ(Fill(*p, 8), 0);
    const int rc = p->LoadImageFromFile(Wide(bad).c_str(), 0);
    EXPECT_LT(rc, 0) << c.what;
    EXPECT_EQ(Current(*p).at(0, 0), 8u) << c.what;
    // The failed load forgot the old file's frames.
    int frame = 1;
    EXPECT_EQ(p->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &frame), -4) << c.what;
  }
}

namespace {

// A DICOM file object that hands out the DIBs a test gives it.
class FakeDicomFile final : public VelkDicomFile {
 public:
  std::map<int, std::vector<BYTE>> dibs;  // frame -> header and rows
  std::map<int, int32_t> sizes;           // frame -> the size it reports
  int32_t frameCount = 1;
  int32_t countResult = 0;
  int saves = 0;
  std::vector<std::vector<BYTE>> savedFrames;

  int32_t Init() override { return 0; }
  int32_t Close() override { return 0; }
  int32_t SetFrame(const DicomImageInfo*, const uint8_t* px, int32_t size) override {
    savedFrames = {std::vector<BYTE>(px, px + size)};
    return 0;
  }
  int32_t SetElement(int32_t, const char*, int32_t) override { return 0; }
  int32_t RemoveElement(int32_t) override { return 0; }
  int32_t Save(LPCWSTR) override {
    ++saves;
    return 0;
  }
  int32_t Release() override {
    delete this;
    return 0;
  }
  int32_t Open(LPCWSTR, uint8_t** dib, int32_t* size) override { return GetFrame(dib, size, 0); }
  int32_t GetElement(int32_t, const char** text, int32_t* length) override {
    *text = "";
    *length = 1;
    return VLQ_DCM_E_NOTFOUND;
  }
  int32_t SetFrames(const DicomImageInfo*, const uint8_t* const* frames, const int32_t* s, int32_t n) override {
    savedFrames.clear();
    for (int32_t i = 0; i < n; ++i) savedFrames.emplace_back(frames[i], frames[i] + s[i]);
    return 0;
  }
  int32_t GetFrame(uint8_t** dib, int32_t* size, int32_t index) override {
    auto it = dibs.find(index);
    *dib = it == dibs.end() ? nullptr : it->second.data();
    *size = it == dibs.end() ? 0 : sizes[index];
    return it == dibs.end() ? VLQ_DCM_E_RANGE : 0;
  }
  int32_t GetFrameCount(int32_t* n) override {
    *n = frameCount;
    return countResult;
  }

  // A DIB of the given header values whose rows are `rowBytes` long
  // (exactly that much data, each byte its offset).
  void SetDib(int frame, int32_t w, int32_t h, int bits, size_t dataBytes, int32_t reportedSize) {
    std::vector<BYTE> d(40 + dataBytes);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) d[at + size_t(i)] = BYTE(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    d[12] = 1;
    d[14] = BYTE(bits);
    d[15] = BYTE(bits >> 8);
    for (size_t i = 0; i < dataBytes; ++i) d[40 + i] = BYTE(i * 7);
    dibs[frame] = std::move(d);
    sizes[frame] = reportedSize;
  }
};

}  // namespace

// The DIB a DICOM library hands out is checked against its data: wrong bit
// counts give -3, sizes that do not fit -7, and nothing is read past it
// (AddressSanitizer watches the exact-sized buffers).
TEST(DicomPictures, DibsAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    int32_t w, h;
    int bits;
    size_t data;
    int32_t reported;
    int rc;
  } cases[] = {
      {"24-bit, padded rows", 5, 3, 24, 48, 48, 0},
      {"32-bit", 5, 3, 32, 60, 60, 0},
      {"8-bit", 5, 3, 8, 24, 24, -3},
      {"16-bit", 5, 3, 16, 32, 32, -3},
      {"1-bit", 5, 3, 1, 12, 12, -3},
      {"rows longer than the data", 5, 3, 24, 45, 45, -7},
      {"size claims more than given", 6, 3, 24, 48, 48, -7},
      {"height beyond the data", 5, 300, 24, 48, 48, -7},
      {"zero width", 0, 3, 24, 48, 48, -7},
      {"negative width", -5, 3, 24, 48, 48, -7},
      {"zero height", 5, 0, 24, 48, 48, -7},
      {"negative height", 5, -3, 24, 48, 48, -7},
      {"absurd width", 1 << 30, 1, 32, 64, 64, -7},
      {"absurd area", 1 << 16, 1 << 16, 32, 64, 64, -7},
      {"negative size", 5, 3, 24, 48, -1, -7},
      {"zero size", 5, 3, 24, 48, 0, -7},
  };
  for (const Case& c : cases) {
    ProcessorPtr p = NewProcessor();
    auto* fake = new FakeDicomFile();
    fake->SetDib(0, c.w, c.h, c.bits, c.data, c.reported);
    p->AdoptDicomFile(fake);
    ASSERT_EQ(Load(*p, Pattern(2, 2)), 0);
    EXPECT_EQ(p->LoadImageFromFile(u"x.dcm", 0), c.rc) << c.what;
    if (c.rc != 0) {
      EXPECT_EQ(Current(*p), Pattern(2, 2)) << c.what;
      // The DICOM mark is set; the refused file left no frames.
      int count = 42;
      EXPECT_EQ(p->GetProperty(VELK_PROP_DICOM_FRAME_COUNT, &count), 0);
      EXPECT_EQ(count, 0) << c.what;
    } else {
      const Picture got = Current(*p);
      ASSERT_EQ(got.width, 5) << c.what;
      // Bottom row of the DIB first: the top row is the DIB's last.
      const int stride = c.bits == 24 ? 16 : 20;
      const BYTE* last = fake->dibs[0].data() + 40 + 2 * stride;
      EXPECT_EQ(got.at(0, 0) & 0xFFFFFF, uint32_t(last[2]) << 16 | uint32_t(last[1]) << 8 | last[0]) << c.what;
    }
  }
}

// The same checks guard frame selection and the frames read back for a
// multi-frame save; a failing frame leaves the current one in place.
TEST(DicomPictures, FrameDibsAreCheckedOnSelectAndSave) {
  ProcessorPtr p = NewProcessor();
  auto* fake = new FakeDicomFile();
  fake->frameCount = 3;
  fake->SetDib(0, 5, 3, 24, 48, 48);
  fake->SetDib(1, 5, 3, 8, 24, 24);   // refused bit count
  fake->SetDib(2, 5, 9, 24, 48, 48);  // rows beyond the data
  p->AdoptDicomFile(fake);
  ASSERT_EQ(p->LoadImageFromFile(u"x.dcm", 0), 0);
  ASSERT_EQ(Fill(*p, 5), 0);
  EXPECT_EQ(Select(*p, 1), -3);
  EXPECT_EQ(Select(*p, 2), -7);
  EXPECT_EQ(Current(*p).at(0, 0), 5u);
  EXPECT_EQ(p->Undo(), 0);
  EXPECT_EQ(p->Redo(), 0);
  // The unedited frames cannot be read back: the save fails and saves nothing.
  EXPECT_EQ(p->SaveToFile(u"out.dcm", VELK_SAVE_FORMAT_DICOM), -3);
  EXPECT_EQ(fake->saves, 0);

  // Frames read back from the library become R, G, B without padding, top
  // row first, whatever their bit count.
  fake->SetDib(1, 5, 3, 32, 60, 60);
  fake->SetDib(2, 5, 3, 24, 48, 48);
  ASSERT_EQ(p->SaveToFile(u"out.dcm", VELK_SAVE_FORMAT_DICOM), 0);
  EXPECT_EQ(fake->saves, 1);
  ASSERT_EQ(fake->savedFrames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(fake->savedFrames[i].size(), 45u) << i;
  EXPECT_EQ(fake->savedFrames[0][2], 5u);  // the edit 0x00000005: R 0, G 0, B 5
  const std::vector<BYTE>& f1 = fake->savedFrames[1];
  const BYTE* top1 = fake->dibs[1].data() + 40 + 2 * 20;
  EXPECT_EQ(f1[0], top1[2]);
  EXPECT_EQ(f1[1], top1[1]);
  EXPECT_EQ(f1[2], top1[0]);
  const std::vector<BYTE>& f2 = fake->savedFrames[2];
  const BYTE* top2 = fake->dibs[2].data() + 40 + 2 * 16;
  const BYTE* bottom2 = fake->dibs[2].data() + 40;
  EXPECT_EQ(f2[3 * 4 + 0], top2[3 * 4 + 2]);  // last pixel of the top row
  EXPECT_EQ(f2[2 * 15 + 0], bottom2[2]);      // first pixel of the bottom row

  // A frame whose edit changed its size cannot share the description.
  ASSERT_EQ(Select(*p, 2), 0);
  ASSERT_EQ(p->RunOperation(1, [](const ImageBuffer&, OwnedImage& out) { return out.Allocate(2, 2) ? 0 : -6; }), 0);
  EXPECT_EQ(p->SaveToFile(u"out.dcm", VELK_SAVE_FORMAT_DICOM), -3);
  ASSERT_EQ(Select(*p, 0), 0);
  EXPECT_EQ(p->SaveToFile(u"out.dcm", VELK_SAVE_FORMAT_DICOM), -3);
  EXPECT_EQ(fake->saves, 1);
}

// The file's frame count must be readable and positive.
TEST(DicomPictures, FrameCountFailureRefusesTheFile) {
  for (auto [count, result] : {std::pair{0, 0}, std::pair{-2, 0}, std::pair{3, VLQ_DCM_E_FORMAT}}) {
    ProcessorPtr p = NewProcessor();
    auto* fake = new FakeDicomFile();
    fake->frameCount = count;
    fake->countResult = result;
    fake->SetDib(0, 5, 3, 24, 48, 48);
    p->AdoptDicomFile(fake);
    EXPECT_EQ(p->LoadImageFromFile(u"x.dcm", 0), -7) << count;
    ImageBuffer b{};
    EXPECT_EQ(p->LockFrame(0, 0, &b), -7);
  }
}
