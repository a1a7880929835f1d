/*
 * Builds the inputs of the encoder tests, drives an encoder through a graph and turns what comes
 * out into something ffprobe can read. A media type made here feeds a script of timestamped
 * buffers; Run plays that script through the encoder into a collecting sink, and Write or
 * WriteMatroska puts the collected samples in a file that the probe functions parse. Times are in
 * 100 ns units throughout, with UNITS to the second. Scripts depend on their arguments alone, so
 * repeated runs feed identical bytes. SetUp has to register the encoder module before Create can
 * find a class.
 */
#include "encoder_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "mmreg.h"

// libx265 keeps a few filter buffers of every encoder it opens past
// x265_encoder_close; the leak checker is told about that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace enctest {

// The picture size is derived from the bit count chosen for the subtype, so a new subtype needs
// its own branch; an unlisted one is described as 12-bit I420. YUY2 at 320x240 gives 320 * 240 *
// 16 / 8 = 153600 bytes, and P010 counts 24 bits because its 4:2:0 samples take two bytes each.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  vih.AvgTimePerFrame = frameTime;
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  if (subtype == MEDIASUBTYPE_YUY2) {
    bih.biBitCount = 16;
    bih.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  } else if (subtype == MEDIASUBTYPE_P010) {
    bih.biBitCount = 24;
    bih.biCompression = MAKEFOURCC('P', '0', '1', '0');
  } else if (subtype == MEDIASUBTYPE_RGB24) {
    // biCompression stays 0 from the memset, which is BI_RGB, the value for plain RGB.
    bih.biBitCount = 24;
  } else {
    bih.biBitCount = 12;
    bih.biCompression = MAKEFOURCC('I', '4', '2', '0');
  }
  // The product is formed in 64 bits because tests pass extreme heights: LONG's minimum has no
  // positive 32-bit counterpart. The cast then keeps the low 32 bits, so 320 x -2147483648 at 16
  // bits, which is 320 * 2^32 bytes, ends up as 0.
  bih.biSizeImage = DWORD(int64_t(width) * std::llabs(int64_t(height)) * bih.biBitCount / 8);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(bih.biSizeImage);
  return mt;
}

// Sizes and frame time come from the type's format block, so `mt` must carry a VIDEOINFOHEADER
// with biSizeImage filled in, as VideoType leaves it. Picture f starts at firstTime + f *
// AvgTimePerFrame and stops where the next one starts.
std::vector<vt::ScriptItem> VideoScript(const CMediaType& mt, int frames, REFERENCE_TIME firstTime) {
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  const LONG width = vih->bmiHeader.biWidth;
  const size_t size = vih->bmiHeader.biSizeImage;
  // P010 holds 16-bit words with the value in the high byte.
  const bool words = *mt.Subtype() == MEDIASUBTYPE_P010;
  const size_t step = words ? 2 : 1;
  // Values per row of the first plane (the pattern only needs to move).
  const size_t row = words ? size_t(width)
                           : size_t(width) * (vih->bmiHeader.biBitCount == 12 ? 1 : vih->bmiHeader.biBitCount / 8);
  std::vector<vt::ScriptItem> items;
  // The generator runs on from picture to picture, so the grain differs in each one, while the
  // fixed seed keeps the whole script repeatable.
  unsigned noise = 12345;
  for (int f = 0; f < frames; f++) {
    vt::ScriptItem it;
    it.data.resize(size);
    for (size_t i = 0; i < size / step; i++) {
      size_t x = i % row, y = i / row;
      noise = noise * 1103515245u + 12345u;
      // Bit 0x20 of the sum flips every 32 values, which draws diagonal bars that move by 3 values
      // a picture. With 0 to 15 of grain added, the bytes lie in 70 to 85 or 170 to 185, so
      // nothing wraps.
      BYTE v = BYTE(((x + y + size_t(f) * 3) & 0x20 ? 170 : 70) + ((noise >> 16) & 0x0F));
      // With step 2 this writes byte 1, 3, 5 and so on, the high byte of each little-endian word;
      // the low bytes keep the zero that resize gave them.
      it.data[i * step + step - 1] = v;
    }
    it.start = firstTime + f * vih->AvgTimePerFrame;
    it.stop = it.start + vih->AvgTimePerFrame;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// Block alignment and byte rate follow from two bytes a sample: 48000 Hz stereo gives 4 and
// 192000.
CMediaType AudioType(int rate, int channels) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = WORD(channels);
  wfx.nSamplesPerSec = DWORD(rate);
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = WORD(channels * 2);
  wfx.nAvgBytesPerSec = DWORD(rate * channels * 2);
  CMediaType mt;
  CreateAudioMediaType(&wfx, &mt, TRUE);
  return mt;
}

// Only whole blocks are made, so a remainder of `seconds` below 1/25 s is dropped. At 48000 Hz a
// block holds 1920 sample frames, and 0.4 s gives 10 blocks, each 400000 time units long.
std::vector<vt::ScriptItem> AudioScript(int rate, int channels, double seconds, REFERENCE_TIME firstTime) {
  const int perBlock = rate / 25;
  const int blocks = int(seconds * 25);
  std::vector<vt::ScriptItem> items;
  unsigned noise = 777;
  for (int b = 0; b < blocks; b++) {
    vt::ScriptItem it;
    it.data.resize(size_t(perBlock) * channels * 2);
    auto* out = reinterpret_cast<int16_t*>(it.data.data());
    for (int i = 0; i < perBlock; i++) {
      // Time counts on across blocks, so the tone has no phase jump at a block boundary.
      double t = double(b * perBlock + i) / rate;
      for (int c = 0; c < channels; c++) {
        noise = noise * 1103515245u + 12345u;
        // The tone reaches 7000 and the noise runs from -4096 to 4095, so the sum stays within
        // about 11100 and fits int16_t. Each channel has its own pitch: 440 Hz, 550 Hz and so on.
        double v = 7000 * std::sin(2 * M_PI * (440 + 110 * c) * t) + double(int((noise >> 16) & 0x1FFF) - 0x1000);
        out[i * channels + c] = int16_t(v);
      }
    }
    // Multiplying before dividing works each start out from the block number, so no rounding error
    // builds up.
    it.start = firstTime + REFERENCE_TIME(b) * UNITS / 25;
    it.stop = it.start + UNITS / 25;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

// Merges the first stream's fields and the container's into one map. An entry with a `filename`
// field is taken as the container's, and its keys get the prefix, as in `format.bit_rate`.
Probe ProbeStream(const std::string& path, const std::string& format) {
  const std::vector<Probe> entries = velktest::ParseProbeEntries(
      velktest::Ffprobe(path, "-f " + format + " -count_frames -show_streams -show_format -of default=nw=1"),
      {"index", "filename"});
  Probe p;
  for (const Probe& entry : entries) {
    // Format fields carry a prefix so that they do not hide the stream's.
    const bool format_entry = entry.count("filename") != 0;
    // Once a stream has filled the map, later stream entries are skipped.
    if (!format_entry && !p.empty()) continue;
    for (const auto& [key, value] : entry) p.emplace(format_entry ? "format." + key : key, value);
  }
  return p;
}

// A line such as `1,I` becomes a key frame of type I. Anything after a second comma is cut off,
// and a line without a comma is skipped.
std::vector<ProbeFrame> ProbeFrames(const std::string& path, const std::string& format) {
  std::vector<ProbeFrame> frames;
  for (const std::string& line :
       velktest::ProbeCsv(path, "-f " + format + " -show_entries frame=key_frame,pict_type")) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string type = line.substr(comma + 1);
    type = type.substr(0, type.find(','));
    frames.push_back({line.substr(0, comma) == "1", type});
  }
  return frames;
}

// Takes ffprobe's fractions as well as plain numbers: `30000/1001` gives about 29.97, and a zero
// denominator gives 0 instead of a division by zero.
double ToDouble(const std::string& s) {
  size_t slash = s.find('/');
  if (slash != std::string::npos) {
    double den = atof(s.c_str() + slash + 1);
    return den ? atof(s.substr(0, slash).c_str()) / den : 0;
  }
  return atof(s.c_str());
}

void EncoderTest::SetUp() { ASSERT_TRUE(velktest::register_module("velkoutenc")); }

// A failure is recorded without ending the test, since ASSERT macros cannot be used in a function
// that returns a value; callers check the pointer themselves.
CComPtr<IBaseFilter> EncoderTest::Create(REFCLSID clsid) {
  CComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f), S_OK);
  return f;
}

HRESULT EncoderTest::ConnectInput(vt::GraphRunner& runner, IBaseFilter* encoder, const CMediaType& input) {
  // The extra 4096 bytes keep the buffer size above zero for types whose sample size is 0, so that
  // a refusal comes from the connection and not from an empty buffer.
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(input, 2, LONG(input.GetSampleSize() + 4096)));
  return runner.Chain({src, encoder});
}

// The input is connected first, then `configure` runs, then the output, so settings can be made
// once the encoder knows its input. If a connection fails, the result comes back without samples,
// and callers must check for that before using it.
RunResult EncoderTest::Run(IBaseFilter* encoder, const CMediaType& input, std::vector<vt::ScriptItem> script,
                           const CMediaType& output, LONG bufferSize, const std::function<void()>& configure) {
  RunResult r;
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(input, 4, bufferSize));
  src->SetScript(std::move(script));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(output));
  HRESULT hr = runner.Chain({src, encoder});
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return r;
  if (configure) configure();
  hr = runner.Chain({encoder, sink});
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return r;
  EXPECT_EQ(runner.Run(), S_OK);
  // The graph may be stopped only after the end of the stream has reached the sink, or pictures
  // still inside the encoder would be missing from the samples.
  EXPECT_TRUE(sink->WaitForEndOfStream(60000));
  EXPECT_EQ(runner.Stop(), S_OK);
  r.samples = sink->Samples();
  r.outputType = sink->InputPin()->CurrentMediaType();
  for (const vt::ReceivedSample& s : r.samples) r.bytes += s.data.size();
  return r;
}

std::string EncoderTest::Write(const RunResult& r, const char* name) {
  std::string path = Path(name);
  std::string data;
  for (const vt::ReceivedSample& s : r.samples) data.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
  velktest::write_file(path, data);
  return path;
}

// Each sample becomes one packet, so it must hold exactly one encoded frame. The path is returned
// even when writing fails; the failure is only recorded as an expectation.
std::string EncoderTest::WriteMatroska(const RunResult& r, const char* name) {
  std::string path = Path(name);
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(r.outputType.Format());
  EXPECT_TRUE(wfx && !r.samples.empty());
  if (!wfx || r.samples.empty()) return path;
  const bool aac = wfx->wFormatTag == WAVE_FORMAT_RAW_AAC1;
  AVFormatContext* fmt = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()), 0);
  if (!fmt) return path;
  AVStream* st = avformat_new_stream(fmt, nullptr);
  AVPacket* pkt = av_packet_alloc();
  bool ok = st && pkt;
  if (ok) {
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = int(wfx->nSamplesPerSec);
    av_channel_layout_default(&par->ch_layout, wfx->nChannels);
    if (aac) {
      // AudioSpecificConfig of the first ADTS header: AAC-LC, its sampling
      // index and channels.
      const BYTE* h = r.samples[0].data.data();
      // The sampling index is bits 2 to 5 of byte 2; the channel count straddles bytes 2 and 3.
      // For 48 kHz stereo (index 3, 2 channels) the two bytes built below are 0x11 and 0x90.
      int index = (h[2] >> 2) & 0x0F, channels = ((h[2] & 1) << 2) | (h[3] >> 6);
      par->codec_id = AV_CODEC_ID_AAC;
      // libavcodec requires zeroed padding after extradata. The buffer belongs to the stream from
      // here on and is freed with the format context.
      par->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
      par->extradata[0] = uint8_t((2 << 3) | (index >> 1));
      par->extradata[1] = uint8_t(((index & 1) << 7) | (channels << 3));
      par->extradata_size = 2;
    } else {
      const auto* mwf = reinterpret_cast<const MPEG1WAVEFORMAT*>(wfx);
      par->codec_id = mwf->fwHeadLayer == ACM_MPEG_LAYER3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
    }
    // This is only a request: avformat_write_header may put the muxer's own time base in its
    // place, which is why the packet times below are rescaled to st->time_base.
    st->time_base = {1, int(UNITS)};
    ok = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fmt, nullptr) >= 0;
  }
  for (size_t i = 0; ok && i < r.samples.size(); i++) {
    const vt::ReceivedSample& s = r.samples[i];
    // ADTS headers (no CRC) are not kept in Matroska.
    const size_t skip = aac ? 7 : 0;
    ok = s.data.size() > skip && av_new_packet(pkt, int(s.data.size() - skip)) >= 0;
    if (!ok) break;
    memcpy(pkt->data, s.data.data() + skip, s.data.size() - skip);
    // Times are set after av_new_packet because that call resets the packet's fields. In a
    // millisecond time base a start of 400000 becomes 40. Audio is not reordered, so decoding and
    // presentation times are equal.
    pkt->pts = pkt->dts = av_rescale_q(s.start, {1, int(UNITS)}, st->time_base);
    pkt->duration = av_rescale_q(s.stop - s.start, {1, int(UNITS)}, st->time_base);
    pkt->stream_index = 0;
    ok = av_write_frame(fmt, pkt) >= 0;
    av_packet_unref(pkt);
  }
  // The trailer may only follow a header that was written, which `ok` vouches for. The cleanup
  // after it runs on failure too.
  if (ok) ok = av_write_trailer(fmt) >= 0;
  EXPECT_TRUE(ok) << path;
  av_packet_free(&pkt);
  if (fmt->pb) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return path;
}

}  // namespace enctest
