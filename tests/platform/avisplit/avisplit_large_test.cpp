// Past 1 GiB: a recording of the system's AVI multiplexer (an "AVI "
// segment and a RIFF AVIX one, OpenDML indexes) written unpaced into the
// test's own root, every frame read back through the splitter in a graph.
#include <gtest/gtest.h>
#include <mmreg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "avi_reader.h"
#include "avisplit_fixture.h"
#include "opendml_recording.h"
#include "graph_runner.h"
#include "testing.h"
#include "uuids.h"
#include "velk_dshow_testing.h"

namespace {

namespace vt = velk::dstest;

// A YUY2 frame takes 1920 * 1080 * 2 = 4147200 bytes, so 270 frames make 1119744000, above the
// 1073741824 of 1 GiB. With fewer than 259 frames the picture data alone would not reach it.
constexpr int kW = 1920, kH = 1080, kFrames = 270;  // about 1.1 GB of YUY2

// Gives ReadAvi a file on disk. If the file could not be opened, Length returns -1 and Read
// returns false. Read seeks for itself on each call, so the file position that Length leaves
// behind does not matter.
class FileSource : public velkavisplit::AviSource {
 public:
  explicit FileSource(const std::string& path) : m_f(fopen(path.c_str(), "rb")) {}
  ~FileSource() override {
    if (m_f) fclose(m_f);
  }
  int64_t Length() override {
    if (!m_f || fseeko(m_f, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(m_f));
  }
  bool Read(uint64_t offset, uint32_t size, uint8_t* out) override {
    // A short read counts as a failure, so a true result means that all `size` bytes were filled.
    return m_f && fseeko(m_f, off_t(offset), SEEK_SET) == 0 && fread(out, 1, size, m_f) == size;
  }

 private:
  FILE* m_f;
};

TEST(AviLargeRead, EveryFrameOfAnOpenDmlRecordingPastOneGibibyte) {
  velktest::TempRoot root;
  ASSERT_TRUE(velktest::register_module("velkavisplit"));
  ASSERT_TRUE(velktest::register_module("velkasync"));
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  // The runtime root maps the drive C: to its folder "c", which has to exist before the recording
  // is written to C:\large.avi.
  mkdir((root.path() + "/c").c_str(), 0755);
  const std::string path = root.path() + "/c/large.avi";
  ASSERT_TRUE(avisplittest::WriteOpenDmlRecording(u"C:\\large.avi", kW, kH, kFrames));
  {
    FileSource src(path);
    ASSERT_GT(src.Length(), int64_t(1) << 30);
    uint8_t h[12];
    // The second segment starts where the first RIFF ends.
    ASSERT_TRUE(src.Read(0, 12, h));
    // A RIFF size is little-endian and leaves out its own 8-byte header. Chunks start at even
    // offsets: a size of 1001 ends at 1009, and the next one starts at 1010.
    const uint64_t first = 8 + (uint64_t(h[4]) | uint64_t(h[5]) << 8 | uint64_t(h[6]) << 16 | uint64_t(h[7]) << 24);
    ASSERT_TRUE(src.Read(first + (first & 1), 12, h));
    EXPECT_EQ(0, memcmp(h, "RIFF", 4));
    EXPECT_EQ(0, memcmp(h + 8, "AVIX", 4));
    velkavisplit::AviFile f;
    std::string why;
    ASSERT_EQ(S_OK, velkavisplit::ReadAvi(src, &f, &why)) << why;
    // idx1 covers the first segment only, so the frames in the AVIX segment depend on the OpenDML
    // index being the one in use.
    EXPECT_EQ("indx", f.index_source);
  }
  // reader -> splitter -> a check of each frame's number -> null renderer.
  vt::GraphRunner run;
  ASSERT_TRUE(run.ok());
  CComPtr<IBaseFilter> splitter;
  ASSERT_EQ(S_OK, avisplittest::AddReaderAndSplitter(run, path, splitter));
  int next = 0;
  bool in_order = true;
  CComPtr<IBaseFilter> check(vt::PassThroughFilter::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
  static_cast<vt::PassThroughFilter*>(check.p)->SetHook([&](IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // A mismatch is only noted and the sample is passed on, so the run still reaches its end and
    // `next` counts all the frames. FrameNumber's -1 for a damaged frame never equals `next`.
    if (!p || avisplittest::FrameNumber(p, size_t(s->GetActualDataLength())) != next) in_order = false;
    ++next;
    return S_OK;
  });
  ASSERT_EQ(S_OK, run.Add(check, u"check"));
  for (const char16_t* name : {u"Stream 00", u"Stream 01"}) {
    CComPtr<IPin> out;
    ASSERT_EQ(S_OK, splitter->FindPin(reinterpret_cast<LPCWSTR>(name), &out));
    CComPtr<IBaseFilter> null;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&null)));
    // Character 8 is the last digit of "Stream 00" or "Stream 01".
    ASSERT_EQ(S_OK, run.Add(null, name[8] == u'0' ? u"null0" : u"null1"));
    CComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(S_OK, out->EnumMediaTypes(&types));
    ASSERT_EQ(S_OK, types->Next(1, &first, nullptr));
    // The pin's first media type tells whether it carries video, so the test does not assume a
    // stream order. The type belongs to the caller and is freed once the answer is taken.
    const bool video = first->majortype == MEDIATYPE_Video;
    DeleteMediaType(first);
    if (video) {
      ASSERT_EQ(S_OK, run.graph()->ConnectDirect(out, vt::FindFreePin(check, PINDIR_INPUT), nullptr));
      ASSERT_EQ(S_OK, run.graph()->ConnectDirect(vt::FindFreePin(check, PINDIR_OUTPUT),
                                                 vt::FindFreePin(null, PINDIR_INPUT), nullptr));
    } else {
      ASSERT_EQ(S_OK, run.graph()->ConnectDirect(out, vt::FindFreePin(null, PINDIR_INPUT), nullptr));
    }
  }
  ASSERT_EQ(S_OK, run.RunToEnd(600000));
  // Both checks are needed: a stream cut short would still be in order, and one with swapped
  // frames would still have the right count.
  EXPECT_EQ(kFrames, next);
  EXPECT_TRUE(in_order);
  remove(path.c_str());
}

}  // namespace
