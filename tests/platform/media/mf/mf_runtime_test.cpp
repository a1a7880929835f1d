// The Media Foundation stand-in on its own: start-up counting, the list of
// installed transforms (a damaged one read as far as it is sound), the
// enumeration, and the H.264 transform: type order, output status, the
// incomplete flag, clean points, drain, a buffer too small and shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mf_list.h"
#include "mfapi.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_mfruntime.h"

namespace {

using velk::mf::ParseTransformList;
using velk::mf::TransformEntry;

// EnumerationFollowsTheListAndTheOutputType parses these same two ids again from wide literals, so
// a change here has to be made there too.
constexpr char kMs[] = "{6CA50344-051A-4DED-9779-A43305165E35}";
constexpr char kOther[] = "{0F9E6B4C-5D1A-4E8B-9C3F-2A7D1E5B8C40}";

class MfRuntime : public velktest::RootTest {
 protected:
  // The ASSERT stops a test whose start-up failed. Each start-up is paired with one shutdown in
  // TearDown, so the count is back at its old value for the next test.
  void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL)); }
  void TearDown() override { EXPECT_EQ(S_OK, MFShutdown()); }
  // Replaces the whole list. The enumeration test calls this between two Enumerate calls without a
  // new start-up, so the file has to be read afresh for each enumeration.
  void List(const std::string& text) { velktest::write_file(root_.path() + "/mftransforms.ini", text); }
};

// A plain TEST, not the fixture: it needs the state before any start-up, and counts its own.
TEST(MfPlatform, NothingWorksBeforeStartUpAndEachStartUpCounts) {
  CComPtr<IMFMediaType> t;
  EXPECT_EQ(MF_E_NOT_INITIALIZED, MFCreateMediaType(&t.p));
  EXPECT_EQ(MF_E_NOT_INITIALIZED, MFShutdown());
  // The refused version must not count as a start-up. The two good ones below bring the count to
  // 2, the first shutdown to 1, where creating a type still works, and the second to 0, where
  // MFCreateSample is refused again.
  EXPECT_EQ(E_INVALIDARG, MFStartup(0x00010070, MFSTARTUP_FULL));
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  EXPECT_EQ(S_OK, MFShutdown());
  EXPECT_EQ(S_OK, MFCreateMediaType(&t.p));
  EXPECT_EQ(S_OK, MFShutdown());
  IMFSample* s = nullptr;
  EXPECT_EQ(MF_E_NOT_INITIALIZED, MFCreateSample(&s));
  // The type outlives the last shutdown. It is released by hand because its smart pointer would
  // let go only at the end of the scope, after the live count is read.
  t.Release();
  EXPECT_EQ(0, VelkMfRuntimeLiveObjects());
}

TEST(MfTransformList, ADamagedListIsReadAsFarAsItIsSound) {
  // sound is the expected return value. The length of async is also the expected number of
  // entries, so {} means that nothing was kept.
  struct Case {
    const char* name;
    std::string text;
    bool sound;
    std::vector<bool> async;  // one per entry kept
  } cases[] = {
      {"two entries", std::string("[Transform]\nClsid=") + kMs + "\n; note\n\n[Transform]\nClsid=" + kOther +
                          "\nAsync=1\nFiller=12\n",
       true, {false, true}},
      {"an entry without a class id is dropped", std::string("[Transform]\nAsync=1\n[Transform]\nClsid=") + kMs,
       true, {false}},
      {"a bad value ends the list", std::string("[Transform]\nClsid=") + kMs + "\n[Transform]\nClsid=" + kOther +
                                        "\nAsync=yes\n[Transform]\nClsid=" + kMs + "\n",
       false, {false, false}},
      {"a broken class id", "[Transform]\nClsid={6CA50344-051A-4DED-9779-A43305165E3}\n", false, {}},
      {"an unknown section", std::string("[Other]\n[Transform]\nClsid=") + kMs, false, {}},
      {"a key outside a section", "Clsid=x\n", false, {}},
      {"bytes", std::string("\x00\xff[\n=\r\n", 7), false, {}},
      {"empty", "", true, {}},
  };
  // In "a bad value ends the list", the first two class ids are kept, Async=yes stops the reading
  // with the second entry still at async false, and the third section is never reached: {false,
  // false}. A missing class id only drops its own entry and the text stays sound. The "bytes" text
  // is given its length of 7 because it starts with a zero byte, where a plain C string would end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransformEntry> list;
    EXPECT_EQ(c.sound, ParseTransformList(c.text, &list));
    // Must stop the test on a mismatch, as the loop below indexes c.async by the size of list.
    ASSERT_EQ(c.async.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(c.async[i], list[i].async);
  }
  std::vector<TransformEntry> list;
  // Neither an output type nor a category is written in this text, so the last two checks below
  // pin the defaults.
  ASSERT_TRUE(ParseTransformList(std::string("[Transform]\nClsid=") + kOther + "\nFiller=12\nRefuse=Input\n", &list));
  EXPECT_EQ(12u, list[0].filler);
  EXPECT_TRUE(list[0].refuseInput);
  EXPECT_EQ(MFVideoFormat_H264, list[0].output);
  EXPECT_EQ(MFT_CATEGORY_VIDEO_ENCODER, list[0].category);
}

// The transforms MFTEnumEx gives for H.264 output, by class id.
std::vector<GUID> Enumerate(UINT32 flags, const GUID& subtype = MFVideoFormat_H264) {
  const MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, subtype};
  IMFActivate** items = nullptr;
  UINT32 n = 0;
  std::vector<GUID> ids;
  // A failed call gives the same empty vector as an enumeration that finds nothing.
  if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, flags, nullptr, &out, &items, &n))) return ids;
  // The caller owns both the activation objects and the array that holds them: each object is
  // released, then the array is freed with CoTaskMemFree.
  for (UINT32 i = 0; i < n; ++i) {
    GUID g{};
    items[i]->GetGUID(MF_TRANSFORM_CLSID_Attribute, &g);
    ids.push_back(g);
    items[i]->Release();
  }
  CoTaskMemFree(items);
  return ids;
}

TEST_F(MfRuntime, EnumerationFollowsTheListAndTheOutputType) {
  ASSERT_EQ(1u, Enumerate(0).size());  // the default: the Microsoft encoder
  List(std::string("[Transform]\nClsid=") + kOther + "\n[Transform]\nClsid=" + kMs + "\n[Transform]\nClsid=" + kMs +
       "\nOutput=HEVC\n");
  // Three entries are listed, but the one with Output=HEVC does not match H.264, which leaves two.
  // They come in the order of the file, kOther first.
  const std::vector<GUID> ids = Enumerate(0);
  ASSERT_EQ(2u, ids.size());
  GUID ms{}, other{};
  CLSIDFromString(reinterpret_cast<LPCOLESTR>(u"{6CA50344-051A-4DED-9779-A43305165E35}"), &ms);
  CLSIDFromString(reinterpret_cast<LPCOLESTR>(u"{0F9E6B4C-5D1A-4E8B-9C3F-2A7D1E5B8C40}"), &other);
  EXPECT_EQ(other, ids[0]);
  EXPECT_EQ(ms, ids[1]);
  EXPECT_TRUE(Enumerate(MFT_ENUM_FLAG_HARDWARE).empty());
  EXPECT_TRUE(Enumerate(0, MFVideoFormat_NV12).empty());
  // An empty list is not the same as no list: without the file the default encoder is found, with
  // an empty one nothing is.
  List("");
  EXPECT_TRUE(Enumerate(0).empty());
}

CComPtr<IMFMediaType> Type(const GUID& subtype, UINT32 w, UINT32 h) {
  CComPtr<IMFMediaType> t;
  MFCreateMediaType(&t.p);
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, subtype);
  t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  MFSetAttributeSize(t, MF_MT_FRAME_SIZE, w, h);
  // 25 pictures a second is 10,000,000 / 25 = 400000 units of 100 ns, the duration Picture sets
  // and the step between the sample times in the encoder test.
  MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 25, 1);
  t->SetUINT32(MF_MT_AVG_BITRATE, 500000);
  return t;
}

CComPtr<IMFSample> Picture(UINT32 bytes, LONGLONG time, BYTE fill) {
  CComPtr<IMFMediaBuffer> b;
  MFCreateMemoryBuffer(bytes, &b.p);
  BYTE* p = nullptr;
  b->Lock(&p, nullptr, nullptr);
  // A pattern that depends on fill, so that successive pictures differ; the cast wraps it at 256.
  for (UINT32 i = 0; i < bytes; ++i) p[i] = BYTE(fill + i * 7);
  b->Unlock();
  // A new memory buffer has a current length of 0, whatever its capacity; without this line the
  // picture would count as empty.
  b->SetCurrentLength(bytes);
  CComPtr<IMFSample> s;
  MFCreateSample(&s.p);
  s->AddBuffer(b);
  s->SetSampleTime(time);
  s->SetSampleDuration(400000);
  return s;
}

TEST_F(MfRuntime, TheEncoderTransformHoldsPicturesForBFramesAndDrainsThem) {
  IMFActivate** items = nullptr;
  UINT32 n = 0;
  const MFT_REGISTER_TYPE_INFO out = {MFMediaType_Video, MFVideoFormat_H264};
  ASSERT_EQ(S_OK, MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, 0, nullptr, &out, &items, &n));
  ASSERT_EQ(1u, n);
  CComPtr<IMFTransform> mft;
  CComPtr<ICodecAPI> codec;
  ASSERT_EQ(S_OK, items[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&mft.p)));
  // The activation object hands out the same transform both times, so a value set through codec
  // applies to mft.
  ASSERT_EQ(S_OK, items[0]->ActivateObject(IID_ICodecAPI, reinterpret_cast<void**>(&codec.p)));
  items[0]->Release();
  CoTaskMemFree(items);

  // NV12 has a full luma plane and half as many chroma bytes: 64 * 48 * 3 / 2 = 4608.
  const UINT32 w = 64, h = 48, bytes = w * h * 3 / 2;
  VARIANT v{};
  v.vt = VT_UI4;
  v.ulVal = 2;
  ASSERT_EQ(S_OK, codec->SetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &v));
  // The output type has to be set first, and the input type must then have the same frame size:
  // 66x48 is refused against 64x48.
  EXPECT_EQ(MF_E_TRANSFORM_TYPE_NOT_SET, mft->SetInputType(0, Type(MFVideoFormat_NV12, w, h), 0));
  EXPECT_EQ(MF_E_INVALIDMEDIATYPE, mft->SetOutputType(0, Type(MFVideoFormat_NV12, w, h), 0));
  ASSERT_EQ(S_OK, mft->SetOutputType(0, Type(MFVideoFormat_H264, w, h), 0));
  EXPECT_EQ(MF_E_INVALIDMEDIATYPE, mft->SetInputType(0, Type(MFVideoFormat_NV12, w + 2, h), 0));
  ASSERT_EQ(S_OK, mft->SetInputType(0, Type(MFVideoFormat_NV12, w, h), 0));
  MFT_OUTPUT_STREAM_INFO info{};
  ASSERT_EQ(S_OK, mft->GetOutputStreamInfo(0, &info));
  ASSERT_EQ(S_OK, mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));

  CComPtr<IMFMediaBuffer> ob;
  CComPtr<IMFSample> os;
  MFCreateMemoryBuffer(info.cbSize, &ob.p);
  MFCreateSample(&os.p);
  os->AddBuffer(ob);
  // Fetches one unit into the shared sample os, so each call overwrites the one before. Time and
  // clean point are read from the sample, the incomplete flag from the buffer's status; after a
  // failed call only the returned code means anything.
  auto take = [&](LONGLONG* time, bool* clean, bool* incomplete) {
    MFT_OUTPUT_DATA_BUFFER b{};
    b.pSample = os;
    DWORD status = 0;
    const HRESULT hr = mft->ProcessOutput(0, 1, &b, &status);
    os->GetSampleTime(time);
    UINT32 c = 0;
    os->GetUINT32(MFSampleExtension_CleanPoint, &c);
    *clean = c != 0;
    *incomplete = (b.dwStatus & MFT_OUTPUT_DATA_BUFFER_INCOMPLETE) != 0;
    return hr;
  };
  LONGLONG t = 0;
  bool clean = false, incomplete = false;
  EXPECT_EQ(MF_E_TRANSFORM_NEED_MORE_INPUT, take(&t, &clean, &incomplete));
  // One byte short of 4608. The refused picture must not be queued, as exactly eight units are
  // expected below.
  EXPECT_EQ(MF_E_BUFFERTOOSMALL, mft->ProcessInput(0, Picture(bytes - 1, 0, 1), 0));

  // Eight pictures in, not collected: the output waits, marked incomplete
  // while more is behind it.
  const int frames = 8;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(S_OK, mft->ProcessInput(0, Picture(bytes, i * 400000, BYTE(i)), 0));
  // Pictures held back for B-frames come out only once the transform knows that no more input
  // follows.
  ASSERT_EQ(S_OK, mft->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0));
  std::vector<LONGLONG> times;
  int cleans = 0;
  for (;;) {
    DWORD flags = 0;
    ASSERT_EQ(S_OK, mft->GetOutputStatus(&flags));
    if (!(flags & MFT_OUTPUT_STATUS_SAMPLE_READY)) break;
    ASSERT_EQ(S_OK, take(&t, &clean, &incomplete));
    times.push_back(t);
    cleans += clean;
    // times already holds this unit: after the first, 1 < 8 expects the flag, after the last, 8 <
    // 8 expects it gone.
    EXPECT_EQ(int(times.size()) < frames, incomplete);
  }
  ASSERT_EQ(size_t(frames), times.size());
  EXPECT_EQ(1, cleans);
  // With B-frames the units leave in coding order, so their times need not rise. Sorted, they must
  // be the eight input times, none lost or repeated.
  std::sort(times.begin(), times.end());
  for (int i = 0; i < frames; ++i) EXPECT_EQ(i * 400000, times[size_t(i)]);

  // A buffer smaller than the unit: refused, not cut.
  ASSERT_EQ(S_OK, mft->ProcessInput(0, Picture(bytes, 0, 9), 0));
  // Without the drain, this single picture could still be held for B-frames, and ProcessOutput
  // would ask for input before it looked at the buffer.
  mft->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  CComPtr<IMFMediaBuffer> tiny;
  CComPtr<IMFSample> small;
  MFCreateMemoryBuffer(8, &tiny.p);
  MFCreateSample(&small.p);
  small->AddBuffer(tiny);
  MFT_OUTPUT_DATA_BUFFER b{};
  b.pSample = small;
  DWORD status = 0;
  EXPECT_EQ(MF_E_BUFFERTOOSMALL, mft->ProcessOutput(0, 1, &b, &status));

  CComPtr<IMFShutdown> shutdown;
  ASSERT_EQ(S_OK, mft->QueryInterface(IID_IMFShutdown, reinterpret_cast<void**>(&shutdown.p)));
  EXPECT_EQ(S_OK, shutdown->Shutdown());
  EXPECT_EQ(MF_E_SHUTDOWN, mft->ProcessInput(0, Picture(bytes, 0, 1), 0));
  // Shutdown does not drop the references held here, and the live count is read before the scope
  // ends, so every pointer still in use is released by hand.
  mft.Release();
  codec.Release();
  shutdown.Release();
  os.Release();
  ob.Release();
  small.Release();
  tiny.Release();
  EXPECT_EQ(0, VelkMfRuntimeLiveObjects());
  // Shows that the B-picture count set through ICodecAPI reached the encoder.
  EXPECT_NE(std::string::npos, velktest::read_file(root_.path() + "/gpu.log").find("bframes=2"));
}

}  // namespace
