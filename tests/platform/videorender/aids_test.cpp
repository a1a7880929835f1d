// The video renderers' aids for playback tests ([Renderers] in the
// platform settings): unpaced presentation and the kept frame lines,
// whose MD5s must be ffmpeg's for the same frames and their planes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "evr.h"
#include "graph_runner.h"
#include "owner_window.h"
#include "probe.h"
#include "renderer_settings.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"
#include "windows.h"

namespace {

namespace vt = velk::dstest;

// These values are repeated as literals in the ffmpeg arguments (size=64x48, -frames:v 8, -s
// 64x48) and in the expected "64x48" field, so a change here has to be made there too. With 8
// frames, keeping every third one gives frames 0, 3 and 6.
constexpr int kWidth = 64, kHeight = 48, kFrames = 8;

// AvgTimePerFrame is in 100 ns units: 400000 is 40 ms, or 25 frames per second, the step of the 40
// ms scripts below. The height is passed on positive, which for RGB means a bottom-up DIB. `image`
// has to be the byte size of one whole frame.
CMediaType VideoType(const GUID& subtype, DWORD compression, WORD bits, LONG width, LONG height, DWORD image) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  VIDEOINFOHEADER v{};
  v.AvgTimePerFrame = 400000;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = bits;
  v.bmiHeader.biCompression = compression;
  v.bmiHeader.biSizeImage = image;
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  return mt;
}

// Splits at commas and strips leading spaces only, so "0, 400000" gives "0" and "400000"; trailing
// spaces would stay and fail a comparison.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ',')) {
    // For a field of nothing but spaces the search returns npos, and erase then clears the whole
    // field.
    f.erase(0, f.find_first_not_of(' '));
    out.push_back(f);
  }
  return out;
}

// Empty lines are dropped, so the size of the result can be compared directly with the number of
// frames.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

class VideoAidsTest : public velkvideotest::RendererSettingsTest {
 protected:
  // `script` into the renderer of class `clsid` on a graph clock that
  // never moves, so only unpaced presentation gets to the end.
  HRESULT Play(REFCLSID clsid, const CMediaType& mt, std::vector<vt::ScriptItem> script, LONG buffer,
               IBaseFilter** out) {
    // The raw pointer is needed for SetScript, which is not on IBaseFilter; `s` then holds the
    // filter for the rest of the call.
    vt::ScriptedSource* src = vt::ScriptedSource::Create(mt, 4, buffer);
    src->SetScript(std::move(script));
    CComPtr<IBaseFilter> s(src);
    // The renderer goes to the caller through `out`, so that a test can still query its counts
    // after the run.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(out));
    if (FAILED(hr)) return hr;
    runner.Add(s, u"source");
    runner.Add(*out, u"renderer");
    CComQIPtr<IMediaFilter> mf(runner.graph());
    // Without a clock set explicitly, a DirectShow graph picks one of its own when it runs, and
    // real time would then let a paced renderer finish too.
    mf->SetSyncSource(vt::ManualClock::Create(0));
    // ConnectDirect puts no converter between the pins, so the renderer has to take exactly this
    // type.
    hr = runner.graph()->ConnectDirect(vt::FindFreePin(s, PINDIR_OUTPUT), vt::FindFreePin(*out, PINDIR_INPUT), &mt);
    if (FAILED(hr)) return hr;
    return runner.RunToEnd(120000);
  }
  // A member rather than a local of Play, so the graph outlives the call and its completions can
  // be counted afterwards.
  vt::GraphRunner runner;
};

// A 10 s graph completes unpaced with every frame presented.
TEST_F(VideoAidsTest, UnpacedTenSecondsCompleteWithEveryFrame) {
  Settings("Unpaced=1\n");
  std::vector<vt::ScriptItem> script;
  // 250 frames of 40 ms: the last one starts at 99600000 and stops at 100000000, which is 10 s.
  for (int i = 0; i < 250; ++i) {
    vt::ScriptItem it;
    // 16 x 8 pixels of 4 bytes are 512 bytes, the image and buffer size given to Play below. The
    // fill value stays under 256, so no two frames are alike.
    it.data.assign(16 * 8 * 4, BYTE(i));
    it.start = REFERENCE_TIME(i) * 400000;
    it.stop = it.start + 400000;
    script.push_back(std::move(it));
  }
  CComPtr<IBaseFilter> renderer;
  ASSERT_HR(S_OK, Play(CLSID_EnhancedVideoRenderer, VideoType(MEDIASUBTYPE_RGB32, BI_RGB, 32, 16, 8, 512),
                       std::move(script), 512, &renderer));
  CComQIPtr<IVelkVideoRendererProbe> probe(renderer);
  LONG presented = 0, dropped = 0;
  ASSERT_HR(S_OK, probe->GetFrameCounts(&presented, &dropped));
  EXPECT_EQ(250, presented);
  EXPECT_EQ(0, dropped);
  // The end of the stream has to be reported once, not merely at least once.
  EXPECT_EQ(1, runner.completions());
}

struct Format {
  // Also the kept file's name and the text expected in the subtype field.
  const char* name;
  const GUID* subtype;
  DWORD compression;
  WORD bits;
  const char* pix_fmt;  // ffmpeg's name of the layout
  const char* planar;   // the planar layout extractplanes reads
  // The order counts: plane p is compared with field 7 + p of the kept line.
  std::vector<const char*> planes;
  bool bottom_up;  // an RGB DIB: the last line first
};

// The kept lines: times, size and subtype, the frame's MD5 and each
// plane's as ffmpeg's framemd5 of extractplanes gives them; the raw frames
// every third one.
TEST_F(VideoAidsTest, KeptLinesMatchFfmpegsPlaneMd5s) {
  // Each planar layout has the same chroma subsampling as its packed one, so the conversion only
  // rearranges samples. At 64 pixels an RGB24 row is 192 bytes, a multiple of 4, so ffmpeg's
  // unpadded rows match the DIB's.
  const Format formats[] = {
      {"YUY2", &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, "yuyv422", "yuv422p", {"y", "u", "v"}, false},
      {"NV12", &MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, "nv12", "yuv420p", {"y", "u", "v"}, false},
      {"I420", &MEDIASUBTYPE_I420, MAKEFOURCC('I', '4', '2', '0'), 12, "yuv420p", "yuv420p", {"y", "u", "v"}, false},
      {"RGB32", &MEDIASUBTYPE_RGB32, BI_RGB, 32, "bgr0", "gbrp", {"r", "g", "b"}, true},
      {"RGB24", &MEDIASUBTYPE_RGB24, BI_RGB, 24, "bgr24", "gbrp", {"r", "g", "b"}, true},
  };
  const std::string folder = velktest::bin_dir() + "/../videorender_fixtures";
  std::filesystem::create_directories(folder);
  // The test reads C:\keep back from this folder, so it is made before any renderer is told to
  // write there.
  std::filesystem::create_directories(root_.path() + "/c/keep");
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string src = "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 8 -pix_fmt " + std::string(f.pix_fmt);
    // `top` has the first picture line first and feeds the plane MD5s; `sent` is what gets
    // delivered and feeds the whole-frame MD5. They differ only for RGB, where a kept plane MD5
    // must therefore be of the upright picture, while the frame MD5 is of the bytes as received.
    const std::string top = velktest::FfmpegFixture(folder, f.pix_fmt, "raw", src + " -f rawvideo");
    // What the renderer receives: a DIB stores the last line first.
    const std::string sent = f.bottom_up ? velktest::FfmpegFixture(folder, std::string(f.pix_fmt) + "_dib", "raw",
                                                                   src + " -vf vflip -f rawvideo")
                                         : top;
    const std::string bytes = velktest::read_file(sent);
    ASSERT_EQ(0u, bytes.size() % kFrames);
    // For YUY2 this is 64 x 48 x 2 = 6144 bytes, for NV12 and I420 4608.
    const size_t frame = bytes.size() / kFrames;
    const std::string input = "-f rawvideo -pix_fmt " + std::string(f.pix_fmt) + " -s 64x48 -r 25 -i ";
    const std::vector<std::string> frame_md5 = velktest::FrameMd5(input + velktest::Quote(sent));
    ASSERT_EQ(size_t(kFrames), frame_md5.size());
    std::vector<std::vector<std::string>> plane_md5;
    for (const char* p : f.planes)
      plane_md5.push_back(velktest::FrameMd5(input + velktest::Quote(top),
                                             "-vf format=" + std::string(f.planar) + ",extractplanes=" + p));

    const std::string keep = std::string("keep/") + f.name + ".txt";
    // Written before the renderer is created, with a file of its own for each format. KeepFrames=3
    // asks for the raw bytes of every third frame.
    Settings("Unpaced=1\nKeep=C:\\" + keep + "\nKeepFrames=3\n");
    std::vector<vt::ScriptItem> script;
    for (int i = 0; i < kFrames; ++i) {
      vt::ScriptItem it;
      // Cuts out frame i; for YUY2, frame 2 is bytes 12288 up to 18432.
      it.data.assign(bytes.begin() + long(i * frame), bytes.begin() + long((i + 1) * frame));
      it.start = REFERENCE_TIME(i) * 400000;
      it.stop = it.start + 400000;
      script.push_back(std::move(it));
    }
    // Declared outside the inner block so that the graph goes first and the Release below drops
    // the test's last reference.
    CComPtr<IBaseFilter> renderer;
    {
      vt::GraphRunner g;
      ASSERT_TRUE(g.ok());
      vt::ScriptedSource* s = vt::ScriptedSource::Create(
          VideoType(*f.subtype, f.compression, f.bits, kWidth, kHeight, DWORD(frame)), 4, LONG(frame));
      s->SetScript(std::move(script));
      CComPtr<IBaseFilter> source(s);
      ASSERT_HR(S_OK, CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&renderer)));
      ASSERT_HR(S_OK, g.Add(source, u"source"));
      ASSERT_HR(S_OK, g.Add(renderer, u"renderer"));
      CComQIPtr<IMediaFilter> mf(g.graph());
      ASSERT_HR(S_OK, mf->SetSyncSource(vt::ManualClock::Create(0)));
      CMediaType mt = VideoType(*f.subtype, f.compression, f.bits, kWidth, kHeight, DWORD(frame));
      ASSERT_HR(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(source, PINDIR_OUTPUT),
                                               vt::FindFreePin(renderer, PINDIR_INPUT), &mt));
      ASSERT_HR(S_OK, g.RunToEnd(120000));
    }
    renderer.Release();  // the file is complete once the renderer is gone
    const std::vector<std::string> lines = Lines(velktest::read_file(root_.path() + "/c/" + keep));
    ASSERT_EQ(size_t(kFrames), lines.size());
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<std::string> v = Fields(lines[size_t(i)]);
      // Seven fixed fields come first: index, start, stop, size, subtype, byte count and frame
      // MD5. With three planes that makes ten. An assertion, since the indexing below relies on
      // it.
      ASSERT_EQ(7 + f.planes.size(), v.size()) << lines[size_t(i)];
      EXPECT_EQ(std::to_string(i), v[0]);
      EXPECT_EQ(std::to_string(i * 400000), v[1]);
      EXPECT_EQ(std::to_string((i + 1) * 400000), v[2]);
      EXPECT_EQ("64x48", v[3]);
      EXPECT_EQ(f.name, v[4]);
      EXPECT_EQ(std::to_string(frame), v[5]);
      EXPECT_EQ(frame_md5[size_t(i)], v[6]) << "frame " << i;
      for (size_t p = 0; p < f.planes.size(); ++p) {
        // Guards the index below in case ffmpeg returned fewer frames for this plane.
        ASSERT_EQ(size_t(kFrames), plane_md5[p].size());
        EXPECT_EQ(plane_md5[p][size_t(i)], v[7 + p]) << "frame " << i << " plane " << f.planes[p];
      }
    }
    // Frames 0, 3 and 6, as received.
    const std::string raw = velktest::read_file(root_.path() + "/c/" + keep + ".raw");
    // The kept frames follow one another with nothing between them: 3 x 6144 = 18432 bytes for
    // YUY2.
    const std::string want = bytes.substr(0, frame) + bytes.substr(3 * frame, frame) + bytes.substr(6 * frame, frame);
    // Compared as a bool so that a failure prints the two sizes instead of binary data.
    EXPECT_TRUE(raw == want) << raw.size() << " vs " << want.size();
  }
}

// Without the settings nothing is kept and the renderer paces as before:
// the second frame waits for the clock.
TEST_F(VideoAidsTest, OffByDefault) {
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\n");
  std::vector<vt::ScriptItem> script(2);
  for (int i = 0; i < 2; ++i) {
    script[size_t(i)].data.assign(512, BYTE(i));
    // Frame 1 starts at 10000000, one second in, far beyond the clock's initial 0.
    script[size_t(i)].start = REFERENCE_TIME(i) * 10000000;
    script[size_t(i)].stop = script[size_t(i)].start + 400000;
  }
  vt::ScriptedSource* src = vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_RGB32, BI_RGB, 32, 16, 8, 512), 4, 512);
  src->SetScript(std::move(script));
  CComPtr<IBaseFilter> s(src), renderer;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&renderer)));
  ASSERT_HR(S_OK, runner.Add(s, u"source"));
  ASSERT_HR(S_OK, runner.Add(renderer, u"renderer"));
  vt::ManualClock* clock = vt::ManualClock::Create(0);
  // Keeps the clock alive for the test, which moves it while the graph runs.
  CComPtr<IReferenceClock> hold(clock);
  CComQIPtr<IMediaFilter> mf(runner.graph());
  ASSERT_HR(S_OK, mf->SetSyncSource(clock));
  ASSERT_HR(S_OK, runner.Connect(s, renderer));
  ASSERT_TRUE(SUCCEEDED(runner.Run()));
  CComQIPtr<IVelkVideoRendererProbe> probe(renderer);
  auto presented = [&] {
    LONG n = 0;
    probe->GetFrameCounts(&n, nullptr);
    return n;
  };
  ASSERT_TRUE(vt::WaitUntil([&] { return src->Delivered() >= 1; }, 60000));
  // Not an exact 1: delivery of frame 0 does not prove that it has been counted as presented yet.
  EXPECT_LT(presented(), 2);
  // 10200000 lies halfway between frame 1's start at 10000000 and its stop at 10400000.
  clock->SetTime(10000000 + 200000);  // frame 1 due, not late
  EXPECT_TRUE(vt::WaitUntil([&] { return presented() == 2; }, 60000));
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/c/velk-keep"));
  runner.Stop();
}

// With Keep the window state as last set is one line, overwritten on each
// change and left as it was by a refused one: IVideoWindow's for VMR-9, the
// display control's for the EVR. The frame lines stay empty.
TEST_F(VideoAidsTest, KeptWindowLineFollowsTheLastChange) {
  std::filesystem::create_directories(root_.path() + "/c/keep");
  velktest::OwnerWindow parent;
  HWND owner = parent.get();
  ASSERT_TRUE(owner);
  const std::string h = parent.hex();
  const std::string keep = root_.path() + "/c/keep/";
  // The renderers here are never put in a graph, so no frame reaches them and only window calls
  // can write anything.
  auto make = [&](REFCLSID clsid, IBaseFilter** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(out));
  };
  {
    Settings("Keep=C:\\keep\\vmr9.txt\n");
    CComPtr<IBaseFilter> renderer;
    ASSERT_HR(S_OK, make(CLSID_VideoMixingRenderer9, &renderer));
    CComQIPtr<IVideoWindow> vw(renderer);
    ASSERT_TRUE(vw);
    const std::string window = keep + "vmr9.txt.window";
    // Creating the renderer alone writes no window line; the first change does.
    EXPECT_FALSE(std::filesystem::exists(window));
    // WS_CHILD is 0x40000000 and WS_CLIPCHILDREN 0x02000000, together the 0x42000000 expected
    // below.
    ASSERT_HR(S_OK, vw->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN));
    EXPECT_EQ("style=0x42000000 owner=0x0 left=0 top=0 width=0 height=0\n", velktest::read_file(window));
    ASSERT_HR(S_OK, vw->put_Owner(reinterpret_cast<OAHWND>(owner)));
    ASSERT_HR(S_OK, vw->SetWindowPosition(10, 20, 641, 481));
    EXPECT_EQ("style=0x42000000 owner=" + h + " left=10 top=20 width=641 height=481\n", velktest::read_file(window));
    // Changes the width alone: the line read after the refused calls still has height 481 from
    // SetWindowPosition.
    ASSERT_HR(S_OK, vw->put_Width(100));
    // Refused as a whole for the negative width: the valid left and top of 0 must not be taken
    // over either.
    EXPECT_HR(E_INVALIDARG, vw->SetWindowPosition(0, 0, -1, 5));
    EXPECT_HR(E_INVALIDARG, vw->put_Owner(reinterpret_cast<OAHWND>(owner) + 0x1000));
    EXPECT_EQ("style=0x42000000 owner=" + h + " left=10 top=20 width=100 height=481\n", velktest::read_file(window));
    EXPECT_EQ("", velktest::read_file(keep + "vmr9.txt"));
  }
  {
    Settings("Keep=C:\\keep\\evr.txt\n");
    CComPtr<IBaseFilter> renderer;
    ASSERT_HR(S_OK, make(CLSID_EnhancedVideoRenderer, &renderer));
    CComQIPtr<IMFGetService> gs(renderer);
    ASSERT_TRUE(gs);
    CComPtr<IMFVideoDisplayControl> dc;
    ASSERT_HR(S_OK, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&dc)));
    const std::string window = keep + "evr.txt.window";
    ASSERT_HR(S_OK, dc->SetVideoWindow(owner));
    // A RECT holds edges, not sizes: 651 - 10 gives the width 641 and 501 - 20 the height 481.
    RECT dest{10, 20, 651, 501};
    ASSERT_HR(S_OK, dc->SetVideoPosition(nullptr, &dest));
    EXPECT_EQ("window=" + h + " left=10 top=20 width=641 height=481\n", velktest::read_file(window));
    // The right edge 5 is left of the left edge 10, so the width would be -5.
    RECT bad{10, 20, 5, 501};
    EXPECT_HR(E_INVALIDARG, dc->SetVideoPosition(nullptr, &bad));
    // Clearing the window resets only the handle in the line; the position set earlier stays.
    ASSERT_HR(S_OK, dc->SetVideoWindow(nullptr));
    EXPECT_EQ("window=0x0 left=10 top=20 width=641 height=481\n", velktest::read_file(window));
    EXPECT_EQ("", velktest::read_file(keep + "evr.txt"));
  }
}

}  // namespace
