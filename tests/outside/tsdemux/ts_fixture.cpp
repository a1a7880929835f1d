/*
 * Makes transport streams with ffmpeg and drives a graph that pushes them through the
 * demultiplexer. MakeTs encodes a stream, Chunks cuts it into script items, Feed hands those to
 * the scripted source, and AddOutput puts a collecting sink behind each new demultiplexer pin,
 * whose PID is chosen with Map. SetUp must have created the filters first, and Feed comes before
 * RunToEnd because it makes the source's connection. Concat then joins what a sink received into
 * one elementary stream.
 */
#include "ts_fixture.h"

#include <cstring>
#include <sstream>

#include "dshow.h"

namespace tsdemuxtest {

// The PIDs are part of the file name, so streams with different PIDs can share `dir`; the same
// pair overwrites its file. ffmpeg logs errors alone and its stderr joins stdout, so a message of
// any kind fails the EXPECT, after which the file is still read.
Bytes MakeTs(const std::string& dir, int video_pid, int audio_pid) {
  const std::string path = dir + "/av_" + std::to_string(video_pid) + "_" + std::to_string(audio_pid) + ".ts";
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2"
      << " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"
      << " -c:v libx264 -g " << kGop << " -pix_fmt yuv420p -c:a aac -ac 2 -b:a 64k"
      << " -streamid 0:" << video_pid << " -streamid 1:" << audio_pid << " -f mpegts '" << path << "' 2>&1";
  std::string errors = velktest::run_capture(cmd.str());
  EXPECT_EQ(errors, "");
  std::string data = velktest::read_file(path);
  return Bytes(data.begin(), data.end());
}

// Fills the structure in a plain block because the sequence header runs past the end of the
// declared struct: 86 bytes from offset 132 end at 218, leaving the last 4 of the 222 bytes zero.
// The format says 640 x 480 although MakeTs encodes 160 x 120 pictures.
CMediaType VideoPinType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_H264);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetSampleSize(1);
  BYTE block[222] = {};
  MPEG2VIDEOINFO* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->hdr.rcSource = RECT{0, 0, 640, 480};
  info->hdr.dwBitRate = 4000000;
  info->hdr.AvgTimePerFrame = 333667;
  info->hdr.dwPictAspectRatioX = 4;
  info->hdr.dwPictAspectRatioY = 3;
  info->hdr.bmiHeader.biSize = 40;
  info->hdr.bmiHeader.biWidth = 640;
  info->hdr.bmiHeader.biHeight = 480;
  info->hdr.bmiHeader.biXPelsPerMeter = 2000;
  info->hdr.bmiHeader.biYPelsPerMeter = 53031;
  info->dwStartTimeCode = 0x6F498;
  info->cbSequenceHeader = 86;
  info->dwProfile = 2;
  info->dwLevel = 2;
  static const BYTE seq[86] = {
      0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0xE0, 0x24, 0x24, 0x9F, 0x23, 0x81, 0x10, 0x11, 0x11, 0x12, 0x12, 0x12,
      0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16,
      0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18,
      0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A, 0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E,
      0x1E, 0x1F, 0x1F, 0x21, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
  memcpy(block + 132, seq, sizeof(seq));
  mt.SetFormat(block, sizeof(block));
  return mt;
}

// WAVEFORMATEX takes 18 bytes and cbSize announces the 2 that follow it, which makes the 20-byte
// block.
CMediaType AudioPinType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  BYTE block[20] = {};
  WAVEFORMATEX* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = 0x00FF;
  wfx->nChannels = 2;
  wfx->nSamplesPerSec = 48000;
  wfx->nAvgBytesPerSec = 192000;
  wfx->nBlockAlign = 4;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 2;
  block[18] = 0x11;
  block[19] = 0x90;
  mt.SetFormat(block, sizeof(block));
  return mt;
}

CMediaType PsiPinType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_MPEG2_SECTIONS);
  mt.SetSubtype(&MEDIASUBTYPE_NULL);
  mt.SetFormatType(&FORMAT_None);
  return mt;
}

// `sizes` must not be empty and needs a nonzero entry, or the loop would divide by zero or not
// advance. With the default sizes the first pieces end at 1000, 4001, 4189 and 4196, so cuts fall
// inside the 188-byte packets. The last piece is whatever remains.
std::vector<vt::ScriptItem> Chunks(const Bytes& ts, const std::vector<size_t>& sizes) {
  std::vector<vt::ScriptItem> items;
  size_t pos = 0, k = 0;
  while (pos < ts.size()) {
    size_t n = std::min(sizes[k++ % sizes.size()], ts.size() - pos);
    vt::ScriptItem it;
    it.data.assign(ts.begin() + long(pos), ts.begin() + long(pos + n));
    it.has_time = false;
    items.push_back(std::move(it));
    pos += n;
  }
  return items;
}

// A PID has 13 bits, the low five of byte 1 and all of byte 2, so bytes 0x40 0x45 give 69. Packets
// are counted from offset 0 without looking for the sync byte, and an incomplete packet at the end
// is ignored.
std::vector<int> PacketPids(const Bytes& ts) {
  std::vector<int> pids;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) pids.push_back(((ts[i + 1] & 0x1F) << 8) | ts[i + 2]);
  return pids;
}

Bytes Concat(const std::vector<vt::ReceivedSample>& samples) {
  Bytes out;
  for (const vt::ReceivedSample& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

std::map<std::string, std::string> ProbeRaw(const std::string& path, const char* format) {
  return velktest::ProbeStream(path, "", std::string("-f ") + format + " -count_frames");
}

// ---------------------------------------------------------------------------

void DemuxGraphTest::SetUp() {
  // Registration has to come before CoCreateInstance, which finds the filter's class through it.
  ASSERT_TRUE(velktest::register_module("velktsdemux"));
  ASSERT_TRUE(runner.ok());
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux),
            S_OK);
  ASSERT_EQ(demux->QueryInterface(IID_IMpeg2Demultiplexer, (void**)&demuxer), S_OK);
  ASSERT_EQ(runner.Add(demux, u"Velkora Mpeg2 Demux Filter"), S_OK);
  CMediaType stream;
  stream.SetType(&MEDIATYPE_Stream);
  stream.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  // Buffers of 8192 bytes leave room for the largest default piece of Chunks, 3001 bytes.
  source = vt::ScriptedSource::Create(stream, 4, 8192);
  ASSERT_TRUE(source);
  ASSERT_EQ(runner.Add(source, u"source"), S_OK);
}

// `sinks` keeps a reference, so the raw pointer returned stays valid as long as the fixture. If no
// pin is created, the result is null and `pin` is left as it was.
vt::CollectingSink* DemuxGraphTest::AddOutput(LPCWSTR name, const CMediaType& mt, CComPtr<IPin>& pin) {
  CComPtr<IPin> out;
  CMediaType copy(mt);
  EXPECT_EQ(demuxer->CreateOutputPin(&copy, const_cast<LPWSTR>(name), &out), S_OK);
  if (!out) return nullptr;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(mt.majortype, mt.subtype)));
  EXPECT_EQ(runner.Add(sink, name), S_OK);
  EXPECT_EQ(runner.graph()->ConnectDirect(out, sink->InputPin(), nullptr), S_OK);
  sinks.push_back(sink);
  pin = out;
  return sink;
}

// Each call replaces the script, but the connection is made once, so a test can feed a second
// stream into the same graph.
void DemuxGraphTest::Feed(const std::vector<vt::ScriptItem>& items) {
  source->SetScript(items);
  if (!connected_) {
    ASSERT_EQ(runner.Connect(source, demux), S_OK);
    connected_ = true;
  }
}

// Sinks are reset first so that samples of an earlier run do not count. Unconnected sinks are
// skipped, since no end of stream can reach them. A timeout is an EXPECT, so the graph is still
// stopped afterwards.
void DemuxGraphTest::RunToEnd() {
  for (auto& s : sinks) s->Reset();
  ASSERT_EQ(runner.Run(), S_OK);
  for (auto& s : sinks) {
    if (s->InputPin()->IsConnected()) {
      EXPECT_TRUE(s->WaitForEndOfStream(10000));
    }
  }
  ASSERT_EQ(runner.Stop(), S_OK);
}

HRESULT Map(IPin* pin, ULONG pid, MEDIA_SAMPLE_CONTENT content) {
  CComPtr<IMPEG2PIDMap> map;
  HRESULT hr = pin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map);
  if (FAILED(hr)) return hr;
  return map->MapPID(1, &pid, content);
}

// An empty result means either an empty map or a pin that could not be asked for one.
std::vector<PID_MAP> MapOf(IPin* pin) {
  std::vector<PID_MAP> out;
  CComPtr<IMPEG2PIDMap> map;
  CComPtr<IEnumPIDMap> e;
  if (FAILED(pin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map)) || FAILED(map->EnumPIDMap(&e))) return out;
  PID_MAP m;
  ULONG got = 0;
  while (e->Next(1, &m, &got) == S_OK && got == 1) out.push_back(m);
  return out;
}

VELK_DEMUX_STATISTICS DemuxGraphTest::Stats() {
  VELK_DEMUX_STATISTICS st{};
  CComPtr<IVelkDemuxControl> control;
  EXPECT_EQ(demux->QueryInterface(IID_IVelkDemuxControl, (void**)&control), S_OK);
  if (control) control->GetStatistics(&st);
  return st;
}

}  // namespace tsdemuxtest
