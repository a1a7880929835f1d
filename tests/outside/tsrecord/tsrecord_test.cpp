// A card's transport stream recorded to MP4 as the recording library
// builds it for a hardware stream: push source, TS demultiplexer with the
// "video" (PID 68) and "audio" (PID 69) pins of the library's types, each
// connected to the MP4 multiplexer by intelligent connect. ffprobe must
// find both tracks with the stream's frames and durations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "bdaiface.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_mp4mux.h"
#include "velk_mpeg2demux.h"
#include "ts_fixture.h"

namespace {

using namespace tsdemuxtest;

class TsRecordTest : public velktest::RootTest {};

}  // namespace

TEST_F(TsRecordTest, HardwareStreamToMp4) {
  ASSERT_TRUE(velktest::register_module("velktsdemux"));
  ASSERT_TRUE(velktest::register_module("velkmp4mux"));
  const std::vector<vt::ScriptItem> items = Chunks(MakeTs(root_.path()), {3000});

  vt::GraphRunner g;
  ASSERT_TRUE(g.ok());
  CComPtr<vt::ScriptedSource> source(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream,
                                                                             MEDIASUBTYPE_MPEG2_TRANSPORT),
                                                                4, 4096));
  source->SetScript(items);
  CComPtr<IBaseFilter> demux, mux;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMP4Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux), S_OK);
  ASSERT_EQ(g.Add(source, u"Velkora Push Source"), S_OK);
  ASSERT_EQ(g.Add(demux, u"Velkora Mpeg2 TS Demux Filter"), S_OK);
  ASSERT_EQ(g.Add(mux, u"Velkora MP4 Multiplexer Filter"), S_OK);

  CComPtr<IVelkMP4Mux> props;
  ASSERT_EQ(mux->QueryInterface(IID_IVelkMP4Mux, (void**)&props), S_OK);
  std::filesystem::create_directories(root_.path() + "/c/rec");
  DWORD two = 2, zero = 0;
  ASSERT_EQ(props->SetParam(VLQ_MP4MUX_PROPERTY_FORMAT, &two), S_OK);
  ASSERT_EQ(props->SetParam(VLQ_MP4MUX_PROPERTY_STREAMS, &zero), S_OK);
  ASSERT_EQ(props->SetParam(VLQ_MP4MUX_PROPERTY_FILENAME, const_cast<char16_t*>(u"C:\\rec\\hw.mp4")), S_OK);

  // The demultiplexer's pins as the library makes them, then the stream
  // into its input and each pin into the multiplexer's input of its kind.
  CComPtr<IMpeg2Demultiplexer> demuxer;
  ASSERT_EQ(demux->QueryInterface(IID_IMpeg2Demultiplexer, (void**)&demuxer), S_OK);
  CComPtr<IPin> video, audio;
  CMediaType vt_ = VideoPinType(), at = AudioPinType();
  ASSERT_EQ(demuxer->CreateOutputPin(&vt_, const_cast<LPWSTR>(u"video"), &video), S_OK);
  ASSERT_EQ(demuxer->CreateOutputPin(&at, const_cast<LPWSTR>(u"audio"), &audio), S_OK);
  for (auto [pin, pid] : {std::pair<IPin*, ULONG>{video, 68}, {audio, 69}}) {
    CComPtr<IMPEG2PIDMap> map;
    ASSERT_EQ(pin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map), S_OK);
    ASSERT_EQ(map->MapPID(1, &pid, MEDIA_ELEMENTARY_STREAM), S_OK);
  }
  ASSERT_EQ(g.Connect(source, demux), S_OK);
  CComPtr<IPin> videoIn, audioIn;
  ASSERT_EQ(mux->FindPin(u"Video Input", &videoIn), S_OK);
  ASSERT_EQ(mux->FindPin(u"Audio Input", &audioIn), S_OK);
  ASSERT_EQ(g.graph()->Connect(video, videoIn), S_OK);
  ASSERT_EQ(g.graph()->Connect(audio, audioIn), S_OK);
  ASSERT_EQ(g.RunToEnd(30000), S_OK);
  g.Stop();

  const std::string mp4 = root_.path() + "/c/rec/hw.mp4";
  auto streams = velktest::ProbeStreams(mp4, "-count_frames");
  ASSERT_EQ(streams.size(), 2u) << velktest::Shell("ffprobe -v error -show_streams " + velktest::Quote(mp4));
  auto& v = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
  auto& a = streams[0]["codec_type"] == "video" ? streams[1] : streams[0];
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "160");
  EXPECT_EQ(v["height"], "120");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
  EXPECT_NEAR(atof(v["duration"].c_str()), 2.0, 0.04);
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_NEAR(atof(a["duration"].c_str()), 2.0, 0.05);
  EXPECT_EQ(velktest::DecodeErrors(mp4), "");
}
