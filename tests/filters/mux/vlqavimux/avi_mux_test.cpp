// The AVI multiplexer filter in graphs: scripted YUY2, H.264 and PCM
// sources in, AVI files out, read back by ffprobe, mediainfo and our RIFF
// walker; the property bag, the registry options and the pause.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "avi_test_formats.h"
#include "dvdmedia.h"
#include "file_size_limit.h"
#include "graph_runner.h"
#include "riff_walker.h"
#include "probe.h"
#include "testing.h"
#include "velk_avi_mux.h"
#include "velk_dshow_testing.h"
#include "winreg.h"

namespace vt = velk::dstest;

namespace {

// UNITS counts the 100 ns steps in a second, 10000000, so one frame lasts 400000 units, or 40 ms.
// The scripted frames, the expected counts at 25 frames a second and the 0.04 s in Probe all rest
// on this value.
constexpr REFERENCE_TIME kFrame = UNITS / 25;

// A video type with a VIDEOINFOHEADER at 25 frames per second.
CMediaType VideoType(const GUID& subtype, const VIDEOINFOHEADER& format) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
  return mt;
}

// No period is passed, so the format keeps the default one of avitest::Yuy2. The frames sent with
// this type are spaced by kFrame, and a test with another frame rate has to build its type through
// VideoType with its own period.
CMediaType YuyType(int w, int h) { return VideoType(MEDIASUBTYPE_YUY2, avitest::Yuy2(w, h)); }

// Starts from the YUY2 header for the size and period, then clears the compression code so that
// the subtype alone names the codec. The image size becomes that of a 4:2:0 picture: 160x120 gives
// 160 * 120 * 3 / 2 = 28800 bytes.
CMediaType H264Type(int w, int h) {
  VIDEOINFOHEADER v = avitest::Yuy2(w, h);
  v.bmiHeader.biCompression = 0;
  v.bmiHeader.biSizeImage = DWORD(w * h * 3 / 2);
  return VideoType(MEDIASUBTYPE_H264, v);
}

// The format block is a bare WAVEFORMATEX with no extra bytes after it. PcmChunks must produce
// data in this same format, since nothing checks the scripted bytes against the type.
CMediaType PcmType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  const WAVEFORMATEX w = avitest::Pcm();
  mt.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
  return mt;
}

// `first` shifts both the timestamps and the fill bytes, so a later stretch looks as if the frames
// before it had been lost. With first = 50 at 25 frames a second, the first item starts at 50 *
// 400000 units, which is 2 s.
std::vector<vt::ScriptItem> YuyFrames(int n, int w, int h, int first = 0, REFERENCE_TIME period = kFrame) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    vt::ScriptItem it;
    // A YUY2 picture takes two bytes a pixel, so 64x48 gives 6144 bytes. One fill byte marks the
    // whole frame: frame 3 is filled with 15. The byte wraps past frame 51, where 52 * 5 = 260
    // becomes 4, so it tells neighbours apart but not frames of a long recording.
    it.data.assign(size_t(w * h * 2), uint8_t((first + i) * 5));
    it.start = REFERENCE_TIME(first + i) * period;
    it.stop = it.start + period;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// Chunks of a 48 kHz stereo tone, 20 ms each unless given.
std::vector<vt::ScriptItem> PcmChunks(int n, int ms = 20) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    vt::ScriptItem it;
    // 48000 samples of two 16-bit channels make 192000 bytes a second, or 192 a millisecond. A 20
    // ms chunk therefore holds 3840 bytes.
    it.data.resize(size_t(ms) * 192);
    // The values run from 0 to 63. Because 7 is odd, any 64 bytes in a row pass through all of
    // them, so a chunk is never all zero. StreamLostForFiveMinutesOfStreamTime relies on this to
    // tell pushed chunks from silence.
    for (size_t k = 0; k < it.data.size(); ++k) it.data[k] = uint8_t((k * 7 + i) & 0x3F);
    it.start = REFERENCE_TIME(i) * ms * 10000;
    it.stop = it.start + REFERENCE_TIME(ms) * 10000;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// The access unit without its parameter sets.
std::vector<BYTE> WithoutParameterSets(const std::vector<BYTE>& au) {
  // Positions of the three-byte start codes. The extra zero of a four-byte start code is counted
  // to the unit before it, so it stays or goes with that unit.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i);
  // The end of the data closes the last unit. Without any start code this is the sole entry, and
  // the access unit comes back unchanged.
  starts.push_back(au.size());
  std::vector<BYTE> out(au.begin(), au.begin() + long(starts[0]));
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    // The low five bits of the byte after the start code are the H.264 unit type: 7 is a sequence
    // parameter set and 8 a picture parameter set. The index stays in range because the scan above
    // stopped three bytes before the end.
    const int type = au[starts[k] + 3] & 0x1F;
    if (type != 7 && type != 8) out.insert(out.end(), au.begin() + long(starts[k]), au.begin() + long(starts[k + 1]));
  }
  return out;
}

// Access units of an ffmpeg-made H.264 stream (split at the delimiters),
// each with its key flag. With `firstHeadersOnly` only the first IDR
// picture carries the parameter sets.
std::vector<vt::ScriptItem> H264Frames(const std::string& dir, double seconds, int gop, bool firstHeadersOnly = false) {
  // Encodes a test pattern with ffmpeg, cuts the elementary stream into access units and stamps
  // them kFrame apart. If the encoder yields an empty file, the result is empty too, so callers
  // that depend on a length should assert it.
  const std::string es = dir + "/in.h264";
  std::ostringstream cmd;
  // The options carry the rest of the method: aud=1 writes the delimiters to cut at, scenecut=0
  // keeps key frames to the `gop` interval, and -bf 0 rules out B-frames, so stream order is
  // display order and the index can serve as the timestamp. Three seconds with gop 12 give 75
  // pictures, with keys at 0, 12, 24 and so on to 72.
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t " << seconds
      << " -c:v libx264 -g " << gop << " -bf 0 -x264-params aud=1:scenecut=0 -pix_fmt yuv420p -f h264 '" << es << "'";
  velktest::Shell(cmd.str());
  const std::string s = velktest::read_file(es);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  // The end of the stream closes the last access unit. Each item then runs from one delimiter to
  // the next, and a zero just ahead of a delimiter's start code already belongs to the new item.
  starts.push_back(s.size());
  std::vector<vt::ScriptItem> items;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    vt::ScriptItem it;
    it.data.assign(s.begin() + long(starts[k]), s.begin() + long(starts[k + 1]));
    // Unit type 5 is a slice of an IDR picture. One such slice makes the whole access unit a sync
    // point.
    bool idr = false;
    for (size_t i = 0; i + 3 < it.data.size(); ++i)
      if (it.data[i] == 0 && it.data[i + 1] == 0 && it.data[i + 2] == 1 && (it.data[i + 3] & 0x1F) == 5) idr = true;
    it.sync_point = idr;
    // The first item keeps its parameter sets, as a decoder could not start without them. Later
    // IDR pictures lose theirs but keep the sync flag set above.
    if (firstHeadersOnly && k > 0) it.data = WithoutParameterSets(it.data);
    it.start = REFERENCE_TIME(k) * kFrame;
    it.stop = it.start + kFrame;
    items.push_back(std::move(it));
  }
  return items;
}

// One audio or video stream as ffprobe reports it. A gap filled with repeats shows as `frames`
// being larger than `decoded`.
struct ProbeStream {
  std::string type;
  int frames = 0;       // frames the headers count, repeats included
  int decoded = 0;      // frames ffmpeg decodes (repeats carry no data)
  double duration = 0;  // seconds
};

// Tells streams apart by their type and column count: a video line has three fields because
// ffprobe prints no sample rate for it, while an audio line has four. Lines of another shape are
// skipped, so an index into the result counts recognised streams.
std::vector<ProbeStream> Probe(const std::string& path) {
  std::vector<ProbeStream> r;
  for (const std::string& line :
       velktest::ProbeCsv(path, "-count_frames -show_entries stream=codec_type,sample_rate,nb_frames,nb_read_frames")) {
    std::vector<std::string> f;
    std::istringstream l(line);
    std::string x;
    while (std::getline(l, x, ',')) f.push_back(x);
    ProbeStream s;
    if (f.size() == 3 && f[0] == "video") {
      s.type = f[0];
      s.frames = std::atoi(f[1].c_str());
      s.decoded = std::atoi(f[2].c_str());
      // Assumes 40 ms a frame, so this duration holds only for recordings at 25 frames a second. A
      // test with another rate has to work it out from `frames`.
      s.duration = s.frames * 0.04;
    } else if (f.size() == 4 && f[0] == "audio") {
      s.type = f[0];
      s.frames = std::atoi(f[2].c_str());
      s.decoded = std::atoi(f[3].c_str());
      // For PCM the header counts sample frames, so dividing by the sample rate gives seconds:
      // 96000 at 48000 Hz is 2 s. A missing rate parses as 0, and the lower bound of 1 avoids a
      // division by zero.
      s.duration = double(s.frames) / std::max(1, std::atoi(f[1].c_str()));
    } else {
      continue;
    }
    r.push_back(s);
  }
  return r;
}

// Key flags of the video packets in file order, "K" or "_".
std::string KeyFlags(const std::string& path) {
  // This is the view of a reader that goes by the file's index. Tests compare it with the chunk
  // ids found by WalkAvi, so that the two ways of marking a key frame are checked against each
  // other.
  std::string keys;
  for (const velktest::ProbePacket& p : velktest::ProbePackets(path, "v")) keys += p.key ? 'K' : '_';
  return keys;
}

// Shared ground for the tests: a private root folder whose subfolder c plays the drive C:, the
// registered filter module, a way to run scripted streams through the filter, and short forms for
// its property bag. Tests give the filter a Windows name such as C:\h264.avi and read the result
// back under the path from Host.
class AviMuxTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // The module must be registered before MakeMux can create the filter by its class id.
    ASSERT_TRUE(velktest::register_module("vlqavimux"));
    mkdir((root_.path() + "/c").c_str(), 0755);
  }
  std::string Host(const std::string& rel) const { return root_.path() + "/c/" + rel; }

  // The result of the creation is not reported. On failure the pointer stays null, which is what
  // callers can assert.
  CComPtr<IBaseFilter> MakeMux() {
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_VelkAviMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    return mux;
  }

  // Runs the sources through `mux` until the end and stops the graph;
  // `videoHook` and `audioHook` (if any) sit between a source and the mux.
  HRESULT Run(IBaseFilter* mux, const CMediaType* vt_, std::vector<vt::ScriptItem> video, const CMediaType* at,
              std::vector<vt::ScriptItem> audio, DWORD timeout = 30000, vt::PassThroughFilter* videoHook = nullptr,
              vt::PassThroughFilter* audioHook = nullptr) {
    // The graph lives just for this call. The filter belongs to the caller and can be run again in
    // a new graph, as OwnersPauseDiscardsWithoutBlocking does.
    vt::GraphRunner g;
    if (!g.ok()) return E_FAIL;
    CComPtr<IBaseFilter> vf, af;
    if (vt_) {
      vt::ScriptedSource* v = vt::ScriptedSource::Create(*vt_, 4, 1 << 20);
      v->SetScript(std::move(video));
      vf = v;
    }
    if (at) {
      vt::ScriptedSource* a = vt::ScriptedSource::Create(*at, 4, 1 << 16);
      a->SetScript(std::move(audio));
      af = a;
    }
    // From here on one result is carried through the steps, and the first failure skips the
    // remaining ones. An absent stream has a null source and is passed over.
    HRESULT hr = g.Add(mux, u"mux");
    if (vf && SUCCEEDED(hr)) hr = g.Add(vf, u"video");
    if (af && SUCCEEDED(hr)) hr = g.Add(af, u"audio");
    // Puts a hook behind a source by connecting the two and then replacing `src` with the hook.
    // The final connections below need not know whether there is one. Without a source or a hook
    // nothing changes.
    auto through = [&](CComPtr<IBaseFilter>& src, vt::PassThroughFilter* hook, const char16_t* name) {
      if (!src || !hook || FAILED(hr)) return;
      CComPtr<IBaseFilter> h(hook);
      if (SUCCEEDED(hr = g.Add(h, name)) && SUCCEEDED(hr = g.Connect(src, h))) src = h;
    };
    through(vf, videoHook, u"video hook");
    through(af, audioHook, u"audio hook");
    if (vf && SUCCEEDED(hr)) hr = g.Connect(vf, mux);
    if (af && SUCCEEDED(hr)) hr = g.Connect(af, mux);
    if (FAILED(hr)) return hr;
    return g.RunToEnd(timeout);
  }

  // What `v` must point to depends on the id: the text itself for a file name, a DWORD for mode,
  // options and size limit, an int64_t for the split duration, or one of the info structures. A
  // wrong type is not caught by the compiler.
  static HRESULT Set(IBaseFilter* mux, DWORD id, void* v) {
    CComQIPtr<IVelkAVIMuxControl> c(mux);
    return c ? c->SetParam(id, v) : E_NOINTERFACE;
  }
  static HRESULT SetU32(IBaseFilter* mux, DWORD id, DWORD v) { return Set(mux, id, &v); }
  static DWORD GetU32(IBaseFilter* mux, DWORD id) {
    CComQIPtr<IVelkAVIMuxControl> c(mux);
    // If the read fails and leaves the variable alone, this odd value is returned, and it cannot
    // be mistaken for a setting that a test expects.
    DWORD v = 0xDEADBEEF;
    c->GetParam(id, &v);
    return v;
  }
};

// The plain case with both streams of equal length: 50 frames of 40 ms and 100 chunks of 20 ms, 2
// s each. The name is given without an extension and in a folder that does not exist yet, so the
// path read back also shows that the filter adds both.
TEST_F(AviMuxTest, Yuy2AndPcm) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\rec\\yuy2"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  const CMediaType v = YuyType(64, 48), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(50, 64, 48), &a, PcmChunks(100)));
  const std::string path = Host("rec/yuy2.avi");
  std::vector<ProbeStream> s = Probe(path);
  ASSERT_EQ(s.size(), 2u) << velktest::Shell("ffprobe '" + path + "'");
  EXPECT_EQ(s[0].type, "video");
  EXPECT_EQ(s[0].frames, 50);
  EXPECT_EQ(s[0].decoded, 50);
  EXPECT_NEAR(s[0].duration, 2.0, 0.04);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);
  // Each uncompressed picture is a sync point, so no packet may be marked otherwise.
  EXPECT_EQ(KeyFlags(path), std::string(50, 'K'));
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  EXPECT_EQ(f.error, "");
  // Stream 0 is the video. A chunk's position is that of its eight-byte header (id and size), so
  // the check below adds 8 to reach the first payload byte. The last frame's byte is 49 * 5 = 245,
  // so no value has wrapped and each frame is unique.
  EXPECT_EQ(f.Data(0).size(), 50u);
  // The frames are the ones sent, in order.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(f.bytes[f.Data(0)[size_t(i)]->pos + 8], uint8_t(i * 5)) << i;
}

TEST_F(AviMuxTest, H264AndPcmKeyFramesSitOnIdrPictures) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\h264.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  // Later IDR pictures come without parameter sets: their sync flags
  // still make them key frames.
  std::vector<vt::ScriptItem> video = H264Frames(root_.path(), 3, 12, true);
  ASSERT_EQ(video.size(), 75u);
  // The flags that went in are the reference for both checks below: the key flags ffprobe reports
  // and the ids of the chunks themselves.
  std::string expected;
  for (const vt::ScriptItem& it : video) expected += it.sync_point ? 'K' : '_';
  const CMediaType v = H264Type(160, 120), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, video, &a, PcmChunks(150)));
  const std::string path = Host("h264.avi");
  std::vector<ProbeStream> s = Probe(path);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].frames, 75);
  EXPECT_EQ(s[0].decoded, 75);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);
  EXPECT_EQ(KeyFlags(path), expected);
  EXPECT_EQ("", velktest::DecodeErrors(path));
  // The container's own flags: "00db" chunks, listed as key frames.
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  EXPECT_EQ(f.error, "");
  std::string chunks;
  // A chunk id ending in "db" marks a key frame here, and the other video chunks count as
  // dependent frames. Reading the ids directly catches a file whose index is right but whose
  // chunks are mislabelled.
  for (const avitest::Chunk* c : f.Data(0)) chunks += c->id == "00db" ? 'K' : '_';
  EXPECT_EQ(chunks, expected);
}

}  // namespace

namespace {

// Names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
  // The folder name goes into single quotes in the shell command, so it must not contain one.
  // Empty lines are dropped, so an empty folder gives an empty list instead of one blank name.
  std::string out = velktest::Shell("ls -1 '" + dir + "'");
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) names.push_back(line);
  return names;
}

// Collects the texts passed to a stop callback. The object's address goes to the filter as the
// context, so it must outlive the recording. There is no lock: tests read the list after Run has
// returned.
struct StopRecord {
  std::vector<std::u16string> texts;
  static void Call(const WCHAR* text, void* ctx) { static_cast<StopRecord*>(ctx)->texts.emplace_back(text); }
};

TEST_F(AviMuxTest, FileNamesAndLimits) {
  // 100 GiB free on both drives, whatever this machine has.
  velktest::write_file(root_.path() + "/platform.ini",
                       "[Volumes]\nC=NTFS\nD=FAT32\n[DiskFree]\nC=107374182400\nD=107374182400\n");
  // A second drive folder, next to the one SetUp makes, for the names on D:.
  mkdir((root_.path() + "/d").c_str(), 0755);
  CComPtr<IBaseFilter> mux = MakeMux();
  CComQIPtr<IVelkAVIMuxControl> c(mux);
  ASSERT_TRUE(c);
  struct Case {
    const char16_t* given;
    const char16_t* stored;
  } names[] = {
      {u"C:\\rec\\movie", u"C:\\rec\\movie.avi"},
      {u"C:\\rec\\x.AVI", u"C:\\rec\\x.AVI"},
      {u"C:\\rec\\x.mp4", u"C:\\rec\\x.mp4.avi"},
  };
  // An extension is added unless the name already ends in .avi in any case, so "x.AVI" stays as
  // written while "x.mp4" becomes "x.mp4.avi".
  for (const Case& n : names) {
    ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)n.given));
    WCHAR back[MAX_PATH] = {};
    ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, back));
    EXPECT_EQ(std::u16string(back), std::u16string(n.stored));
  }
  char ansi[MAX_PATH] = {};
  ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME, (void*)"C:\\ansi"));
  ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME, ansi));
  EXPECT_STREQ(ansi, "C:\\ansi.avi");
  // A name that cannot fit is refused and changes nothing.
  std::u16string longName = u"C:\\" + std::u16string(300, u'a');
  // The name has 303 characters, more than the 260 of MAX_PATH. The name set before it is on C:,
  // which the limits below are then measured against.
  EXPECT_NE(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)longName.c_str()));

  // Split options read back; the size limit follows the file system.
  struct Opt {
    // Bit 1 splits by size, bit 2 by duration, and bit 4 is the replace flag. Size and duration
    // exclude each other: asking for both with 3 reads back as 1. The replace flag goes with
    // either and also stands alone.
    DWORD set, get;
  } opts[] = {{3, 1}, {2, 2}, {4, 4}, {5, 5}};
  for (const Opt& o : opts) {
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, o.set));
    EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS), o.get) << o.set;
  }
  // The limit is set and read in MiB. 4096 MiB would be 4294967296 bytes; the value held is two
  // bytes less, and cutting it to whole MiB gives 4095.
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 4096));
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 4095u);  // 0xFFFFFFFE bytes
  // Ten MiB is the smallest limit, so a request for 1 reads back as 10.
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 1));
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 10u);
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 0));
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 10u);
  // A FAT32 volume caps a file at 4 GiB whatever the limit asked.
  ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"D:\\cap.avi"));
  // The name has to be set before the limit, because the limit is checked against the volume the
  // name points to. D: has 100 GiB free here, so the 4096 comes from the file system and not from
  // lack of room.
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 100000));
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 4096u);
  // A network name asks no volume: 20000 MiB free, 4 GiB files.
  ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"\\\\server\\share\\n.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 100000));
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 4096u);
  // Split duration in ms.
  int64_t ms = 60000;
  ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &ms));
  // Cleared so that the value compared below can only have come from the filter.
  ms = 0;
  ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &ms));
  EXPECT_EQ(ms, 60000);
}

TEST_F(AviMuxTest, PropertyBagRefusals) {
  CComPtr<IBaseFilter> mux = MakeMux();
  CComQIPtr<IVelkAVIMuxControl> c(mux);
  DWORD v = 0;
  // These ids are refused for both reading and writing, with a valid pointer, so the id alone is
  // the cause.
  for (DWORD id : {2u, 3u, 4u, 5u, 10u, 15u, 21u, 23u, 1000u}) {
    EXPECT_EQ(E_FAIL, c->SetParam(id, &v)) << id;
    EXPECT_EQ(E_FAIL, c->GetParam(id, &v)) << id;
  }
  // Write-only ids: reading them fails. The status checked next is the opposite case, readable but
  // refused by SetParam.
  for (DWORD id : {16u, 17u, 22u}) EXPECT_EQ(E_FAIL, c->GetParam(id, &v)) << id;
  EXPECT_EQ(E_FAIL, c->SetParam(VLQ_AVIMUX_PROPERTY_STATUS, &v));
  EXPECT_EQ(E_POINTER, c->SetParam(VLQ_AVIMUX_PROPERTY_MODE, nullptr));
  EXPECT_EQ(E_POINTER, c->GetParam(VLQ_AVIMUX_PROPERTY_MODE, nullptr));
  // Starts at 1 so that the 0 below proves the filter wrote it. The status is a 64-bit value, so a
  // DWORD would be too small to receive it.
  uint64_t status = 1;
  EXPECT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_STATUS, &status));
  EXPECT_EQ(status, 0u);
  DWORD zero = 5;
  VLQ_AVIMUX_SPLIT_REQUEST_INFO req{0, 1, &zero};
  EXPECT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST, &req));
  // The count still says one entry, so a null list contradicts it and is reported as an invalid
  // argument.
  req.lpEntries = nullptr;
  EXPECT_EQ(E_INVALIDARG, c->SetParam(VLQ_AVIMUX_PROPERTY_SPLIT_REQUEST, &req));
  // The video length of 800 ms is kept, but the audio length of 600 comes back as 900.
  // RegistryOptionsPersistToANewFilter shows the pair 700 and 1200 kept as given.
  VLQ_AVIMUX_BUFFER_LENGTH_INFO buf{800, 600};
  ASSERT_EQ(S_OK, c->SetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buf));
  buf = {};
  ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buf));
  EXPECT_EQ(buf.dwVideoBufferMs, 800u);
  EXPECT_EQ(buf.dwAudioBufferMs, 900u);
  // Run without a name fails and writes nothing.
  const CMediaType vtp = YuyType(16, 16);
  // No name has been set on this filter, so the graph must not run through.
  EXPECT_NE(S_OK, Run(mux, &vtp, YuyFrames(2, 16, 16), nullptr, {}, 2000));
  // Seeking goes upstream through the pass-through; one property page.
  CComQIPtr<IMediaSeeking> seeking(mux);
  EXPECT_TRUE(seeking);
  CComQIPtr<ISpecifyPropertyPages> pages(mux);
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(S_OK, pages->GetPages(&list));
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_VelkAviMuxPropertyPage);
  // By the COM rule for ISpecifyPropertyPages, the caller owns the returned array and frees it
  // with the task allocator.
  CoTaskMemFree(list.pElems);
  // Pause state of IVelkAVIMuxControl2.
  CComQIPtr<IVelkAVIMuxControl2> c2(mux);
  ASSERT_TRUE(c2);
  EXPECT_EQ(c2->IsPaused(), 0);
  // A value other than 0 and 1 is accepted without an error, yet the filter stays unpaused.
  EXPECT_EQ(S_OK, c2->SetPause(2));
  EXPECT_EQ(c2->IsPaused(), 0);
  EXPECT_EQ(S_OK, c2->SetPause(1));
  EXPECT_EQ(c2->IsPaused(), 1);
  EXPECT_EQ(S_OK, c2->SetPause(0));
  EXPECT_EQ(c2->IsPaused(), 0);
}

TEST_F(AviMuxTest, RegistryOptionsPersistToANewFilter) {
  {
    // The inner scope releases this filter before the next one is created, so the settings read
    // further down can only have travelled through the registry.
    CComPtr<IBaseFilter> mux = MakeMux();
    // A fresh profile: the key is created with its four values.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Velkora\\AVI Multiplexer", 0,
                                           KEY_QUERY_VALUE, &key));
    // Starts at 7, so the 0 expected below must have come from the registry. The size goes in as
    // the room available and comes back as the length stored.
    DWORD mode = 7, size = sizeof mode;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Mux Mode", nullptr, nullptr, (BYTE*)&mode, &size));
    EXPECT_EQ(mode, 0u);
    // The buffer is exactly as large as the expected value. A longer value would make the query
    // fail with ERROR_MORE_DATA, and a shorter one would show in the size.
    BYTE buffers[8];
    size = sizeof buffers;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Avi Buffers Length", nullptr, nullptr, buffers, &size));
    EXPECT_EQ(size, 8u);
    RegCloseKey(key);
    EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_MODE), 0u);
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
    // 6 is split by duration (2) together with the replace flag (4), a pair that reads back
    // unchanged and so can be compared after the reload.
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 6));
    ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\kept\\name"));
    VLQ_AVIMUX_BUFFER_LENGTH_INFO buf{700, 1200};
    ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buf));
  }
  CComPtr<IBaseFilter> mux = MakeMux();
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_MODE), VLQ_AVIMUX_MODE_SYNC);
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS), 6u);
  WCHAR name[MAX_PATH] = {};
  CComQIPtr<IVelkAVIMuxControl> c(mux);
  ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, name));
  EXPECT_EQ(std::u16string(name), u"C:\\kept\\name.avi");
  VLQ_AVIMUX_BUFFER_LENGTH_INFO buf{};
  ASSERT_EQ(S_OK, c->GetParam(VLQ_AVIMUX_PROPERTY_BUFFER_LENGTH, &buf));
  EXPECT_EQ(buf.dwVideoBufferMs, 700u);
  EXPECT_EQ(buf.dwAudioBufferMs, 1200u);
  // A key without "Mux Mode" starts in the drop mode.
  HKEY key = nullptr;
  // Opened with the right to set values, which deleting one requires. The key itself stays, so
  // this is a different case from the fresh profile at the start.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Velkora\\AVI Multiplexer", 0, KEY_SET_VALUE,
                                         &key));
  RegDeleteValueW(key, u"Mux Mode");
  RegCloseKey(key);
  CComPtr<IBaseFilter> third = MakeMux();
  EXPECT_EQ(GetU32(third, VLQ_AVIMUX_PROPERTY_MODE), VLQ_AVIMUX_MODE_DROP);
}

// Every frame of a split recording is in exactly one file, each file
// starts with a key frame and reads back whole.
void CheckSplitFiles(const std::vector<std::string>& paths, int total, const std::string& keysAll) {
  // The paths must be given in recording order, because the key flags are joined across files and
  // compared with the whole input. An empty `keysAll` skips that comparison and leaves the frame
  // total and the per-file checks.
  int frames = 0;
  std::string keys;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    std::vector<ProbeStream> s = Probe(p);
    ASSERT_GE(s.size(), 1u);
    // Equal counts mean that no repeat frames were put in at a split. If they were, `frames` would
    // be the larger one.
    EXPECT_EQ(s[0].frames, s[0].decoded);
    frames += s[0].frames;
    avitest::AviFileInfo f = avitest::WalkAvi(p);
    EXPECT_EQ(f.error, "");
    std::string k;
    for (const avitest::Chunk* c : f.Data(0)) k += c->id == "00db" ? 'K' : '_';
    // Guards the access to the first character below. A failed assertion leaves this helper but
    // not the test that called it.
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(k[0], 'K');
    // The flags a reader derives must agree with the chunk ids in each file, which shows that a
    // split file has an index of its own frames.
    EXPECT_EQ(KeyFlags(p), k);
    keys += k;
  }
  EXPECT_EQ(frames, total);
  if (!keysAll.empty()) {
    EXPECT_EQ(keys, keysAll);
  }
}

// A picture takes 320 * 240 * 2 = 153600 bytes and a chunk 3840, so 100 pictures and 200 chunks
// come to about 15.4 MiB. With a limit of 10 MiB that needs exactly two files.
TEST_F(AviMuxTest, SplitBySizeNamesFilesAndKeepsEveryFrame) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\size\\a.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 1));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 10));
  std::vector<std::u16string> opened;
  // The lambda captures nothing, so it converts to the plain function pointer the structure takes.
  // The list reaches it through the context pointer instead and has to stay alive during the run.
  VLQ_AVIMUX_CALLBACK_INFO cb{[](const WCHAR* name, void* ctx) {
                                static_cast<std::vector<std::u16string>*>(ctx)->emplace_back(name);
                              },
                              &opened};
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &cb));
  // An existing a.avi is avoided: the recording goes to a(1)_0.avi, a(1)_1.avi, ...
  mkdir(Host("size").c_str(), 0755);
  // The file must be there before the run for its name to be avoided. Its content is compared
  // afterwards, to show that the recording did not touch it.
  velktest::write_file(Host("size/a.avi"), "old");
  const CMediaType v = YuyType(320, 240), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(100, 320, 240), &a, PcmChunks(200)));
  const std::vector<std::string> files = FilesIn(Host("size"));
  EXPECT_EQ(files, (std::vector<std::string>{"a(1)_0.avi", "a(1)_1.avi", "a.avi"}));
  // The callback is made for the first file as well as for the split file, each time with the
  // Windows form of the name.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], u"C:\\size\\a(1)_0.avi");
  EXPECT_EQ(opened[1], u"C:\\size\\a(1)_1.avi");
  EXPECT_EQ(velktest::read_file(Host("size/a.avi")), "old");
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    const std::string p = Host("size/a(1)_" + std::to_string(i) + ".avi");
    // The limit covers the whole file, headers and index included, so the size on disk is what has
    // to stay below 10 MiB.
    EXPECT_LT(velktest::read_file(p).size(), size_t(10 << 20));
    paths.push_back(p);
  }
  CheckSplitFiles(paths, 100, "");
}

TEST_F(AviMuxTest, SplitByDurationStartsEachFileAtAKeyFrame) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\dur\\b.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 2 | 4));
  int64_t ms = 1000;
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_DURATION, &ms));
  // Four seconds with gop 10 have a key frame every 0.4 s, so a 1 s limit never falls on one. Cuts
  // have to move to a key frame at 0.8 or 1.2 s, which gives at least three files.
  std::vector<vt::ScriptItem> video = H264Frames(root_.path(), 4, 10);
  std::string keys;
  for (const vt::ScriptItem& it : video) keys += it.sync_point ? 'K' : '_';
  const CMediaType v = H264Type(160, 120), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, video, &a, PcmChunks(200)));
  const std::vector<std::string> files = FilesIn(Host("dur"));
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files[0], "b.avi");
  EXPECT_EQ(files[1], "b_1.avi");
  std::vector<std::string> paths;
  // The sorted listing is also the recording order as long as the split numbers have one digit;
  // "b_10.avi" would sort before "b_2.avi".
  for (const std::string& f : files) paths.push_back(Host("dur/" + f));
  // Passing the whole key pattern makes this the strictest use of the check: a frame lost, doubled
  // or moved across a split would change the joined string or the total.
  CheckSplitFiles(paths, int(video.size()), keys);
}

TEST_F(AviMuxTest, LowDiskSpaceRefusesOrStopsTheRecording) {
  CComPtr<IBaseFilter> mux = MakeMux();
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=157286400\n");  // 150 MiB
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\low\\l.avi"));
  const CMediaType v = YuyType(320, 240), a = PcmType();
  // With 150 MiB free, below the 200 MiB that must remain, the recording does not start, and not
  // even an empty file may be left behind.
  EXPECT_NE(S_OK, Run(mux, &v, YuyFrames(10, 320, 240), &a, PcmChunks(20), 3000));
  EXPECT_FALSE(velktest::file_exists(Host("low/l.avi")));

  // 200 MiB and 100 KiB: the first frame would leave less than 200 MiB.
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=209817600\n");
  // A new filter replaces the refused one, so the second half starts without anything left from
  // the failed run.
  mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\low\\l.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  StopRecord stops;
  VLQ_AVIMUX_CALLBACK_INFO cb{&StopRecord::Call, &stops};
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_CALLBACK2, &cb));
  // A frame of 153600 bytes is more than the 102400 bytes of slack, so the limit is met at once.
  // The graph still runs to its normal end: the filter reports through the callback instead of
  // failing the run.
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(10, 320, 240), &a, PcmChunks(20), 10000));
  ASSERT_EQ(stops.texts.size(), 1u);
  // The callback gets the root of the volume that ran short, not the name of the file.
  EXPECT_EQ(stops.texts[0], u"C:\\");
  // A recording stopped this early must still be closed as a well-formed file.
  EXPECT_EQ(avitest::WalkAvi(Host("low/l.avi")).error, "");
}

TEST_F(AviMuxTest, PosixNamesAskTheVolumeThatHoldsTheFile) {
  // A POSIX name into drive C's folder: C's settings answer, not those of
  // whatever the first three characters name.
  velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=157286400\n");
  mkdir((root_.path() + "/c/low").c_str(), 0755);
  const std::string posix = root_.path() + "/c/low/p.avi";
  // Widens the path one byte at a time, which is right for an ASCII path only.
  const std::u16string name(posix.begin(), posix.end());
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)name.c_str()));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 100000));
  // The limit asked for is cut to the free space: 157286400 bytes are 150 MiB. Any other number
  // would mean that another volume had been asked.
  EXPECT_EQ(GetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT), 150u);  // C's free space
  const CMediaType v = YuyType(320, 240), a = PcmType();
  EXPECT_NE(S_OK, Run(mux, &v, YuyFrames(10, 320, 240), &a, PcmChunks(20), 3000));
  EXPECT_FALSE(velktest::file_exists(posix));

  // With room, the same name records.
  velktest::write_file(root_.path() + "/platform.ini", "");
  mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)name.c_str()));
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(10, 320, 240), &a, PcmChunks(20), 3000));
  EXPECT_EQ(avitest::WalkAvi(posix).error, "");
}

TEST_F(AviMuxTest, VideoGapGetsTheMissingFramesOnly) {
  // 25 frames, a 26-period jump, 25 frames: 25 frames are missing.
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\gap.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  std::vector<vt::ScriptItem> video = YuyFrames(25, 64, 48);
  // The first run ends with frame 24 and this one starts at frame 50, so frames 25 to 49 are
  // missing. The audio covers the full 3 s, which is 75 frame periods.
  for (vt::ScriptItem& it : YuyFrames(25, 64, 48, 50)) video.push_back(std::move(it));
  const CMediaType v = YuyType(64, 48), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, video, &a, PcmChunks(150)));
  std::vector<ProbeStream> s = Probe(Host("gap.avi"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].frames, 75);
  // The 25 inserted repeats carry no data. They count in the header, which keeps video and audio
  // the same length, but the decoder delivers just the 50 real pictures.
  EXPECT_EQ(s[0].decoded, 50);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);

  // The same with the audio held back until every picture has come: the
  // video queue fills and video is written alone, its gap filled alike.
  CComPtr<IBaseFilter> late = MakeMux();
  ASSERT_EQ(S_OK, Set(late, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\gaplate.avi"));
  ASSERT_EQ(S_OK, SetU32(late, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  // Counted on the video source's thread and read from the audio source's thread, hence atomic.
  std::atomic<int> pictures{0};
  CComPtr<vt::PassThroughFilter> vhook(vt::PassThroughFilter::Create()), ahook(vt::PassThroughFilter::Create());
  vhook->SetHook([&](IMediaSample*) {
    ++pictures;
    return S_OK;
  });
  // `waited` makes the hook hold back the first audio sample alone. `held` records whether all 50
  // pictures came through in that time; if the filter had blocked video until audio arrived, the
  // wait would run out and leave it false.
  bool waited = false, held = false;
  ahook->SetHook([&](IMediaSample*) {
    // The way out, should the multiplexer hold video up while audio waits.
    if (!waited) held = vt::WaitUntil([&] { return pictures.load() == 50; }, 60000);
    waited = true;
    return S_OK;
  });
  ASSERT_EQ(S_OK, Run(late, &v, video, &a, PcmChunks(150), 30000, vhook, ahook));
  EXPECT_TRUE(held);
  s = Probe(Host("gaplate.avi"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].frames, 75);
  EXPECT_EQ(s[0].decoded, 50);
}

// Builds its graph by hand because it needs the event that ended the run, which the fixture's Run
// does not hand out.
TEST_F(AviMuxTest, WriteFailureAbortsTheRecording) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\full.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  // Writes past 1 MiB fail with EFBIG while the limit holds.
  velktest::FileSizeLimit full(1 << 20);
  ASSERT_TRUE(full.ok());
  const CMediaType v = YuyType(320, 240), a = PcmType();
  vt::GraphRunner g;
  vt::ScriptedSource* vs = vt::ScriptedSource::Create(v, 4, 1 << 20);
  vs->SetScript(YuyFrames(100, 320, 240));
  vt::ScriptedSource* as = vt::ScriptedSource::Create(a, 4, 1 << 16);
  as->SetScript(PcmChunks(200));
  CComPtr<IBaseFilter> vf(vs), af(as);
  ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
  ASSERT_EQ(S_OK, g.Add(vf, u"v"));
  ASSERT_EQ(S_OK, g.Add(af, u"a"));
  ASSERT_EQ(S_OK, g.Connect(vf, mux));
  ASSERT_EQ(S_OK, g.Connect(af, mux));
  ASSERT_EQ(S_OK, g.Run());
  // A failed write must reach the application as an abort event. A normal end of stream would hide
  // the damaged recording.
  EXPECT_EQ(g.WaitForEnd(10000), EC_ERRORABORT);
  EXPECT_EQ(S_OK, g.Stop());
  // Starts at 1, so the 0 below shows that the filter answered and no longer reports an active
  // state after the failure.
  uint64_t status = 1;
  CComQIPtr<IVelkAVIMuxControl> c(mux);
  c->GetParam(VLQ_AVIMUX_PROPERTY_STATUS, &status);
  EXPECT_EQ(status, 0u);
}

TEST_F(AviMuxTest, RefusedSplitFileEndsTheRecording) {
  // With the replace flag the split name is not avoided; a folder of that
  // name can never be opened, which stops the recording.
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\rs\\r.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 5));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 10));
  mkdir(Host("rs").c_str(), 0755);
  // A folder takes the exact name of the first split file. Opening a folder for writing fails for
  // any user, so the test does not depend on file permissions.
  mkdir(Host("rs/r_1.avi").c_str(), 0755);
  StopRecord stops;
  VLQ_AVIMUX_CALLBACK_INFO cb{&StopRecord::Call, &stops};
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_CALLBACK2, &cb));
  const CMediaType v = YuyType(320, 240), a = PcmType();
  // About 15.4 MiB against a 10 MiB limit forces a split. The graph still reaches its normal end
  // after the refusal, with one stop callback and a complete first file.
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(100, 320, 240), &a, PcmChunks(200), 20000));
  EXPECT_EQ(stops.texts.size(), 1u);
  EXPECT_EQ(avitest::WalkAvi(Host("rs/r.avi")).error, "");
}

}  // namespace

namespace {

// Subtypes made from a four-character code differ only in Data1, so any of them can lend the rest
// of the GUID. The text must have four characters, but they may be zeros: "U\0\0\0" gives 0x55,
// the format tag of MP3.
GUID FourCCGuid(const char* s) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = MAKEFOURCC(s[0], s[1], s[2], s[3]);
  return g;
}

// Reads four bytes as text, so the position must be at least four bytes before the end of the
// file.
std::string Tag4(const avitest::AviFileInfo& f, uint64_t pos) {
  return std::string(reinterpret_cast<const char*>(&f.bytes[pos]), 4);
}

TEST_F(AviMuxTest, SubtypesGiveTheCompressionCode) {
  // Each row pairs a subtype and a header kind with the code found upstream and the code expected
  // in the file. MJPG overrides what the header says. H.264 keeps the header's code with
  // VIDEOINFOHEADER but becomes "H264" with VIDEOINFOHEADER2, and NV12 passes the header's code
  // on.
  struct Case {
    const char* subtype;
    bool videoInfo2;
    const char* upstream;
    const char* written;
  } cases[] = {
      {"MJPG", false, "jpeg", "MJPG"},
      {"h264", false, "avc1", "avc1"},
      {"h264", true, "avc1", "H264"},
      {"NV12", true, "abcd", "abcd"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subtype) + (c.videoInfo2 ? " VIDEOINFOHEADER2" : " VIDEOINFOHEADER"));
    CMediaType mt = vt::MakeType(MEDIATYPE_Video, FourCCGuid(c.subtype));
    VIDEOINFOHEADER v = avitest::Yuy2(64, 48, 200000);
    v.bmiHeader.biCompression = MAKEFOURCC(c.upstream[0], c.upstream[1], c.upstream[2], c.upstream[3]);
    if (c.videoInfo2) {
      VIDEOINFOHEADER2 v2{};
      v2.rcSource = v2.rcTarget = RECT{0, 0, 64, 48};
      v2.dwBitRate = 1234;
      v2.AvgTimePerFrame = v.AvgTimePerFrame;
      v2.bmiHeader = v.bmiHeader;
      mt.SetFormatType(&FORMAT_VideoInfo2);
      mt.SetFormat(reinterpret_cast<const BYTE*>(&v2), sizeof v2);
    } else {
      mt.SetFormatType(&FORMAT_VideoInfo);
      mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    CComPtr<IBaseFilter> mux = MakeMux();
    // The counter gives each case its own file and is raised here, so the path read back below
    // uses n - 1. One character holds the digit, which is enough for ten cases.
    const std::u16string name = u"C:\\types\\t" + std::u16string(1, char16_t(u'0' + n++)) + u".avi";
    ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)name.c_str()));
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
    ASSERT_EQ(S_OK, Run(mux, &mt, YuyFrames(2, 64, 48), nullptr, {}));
    avitest::AviFileInfo f = avitest::WalkAvi(Host("types/t" + std::to_string(n - 1) + ".avi"));
    ASSERT_EQ(f.error, "");
    const avitest::Chunk* strf = f.Find("strf");
    const avitest::Chunk* strh = f.Find("strh");
    ASSERT_TRUE(strf && strh);
    // The 8 skips the chunk header. The code lies 16 bytes into the BITMAPINFOHEADER of strf and 4
    // bytes into strh, as its handler, and both places must agree.
    EXPECT_EQ(Tag4(f, strf->pos + 8 + 16), c.written);
    EXPECT_EQ(Tag4(f, strh->pos + 8 + 4), c.written);
    // The frame time and the picture size come through either format.
    EXPECT_EQ(f.U32(f.Find("avih")->pos + 8), 20000u);
    EXPECT_EQ(f.U32(strf->pos + 8 + 4), 64u);
    EXPECT_EQ(f.U32(strf->pos + 8 + 8), 48u);
  }
}

TEST_F(AviMuxTest, H264WithoutFormatBlockOpensAtItsFirstSequenceParameterSet) {
  // No format block: the picture size and the frame period come from the
  // stream; audio that comes first is held for the file.
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\deferred.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  std::vector<vt::ScriptItem> video = H264Frames(root_.path(), 2, 10);
  // A bare type without a format block: neither size, frame rate nor compression code reaches the
  // filter when the pins connect.
  const CMediaType v = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, video, &a, PcmChunks(100)));
  avitest::AviFileInfo f = avitest::WalkAvi(Host("deferred.avi"));
  ASSERT_EQ(f.error, "");
  const avitest::Chunk* strf = f.Find("strf");
  ASSERT_TRUE(strf);
  EXPECT_EQ(Tag4(f, strf->pos + 8 + 16), "H264");
  // The size comes from the sequence parameter set. The width of 160 is ten macroblocks of 16,
  // while the height of 120 is seven and a half and is written as eight, so 128.
  EXPECT_EQ(f.U32(strf->pos + 8 + 4), 160u);
  EXPECT_EQ(f.U32(strf->pos + 8 + 8), 128u);  // whole macroblocks
  EXPECT_EQ(f.U32(f.Find("avih")->pos + 8), 40000u);
  // Opening the file late must not cost a frame: the access unit that brought the parameter set is
  // written too.
  EXPECT_EQ(f.Data(0).size(), video.size());
  std::vector<ProbeStream> s = Probe(Host("deferred.avi"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[1].duration, s[0].duration, 0.04);
}

}  // namespace

namespace {

TEST_F(AviMuxTest, OwnersPauseDiscardsWithoutBlocking) {
  // Paused by its owner, the filter takes every sample and keeps none; in
  // the synchronous mode no pin stays blocked at its gate.
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\paused.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  CComQIPtr<IVelkAVIMuxControl2> c2(mux);
  // Set before the graph runs, so the pause covers the first sample as well. The file is still
  // created and closed, with both streams empty.
  ASSERT_EQ(S_OK, c2->SetPause(1));
  const CMediaType v = YuyType(64, 48), a = PcmType();
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(30, 64, 48), &a, PcmChunks(60), 10000));
  avitest::AviFileInfo f = avitest::WalkAvi(Host("paused.avi"));
  EXPECT_EQ(f.error, "");
  EXPECT_TRUE(f.Data(0).empty());
  EXPECT_TRUE(f.Data(1).empty());
  // Resumed: the next run records again, beside the file of the first.
  ASSERT_EQ(S_OK, c2->SetPause(0));
  // The same filter runs again in a new graph without its name being set anew. Since paused.avi
  // exists by now, the recording goes to a new name.
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(30, 64, 48), &a, PcmChunks(60), 10000));
  EXPECT_EQ(avitest::WalkAvi(Host("paused(1)_0.avi")).Data(0).size(), 30u);
}

}  // namespace

namespace {

// MPEG-1 Layer III frames of an ffmpeg-made stream, cut at their headers.
std::vector<vt::ScriptItem> Mp3Frames(const std::string& dir, double seconds) {
  // The encoder options leave out the ID3 tag and the Xing frame, so the file begins directly with
  // an audio frame and the walk below can start at offset 0.
  const std::string path = dir + "/in.mp3";
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100 -t " << seconds
      << " -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 '" << path << "'";
  velktest::Shell(cmd.str());
  const std::string s = velktest::read_file(path);
  std::vector<vt::ScriptItem> items;
  size_t p = 0;
  REFERENCE_TIME t = 0;
  while (p + 4 <= s.size()) {
    const uint8_t b1 = uint8_t(s[p + 1]), b2 = uint8_t(s[p + 2]);
    // A frame begins with eleven set bits: the whole first byte and the top three bits of the
    // second. Anything else ends the list.
    if (uint8_t(s[p]) != 0xFF || (b1 & 0xE0) != 0xE0) break;
    static const int kRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    // The upper half of the third byte selects the bit rate in kbit/s, and bit 1 tells of a
    // padding byte. At 128 kbit/s and 44100 Hz, 144 * 128 * 1000 / 44100 is 417, or 418 with
    // padding.
    const size_t len = size_t(144 * kRates[b2 >> 4] * 1000 / 44100 + ((b2 >> 1) & 1));
    // A rate index that maps to 0 gives a length of 0 or 1; stopping there keeps the loop from
    // crawling on through the data. A frame cut off at the end of the file is dropped.
    if (len < 4 || p + len > s.size()) break;
    vt::ScriptItem it;
    it.data.assign(s.begin() + long(p), s.begin() + long(p + len));
    it.start = t;
    it.stop = t + 261224;  // 1152 samples at 44.1 kHz
    it.sync_point = true;
    t = it.stop;
    items.push_back(std::move(it));
    p += len;
  }
  return items;
}

TEST_F(AviMuxTest, Yuy2AndMp3) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\mp3.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  std::vector<vt::ScriptItem> audio = Mp3Frames(root_.path(), 2);
  // Two seconds hold about 76 frames of 26.1 ms. The check catches an encoder that failed or a
  // walk that stopped early before the filter is blamed.
  ASSERT_GT(audio.size(), 70u);
  // MPEGLAYER3WAVEFORMAT: a WAVEFORMATEX and 12 bytes.
  std::vector<BYTE> fmt(sizeof(WAVEFORMATEX) + 12, 0);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
  w->wFormatTag = 0x55;
  w->nChannels = 2;
  w->nSamplesPerSec = 44100;
  // 128 kbit/s are 16000 bytes a second.
  w->nAvgBytesPerSec = 16000;
  w->nBlockAlign = 1;
  w->cbSize = 12;
  // The six words fill the 12 bytes after the WAVEFORMATEX: the id, the flags as two words with
  // the low one first, the block size of 417 bytes, one frame per block and no codec delay.
  const uint16_t extra[6] = {1, 2, 0, 417, 1, 0};
  memcpy(fmt.data() + sizeof(WAVEFORMATEX), extra, 12);
  CMediaType a = vt::MakeType(MEDIATYPE_Audio, FourCCGuid("U\0\0\0"));
  a.SetFormatType(&FORMAT_WaveFormatEx);
  a.SetFormat(fmt.data(), ULONG(fmt.size()));
  const CMediaType v = YuyType(64, 48);
  ASSERT_EQ(S_OK, Run(mux, &v, YuyFrames(50, 64, 48), &a, audio));
  const std::string path = Host("mp3.avi");
  EXPECT_EQ(avitest::WalkAvi(path).error, "");
  EXPECT_EQ(velktest::Ffprobe(path, "-select_streams a -show_entries stream=codec_name -of csv=p=0"), "mp3\n");
  EXPECT_EQ("", velktest::DecodeErrors(path));
  // The audio ends with the video: the last frame's time plus its length.
  const std::vector<double> times = velktest::PacketTimes(path, "a");
  const double last = times.empty() ? 0 : times.back();
  // A packet's time is its start, so the length of one frame, 0.026 s, is added to get the end.
  // The tolerance of 0.08 s is about three audio frames.
  EXPECT_NEAR(last + 0.026, 2.0, 0.08) << last;
  // Every frame reaches the file.
  EXPECT_EQ(avitest::WalkAvi(path).Data(1).size(), audio.size());
}

}  // namespace

namespace {

// Callbacks of the application that call back into the filter or stop the
// graph from inside themselves.
struct Reentry {
  // Context for the two callbacks below. Each counts its calls, returns at once except on call
  // number `callAt`, and then raises `inside`, does its work and raises `returned`. `hr` and
  // `name` are plain members written before `returned`, so the test may read them once it has seen
  // that flag.
  IBaseFilter* mux = nullptr;
  IMediaControl* control = nullptr;
  // The default of 2 suits the file callback: the first call names the first file, the second the
  // split file, which comes while the recording is in progress.
  int callAt = 2;  // the call that calls back in
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false}, returned{false};
  HANDLE go = nullptr;  // set: the callback goes on
  // Stays E_PENDING when the callback never got to its work, which keeps such a case from passing
  // as S_OK.
  HRESULT hr = E_PENDING;
  std::u16string name;

  // Queries the filter while it is being stopped.
  static void Query(const WCHAR*, void* ctx) {
    auto* r = static_cast<Reentry*>(ctx);
    if (++r->calls != r->callAt) return;
    r->inside = true;
    // Holds the filter inside its callback for as long as the test likes. A test that uses Query
    // has to create the event and set it, or the recording stays stuck here.
    WaitForSingleObject(r->go, INFINITE);
    CComQIPtr<IVelkAVIMuxControl> c(r->mux);
    WCHAR name[MAX_PATH] = {};
    // Many calls, so that some meet the Stop that runs meanwhile.
    r->hr = S_OK;
    // Ends early at the first failure, so `hr` keeps the error of the call that failed instead of
    // a later success.
    for (int i = 0; i < 20000 && SUCCEEDED(r->hr); ++i) {
      uint64_t status = 0;
      r->hr = c->GetParam(VLQ_AVIMUX_PROPERTY_STATUS, &status);
      if (SUCCEEDED(r->hr)) r->hr = c->GetParam(VLQ_AVIMUX_PROPERTY_FILENAME_EX, name);
    }
    r->name = name;
    r->returned = true;
  }
  // Stops the recording.
  static void StopGraph(const WCHAR*, void* ctx) {
    auto* r = static_cast<Reentry*>(ctx);
    if (++r->calls != r->callAt) return;
    r->inside = true;
    // Stop runs inside the filter's own callback. A filter that waited here for the callback to
    // finish would wait for itself, and `returned` would never be raised.
    r->hr = r->control->Stop();
    r->returned = true;
  }
};

// Adds what the callback tests need on top of the base fixture: a graph that is left running
// instead of run to its end, waits that end the process on a deadlock, and a check of the files
// afterwards.
class AviCallbackTest : public AviMuxTest {
 protected:
  // Video (320x240 YUY2) and PCM into `mux`, running.
  void Start(vt::GraphRunner& g, IBaseFilter* mux, int frames) {
    const CMediaType v = YuyType(320, 240), a = PcmType();
    vt::ScriptedSource* vs = vt::ScriptedSource::Create(v, 4, 1 << 20);
    vs->SetScript(YuyFrames(frames, 320, 240));
    vt::ScriptedSource* as = vt::ScriptedSource::Create(a, 4, 1 << 16);
    // Two chunks of 20 ms match one frame of 40 ms, so both streams end together. With 400 frames
    // the video alone is about 58 MiB, enough for several files at the 10 MiB limit.
    as->SetScript(PcmChunks(frames * 2));
    CComPtr<IBaseFilter> vf(vs), af(as);
    ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
    ASSERT_EQ(S_OK, g.Add(vf, u"v"));
    ASSERT_EQ(S_OK, g.Add(af, u"a"));
    ASSERT_EQ(S_OK, g.Connect(vf, mux));
    ASSERT_EQ(S_OK, g.Connect(af, mux));
    ASSERT_EQ(S_OK, g.Run());
  }
  // Waits for `done`; a recording that deadlocked cannot be cleaned up.
  static void MustHappen(const std::function<bool()>& done, const char* what) {
    // Two minutes are far more than the work needs, so running out means a deadlock rather than a
    // slow machine.
    if (!vt::WaitUntil(done, 120000)) {
      ADD_FAILURE() << what << " never happened";
      fprintf(stderr, "deadlocked: %s\n", what);
      // Leaves without running destructors. Those would stop the graph or join a thread and hang
      // on the same deadlock.
      std::_Exit(1);
    }
  }
  void CheckComplete(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      SCOPED_TRACE(p);
      avitest::AviFileInfo f = avitest::WalkAvi(p);
      EXPECT_EQ(f.error, "");
      EXPECT_GE(f.Data(0).size(), 1u);
      std::vector<ProbeStream> s = Probe(p);
      ASSERT_GE(s.size(), 1u);
      // The number of chunks found in the file, the count in the header and the pictures decoded
      // must be the same, so a file closed in the middle of a split would show up here.
      EXPECT_EQ(s[0].frames, int(f.Data(0).size()));
      EXPECT_EQ(s[0].frames, s[0].decoded);
    }
  }
};

TEST_F(AviCallbackTest, FileCallbackQueriesTheFilterWhileItStops) {
  // The split file's callback is held until the graph is being stopped,
  // then asks the filter for its name and status: both calls return, Stop
  // returns, both files are complete.
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\q\\q.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 1));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 10));
  Reentry r;
  r.mux = mux;
  // A manual-reset event, not set at first: the callback waits until the stopper thread sets it,
  // and it stays set from then on.
  r.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  VLQ_AVIMUX_CALLBACK_INFO cb{&Reentry::Query, &r};
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &cb));
  vt::GraphRunner g;
  Start(g, mux, 400);
  MustHappen([&] { return r.inside.load(); }, "the split file's callback");
  std::atomic<bool> stopped{false};
  HRESULT stop_hr = E_PENDING;
  // Stop needs a thread of its own because it may have to wait for the callback, while the test's
  // thread watches for a deadlock. The event is set just before Stop, so the callback's queries
  // and the stopping overlap.
  std::thread stopper([&] {
    SetEvent(r.go);
    stop_hr = g.Stop();
    stopped = true;
  });
  MustHappen([&] { return stopped.load(); }, "Stop");
  // After the join, `stop_hr` can be read without a lock.
  stopper.join();
  EXPECT_EQ(S_OK, stop_hr);
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(S_OK, r.hr);
  // The filter answers with the name it was given, even though the callback was made for the split
  // file q_1.avi.
  EXPECT_EQ(r.name, u"C:\\q\\q.avi");
  CloseHandle(r.go);
  EXPECT_EQ(FilesIn(Host("q")), (std::vector<std::string>{"q.avi", "q_1.avi"}));
  CheckComplete({Host("q/q.avi"), Host("q/q_1.avi")});
}

TEST_F(AviCallbackTest, CallbacksThatStopTheRecordingReturn) {
  struct Case {
    const char* what;
    bool stop_callback;
  } cases[] = {{"file callback of the split file", false}, {"stop callback at the disk limit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = c.stop_callback ? "sl" : "sf";
    if (c.stop_callback) {
      // 200 MiB and 100 KiB free: the first frame would pass the limit.
      velktest::write_file(root_.path() + "/platform.ini", "[DiskFree]\nC=209817600\n");
    }
    CComPtr<IBaseFilter> mux = MakeMux();
    const std::u16string name = u"C:\\" + std::u16string(dir.begin(), dir.end()) + u"\\s.avi";
    ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)name.c_str()));
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 1));
    ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 10));
    vt::GraphRunner g;
    CComQIPtr<IMediaControl> control(g.graph());
    Reentry r;
    r.mux = mux;
    r.control = control;
    // The disk limit is reported once, so the stop callback has to act on its first call. The file
    // callback waits for the second, which is the split file.
    r.callAt = c.stop_callback ? 1 : 2;
    VLQ_AVIMUX_CALLBACK_INFO cb{&Reentry::StopGraph, &r};
    ASSERT_EQ(S_OK, Set(mux, c.stop_callback ? VLQ_AVIMUX_PROPERTY_CALLBACK2 : VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &cb));
    Start(g, mux, 400);
    MustHappen([&] { return r.returned.load(); }, c.what);
    EXPECT_EQ(S_OK, r.hr);
    // The callback has stopped the graph already, and a second Stop must succeed as well. It also
    // comes before the end of the scope, where the callback's context goes away.
    EXPECT_EQ(S_OK, g.Stop());
    if (c.stop_callback) {
      // Removes the disk limit again, so that it does not outlast the case that needed it.
      velktest::write_file(root_.path() + "/platform.ini", "");
      EXPECT_EQ(avitest::WalkAvi(Host(dir + "/s.avi")).error, "");
    } else {
      EXPECT_EQ(FilesIn(Host(dir)), (std::vector<std::string>{"s.avi", "s_1.avi"}));
      CheckComplete({Host(dir + "/s.avi"), Host(dir + "/s_1.avi")});
    }
  }
}

TEST_F(AviCallbackTest, AReplacedCallbackIsNotCalledOnceItsReplacementReturns) {
  // The split file's callback is held while another thread replaces it:
  // the replacement waits for the held call, and once it has returned the
  // old callback is never called again, so its context can go (ASan sees
  // any later use). The new callback names the files that follow.
  struct Held {
    // Blocks on the second call, the split file's, and lets other calls through. The count is
    // later compared with exactly 2, to show that no call came after the replacement.
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    HANDLE go = nullptr;
    static void Call(const WCHAR*, void* ctx) {
      auto* h = static_cast<Held*>(ctx);
      if (++h->calls != 2) return;
      h->inside = true;
      WaitForSingleObject(h->go, INFINITE);
    }
  };
  struct Counter {
    std::atomic<int> calls{0};
    static void Call(const WCHAR*, void* ctx) { ++static_cast<Counter*>(ctx)->calls; }
  };
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)u"C:\\w\\w.avi"));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, VLQ_AVIMUX_MODE_SYNC));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_OPTIONS, 1));
  ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_FILESIZE_LIMIT, 10));
  // Allocated on the heap so that it can be deleted in the middle of the recording, where a late
  // call through the old context would touch freed memory.
  auto* held = new Held;
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event's handle is also kept in a local variable, because the object is deleted before the
  // handle is closed.
  held->go = go;
  VLQ_AVIMUX_CALLBACK_INFO old_cb{&Held::Call, held};
  ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &old_cb));
  vt::GraphRunner g;
  Start(g, mux, 400);
  MustHappen([&] { return held->inside.load(); }, "the split file's callback");
  Counter counter;
  std::atomic<bool> replaced{false};
  HRESULT replace_hr = E_PENDING;
  std::thread replacer([&] {
    VLQ_AVIMUX_CALLBACK_INFO cb{&Counter::Call, &counter};
    replace_hr = Set(mux, VLQ_AVIMUX_PROPERTY_FILE_CALLBACK, &cb);
    replaced = true;
  });
  // The yield only gives the other thread a chance to run. The check holds whether or not that
  // thread has reached the filter yet, so a slow start cannot make it fail.
  std::this_thread::yield();
  EXPECT_FALSE(replaced.load()) << "returned while the old callback was still being called";
  SetEvent(go);
  MustHappen([&] { return replaced.load(); }, "the replacement");
  replacer.join();
  EXPECT_EQ(S_OK, replace_hr);
  EXPECT_EQ(held->calls.load(), 2);
  // Done while the graph is still running and after the replacement has returned. That order is
  // the promise under test.
  delete held;
  MustHappen([&] { return counter.calls.load() >= 1; }, "a file named to the new callback");
  EXPECT_EQ(S_OK, g.Stop());
  CloseHandle(go);
  const std::vector<std::string> files = FilesIn(Host("w"));
  // At least three files: the first, the one whose callback was held, and one more that was named
  // to the new callback.
  ASSERT_GE(files.size(), 3u);
  std::vector<std::string> paths;
  for (const std::string& f : files) paths.push_back(Host("w/" + f));
  CheckComplete(paths);
}

}  // namespace

namespace {

// PCM chunks of `ms` starting at `first` (in chunks).
std::vector<vt::ScriptItem> PcmRange(int first, int n, int ms) {
  // Builds the chunks from 0 and removes the leading ones, so those left keep the times and
  // contents of their true place. With first = 3020 and 100 ms chunks, the first one left starts
  // at 302 s.
  std::vector<vt::ScriptItem> items = PcmChunks(first + n, ms);
  items.erase(items.begin(), items.begin() + first);
  return items;
}

TEST_F(AviMuxTest, StreamLostForFiveMinutesOfStreamTime) {
  // One stream is missing from 2 s to 302 s of stream time while the other
  // goes on, both sources running free: the recording ends and stops, and
  // every frame of both streams is in the file. Ten pictures and ten
  // audio chunks a second keep the five minutes short to push.
  struct Case {
    const char* what;
    bool audio_lost;
    DWORD mode;
  } cases[] = {{"audio lost, synchronous", true, VLQ_AVIMUX_MODE_SYNC},
               {"video lost, synchronous", false, VLQ_AVIMUX_MODE_SYNC},
               {"audio lost, pins that do not wait", true, 0},
               {"video lost, pins that do not wait", false, 0}};
  constexpr REFERENCE_TIME kPeriod = UNITS / 10;
  constexpr int kChunkMs = 100;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vt::ScriptItem> video, audio;
    if (c.audio_lost) {
      // 3040 items of 100 ms are 304 s. The interrupted stream has 20 items at the start and 20
      // from index 3020 on, which leaves out 2 s to 302 s.
      video = YuyFrames(3040, 64, 48, 0, kPeriod);
      audio = PcmRange(0, 20, kChunkMs);
      for (vt::ScriptItem& it : PcmRange(3020, 20, kChunkMs)) audio.push_back(std::move(it));
    } else {
      video = YuyFrames(20, 64, 48, 0, kPeriod);
      for (vt::ScriptItem& it : YuyFrames(20, 64, 48, 3020, kPeriod)) video.push_back(std::move(it));
      audio = PcmChunks(3040, kChunkMs);
    }
    // Taken now because Run receives the lists by move and leaves nothing dependable to count.
    const size_t vcount = video.size(), acount = audio.size();
    CComPtr<IBaseFilter> mux = MakeMux();
    const std::u16string name = u"C:\\lost" + std::u16string(1, char16_t(u'0' + k)) + u".avi";
    // The counter is raised here, after the Windows name above has used it, so both names carry
    // the same digit.
    const std::string path = Host("lost" + std::to_string(k++) + ".avi");
    ASSERT_EQ(S_OK, Set(mux, VLQ_AVIMUX_PROPERTY_FILENAME_EX, (void*)name.c_str()));
    if (c.mode) {
      ASSERT_EQ(S_OK, SetU32(mux, VLQ_AVIMUX_PROPERTY_MODE, c.mode));
    }
    // The type must state the 10 frames a second of the script. With the default period the filter
    // would see gaps between regular frames.
    const CMediaType v = VideoType(MEDIASUBTYPE_YUY2, avitest::Yuy2(64, 48, kPeriod)), a = PcmType();
    ASSERT_EQ(S_OK, Run(mux, &v, std::move(video), &a, std::move(audio), 900000));  // a watchdog: minutes of stream time under load
    std::vector<ProbeStream> s = Probe(path);
    ASSERT_EQ(s.size(), 2u);
    // Every pushed frame is decoded (gaps may be filled with repeats).
    EXPECT_EQ(s[0].decoded, int(vcount));
    EXPECT_GE(s[0].frames, int(vcount));
    // Every pushed audio byte is there, gaps may be filled with silence.
    avitest::AviFileInfo f = avitest::WalkAvi(path);
    ASSERT_EQ(f.error, "");
    uint64_t abytes = 0;
    int sounding = 0;  // chunks that are not silence: the pushed ones
    for (const avitest::Chunk* ch : f.Data(1)) {
      abytes += ch->size;
      const auto b = f.bytes.begin() + long(ch->pos + 8);
      // Inserted silence is all zero bytes, while a pushed chunk always has others, so one nonzero
      // byte marks a pushed chunk. An equal count also shows that pushed chunks are neither merged
      // nor split.
      sounding += std::any_of(b, b + ch->size, [](uint8_t x) { return x != 0; });
    }
    EXPECT_GE(abytes, uint64_t(acount) * kChunkMs * 192);
    EXPECT_EQ(sounding, int(acount));
    // The second stretch of both streams sits at its own time.
    EXPECT_NEAR(s[0].frames * double(kPeriod) / UNITS, 304.0, 0.5);
    // For audio the duration from Probe can be used. For video the check above multiplies the
    // frame count by this test's period, since Probe assumes 40 ms a frame: 3040 frames of 100 ms
    // are 304 s.
    EXPECT_NEAR(s[1].duration, 304.0, 0.5);
  }
}

}  // namespace
