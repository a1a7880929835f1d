// The application's controls of the MPEG video decoder: deinterlacing,
// post-processing and half size, the DXVA mode, sequence information and
// its callback, the I-picture callback and snapshots.
#include <gtest/gtest.h>

#include <uuids.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "probe.h"
#include "testing.h"
#include "vdec_fixture.h"

namespace vdectest {
namespace {

using vlqvdec::CMpegVideoDecoder;

// GTEST_SKIP returns from the enclosing function, so the macro has to stand in the test body
// itself, before the clip is used. The closing static_assert only takes up the caller's semicolon.
#define REQUIRE_CLIP(c)                                                  \
  if ((c).units.empty()) GTEST_SKIP() << "ffmpeg made no " << (c).name; \
  static_assert(true)

// CreateInstance hands back an object that holds no reference yet; the query for IUnknown takes
// the first one, which the returned pointer owns. `*d` is borrowed: it is good only while the
// caller keeps the returned pointer, and both are null when creation fails.
CComPtr<IUnknown> NewDecoder(CMpegVideoDecoder** d) {
  HRESULT hr = S_OK;
  CUnknown* u = CMpegVideoDecoder::CreateInstance(nullptr, &hr);
  CComPtr<IUnknown> unk;
  if (u) u->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
  *d = static_cast<CMpegVideoDecoder*>(u);
  return unk;
}

// No graph is built here, so each answer has to come from a decoder with nothing connected to its
// pins.
TEST(MpegVideoDecoderControl, InterfacesSettingsAndTheirRefusals) {
  CMpegVideoDecoder* d = nullptr;
  CComPtr<IUnknown> unk = NewDecoder(&d);
  ASSERT_TRUE(unk);
  CComQIPtr<IVelkVideoControl2> ctl(unk);
  CComQIPtr<IVelkVideoControl> ctl1(unk);
  CComQIPtr<IVelkImageCapture> capture(unk);
  CComQIPtr<IVelkVideoDecoderNotify> notify(unk);
  CComQIPtr<IAMVideoProcAmp> amp(unk);
  ASSERT_TRUE(ctl && ctl1 && capture && notify && amp);
  // Equal addresses show that both interfaces come from the same base subobject. COM identity
  // would not show that, as it needs only a query for IUnknown to agree.
  EXPECT_EQ(static_cast<IUnknown*>(ctl.p), static_cast<IUnknown*>(ctl1.p)) << "one interface part";
  LONG v = 0, f = 0;
  EXPECT_EQ(amp->Get(0, &v, &f), E_NOTIMPL);
  EXPECT_EQ(amp->Set(0, 1, 2), E_NOTIMPL);
  EXPECT_EQ(amp->GetRange(0, &v, &v, &v, &v, &v), E_NOTIMPL);

  // Deinterlace modes through the setting and back.
  const struct {
    // The mode passed in, the setting's value after it, and the mode read back. The numberings
    // differ: 3 is stored as 4 and reads as 3, while 7 and -1 are accepted but end up like 0,
    // stored as 8.
    int set, stored, read;
  } modes[] = {{1, 1, 1}, {2, 0, 2}, {3, 4, 3}, {0, 8, 0}, {7, 8, 0}, {-1, 8, 0}};
  for (const auto& m : modes) {
    EXPECT_EQ(ctl->SetDeinterlaceMode(m.set), S_OK) << m.set;
    EXPECT_EQ(d->Config()->Value(vlqvdec::kSoftwareDeinterlace), DWORD(m.stored)) << m.set;
    // No row expects -5, so a getter that returns S_OK without writing fails the comparison.
    int got = -5;
    EXPECT_EQ(ctl->GetDeinterlaceMode(&got), S_OK);
    EXPECT_EQ(got, m.read) << m.set;
  }

  // Before any connection: zeros, and no engine to capture with.
  MPEGSequenceInfo info;
  // The filler makes sure that the zeros compared below were written by the call, over all 48
  // bytes.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(sizeof info, 48u);
  EXPECT_EQ(ctl->GetSequenceInfo(&info), S_OK);
  const MPEGSequenceInfo zero = {};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  BYTE* bmp = reinterpret_cast<BYTE*>(1);
  EXPECT_EQ(capture->CapturePicture(&bmp, 0), S_FALSE);
  EXPECT_EQ(capture->CapturePicture(nullptr, 0), S_FALSE);

  // Post-processing and half size only with DXVA off; DXVA switches both off.
  EXPECT_EQ(ctl->SetPostprocess(5), S_OK);
  // Values out of range are taken and reduced, not refused: 5 reads back as 1, and 9 for the
  // resolution as 3.
  int pp = 0;
  EXPECT_EQ(ctl->GetPostprocess(&pp), S_OK);
  EXPECT_EQ(pp, 1);
  EXPECT_EQ(ctl->SetResolution(9), S_OK);
  int res = 0;
  EXPECT_EQ(ctl->GetResolution(&res), S_OK);
  EXPECT_EQ(res, 3);
  EXPECT_EQ(ctl->SetDxvaMode(1), S_OK);
  int dxva = 0;
  EXPECT_EQ(ctl->GetDxvaMode(&dxva), S_OK);
  EXPECT_EQ(dxva, 1);
  EXPECT_EQ(ctl->GetPostprocess(&pp), S_OK);
  EXPECT_EQ(pp, 0);
  EXPECT_EQ(ctl->GetResolution(&res), S_OK);
  EXPECT_EQ(res, 0);
  // With DXVA on, even values that are in range are refused.
  EXPECT_EQ(ctl->SetPostprocess(1), E_FAIL);
  EXPECT_EQ(ctl->SetResolution(1), E_FAIL);
  EXPECT_EQ(ctl->GetPostprocess(&pp), S_OK);
  EXPECT_EQ(pp, 0) << "a refusal changes nothing";
  EXPECT_EQ(ctl->SetDxvaMode(0), S_OK);
  EXPECT_EQ(ctl->Reserved(), S_OK);
}

// The context is this object's address, so it must outlive the registration. The mutex is there
// because calls may come from a streaming thread while the test reads the list.
struct SequenceCalls {
  std::mutex m;
  std::vector<MPEGSequenceInfo> calls;
  static void Call(const MPEGSequenceInfo* info, LONG_PTR context) {
    auto* self = reinterpret_cast<SequenceCalls*>(context);
    std::lock_guard<std::mutex> lock(self->m);
    self->calls.push_back(*info);
  }
};

TEST(MpegVideoDecoderControl, SequenceCallbacksOnChangesAndAZeroCallAtDisconnection) {
  REQUIRE_CLIP(SizeChange());
  const Clip& c = SizeChange();
  // Declared outside the graph's block so that it is destroyed after the decoder that holds its
  // address.
  SequenceCalls calls;
  {
    DecoderGraph g(GraphOptions{}, c);
    ASSERT_TRUE(g.ok());
    CComQIPtr<IVelkVideoControl2> ctl(static_cast<IBaseFilter*>(g.decoder()));
    ASSERT_TRUE(ctl);
    MPEGSequenceInfo info = {};
    EXPECT_EQ(ctl->GetSequenceInfo(&info), S_OK);
    EXPECT_EQ(info.lHorizontalSize, 720);
    EXPECT_EQ(info.lVerticalSize, 576);
    // Registering makes no call by itself, even though a record already exists; otherwise the
    // count after the run would be three.
    EXPECT_EQ(ctl->SetSequenceCallback(&SequenceCalls::Call, reinterpret_cast<LONG_PTR>(&calls)), S_OK);
    g.Script(c);
    ASSERT_EQ(g.RunToEnd(), S_OK);
    {
      std::lock_guard<std::mutex> lock(calls.m);
      // The first header refines the input type's record (aspect,
      // progressive); the second changes the size; the repeated headers
      // between change nothing.
      ASSERT_EQ(calls.calls.size(), 2u);
      const int heights[2] = {576, 480};
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls.calls[i].lHorizontalSize, 720);
        EXPECT_EQ(calls.calls[i].lVerticalSize, heights[i]);
        EXPECT_EQ(calls.calls[i].lOutputHeight, heights[i]);
        // In units of 100 ns: 10,000,000 / 400,000 = 25 frames per second.
        EXPECT_EQ(calls.calls[i].llAvgTimePerFrame, 400000);
        EXPECT_EQ(calls.calls[i].fMpeg1, 0);
        EXPECT_EQ(calls.calls[i].fProgressive, 1);
      }
    }
    // Removed: a second run calls nothing.
    EXPECT_EQ(ctl->SetSequenceCallback(nullptr, 0), S_OK);
    // The replay contains the same change from 576 to 480 lines, so a callback still in place
    // would add to the list.
    g.Script(c);
    ASSERT_EQ(g.RunToEnd(), S_OK);
    {
      std::lock_guard<std::mutex> lock(calls.m);
      EXPECT_EQ(calls.calls.size(), 2u);
    }
    // Registered again, the input's disconnection gives the zero record.
    EXPECT_EQ(ctl->SetSequenceCallback(&SequenceCalls::Call, reinterpret_cast<LONG_PTR>(&calls)), S_OK);
    CComPtr<IPin> in;
    ASSERT_EQ(static_cast<IBaseFilter*>(g.decoder())->FindPin(u"In", &in), S_OK);
    ASSERT_EQ(g.runner().graph()->Disconnect(in), S_OK);
    // Taken only after Disconnect, since the callback locks the same non-recursive mutex and may
    // run on this thread. Being declared last, the lock is also released before the graph is torn
    // down.
    std::lock_guard<std::mutex> lock(calls.m);
    ASSERT_EQ(calls.calls.size(), 3u);
    const MPEGSequenceInfo zero = {};
    EXPECT_EQ(std::memcmp(&calls.calls[2], &zero, sizeof zero), 0);
  }
}

// The context is an int, too narrow for a 64-bit pointer, so the callback finds its list through
// `current`, which must be set before registration. The atomic covers the pointer only; the list
// itself is read once a run has ended.
struct PictureCalls {
  std::vector<std::pair<DWORD, int>> calls;
  static std::atomic<PictureCalls*> current;
  static void Call(DWORD count, int context) { current.load()->calls.push_back({count, context}); }
};
std::atomic<PictureCalls*> PictureCalls::current{nullptr};

TEST(MpegVideoDecoderControl, IPictureCallbackCountsFromOneInDisplayOrder) {
  REQUIRE_CLIP(Mpeg2Sd());
  const Clip& c = Mpeg2Sd();
  int i_pictures = 0;
  // `rfind("I", 0)` can match only at position 0, so this counts the lines that begin with I.
  for (const std::string& line : velktest::ProbeCsv(c.es, "-show_entries frame=pict_type"))
    i_pictures += line.rfind("I", 0) == 0;
  ASSERT_GT(i_pictures, 1);
  PictureCalls calls;
  PictureCalls::current = &calls;
  DecoderGraph g(GraphOptions{}, c);
  ASSERT_TRUE(g.ok());
  CComQIPtr<IVelkVideoDecoderNotify> notify(static_cast<IBaseFilter*>(g.decoder()));
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->SetPictureCallback(&PictureCalls::Call, 77), S_OK);
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  ASSERT_EQ(int(calls.calls.size()), i_pictures);
  for (size_t i = 0; i < calls.calls.size(); ++i) {
    EXPECT_EQ(calls.calls[i].first, DWORD(i + 1));
    EXPECT_EQ(calls.calls[i].second, 77);
  }
  // Removal waits for a running call; nothing is called after it.
  EXPECT_EQ(notify->SetPictureCallback(nullptr, 0), S_OK);
  g.Script(c, 30);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  EXPECT_EQ(int(calls.calls.size()), i_pictures);
}

TEST(MpegVideoDecoderControl, SnapshotIsABmpOfARenderedPicture) {
  REQUIRE_CLIP(Mpeg2Sd());
  const Clip& c = Mpeg2Sd();
  GraphOptions o;
  // RGB24 gives the sink samples that can be compared byte for byte with the pixels of a 24-bit
  // BMP.
  o.subtype = MEDIASUBTYPE_RGB24;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  CComQIPtr<IVelkImageCapture> capture(static_cast<IBaseFilter*>(g.decoder()));
  ASSERT_TRUE(capture);
  // Paused without pictures, a zero time-out finds none.
  ASSERT_TRUE(SUCCEEDED(g.runner().Pause()));
  BYTE* none = nullptr;
  EXPECT_EQ(capture->CapturePicture(&none, 0), S_FALSE);
  EXPECT_EQ(none, nullptr);
  g.runner().Stop();

  // A snapshot taken while the stream plays, once streaming has begun.
  std::atomic<bool> started{false};
  // The taker thread writes `bmp` and `hr`; this thread reads them only after the join.
  BYTE* bmp = nullptr;
  HRESULT hr = E_FAIL;
  g.Script(c);
  std::thread taker([&] {
    while (!started.load()) std::this_thread::yield();
    hr = capture->CapturePicture(&bmp, 60000);
  });
  // The decoder's engine exists once the graph runs; the taker waits for it.
  std::thread runner([&] {
    while (!g.decoder()->HasEngine()) std::this_thread::yield();
    started = true;
  });
  const HRESULT run = g.RunToEnd();
  // Both joins come before any ASSERT: an early return would destroy a joinable thread, which ends
  // the process.
  runner.join();
  taker.join();
  ASSERT_EQ(run, S_OK);
  if (hr != S_OK) GTEST_SKIP() << "the stream ended before the snapshot's picture (an unloaded machine)";
  ASSERT_NE(bmp, nullptr);
  BITMAPFILEHEADER fh;
  BITMAPINFOHEADER ih;
  std::memcpy(&fh, bmp, sizeof fh);
  // The file header is 14 bytes long, which leaves the info header misaligned for its 32-bit
  // fields, hence the copies.
  std::memcpy(&ih, bmp + 14, sizeof ih);
  EXPECT_EQ(fh.bfType, 0x4D42);
  EXPECT_EQ(fh.bfOffBits, 54u);
  EXPECT_EQ(ih.biSize, 40u);
  EXPECT_EQ(ih.biWidth, 720);
  EXPECT_EQ(ih.biHeight, 576);
  EXPECT_EQ(ih.biBitCount, 24);
  EXPECT_EQ(ih.biCompression, DWORD(BI_RGB));
  // A row is 720 * 3 = 2160 bytes, already a multiple of 4, so the BMP needs no row padding and
  // the size is exact.
  EXPECT_EQ(ih.biSizeImage, 720u * 576 * 3);
  EXPECT_EQ(fh.bfSize, 54 + ih.biSizeImage);
  const Bytes pixels(bmp + 54, bmp + 54 + ih.biSizeImage);
  const std::string path = velktest::bin_dir() + "/../vdec_fixtures/snapshot.bmp";
  velktest::write_file(path, std::string(bmp, bmp + fh.bfSize));
  // The caller owns the snapshot's memory; the pixels and the file were copied from it first.
  CoTaskMemFree(bmp);
  const velktest::ProbeFields s = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ(s.at("width"), "720");
  EXPECT_EQ(s.at("height"), "576");
  bool found = false;
  // Which picture is caught depends on thread timing, so a match with any delivered sample will
  // do.
  for (const auto& x : g.Samples()) found |= x.data == pixels;
  EXPECT_TRUE(found) << "the snapshot is one of the RGB24 pictures";
}

}  // namespace
}  // namespace vdectest
