// The MPEG video decoder filter with a DVD subpicture on every picture,
// beside libavcodec's mpeg2video and dvdsub decoders (one thread) and an
// overlay of the subtitle's rectangle done here, in process, over 250
// pictures of 720x576 MPEG-2 held in memory. Ours runs as two scripted
// sources (pictures, subpicture units), the filter to YUY2 and a sink
// that only counts.
#include <benchmark/benchmark.h>

#include <dvdmedia.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "cached_stream.h"
#include "counting_sink.h"
#include "interleaved.h"
#include "mpeg2_units.h"
#include "vdec_filter.h"
#include "velk_dshow_testing.h"

namespace {

constexpr int kFrames = 250;
// The rectangle spans x 100 to 619 and y 400 to 519, inside 720x576. The width must stay a
// multiple of the 20-pixel run (26 runs a line), and an even height gives both fields 60 lines.
constexpr int kX = 100, kY = 400, kW = 520, kH = 120;
// As 0xRRGGBB. The palette string in LavcPass repeats these four colours, so a change here must be
// made there too.
const uint32_t kRgb[4] = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};
velk::bench::CachedStream g_stream;
std::vector<std::vector<uint8_t>> g_units;
std::vector<std::vector<uint8_t>> g_spus;  // one per picture
int64_t g_ours = 0, g_lavc = 0;

// A unit of horizontal stripes whose run lengths change with `n`: each
// line is runs of 20 pixels cycling through the four values.
std::vector<uint8_t> Spu(int n) {
  // Even lines go to the top field and odd lines to the bottom one, since a DVD subpicture stores
  // its fields apart. At one byte per run, a field takes 26 * 60 = 1560 bytes.
  std::vector<uint8_t> top, bottom;
  for (int r = 0; r < kH; ++r) {
    std::vector<uint8_t>& f = r % 2 ? bottom : top;
    // 20 = 0b10100: an 8-bit code 01 0100 vv as nibbles 0101 00vv.
    for (int x = 0; x < kW; x += 20) f.push_back(uint8_t(0x50 | ((x / 20 + r / 8 + n) & 3)));
  }
  // Room for the total size and the control offset, which are filled in last, once both are known.
  // The top field then starts at 4, the bottom field at 1564 and the control part at 3124.
  std::vector<uint8_t> u(4);
  const size_t top_off = u.size();
  u.insert(u.end(), top.begin(), top.end());
  const size_t bottom_off = u.size();
  u.insert(u.end(), bottom.begin(), bottom.end());
  const size_t ctrl = u.size();
  // The corners are inclusive, hence the -1: 619 and 519.
  const int x2 = kX + kW - 1, y2 = kY + kH - 1;
  // Coordinates are 12 bits each, two packed into three bytes: x 100 (0x064) and 619 (0x26B)
  // become 06 42 6B, y 400 and 519 become 19 02 07. The field offsets are 16 bits, high byte
  // first.
  const std::vector<uint8_t> cmds = {0x01, 0x03, 0x32, 0x10, 0x04, 0xFF, 0xF8, 0x05, uint8_t(kX >> 4),
                                     uint8_t((kX & 15) << 4 | x2 >> 8), uint8_t(x2), uint8_t(kY >> 4),
                                     uint8_t((kY & 15) << 4 | y2 >> 8), uint8_t(y2), 0x06, uint8_t(top_off >> 8),
                                     uint8_t(top_off), uint8_t(bottom_off >> 8), uint8_t(bottom_off), 0xFF};
  // Offset of the second control sequence: 3124 + 4 bytes of delay and link + 20 of commands =
  // 3148.
  const size_t second = ctrl + 4 + cmds.size();
  u.insert(u.end(), {0, 0, uint8_t(second >> 8), uint8_t(second)});
  u.insert(u.end(), cmds.begin(), cmds.end());
  // The last sequence links to itself, which ends the list. Its delay of 4 units of 1024/90000 s
  // is about 45 ms, so the subpicture outlasts the 40 ms of its picture.
  u.insert(u.end(), {0x00, 0x04, uint8_t(second >> 8), uint8_t(second), 0x02, 0xFF});
  // Sizes and offsets are big-endian 16-bit values, so a unit cannot exceed 65535 bytes; this one
  // has 3154 (0C 52), with the control part at 0C 34.
  u[0] = uint8_t(u.size() >> 8), u[1] = uint8_t(u.size()), u[2] = uint8_t(ctrl >> 8), u[3] = uint8_t(ctrl);
  return u;
}

// Integer BT.601 conversion to video range, scaled by 256 with 128 added for rounding. White gives
// Y = 16 + 56228 / 256 = 235 and U = V = 128. Both sides convert their palettes with it, so they
// blend the same colours.
void RgbToYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  *y = uint8_t(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
  *u = uint8_t(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
  *v = uint8_t(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
}

// Reads the first unit, so g_units must be filled before the call.
CMediaType InputType() { return velk::bench::Mpeg2InputType(g_units.front()); }

// ---- the filter

void BM_Filter(benchmark::State& state) {
  const CMediaType in = InputType();
  size_t max_unit = 0;
  for (const auto& u : g_units) max_unit = std::max(max_unit, u.size());
  auto* src = velk::dstest::ScriptedSource::Create(in, 4, LONG(max_unit));
  CComPtr<IBaseFilter> srcRef(src);
  std::vector<velk::dstest::ScriptItem> items, spu_items;
  for (size_t i = 0; i < g_units.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = g_units[i];
    // Only the first picture is stamped; the subpicture units below each get a start time of their
    // own.
    it.has_time = it.sync_point = i == 0;
    it.has_stop = false;
    it.discontinuity = i == 0;
    items.push_back(std::move(it));
  }
  for (size_t i = 0; i < g_spus.size(); ++i) {
    velk::dstest::ScriptItem it;
    it.data = g_spus[i];
    // In units of 100 ns: 400000 is 40 ms, one picture at 25 per second, so unit 10 starts at 0.4
    // s, together with picture 10.
    it.start = REFERENCE_TIME(i) * 400000;
    it.has_stop = false;
    spu_items.push_back(std::move(it));
  }
  src->SetScript(items);
  const CMediaType sp_type = velk::dstest::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_DVD_SUBPICTURE);
  // The 8192 bytes leave ample room for a unit of 3154; larger rectangles or shorter runs would
  // need more.
  auto* sp = velk::dstest::ScriptedSource::Create(sp_type, 8, 8192);
  CComPtr<IBaseFilter> spRef(sp);
  sp->SetScript(spu_items);
  HRESULT hr = S_OK;
  auto* dec = static_cast<vlqvdec::CMpegVideoDecoder*>(vlqvdec::CMpegVideoDecoder::CreateInstance(nullptr, &hr));
  CComPtr<IBaseFilter> decRef;
  // Takes the first reference to the new object, which starts at a count of zero; decRef owns the
  // filter from here.
  dec->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decRef));
  auto* sink = velk::bench::CountingSink::Create();
  CComPtr<IBaseFilter> sinkRef(sink);
  CMediaType out;
  bool typed = false;
  // Pin 0 takes the pictures, pin 3 the subpicture and pin 1 is the output. Both inputs are
  // connected before an output type is sought.
  if (SUCCEEDED(src->OutputPin()->Connect(dec->GetPin(0), &in)) &&
      SUCCEEDED(sp->OutputPin()->Connect(dec->GetPin(3), &sp_type))) {
    for (int i = 0; !typed && dec->GetMediaType(i, &out) == S_OK; ++i) typed = out.subtype == MEDIASUBTYPE_YUY2;
  }
  if (!typed || FAILED(dec->GetPin(1)->Connect(sink->InputPin(), &out))) {
    state.SkipWithError("could not connect the filter");
    return;
  }
  AM_PROPERTY_SPPAL pal = {};
  // Entries 4 to 15 are white, as in the palette given to the dvdsub decoder.
  for (int i = 0; i < 16; ++i) RgbToYuv(i < 4 ? kRgb[i] : 0xffffff, &pal.sppal[i].Y, &pal.sppal[i].U, &pal.sppal[i].V);
  CComQIPtr<IKsPropertySet> props(static_cast<IPin*>(dec->GetPin(3)));
  // The palette goes to the subpicture pin before the first run, so it is in place when the first
  // unit arrives.
  props->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr, 0, &pal, sizeof pal);
  IBaseFilter* chain[] = {sinkRef, decRef, spRef, srcRef};
  for (auto _ : state) {
    g_ours = sink->RunChain(chain);
    if (g_ours < 0 || g_ours != kFrames) {
      state.SkipWithError("the filter did not deliver every picture");
      // A break, not a return: the three links below still have to be undone, each at both ends.
      break;
    }
  }
  dec->GetPin(1)->Disconnect();
  sink->InputPin()->Disconnect();
  dec->GetPin(3)->Disconnect();
  sp->OutputPin()->Disconnect();
  dec->GetPin(0)->Disconnect();
  src->OutputPin()->Disconnect();
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// ---- libavcodec: mpeg2video, dvdsub, and the rectangle blended here

void Overlay(AVFrame* f, const AVSubtitle& s) {
  for (unsigned r = 0; r < s.num_rects; ++r) {
    const AVSubtitleRect* rect = s.rects[r];
    // Text subtitles and rectangles without pixels or palette have nothing to blend.
    if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1]) continue;
    const uint32_t* pal = reinterpret_cast<const uint32_t*>(rect->data[1]);
    // The palette is converted once per rectangle, so the pixel loop needs only table lookups.
    // Only the first nb_colors entries are set.
    uint8_t py[256], pu[256], pv[256], pa[256];
    for (int i = 0; i < rect->nb_colors && i < 256; ++i) {
      RgbToYuv(pal[i] & 0xFFFFFF, &py[i], &pu[i], &pv[i]);
      pa[i] = uint8_t(pal[i] >> 24);
    }
    // Rows and columns past the bottom and right edges of the picture are cut off.
    for (int y = 0; y < rect->h && rect->y + y < f->height; ++y) {
      const uint8_t* idx = rect->data[0] + size_t(y) * size_t(rect->linesize[0]);
      uint8_t* ly = f->data[0] + size_t(rect->y + y) * size_t(f->linesize[0]);
      // The chroma planes have half the height and width (4:2:0), so two luma lines share one
      // chroma line.
      uint8_t* lu = f->data[1] + size_t((rect->y + y) / 2) * size_t(f->linesize[1]);
      uint8_t* lv = f->data[2] + size_t((rect->y + y) / 2) * size_t(f->linesize[2]);
      for (int x = 0; x < rect->w && rect->x + x < f->width; ++x) {
        const uint8_t i = idx[x];
        const unsigned a = pa[i];
        if (!a) continue;
        const int X = rect->x + x;
        // Weighted by alpha from 0 to 255: luma 100 under 200 at alpha 128 gives (100 * 127 + 200
        // * 128) / 255 = 150.
        ly[X] = uint8_t((ly[X] * (255 - a) + py[i] * a) / 255);
        // Each 2x2 block has one chroma sample, blended once, from the pixel with even x and even
        // y. Without this test it would be blended up to four times.
        if (((X | (rect->y + y)) & 1) == 0) {
          lu[X / 2] = uint8_t((lu[X / 2] * (255 - a) + pu[i] * a) / 255);
          lv[X / 2] = uint8_t((lv[X / 2] * (255 - a) + pv[i] * a) / 255);
        }
      }
    }
  }
}

int64_t LavcPass() {
  const AVCodec* vc = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  const AVCodec* sc = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* v = avcodec_alloc_context3(vc);
  AVCodecContext* s = avcodec_alloc_context3(sc);
  v->thread_count = 1;
  AVDictionary* opts = nullptr;
  // Sixteen RGB entries: kRgb followed by twelve times white. They must match the palette set in
  // BM_Filter for both sides to draw the same.
  av_dict_set(&opts, "palette", "000000,ff0000,00ff00,0000ff,ffffff,ffffff,ffffff,ffffff,ffffff,ffffff,ffffff,"
                                "ffffff,ffffff,ffffff,ffffff,ffffff", 0);
  // Stays -1 if either decoder fails to open, which BM_Libavcodec reports as a wrong count.
  int64_t pictures = -1;
  if (avcodec_open2(v, vc, nullptr) == 0 && avcodec_open2(s, sc, &opts) == 0) {
    pictures = 0;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Units are paired with pictures by position, not by time. This works because frames come out
    // in display order, the order in which the units were made.
    size_t next_spu = 0;
    auto receive = [&] {
      while (avcodec_receive_frame(v, frame) == 0) {
        // The unit of this picture, decoded and laid on it.
        if (next_spu < g_spus.size()) {
          AVSubtitle sub = {};
          int got = 0;
          // The video packet is reused here. That is possible because receive() runs only after
          // avcodec_send_packet has returned, and the feeding loop sets data and size anew each
          // time.
          pkt->data = g_spus[next_spu].data();
          pkt->size = int(g_spus[next_spu].size());
          ++next_spu;
          if (avcodec_decode_subtitle2(s, &sub, &got, pkt) >= 0 && got) {
            // The decoder may still need this frame as a reference. Making it writable copies it
            // in that case; drawing on the shared buffer would carry the subtitle into later
            // predicted pictures.
            if (av_frame_make_writable(frame) == 0) Overlay(frame, sub);
            // The rectangles belong to the caller once a subtitle was returned, so they are freed
            // for every unit.
            avsubtitle_free(&sub);
          }
        }
        benchmark::DoNotOptimize(frame->data[0]);
        ++pictures;
        av_frame_unref(frame);
      }
    };
    for (auto& u : g_units) {
      pkt->data = u.data();
      pkt->size = int(u.size());
      if (avcodec_send_packet(v, pkt) == 0) receive();
    }
    // Drains the pictures held back for reordering; they get their subpictures through the same
    // receive().
    avcodec_send_packet(v, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  // avcodec_open2 takes the options it knows out of the dictionary and leaves the others, so the
  // rest is freed here whether or not the decoders opened.
  av_dict_free(&opts);
  avcodec_free_context(&v);
  avcodec_free_context(&s);
  return pictures;
}

// Opening and freeing both decoders is part of the timed pass, while the filter's chain is built
// before its loop.
void BM_Libavcodec(benchmark::State& state) {
  for (auto _ : state) {
    g_lavc = LavcPass();
    if (g_lavc != kFrames) {
      state.SkipWithError("libavcodec gave another number of pictures");
      break;
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Ten seconds at an average of 6 Mbit/s, about 7.5 MB.
  const std::string recipe = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " + std::to_string(kFrames) +
                             " -pix_fmt yuv420p -c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2 -b:v 6M "
                             "-f mpeg2video";
  if (!velk::bench::MakeCachedStream(VELK_BENCH_CACHE, "mpeg2_576i_6M", "m2v", recipe, 100000, &g_stream)) {
    std::fprintf(stderr, "could not make the MPEG-2 stream with ffmpeg\n");
    return 1;
  }
  g_units = velk::bench::MpegPictureUnits(g_stream.bytes);
  // Built once, outside the timing, so both sides read identical units. Only the run values change
  // with the picture number, so all have the size printed below.
  for (int i = 0; i < kFrames; ++i) g_spus.push_back(Spu(i));
  std::printf("input: %.1f MB, %zu pictures, 720x576 interlaced; %zu subpicture units of %zu bytes (%dx%d)\n",
              double(g_stream.bytes.size()) / 1e6, g_units.size(), g_spus.size(), g_spus[0].size(), kW, kH);
  velk::bench::InitializeInterleaved(&argc, argv, 5);
  benchmark::RegisterBenchmark("BM_Filter/YUY2+subpicture", BM_Filter)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Libavcodec/mpeg2video+dvdsub+overlay", BM_Libavcodec)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
  velk::bench::PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both names must equal the registered ones, as the reporter finds the rows by them.
  reporter.PrintPair("576i + subpicture to YUY2 vs libavcodec + dvdsub + overlay", "BM_Filter/YUY2+subpicture",
                     "BM_Libavcodec/mpeg2video+dvdsub+overlay");
  benchmark::Shutdown();
  return 0;
}
